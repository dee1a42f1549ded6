// BMP, uncompressed, rows bottom-up.
//
//   file header     14 bytes: "BM", file size, 0, 0, offset of the pixels
//   info header     40 bytes (BITMAPINFOHEADER), 24 bits, BI_RGB; or
//                   108 bytes (BITMAPV4HEADER), 32 bits, BI_BITFIELDS with
//                   masks R 00FF0000, G 0000FF00, B 000000FF, A FF000000,
//                   colour space sRGB
//   pixels          B G R (A) per pixel, each row padded to 4 bytes
#include <cstdint>
#include <limits>

#include "base/failure.h"
#include "raster/writers/little_endian.h"
#include "raster/writers/writers.h"

namespace fenvista::writers {
namespace {

constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiBitfields = 3;
constexpr std::uint32_t kLcsSrgb = 0x73524742;  // 'sRGB'
constexpr std::uint32_t kPixelsPerMetre = 2835;  // 72 dpi

}  // namespace

Bytes EncodeBmp(const TBGRABitmap& image, bool withAlpha) {
  const std::uint32_t bytesPerPixel = withAlpha ? 4 : 3;
  const std::uint32_t infoSize = withAlpha ? 108 : 40;
  const std::uint32_t offset = 14 + infoSize;
  const std::uint64_t rowSize = (static_cast<std::uint64_t>(image.Width()) * bytesPerPixel + 3) / 4 * 4;
  const std::uint64_t dataSize = rowSize * static_cast<std::uint64_t>(image.Height());
  if (offset + dataSize > std::numeric_limits<std::uint32_t>::max()) {
    throw Exception("Image is too big to be saved as BMP");
  }
  Bytes out;
  out.reserve(offset + dataSize);
  out.push_back('B');
  out.push_back('M');
  PutLe32(out, static_cast<std::uint32_t>(offset + dataSize));
  PutLe32(out, 0);
  PutLe32(out, offset);

  PutLe32(out, infoSize);
  PutLe32(out, static_cast<std::uint32_t>(image.Width()));
  PutLe32(out, static_cast<std::uint32_t>(image.Height()));  // positive: bottom-up
  PutLe16(out, 1);                                            // planes
  PutLe16(out, bytesPerPixel * 8);
  PutLe32(out, withAlpha ? kBiBitfields : kBiRgb);
  PutLe32(out, static_cast<std::uint32_t>(dataSize));
  PutLe32(out, kPixelsPerMetre);
  PutLe32(out, kPixelsPerMetre);
  PutLe32(out, 0);  // colours used
  PutLe32(out, 0);  // colours important
  if (withAlpha) {
    PutLe32(out, 0x00FF0000);
    PutLe32(out, 0x0000FF00);
    PutLe32(out, 0x000000FF);
    PutLe32(out, 0xFF000000);
    PutLe32(out, kLcsSrgb);
    out.insert(out.end(), 36 + 12, 0);  // end points and gammas, unused for sRGB
  }

  for (std::int32_t y = image.Height() - 1; y >= 0; --y) {
    const TBGRAPixel* row = image.Row(y);
    const std::size_t start = out.size();
    for (std::int32_t x = 0; x < image.Width(); ++x) {
      out.push_back(row[x].blue);
      out.push_back(row[x].green);
      out.push_back(row[x].red);
      if (withAlpha) out.push_back(row[x].alpha);
    }
    out.resize(start + rowSize, 0);
  }
  return out;
}

}  // namespace fenvista::writers
