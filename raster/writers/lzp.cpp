// LazPaint image (.lzp), one opaque layer, no thumbnail, no layer structure.
//
//   0    "LazPaint", 0, header size 48, width, height, 1 layer, flat image
//        offset 48, 0, compression mode 2 (RLE, no thumbnail), 0, layer
//        structure offset 0 (all numbers 32-bit little-endian)
//   48   flat image: width, height, caption length 0, plane flags 08 (no
//        alpha stream), then the red, green and blue streams
//
// A stream is its instruction byte count P (32 bits) and P instruction
// bytes ending in E0. The writer uses only runs (00 hi lo v, 01..3F v,
// 40 c v), copies (82..BF bytes, 81 c bytes; a lone byte as the run 01 v)
// and the end E0, chosen greedily: every run of 3 or more equal bytes (at
// most 65535) is a run, all else is gathered into copies of up to 319.
#include <algorithm>
#include <cstdint>
#include <limits>

#include "base/failure.h"
#include "raster/writers/little_endian.h"
#include "raster/writers/writers.h"

namespace fenvista::writers {
namespace {

constexpr std::size_t kMaxRun = 65535;
constexpr std::size_t kMaxCopy = 319;
constexpr std::uint8_t kEnd = 0xE0;
constexpr std::uint8_t kNoAlphaStream = 0x08;

void EmitRun(Bytes& out, std::size_t count, std::uint8_t value) {
  if (count <= 63) {
    out.push_back(static_cast<std::uint8_t>(count));
  } else if (count <= 319) {
    out.push_back(0x40);
    out.push_back(static_cast<std::uint8_t>(count - 64));
  } else {
    out.push_back(0x00);
    out.push_back(static_cast<std::uint8_t>(count >> 8));
    out.push_back(static_cast<std::uint8_t>(count & 0xFF));
  }
  out.push_back(value);
}

void FlushCopy(Bytes& out, Bytes& literals) {
  const std::size_t k = literals.size();
  if (k == 0) return;
  if (k == 1) {
    out.push_back(0x01);
  } else if (k <= 63) {
    out.push_back(static_cast<std::uint8_t>(0x80 + k));
  } else {
    out.push_back(0x81);
    out.push_back(static_cast<std::uint8_t>(k - 64));
  }
  out.insert(out.end(), literals.begin(), literals.end());
  literals.clear();
}

}  // namespace

Bytes EncodeLzpStream(const Bytes& data) {
  Bytes out;
  Bytes literals;
  std::size_t i = 0;
  while (i < data.size()) {
    const std::uint8_t value = data[i];
    const std::size_t limit = std::min(data.size(), i + kMaxRun);
    std::size_t end = i + 1;
    while (end < limit && data[end] == value) ++end;
    const std::size_t run = end - i;
    if (run >= 3) {
      FlushCopy(out, literals);
      EmitRun(out, run, value);
      i = end;
    } else {
      literals.push_back(value);
      if (literals.size() == kMaxCopy) FlushCopy(out, literals);
      ++i;
    }
  }
  FlushCopy(out, literals);
  out.push_back(kEnd);
  return out;
}

Bytes EncodeLzp(const TBGRABitmap& image) {
  const std::uint32_t width = static_cast<std::uint32_t>(image.Width());
  const std::uint32_t height = static_cast<std::uint32_t>(image.Height());
  Bytes out;
  for (char c : {'L', 'a', 'z', 'P', 'a', 'i', 'n', 't'}) out.push_back(static_cast<std::uint8_t>(c));
  PutLe32(out, 0);
  PutLe32(out, 48);  // header size
  PutLe32(out, width);
  PutLe32(out, height);
  PutLe32(out, 1);   // layers
  PutLe32(out, 48);  // flat image offset
  PutLe32(out, 0);
  PutLe32(out, 2);   // RLE, no thumbnail
  PutLe32(out, 0);
  PutLe32(out, 0);   // no layer structure

  PutLe32(out, width);
  PutLe32(out, height);
  PutLe32(out, 0);  // caption length
  out.push_back(kNoAlphaStream);

  Bytes channel(image.PixelCount());
  const TBGRAPixel* pixels = image.Data();
  for (std::uint8_t TBGRAPixel::*member : {&TBGRAPixel::red, &TBGRAPixel::green, &TBGRAPixel::blue}) {
    for (std::size_t i = 0; i < channel.size(); ++i) channel[i] = pixels[i].*member;
    const Bytes stream = EncodeLzpStream(channel);
    if (stream.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
      throw Exception("Image is too big to be saved as LZP");
    }
    PutLe32(out, static_cast<std::uint32_t>(stream.size()));
    out.insert(out.end(), stream.begin(), stream.end());
  }
  return out;
}

}  // namespace fenvista::writers
