// PCX version 5, 24-bit colour.
//
//   header   128 bytes: 0A (ZSoft), 05 (version), 01 (RLE), 08 (bits a
//            plane), window xmin ymin xmax ymax (16 bits each), 72 × 72 dpi,
//            48-byte EGA palette (zero), 00, 03 (planes), bytes per line
//            (even), 0001 (colour), screen size 0 × 0, 54 zero bytes
//   lines    top to bottom; each line is its red, green and blue plane of
//            bytes-per-line bytes (a zero pad byte when the width is odd)
//
// Run-length coding: a byte C0 | n (n = 1..63) repeats the next byte n
// times; any other byte below C0 stands for itself. Every plane of every
// line is coded on its own, so no run crosses a plane or a line.
#include <cstdint>

#include "base/failure.h"
#include "raster/writers/little_endian.h"
#include "raster/writers/writers.h"

namespace fenvista::writers {
namespace {

constexpr std::int32_t kMaxSide = 65535;
constexpr std::uint8_t kMaxRun = 63;

void PutPlane(Bytes& out, const Bytes& plane) {
  std::size_t i = 0;
  while (i < plane.size()) {
    const std::uint8_t value = plane[i];
    std::size_t run = 1;
    while (i + run < plane.size() && plane[i + run] == value && run < kMaxRun) ++run;
    if (run > 1 || value >= 0xC0) out.push_back(static_cast<std::uint8_t>(0xC0 | run));
    out.push_back(value);
    i += run;
  }
}

}  // namespace

Bytes EncodePcx(const TBGRABitmap& image) {
  const std::int32_t width = image.Width();
  const std::int32_t height = image.Height();
  if (width == 0 || height == 0) throw Exception("Empty image cannot be saved as PCX");
  if (width > kMaxSide || height > kMaxSide) throw Exception("Image is too big to be saved as PCX");
  const std::uint32_t bytesPerLine = (static_cast<std::uint32_t>(width) + 1) & ~1u;

  Bytes out;
  out.push_back(0x0A);
  out.push_back(5);
  out.push_back(1);
  out.push_back(8);
  PutLe16(out, 0);
  PutLe16(out, 0);
  PutLe16(out, static_cast<std::uint32_t>(width - 1));
  PutLe16(out, static_cast<std::uint32_t>(height - 1));
  PutLe16(out, 72);
  PutLe16(out, 72);
  out.insert(out.end(), 48, 0);
  out.push_back(0);
  out.push_back(3);
  PutLe16(out, bytesPerLine);
  PutLe16(out, 1);
  PutLe16(out, 0);
  PutLe16(out, 0);
  out.resize(128, 0);

  Bytes plane(bytesPerLine, 0);
  for (std::int32_t y = 0; y < height; ++y) {
    const TBGRAPixel* row = image.Row(y);
    for (std::uint8_t TBGRAPixel::*channel : {&TBGRAPixel::red, &TBGRAPixel::green, &TBGRAPixel::blue}) {
      for (std::int32_t x = 0; x < width; ++x) plane[static_cast<std::size_t>(x)] = row[x].*channel;
      PutPlane(out, plane);
    }
  }
  return out;
}

}  // namespace fenvista::writers
