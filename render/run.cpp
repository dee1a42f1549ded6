// The run of fenvista-render: a reader hands jobs through a bounded queue
// to worker threads; each worker has its own renderer over the one shared,
// read-only artwork, encodes each picture in memory and replaces its file
// whole. Reports go to the standard error as they happen.
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/cores.h"
#include "diagram/annotated.h"
#include "render/render.h"
#include "request/request.h"

namespace fenvista::render {
namespace {

using Clock = std::chrono::steady_clock;

// Jobs waiting for a worker, at most so many a worker: enough to keep
// every worker busy, few enough that a jobs file of any length takes
// little memory.
constexpr std::size_t kQueuedPerWorker = 64;
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t done = ::write(fd, text.data(), text.size());
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return;  // nowhere left to report to
    text.remove_prefix(static_cast<std::size_t>(done));
  }
}

// A first-in first-out queue of jobs with a capacity; Close() ends it.
class JobQueue {
 public:
  explicit JobQueue(std::size_t capacity) : capacity_(capacity) {}

  void Push(Job job) {
    std::unique_lock lock(mutex_);
    notFull_.wait(lock, [&] { return queue_.size() < capacity_; });
    queue_.push_back(std::move(job));
    notEmpty_.notify_one();
  }

  void Close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    notEmpty_.notify_all();
  }

  // The next job; nothing once closed and empty.
  std::optional<Job> Pop() {
    std::unique_lock lock(mutex_);
    notEmpty_.wait(lock, [&] { return !queue_.empty() || closed_; });
    if (queue_.empty()) return std::nullopt;
    Job job = std::move(queue_.front());
    queue_.pop_front();
    notFull_.notify_one();
    return job;
  }

 private:
  std::mutex mutex_;
  std::condition_variable notEmpty_;
  std::condition_variable notFull_;
  std::deque<Job> queue_;
  std::size_t capacity_;
  bool closed_ = false;
};

// The standard error, shared by the workers' reports and the progress
// line; each report is one write, and on a terminal it first clears the
// progress line, which the next update draws again.
class Reporter {
 public:
  explicit Reporter(bool showProgress) : showProgress_(showProgress), start_(Clock::now()) {}

  void Failure(const std::string& where, const std::string& message) {
    failed_.fetch_add(1);
    done_.fetch_add(1);
    std::lock_guard lock(mutex_);
    WriteAll(STDERR_FILENO, (showProgress_ ? "\r\033[K" : "") + where + ": " + message + "\n");
  }
  void Success() { done_.fetch_add(1); }

  // A report that is no picture's: a game that cannot be read (failure:
  // the run fails) or a warning.
  void Line(const std::string& line, bool failure) {
    if (failure) problem_.store(true);
    std::lock_guard lock(mutex_);
    WriteAll(STDERR_FILENO, (showProgress_ ? "\r\033[K" : "") + line + "\n");
  }

  void SetTotal(std::uint64_t total, bool known) {
    std::lock_guard lock(mutex_);
    total_ = total;
    totalKnown_ = known;
  }

  bool AnyFailed() const { return failed_.load() > 0 || problem_.load(); }

  // Draws the progress line every kProgressInterval until Finish().
  void RunProgress() {
    std::unique_lock lock(mutex_);
    std::string last;
    while (!finished_) {
      wake_.wait_for(lock, kProgressInterval);
      if (finished_) break;
      const std::string line = ProgressText(Snapshot());
      if (line != last) WriteAll(STDERR_FILENO, "\r\033[K" + line);
      last = line;
    }
    WriteAll(STDERR_FILENO, "\r\033[K" + SummaryText(Snapshot()) + "\n");
  }

  void Finish() {
    std::lock_guard lock(mutex_);
    finished_ = true;
    wake_.notify_all();
  }

 private:
  // Under mutex_.
  Progress Snapshot() const {
    Progress p;
    p.failed = failed_.load();
    p.done = done_.load();
    p.total = std::max(total_, p.done);
    p.totalKnown = totalKnown_;
    p.seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    return p;
  }

  const bool showProgress_;
  const Clock::time_point start_;
  std::atomic<std::uint64_t> done_{0};
  std::atomic<std::uint64_t> failed_{0};
  std::atomic<bool> problem_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
  std::uint64_t total_ = 0;
  bool totalKnown_ = false;
  bool finished_ = false;
};

void DoJob(DiagramRenderer& renderer, const Job& job, Reporter& reporter) {
  if (!job.problem.empty()) {
    reporter.Failure(job.where, job.problem);
    return;
  }
  try {
    const DiagramDescription description = ParseRequest(job.request);
    CheckRequestFormat(description, job.output);
    WriteFileAtomically(job.output, EncodeDiagram(renderer, description, job.output));
    reporter.Success();
  } catch (const std::exception& failure) {
    reporter.Failure(job.where, FailureText(failure));
  }
}

