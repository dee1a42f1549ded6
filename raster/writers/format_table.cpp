#include "raster/writers/format_table.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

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
  // A block of pixels at a time without a branch a pixel (which the
  // compiler turns into vector code): the alpha bytes of a block ANDed
  // together are 255 only when each is. Every picture the fast deflate
  // writes in colour is checked whole.
  constexpr std::size_t kBlock = 256;
  const TBGRAPixel* p = image.Data();
  const std::size_t n = image.PixelCount();
  for (std::size_t at = 0; at < n; at += kBlock) {
    const std::size_t end = std::min(n, at + kBlock);
    std::uint32_t all = 0xFFFFFFFFu;
    for (std::size_t i = at; i < end; ++i) {
      std::uint32_t word;
      std::memcpy(&word, p + i, sizeof word);
      all &= word;
    }
    if ((all >> 24) != 0xFFu) return true;
  }
  return false;
}

}  // namespace fenvista::writers
