// The output formats, chosen by the extension of the file name. Internal to
// the raster subsystem: SaveImageFile, the writers and their tests use it.
#pragma once

#include <string>
#include <string_view>

#include "raster/writers/writers.h"

namespace fenvista::writers {

enum class ImageFormat {
  Png, Jpeg, Bmp, Pcx, Targa, Tiff, Xpm, PortableAnymap, LazPaint, WebP, Avif,
  Gif, Icon, Cursor, PaintDotNet, Photoshop, XWindowDump, Svg, OpenRaster, Phoxo,
};

// Turns the whole image into the bytes of a file, with the settings that
// this system gives the format.
using Encoder = Bytes (*)(const TBGRABitmap& image);

struct FormatEntry {
  std::string_view extension;  // lower case, with its dot
  ImageFormat format;
  Encoder encoder;             // nullptr: the format cannot be written
  std::string_view refusal;    // the failure message when encoder is nullptr
};

inline constexpr std::string_view kWriterNotRegistered =
    "The image writer is not registered for this image format.";
inline constexpr std::string_view kFormatUnknown = "The image format is unknown";
inline constexpr std::string_view kXpmTooBig = "Image is too big to be saved as XPM";
// XPM output is refused above this many pixels.
inline constexpr std::size_t kXpmMaxPixels = 32768;

// The extension of fileName: in its last path component (after the last
// '/' or '\'), from the last dot to the end, or "." + the component when it
// has no dot; ASCII letters lower-cased.
std::string ExtensionOf(std::string_view fileName);

// The table row of a lower-case extension; nullptr for an unknown one.
const FormatEntry* FindFormat(std::string_view extension) noexcept;

// Whether some pixel has alpha below 255: switches on the PNG writer's
// alpha analysis, picks 32-bit BMP over 24-bit and gives AVIF an alpha
// plane.
bool HasTranslucentPixel(const TBGRABitmap& image) noexcept;

}  // namespace fenvista::writers
