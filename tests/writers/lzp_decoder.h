// A reader of LazPaint files written from the format note alone, apart from
// the writer: the full RLE instruction set, flat files without a layer
// structure, the plane flags. Enough to check what fenvista writes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "raster/raster.h"

namespace fenvista::writers_test {

// Decodes one RLE stream of instruction bytes (no count P in front) until
// its end instruction. nullopt, with the reason in *error, for a reserved
// instruction, a truncated stream or a repeat before any count was set.
std::optional<std::vector<std::uint8_t>> DecodeLzpStream(const std::vector<std::uint8_t>& instructions,
                                                         std::string* error);

// Decodes a whole .lzp file with an RLE flat image; nullopt and *error on
// anything the note says a reader must refuse.
std::optional<TBGRABitmap> DecodeLzpFile(const std::vector<std::uint8_t>& file, std::string* error);

}  // namespace fenvista::writers_test
