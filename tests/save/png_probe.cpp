#include "png_probe.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fenvista::testing {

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
    if (file.size() - at - 12 < length) throw std::runtime_error("truncated chunk data");
    PngChunk chunk;
    chunk.type.assign(reinterpret_cast<const char*>(&file[at + 4]), 4);
    chunk.data.assign(file.begin() + static_cast<std::ptrdiff_t>(at + 8),
                      file.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
    const std::uint32_t stored = BigEndian32(&file[at + 8 + length]);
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

PngPicture DecodePng(const Bytes& file) {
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
    if (chunk.type == "IDAT") stream.insert(stream.end(), chunk.data.begin(), chunk.data.end());
  }
  picture.inflated = Inflate(stream);
  const std::size_t channels = picture.colourType == 6 ? 4 : picture.colourType == 2 ? 3 : 1;
  const std::size_t stride = channels * picture.width;
  if (picture.inflated.size() != picture.height * (1 + stride)) throw std::runtime_error("wrong image data length");
  picture.samples.reserve(picture.height * stride);
  for (std::size_t y = 0; y < picture.height; ++y) {
    const std::uint8_t* row = &picture.inflated[y * (1 + stride)];
    if (row[0] != 0) throw std::runtime_error("this reader takes filter type 0 only");
    picture.samples.insert(picture.samples.end(), row + 1, row + 1 + stride);
  }
  return picture;
}

Bytes ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace fenvista::testing
