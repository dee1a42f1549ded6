#include "raster/writers/format_table.h"

#include <array>

namespace fenvista::writers {
namespace {

constexpr std::string_view kNeedOpenRaster =
    "You need to call BGRAOpenRaster.RegisterOpenRasterFormat to write with this image format.";
constexpr std::string_view kNeedPhoxo =
    "You need to call BGRAPhoxo.RegisterPhoxoFormat to write with this image format.";

Bytes WritePng(const TBGRABitmap& image) { return EncodePng(image, HasTranslucentPixel(image)); }

// The writers of the other formats hook in here: point the row at an
// adapter that passes the format's settings, e.g. for BMP
//   [](const TBGRABitmap& i) { return EncodeBmp(i, HasTranslucentPixel(i) ? 32 : 24); }
// and for the portable anymaps one adapter per extension (bitmap, grey,
// colour). Rows left at nullptr fail with their refusal message.
constexpr Encoder kNotYet = nullptr;

constexpr std::array kTable{
    FormatEntry{".png", ImageFormat::Png, WritePng, {}},
    FormatEntry{".apng", ImageFormat::Png, WritePng, {}},
    FormatEntry{".jpg", ImageFormat::Jpeg, kNotYet, kWriterNotRegistered},   // baseline, quality 75
    FormatEntry{".jpeg", ImageFormat::Jpeg, kNotYet, kWriterNotRegistered},  // baseline, quality 75
    FormatEntry{".bmp", ImageFormat::Bmp, kNotYet, kWriterNotRegistered},    // 24 bits, 32 with alpha
    FormatEntry{".pcx", ImageFormat::Pcx, kNotYet, kWriterNotRegistered},
    FormatEntry{".tga", ImageFormat::Targa, kNotYet, kWriterNotRegistered},
    FormatEntry{".tif", ImageFormat::Tiff, kNotYet, kWriterNotRegistered},
    FormatEntry{".tiff", ImageFormat::Tiff, kNotYet, kWriterNotRegistered},
    FormatEntry{".xpm", ImageFormat::Xpm, kNotYet, kWriterNotRegistered},    // two hex digits a channel
    FormatEntry{".pbm", ImageFormat::PortableAnymap, kNotYet, kWriterNotRegistered},  // binary, black and white
    FormatEntry{".pgm", ImageFormat::PortableAnymap, kNotYet, kWriterNotRegistered},  // binary, grey
    FormatEntry{".ppm", ImageFormat::PortableAnymap, kNotYet, kWriterNotRegistered},  // binary, colour
    FormatEntry{".lzp", ImageFormat::LazPaint, kNotYet, kWriterNotRegistered},
    FormatEntry{".webp", ImageFormat::WebP, kNotYet, kWriterNotRegistered},  // lossless
    FormatEntry{".avif", ImageFormat::Avif, kNotYet, kWriterNotRegistered},  // lossless, quality 100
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

std::span<const FormatEntry> FormatTable() noexcept { return kTable; }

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
