#include "raster/file_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/failure.h"

namespace fenvista {
namespace {

// Owns an open file descriptor; closes it on every way out.
class FileHandle {
 public:
  explicit FileHandle(int fd) noexcept : fd_(fd) {}
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
  }

  int Get() const noexcept { return fd_; }

  // Closes now and tells whether the system reported success. An EINTR
  // from close leaves the descriptor closed on Linux: it is not retried.
  bool Close() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 || errno == EINTR;
  }

 private:
  int fd_;
};

}  // namespace

void WriteWholeFile(const std::string& fileName, std::span<const std::uint8_t> bytes) {
  int fd;
  do {
    fd = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw EFCreateError("Unable to create file \"" + fileName + "\"");
  FileHandle file(fd);

  const std::uint8_t* next = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t done = ::write(file.Get(), next, left);
    if (done < 0 && errno == EINTR) continue;
    // A write that moves nothing cannot complete either.
    if (done <= 0) throw EWriteError("Stream write error");
    next += done;
    left -= static_cast<std::size_t>(done);
  }
  if (!file.Close()) throw EWriteError("Stream write error");
}

}  // namespace fenvista
