// A small PNG reader for the tests, independent of the writer: it splits
// the chunks (checking every CRC with zlib's crc32), inflates the IDAT data
// with zlib and takes the rows: filter type 0 only, unless it is told to
// undo all five filter types. It throws std::runtime_error on anything
// malformed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fenvista::testing {

using Bytes = std::vector<std::uint8_t>;

struct PngChunk {
  std::string type;
  Bytes data;
};

struct PngPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t bitDepth = 0;
  std::uint8_t colourType = 0;
  std::vector<PngChunk> chunks;  // in file order
  Bytes inflated;                // the raw stream: filter byte + row, per row
  Bytes samples;                 // unfiltered rows, 1 (grey), 3 or 4 bytes a pixel
};

std::vector<PngChunk> SplitChunks(const Bytes& file);
Bytes Inflate(const Bytes& zlibStream);
enum class PngFilters { kNoneOnly, kAny };
PngPicture DecodePng(const Bytes& file, PngFilters filters = PngFilters::kNoneOnly);
std::uint32_t BigEndian32(const std::uint8_t* p);

Bytes ReadFileBytes(const std::string& path);

}  // namespace fenvista::testing
