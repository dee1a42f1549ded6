// The compiled half of `import fenvista`: requests in the request language
// drawn and encoded by the same calls fenvista-render makes, so a picture
// from Python has the bytes of the same request on the command line. The
// Python half (fenvista/__init__.py) turns keywords into request text.
//
// The artwork is loaded once per Engine and then only read. Each drawing
// takes a DiagramRenderer of its own from the engine's idle list (or a new
// one when every renderer is busy), so any number of Python threads may
// draw at once; the interpreter lock is released while they do.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/cores.h"
#include "base/failure.h"
#include "diagram/annotated.h"
#include "request/request.h"

namespace py = pybind11;

namespace fenvista::python {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One picture asked for: the request text and the output name whose
// extension chooses the format ("picture.png").
struct Job {
  std::string request;
  std::string fileName;
};

class Engine {
 public:
  explicit Engine(int threads)
      : artwork_(DiagramArtwork::LoadBuiltin()), threads_(threads > 0 ? threads : CoreCount()) {}

  int Threads() const noexcept { return threads_; }

  // Throws what ParseRequest, CheckRequestFormat and EncodeDiagram throw.
  Bytes Render(const Job& job) {
    Lease lease(*this);
    return Draw(*lease, job);
  }

  // Every job on up to threads_ threads. A failure of one job does not stop
  // the others; the failure of the first failed job in order is thrown once
  // all are done.
  std::vector<Bytes> RenderMany(const std::vector<Job>& jobs) {
    std::vector<Bytes> out(jobs.size());
    std::vector<std::exception_ptr> failures(jobs.size());
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
      Lease lease(*this);
      for (std::size_t i = next.fetch_add(1); i < jobs.size(); i = next.fetch_add(1)) {
        try {
          out[i] = Draw(*lease, jobs[i]);
        } catch (...) {
          failures[i] = std::current_exception();
        }
      }
    };
    const std::size_t helpers = std::min<std::size_t>(static_cast<std::size_t>(threads_), jobs.size());
    {
      std::vector<std::jthread> pool;
      pool.reserve(helpers);
      try {
        for (std::size_t t = 1; t < helpers; ++t) pool.emplace_back(work);
      } catch (const std::system_error&) {
        // Fewer threads than asked for: the ones started and this one do it all.
      }
      work();
    }
    for (const std::exception_ptr& failure : failures)
      if (failure) std::rethrow_exception(failure);
    return out;
  }

 private:
  // A renderer taken from the idle list for the time of a drawing.
  class Lease {
   public:
    explicit Lease(Engine& engine) : engine_(engine) {
      {
        std::lock_guard lock(engine_.mutex_);
        if (!engine_.idle_.empty()) {
          renderer_ = std::move(engine_.idle_.back());
          engine_.idle_.pop_back();
        }
      }
      if (!renderer_) renderer_ = std::make_unique<DiagramRenderer>(engine_.artwork_);
    }
    ~Lease() {
      try {
        std::lock_guard lock(engine_.mutex_);
        engine_.idle_.push_back(std::move(renderer_));
      } catch (...) {
        // No room to keep it: the renderer goes with the lease.
      }
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    DiagramRenderer& operator*() const noexcept { return *renderer_; }

   private:
    Engine& engine_;
    std::unique_ptr<DiagramRenderer> renderer_;
  };

  static Bytes Draw(DiagramRenderer& renderer, const Job& job) {
    const DiagramDescription description = ParseRequest(job.request);
    CheckRequestFormat(description, job.fileName);
    return EncodeDiagram(renderer, description, job.fileName);
  }

  const std::shared_ptr<const DiagramArtwork> artwork_;
  const int threads_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<DiagramRenderer>> idle_;
};

py::bytes ToBytes(const Bytes& bytes) {
  return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace
}  // namespace fenvista::python

PYBIND11_MODULE(_fenvista, m) {
  using fenvista::python::Bytes;
  using fenvista::python::Engine;
  using fenvista::python::Job;
  m.doc() = "The drawing core of fenvista: request text in, encoded picture bytes out.";
  m.attr("__version__") = FENVISTA_VERSION;

  // A request the request language refuses: the message is the one
  // fenvista-render prints and fenvista-serve answers with.
  static py::exception<fenvista::ERequestError> requestError(m, "Error", PyExc_ValueError);
  py::register_exception_translator([](std::exception_ptr failure) {
    try {
      if (failure) std::rethrow_exception(failure);
    } catch (const fenvista::ERequestError& e) {
      requestError(e.what());
    } catch (const fenvista::EOutOfMemory& e) {
      PyErr_SetString(PyExc_MemoryError, e.what());
    } catch (const fenvista::Exception& e) {
      // An encoder's refusal or failure: its class and message, as
      // fenvista-render reports it.
      PyErr_SetString(PyExc_RuntimeError, (e.ClassName() + ": " + e.Message()).c_str());
    }
  });

  py::class_<Engine>(m, "Engine")
      .def(py::init<int>(), py::arg("threads") = 0)
      .def_property_readonly("threads", &Engine::Threads)
      .def(
          "render",
          [](Engine& engine, std::string request, std::string fileName) {
            Bytes bytes;
            {
              py::gil_scoped_release unlocked;
              bytes = engine.Render(Job{std::move(request), std::move(fileName)});
            }
            return fenvista::python::ToBytes(bytes);
          },
          py::arg("request"), py::arg("file_name"))
      .def(
          "render_many",
          [](Engine& engine, std::vector<std::pair<std::string, std::string>> items) {
            std::vector<Job> jobs;
            jobs.reserve(items.size());
            for (auto& [request, fileName] : items) jobs.push_back(Job{std::move(request), std::move(fileName)});
            std::vector<Bytes> pictures;
            {
              py::gil_scoped_release unlocked;
              pictures = engine.RenderMany(jobs);
            }
            py::list out(pictures.size());
            for (std::size_t i = 0; i < pictures.size(); ++i) {
              out[i] = fenvista::python::ToBytes(pictures[i]);
              Bytes().swap(pictures[i]);
            }
            return out;
          },
          py::arg("jobs"));
}
