// Binary portable anymaps: "P4", "P5" or "P6", a line feed, "<width>
// <height>", a line feed, for P5 and P6 "255" and a line feed, then the rows
// from the top: P6 R G B a pixel, P5 one grey byte a pixel, P4 one bit a
// pixel (1 = black), most significant bit first, each row padded to a byte.
#include <string>

#include "raster/writers/writers.h"

namespace fenvista::writers {

std::uint8_t AnymapGrey(TBGRAPixel pixel) noexcept {
  return static_cast<std::uint8_t>((299u * pixel.red + 587u * pixel.green + 114u * pixel.blue + 500u) / 1000u);
}

Bytes EncodePnm(const TBGRABitmap& image, AnymapKind kind) {
  const char* magic = kind == AnymapKind::Bitmap ? "P4" : kind == AnymapKind::Graymap ? "P5" : "P6";
  std::string head = std::string(magic) + "\n" + std::to_string(image.Width()) + " " + std::to_string(image.Height()) + "\n";
  if (kind != AnymapKind::Bitmap) head += "255\n";
  Bytes out(head.begin(), head.end());
  const std::size_t width = static_cast<std::size_t>(image.Width());
  const std::size_t rowSize = kind == AnymapKind::Bitmap ? (width + 7) / 8 : kind == AnymapKind::Graymap ? width : 3 * width;
  out.reserve(out.size() + rowSize * static_cast<std::size_t>(image.Height()));
  for (std::int32_t y = 0; y < image.Height(); ++y) {
    const TBGRAPixel* row = image.Row(y);
    switch (kind) {
      case AnymapKind::Pixmap:
        for (std::size_t x = 0; x < width; ++x) {
          out.push_back(row[x].red);
          out.push_back(row[x].green);
          out.push_back(row[x].blue);
        }
        break;
      case AnymapKind::Graymap:
        for (std::size_t x = 0; x < width; ++x) out.push_back(AnymapGrey(row[x]));
        break;
      case AnymapKind::Bitmap: {
        const std::size_t start = out.size();
        out.resize(start + rowSize, 0);
        for (std::size_t x = 0; x < width; ++x) {
          if (AnymapGrey(row[x]) < 128) out[start + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        }
        break;
      }
    }
  }
  return out;
}

}  // namespace fenvista::writers
