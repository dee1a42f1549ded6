// Builds PNG files byte by byte for the decoder tests, valid or broken.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pngtest {

using Bytes = std::vector<std::uint8_t>;

inline void PutBe32(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

inline Bytes Signature() { return {137, 80, 78, 71, 13, 10, 26, 10}; }

inline std::uint32_t Crc(std::string_view type, const Bytes& data) {
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, reinterpret_cast<const Bytef*>(type.data()), 4);
  // zlib's crc32 restarts at 0 when given a null pointer, as an empty
  // vector's data() may be.
  if (!data.empty()) crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
  return static_cast<std::uint32_t>(crc);
}

// A chunk with the given length field and CRC (for broken chunks).
inline Bytes RawChunk(std::uint32_t length, std::string_view type, const Bytes& data, std::uint32_t crc) {
  Bytes out;
  out.reserve(12 + data.size());
  PutBe32(out, length);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(type[i]));
  for (std::uint8_t b : data) out.push_back(b);
  PutBe32(out, crc);
  return out;
}

// A well-formed chunk.
inline Bytes Chunk(std::string_view type, const Bytes& data = {}) {
  return RawChunk(static_cast<std::uint32_t>(data.size()), type, data, Crc(type, data));
}

inline Bytes IhdrData(std::uint32_t width, std::uint32_t height, std::uint8_t depth, std::uint8_t colourType,
                      std::uint8_t interlace = 0) {
  Bytes d;
  PutBe32(d, width);
  PutBe32(d, height);
  d.push_back(depth);
  d.push_back(colourType);
  d.push_back(0);  // compression
  d.push_back(0);  // filter method
  d.push_back(interlace);
  return d;
}

inline Bytes Ihdr(std::uint32_t width, std::uint32_t height, std::uint8_t depth, std::uint8_t colourType,
                  std::uint8_t interlace = 0) {
  return Chunk("IHDR", IhdrData(width, height, depth, colourType, interlace));
}

inline Bytes Zlib(const Bytes& raw, int level = 9) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  Bytes out(size);
  if (compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), level) != Z_OK)
    throw std::runtime_error("compress2 failed");
  out.resize(size);
  return out;
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Signature followed by the chunks.
inline Bytes Png(std::initializer_list<Bytes> chunks) {
  Bytes out = Signature();
  for (const Bytes& c : chunks) out.insert(out.end(), c.begin(), c.end());
  return out;
}

// Scanlines of width pixels of bytesPerPixel bytes from pixels, each with
// filter type 0.
inline Bytes Unfiltered(const Bytes& pixels, std::size_t rowBytes) {
  Bytes raw;
  for (std::size_t at = 0; at < pixels.size(); at += rowBytes) {
    raw.push_back(0);
    raw.insert(raw.end(), pixels.begin() + static_cast<std::ptrdiff_t>(at),
               pixels.begin() + static_cast<std::ptrdiff_t>(at + rowBytes));
  }
  return raw;
}

}  // namespace pngtest
