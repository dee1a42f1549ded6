// Appending little-endian numbers to a file being built in memory.
#pragma once

#include <cstdint>

#include "raster/writers/writers.h"

namespace fenvista::writers {

inline void PutLe16(Bytes& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

inline void PutLe32(Bytes& out, std::uint32_t value) {
  PutLe16(out, value & 0xFFFF);
  PutLe16(out, value >> 16);
}

}  // namespace fenvista::writers
