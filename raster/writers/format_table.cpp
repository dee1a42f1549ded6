#include "raster/writers/format_table.h"

#include <array>

namespace fenvista::writers {
namespace {

constexpr std::string_view kNeedOpenRaster =
    "You need to call BGRAOpenRaster.RegisterOpenRasterFormat to write with this image format.";
constexpr std::string_view kNeedPhoxo =
    "You need to call BGRAPhoxo.RegisterPhoxoFormat to write with this image format.";

Bytes WritePng(const TBGRABitmap& image) { return EncodePng(image, HasTranslucentPixel(image)); }

// The settings this system gives each of the other writers.
Bytes WriteJpeg(const TBGRABitmap& image) { return EncodeJpeg(image, 75); }
Bytes WriteBmp(const TBGRABitmap& image) { return EncodeBmp(image, HasTranslucentPixel(image)); }
Bytes WritePbm(const TBGRABitmap& image) { return EncodePnm(image, AnymapKind::Bitmap); }
Bytes WritePgm(const TBGRABitmap& image) { return EncodePnm(image, AnymapKind::Graymap); }
Bytes WritePpm(const TBGRABitmap& image) { return EncodePnm(image, AnymapKind::Pixmap); }
Bytes WriteWebp(const TBGRABitmap& image) { return EncodeWebp(image, WebpLibraryNames()); }
Bytes WriteAvif(const TBGRABitmap& image) { return EncodeAvif(image, AvifLibraryNames()); }

constexpr std::array kTable{
    FormatEntry{".png", ImageFormat::Png, WritePng, {}},
    FormatEntry{".apng", ImageFormat::Png, WritePng, {}},
    FormatEntry{".jpg", ImageFormat::Jpeg, WriteJpeg, {}},   // baseline, quality 75
    FormatEntry{".jpeg", ImageFormat::Jpeg, WriteJpeg, {}},  // baseline, quality 75
    FormatEntry{".bmp", ImageFormat::Bmp, WriteBmp, {}},    // 24 bits, 32 with alpha
    FormatEntry{".pcx", ImageFormat::Pcx, EncodePcx, {}},
    FormatEntry{".tga", ImageFormat::Targa, EncodeTga, {}},
    FormatEntry{".tif", ImageFormat::Tiff, EncodeTiff, {}},
    FormatEntry{".tiff", ImageFormat::Tiff, EncodeTiff, {}},
    FormatEntry{".xpm", ImageFormat::Xpm, EncodeXpm, {}},    // two hex digits a channel
    FormatEntry{".pbm", ImageFormat::PortableAnymap, WritePbm, {}},  // binary, black and white
    FormatEntry{".pgm", ImageFormat::PortableAnymap, WritePgm, {}},  // binary, grey
    FormatEntry{".ppm", ImageFormat::PortableAnymap, WritePpm, {}},  // binary, colour
    FormatEntry{".lzp", ImageFormat::LazPaint, EncodeLzp, {}},
    FormatEntry{".webp", ImageFormat::WebP, WriteWebp, {}},  // lossless
    FormatEntry{".avif", ImageFormat::Avif, WriteAvif, {}},  // lossless, quality 100
    FormatEntry{".gif", ImageFormat::Gif, nullptr, kWriterNotRegistered},
    FormatEntry{".ico", ImageFormat::Icon, nullptr, kWriterNotRegistered},
    FormatEntry{".cur", ImageFormat::Cursor, nullptr, kWriterNotRegistered},
    FormatEntry{".pdn", ImageFormat::PaintDotNet, nullptr, kWriterNotRegistered},
    FormatEntry{".psd", ImageFormat::Photoshop, nullptr, kWriterNotRegistered},
    FormatEntry{".xwd", ImageFormat::XWindowDump, nullptr, kWriterNotRegistered},
    FormatEntry{".svg", ImageFormat::Svg, nullptr, kWriterNotRegistered},
    FormatEntry{".ora", ImageFormat::OpenRaster, nullptr, kNeedOpenRaster},
    FormatEntry{".oxo", ImageFormat::Phoxo, nullptr, kNeedPhoxo},
};

}  // namespace

std::string ExtensionOf(std::string_view fileName) {
  const std::size_t separator = fileName.find_last_of("/\\");
  const std::string_view component =
      separator == std::string_view::npos ? fileName : fileName.substr(separator + 1);
  const std::size_t dot = component.rfind('.');
  std::string extension;
  if (dot == std::string_view::npos) {
    extension.reserve(component.size() + 1);
    extension.push_back('.');
    extension.append(component);
  } else {
    extension.assign(component.substr(dot));
  }
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension;
}

const FormatEntry* FindFormat(std::string_view extension) noexcept {
  for (const FormatEntry& entry : kTable) {
    if (entry.extension == extension) return &entry;
  }
  return nullptr;
}

bool HasTranslucentPixel(const TBGRABitmap& image) noexcept {
  const TBGRAPixel* p = image.Data();
  const std::size_t n = image.PixelCount();
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i].alpha != 255) return true;
  }
  return false;
}

}  // namespace fenvista::writers