bool IsRegularFile(const std::string& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

int RunJobs(const CommandLine& commandLine, bool showProgress) {
  // The games, like a jobs file, are opened before anything else, so that
  // an unreadable file is a usage error that draws nothing.
  std::unique_ptr<GameSource> games;
  if (commandLine.pgnFile) {
    games = std::make_unique<GameSource>(commandLine);
    if (commandLine.dryRun) return RunDryRun(*games);
  }
  std::ifstream file;
  std::istream* in = nullptr;
  std::string name;
  if (commandLine.jobsFile) {
    if (*commandLine.jobsFile == "-") {
      in = &std::cin;
      name = "<stdin>";
    } else {
      name = *commandLine.jobsFile;
      errno = 0;
      file.open(name, std::ios::binary);
      // An existing directory opens; its first read fails.
      if (!file || (file.peek(), file.bad())) {
        const int error = errno;
        throw EUsageError("cannot read the jobs file \"" + name + "\"" +
                          (error != 0 ? ": " + std::error_code(error, std::generic_category()).message() : ""));
      }
      in = &file;
    }
  }

  std::shared_ptr<const DiagramArtwork> artwork;
  try {
    artwork = DiagramArtwork::LoadBuiltin();
  } catch (const std::exception& failure) {
    WriteAll(STDERR_FILENO, "fenvista-render: " + FailureText(failure) + "\n");
    return kExitSomeFailed;
  }

  Reporter reporter(showProgress);
  int workers = commandLine.threads > 0 ? commandLine.threads : CoreCount();
  if (!commandLine.jobsFile && !games) {
    workers = std::min<int>(workers, static_cast<int>(commandLine.jobs.size()));
    reporter.SetTotal(commandLine.jobs.size(), true);
  }
  // A file is counted first, for the progress line's total and time left;
  // from a pipe the total grows as the jobs are read.
  const bool countAsRead = showProgress && ((in != nullptr && !IsRegularFile(name)) || games);
  if (showProgress && in == &file && !countAsRead) {
    reporter.SetTotal(CountJobs(file), true);
    file.clear();
    file.seekg(0);
  }

  JobQueue queue(kQueuedPerWorker * static_cast<std::size_t>(workers));
  // On every way out, also a thread that cannot be started or a failed
  // read, the queue ends and the progress line stops before the threads
  // are joined.
  struct EndOnExit {
    JobQueue& queue;
    Reporter& reporter;
    ~EndOnExit() {
      queue.Close();
      reporter.Finish();
    }
  };
  std::vector<std::jthread> pool;
  std::jthread progress;
  const EndOnExit endOnExit{queue, reporter};
  pool.reserve(static_cast<std::size_t>(workers));
  for (int i = 0; i < workers; ++i) {
    pool.emplace_back([&] {
      DiagramRenderer renderer(artwork);
      while (std::optional<Job> job = queue.Pop()) DoJob(renderer, *job, reporter);
    });
  }
  if (showProgress) progress = std::jthread([&] { reporter.RunProgress(); });

  std::optional<std::string> readFailure;
  if (games) {
    std::uint64_t read = 0;
    try {
      games->Run(
          [&](std::string_view request, std::string_view output, const GameSource::Origin& origin) {
            queue.Push(Job{origin.Text(), std::string(request), std::string(output), {}});
            if (countAsRead) reporter.SetTotal(++read, false);
          },
          [&](const std::string& line, bool failure) { reporter.Line(line, failure); });
    } catch (const EUsageError& failure) {
      readFailure = failure.Message();
    }
    if (countAsRead) reporter.SetTotal(read, true);
  } else if (in == nullptr) {
    for (const auto& [request, output] : commandLine.jobs) queue.Push(Job{output, request, output, {}});
  } else {
    JobReader reader(*in, name);
    std::uint64_t read = 0;
    try {
      while (std::optional<Job> job = reader.Next()) {
        queue.Push(std::move(*job));
        if (countAsRead) reporter.SetTotal(++read, false);
      }
    } catch (const EUsageError& failure) {
      readFailure = failure.Message();
    }
    if (countAsRead) reporter.SetTotal(read, true);
  }
  queue.Close();
  for (std::jthread& worker : pool) worker.join();
  reporter.Finish();
  if (progress.joinable()) progress.join();

  if (readFailure) throw EUsageError(*readFailure);
  return reporter.AnyFailed() ? kExitSomeFailed : kExitAllWritten;
}

int Main(std::span<const std::string> arguments) {
  const auto usageError = [](const EUsageError& failure) {
    WriteAll(STDERR_FILENO, "fenvista-render: " + failure.Message() + "\n" + std::string(UsageText()));
    return kExitUsage;
  };
  CommandLine commandLine;
  try {
    commandLine = ParseCommandLine(arguments);
  } catch (const EUsageError& failure) {
    return usageError(failure);
  }
  if (commandLine.help || commandLine.version) {
    WriteAll(STDOUT_FILENO, commandLine.help ? HelpText() : VersionText());
    return kExitAllWritten;
  }
  try {
    return RunJobs(commandLine, !commandLine.quiet && ::isatty(STDERR_FILENO) == 1);
  } catch (const EUsageError& failure) {
    return usageError(failure);
  } catch (const std::exception& failure) {  // no memory, or no thread to be had
    WriteAll(STDERR_FILENO, "fenvista-render: " + FailureText(failure) + "\n");
    return kExitSomeFailed;
  }
}

}  // namespace fenvista::render
