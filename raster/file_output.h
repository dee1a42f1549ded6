// Putting encoded bytes into a file: the one place where image output meets
// the file system.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace fenvista {

// A file created (or truncated) for output, rw-rw-rw- before the umask, no
// lock; closed when it is destroyed. Throws EFCreateError
// "Unable to create file \"<name>\"" when it cannot be opened.
class OutputFile {
 public:
  explicit OutputFile(const std::string& fileName);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Writes all of bytes and closes the file. Throws EWriteError
  // "Stream write error" when the bytes cannot all be written or the close
  // reports a failure; the file is closed in every case. Once only.
  void WriteAllAndClose(std::span<const std::uint8_t> bytes);

 private:
  int fd_;
};

// Creates fileName as OutputFile does and writes all of bytes to it, with
// the failures of both.
void WriteWholeFile(const std::string& fileName, std::span<const std::uint8_t> bytes);

}  // namespace fenvista
