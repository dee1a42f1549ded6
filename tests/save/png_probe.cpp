/*
 * Turns PNG bytes into checked chunks and plain samples. DecodePng runs the whole path:
 * SplitChunks cuts the file, the IDAT payloads are joined and inflated, and each row is copied out
 * and unfiltered from the top down, because a filter may refer to the finished row above. No state
 * outlives a call, and the first fault found ends the decoding with an exception.
 */
#include "png_probe.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace fenvista::testing {

// Needs four readable bytes at p. Each is widened before its shift, as a plain int would overflow
// for a top byte of 128 or more. Bytes 0, 0, 1, 44 give 300.
std::uint32_t BigEndian32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

std::vector<PngChunk> SplitChunks(const Bytes& file) {
  static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (file.size() < 8 || std::memcmp(file.data(), kSignature, 8) != 0) throw std::runtime_error("no PNG signature");
  std::vector<PngChunk> chunks;
  std::size_t at = 8;
  while (at < file.size()) {
    if (file.size() - at < 12) throw std::runtime_error("truncated chunk head");
    const std::uint32_t length = BigEndian32(&file[at]);
    // Subtracting from the size, which the check above keeps from going below zero, avoids a sum
    // that a huge length could wrap.
    if (file.size() - at - 12 < length) throw std::runtime_error("truncated chunk data");
    PngChunk chunk;
    chunk.type.assign(reinterpret_cast<const char*>(&file[at + 4]), 4);
    chunk.data.assign(file.begin() + static_cast<std::ptrdiff_t>(at + 8),
                      file.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
    const std::uint32_t stored = BigEndian32(&file[at + 8 + length]);
    // The CRC covers type and data but not the length field, hence the start at + 4 and the four
    // extra bytes.
    const uLong computed = crc32(0L, &file[at + 4], static_cast<uInt>(length + 4));
    if (stored != computed) throw std::runtime_error("bad CRC in chunk " + chunk.type);
    chunks.push_back(std::move(chunk));
    at += 12 + length;
  }
  return chunks;
}

Bytes Inflate(const Bytes& zlibStream) {
  z_stream s{};
  if (inflateInit(&s) != Z_OK) throw std::runtime_error("inflateInit");
  Bytes out;
  std::uint8_t buffer[1 << 16];
  s.next_in = const_cast<Bytef*>(zlibStream.data());
  s.avail_in = static_cast<uInt>(zlibStream.size());
  int rc;
  do {
    s.next_out = buffer;
    s.avail_out = sizeof buffer;
    // Input that ends early makes inflate return Z_BUF_ERROR once it can make no progress, so a
    // cut or empty stream throws here instead of looping forever.
    rc = inflate(&s, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) {
      inflateEnd(&s);
      throw std::runtime_error("inflate failed");
    }
    out.insert(out.end(), buffer, buffer + (sizeof buffer - s.avail_out));
  } while (rc != Z_STREAM_END);
  const bool trailing = s.avail_in != 0;
  inflateEnd(&s);
  if (trailing) throw std::runtime_error("data after the zlib stream");
  return out;
}

namespace {

// The Paeth predictor as the PNG standard defines it (section 9.4).
std::uint8_t Paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a);
  const int pb = std::abs(p - b);
  const int pc = std::abs(p - c);
  // The order of the tests settles ties: a, then b, then c. With a = 10, b = 25, c = 20, p is 15
  // and pa = pc = 5, so a is returned.
  if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
  if (pb <= pc) return static_cast<std::uint8_t>(b);
  return static_cast<std::uint8_t>(c);
}

// Undoes filter type filter on row (stride bytes, channels a pixel) given
// the unfiltered row above (all zero for the first row).
void Unfilter(std::uint8_t filter, std::uint8_t* row, const std::uint8_t* above, std::size_t stride,
              std::size_t channels) {
  for (std::size_t i = 0; i < stride; ++i) {
    // Going left to right in place, row[i - channels] is already restored; the first pixel has no
    // left neighbour and uses 0.
    const int a = i >= channels ? row[i - channels] : 0;
    const int b = above[i];
    const int c = i >= channels ? above[i - channels] : 0;
    int predicted = 0;
    switch (filter) {
      case 0: predicted = 0; break;
      case 1: predicted = a; break;
      case 2: predicted = b; break;
      case 3: predicted = (a + b) / 2; break;
      case 4: predicted = Paeth(a, b, c); break;
      default: throw std::runtime_error("unknown filter type " + std::to_string(filter));
    }
    // The sum is kept modulo 256: 250 + 10 gives 4.
    row[i] = static_cast<std::uint8_t>(row[i] + predicted);
  }
}

}  // namespace

PngPicture DecodePng(const Bytes& file, PngFilters filters) {
  PngPicture picture;
  picture.chunks = SplitChunks(file);
  if (picture.chunks.empty() || picture.chunks.front().type != "IHDR" || picture.chunks.front().data.size() != 13) {
    throw std::runtime_error("IHDR is not the first chunk");
  }
  const Bytes& ihdr = picture.chunks.front().data;
  picture.width = BigEndian32(&ihdr[0]);
  picture.height = BigEndian32(&ihdr[4]);
  picture.bitDepth = ihdr[8];
  picture.colourType = ihdr[9];
  if (picture.bitDepth != 8 || (picture.colourType != 0 && picture.colourType != 2 && picture.colourType != 6)) {
    throw std::runtime_error("this reader takes 8-bit grey and truecolour only");
  }
  Bytes stream;
  for (const PngChunk& chunk : picture.chunks) {
    // One zlib stream may be split between IDAT chunks at any byte, so they are joined before
    // inflating.
    if (chunk.type == "IDAT") stream.insert(stream.end(), chunk.data.begin(), chunk.data.end());
  }
  picture.inflated = Inflate(stream);
  const std::size_t channels = picture.colourType == 6 ? 4 : picture.colourType == 2 ? 3 : 1;
  const std::size_t stride = channels * picture.width;
  // Each row has one filter byte before its samples: 6 x 5 truecolour needs 5 * (1 + 18) = 95
  // bytes. This check keeps the row reads below in range.
  if (picture.inflated.size() != picture.height * (1 + stride)) throw std::runtime_error("wrong image data length");
  picture.samples.reserve(picture.height * stride);
  const Bytes zeros(stride, 0);
  for (std::size_t y = 0; y < picture.height; ++y) {
    const std::uint8_t* row = &picture.inflated[y * (1 + stride)];
    if (row[0] != 0 && filters == PngFilters::kNoneOnly) throw std::runtime_error("this reader takes filter type 0 only");
    const std::size_t at = picture.samples.size();
    picture.samples.insert(picture.samples.end(), row + 1, row + 1 + stride);
    // Both pointers are taken after the insert, which could move the storage. The copy in samples
    // is changed, while inflated keeps its filter bytes for the caller.
    Unfilter(row[0], picture.samples.data() + at, y == 0 ? zeros.data() : picture.samples.data() + at - stride, stride,
             channels);
  }
  return picture;
}

Bytes ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace fenvista::testing
