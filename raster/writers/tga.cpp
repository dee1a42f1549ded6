// Targa, type 2 (uncompressed true colour), 24 bits.
//
//   header   18 bytes: id length 0, colour map type 0, image type 2, colour
//            map fields (5 zero bytes), x and y origin 0, width, height
//            (16 bits each), 24 bits a pixel, descriptor 20 (top-left
//            origin, no alpha bits)
//   pixels   B G R, rows from the top
//   footer   26 bytes: extension and developer offsets 0, then
//            "TRUEVISION-XFILE." and a zero byte (Targa 2.0)
#include <cstdint>
#include <string_view>

#include "base/failure.h"
#include "raster/writers/little_endian.h"
#include "raster/writers/writers.h"

namespace fenvista::writers {
namespace {

constexpr std::int32_t kMaxSide = 65535;
constexpr std::uint8_t kTopLeftOrigin = 0x20;
constexpr std::string_view kSignature{"TRUEVISION-XFILE.\0", 18};

}  // namespace

Bytes EncodeTga(const TBGRABitmap& image) {
  if (image.Width() > kMaxSide || image.Height() > kMaxSide) {
    throw Exception("Image is too big to be saved as TGA");
  }
  Bytes out;
  out.reserve(18 + 3 * image.PixelCount() + 26);
  out.push_back(0);
  out.push_back(0);
  out.push_back(2);
  out.insert(out.end(), 5, 0);
  PutLe16(out, 0);
  PutLe16(out, 0);
  PutLe16(out, static_cast<std::uint32_t>(image.Width()));
  PutLe16(out, static_cast<std::uint32_t>(image.Height()));
  out.push_back(24);
  out.push_back(kTopLeftOrigin);
  for (std::int32_t y = 0; y < image.Height(); ++y) {
    const TBGRAPixel* row = image.Row(y);
    for (std::int32_t x = 0; x < image.Width(); ++x) {
      out.push_back(row[x].blue);
      out.push_back(row[x].green);
      out.push_back(row[x].red);
    }
  }
  PutLe32(out, 0);
  PutLe32(out, 0);
  out.insert(out.end(), kSignature.begin(), kSignature.end());
  return out;
}

}  // namespace fenvista::writers
