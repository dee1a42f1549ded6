// Replacing a file whole: a temporary file beside it, then rename().
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>

#include "render/render.h"

namespace fenvista::render {
namespace {

// Names of temporary files differ within the process by this counter and
// between processes by the process id.
std::atomic<std::uint64_t> temporaryCounter{0};

std::string Reason(int error) { return std::error_code(error, std::generic_category()).message(); }

// Owns a temporary file until it has been renamed: closes and removes it
// on every other way out.
class TemporaryFile {
 public:
  // Creates a new file in directory (which ends with '/' or is empty for
  // the working directory), named after base.
  TemporaryFile(const std::string& directory, std::string_view base, const std::string& target) {
    // Short enough for any file system's name limit.
    const std::string_view stem = base.substr(0, 64);
    for (int attempt = 0; attempt < 100; ++attempt) {
      path_ = directory + "." + std::string(stem) + "." + std::to_string(::getpid()) + "-" +
              std::to_string(temporaryCounter.fetch_add(1)) + ".tmp";
      do {
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      } while (fd_ < 0 && errno == EINTR);
      if (fd_ >= 0) return;
      if (errno != EEXIST) break;
    }
    throw EFCreateError("Unable to create file \"" + target + "\": " + Reason(errno));
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  void Write(std::span<const std::uint8_t> bytes) {
    const std::uint8_t* next = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
      const ssize_t done = ::write(fd_, next, left);
      if (done < 0 && errno == EINTR) continue;
      if (done < 0) throw EWriteError("Stream write error: " + Reason(errno));
      if (done == 0) throw EWriteError("Stream write error");
      next += done;
      left -= static_cast<std::size_t>(done);
    }
  }

  // Closes the file and renames it to target; from then on it is not
  // removed.
  void Commit(const std::string& target) {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) throw EWriteError("Stream write error: " + Reason(errno));
    if (::rename(path_.c_str(), target.c_str()) != 0) {
      throw EFCreateError("Unable to create file \"" + target + "\": " + Reason(errno));
    }
    path_.clear();
  }

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace

void WriteFileAtomically(const std::string& target, std::span<const std::uint8_t> bytes) {
  const std::size_t slash = target.rfind('/');
  const std::string directory = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string_view base =
      slash == std::string::npos ? std::string_view(target) : std::string_view(target).substr(slash + 1);
  TemporaryFile file(directory, base, target);
  file.Write(bytes);
  file.Commit(target);
}

}  // namespace fenvista::render
