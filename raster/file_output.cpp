#include "raster/file_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/failure.h"

namespace fenvista {

OutputFile::OutputFile(const std::string& fileName) {
  do {
    fd_ = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0666);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) throw EFCreateError("Unable to create file \"" + fileName + "\"");
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
}

void OutputFile::WriteAllAndClose(std::span<const std::uint8_t> bytes) {
  const std::uint8_t* next = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t done = ::write(fd_, next, left);
    if (done < 0 && errno == EINTR) continue;
    // A write that moves nothing cannot complete either.
    if (done <= 0) throw EWriteError("Stream write error");
    next += done;
    left -= static_cast<std::size_t>(done);
  }
  // An EINTR from close leaves the descriptor closed on Linux: it is not
  // retried.
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR) throw EWriteError("Stream write error");
}

void WriteWholeFile(const std::string& fileName, std::span<const std::uint8_t> bytes) {
  OutputFile(fileName).WriteAllAndClose(bytes);
}

}  // namespace fenvista
