// Putting encoded bytes into a file: the one place where image output meets
// the file system.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace fenvista {

// Creates fileName (or truncates it), rw-rw-rw- before the umask, no lock,
// and writes all of bytes to it. Throws EFCreateError
// "Unable to create file \"<name>\"" when it cannot be opened, EWriteError
// "Stream write error" when the bytes cannot all be written or the close
// reports a failure. The file is closed in every case.
void WriteWholeFile(const std::string& fileName, std::span<const std::uint8_t> bytes);

}  // namespace fenvista
