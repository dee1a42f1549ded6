// TIFF, little-endian baseline RGB, 8 bits a sample, uncompressed, the
// whole image in one strip.
//
//   0     "II", 42, offset of the IFD (8)
//   8     IFD: 13 entries of 12 bytes (tag, type, count, value or offset),
//         sorted by tag, then 0 (no next IFD)
//   170   BitsPerSample values 8, 8, 8
//   176   XResolution 72/1, YResolution 72/1
//   192   the strip: R G B per pixel, rows from the top
#include <array>
#include <cstdint>
#include <limits>

#include "base/failure.h"
#include "raster/writers/little_endian.h"
#include "raster/writers/writers.h"

namespace fenvista::writers {
namespace {

enum : std::uint16_t { kShort = 3, kLong = 4, kRational = 5 };

struct Entry {
  std::uint16_t tag;
  std::uint16_t type;
  std::uint32_t count;
  std::uint32_t value;  // SHORT values sit in the low half
};

constexpr std::uint32_t kEntries = 13;
constexpr std::uint32_t kIfdOffset = 8;
constexpr std::uint32_t kBitsOffset = kIfdOffset + 2 + 12 * kEntries + 4;
constexpr std::uint32_t kXResolutionOffset = kBitsOffset + 6;
constexpr std::uint32_t kYResolutionOffset = kXResolutionOffset + 8;
constexpr std::uint32_t kStripOffset = kYResolutionOffset + 8;
static_assert(kBitsOffset == 170 && kStripOffset == 192);

}  // namespace

Bytes EncodeTiff(const TBGRABitmap& image) {
  const std::uint32_t width = static_cast<std::uint32_t>(image.Width());
  const std::uint32_t height = static_cast<std::uint32_t>(image.Height());
  if (width == 0 || height == 0) throw Exception("Empty image cannot be saved as TIFF");
  const std::uint64_t stripSize = 3 * static_cast<std::uint64_t>(image.PixelCount());
  if (kStripOffset + stripSize > std::numeric_limits<std::uint32_t>::max()) {
    throw Exception("Image is too big to be saved as TIFF");
  }
  const std::array<Entry, kEntries> entries{{
      {256, kLong, 1, width},                                 // ImageWidth
      {257, kLong, 1, height},                                // ImageLength
      {258, kShort, 3, kBitsOffset},                          // BitsPerSample
      {259, kShort, 1, 1},                                    // Compression: none
      {262, kShort, 1, 2},                                    // PhotometricInterpretation: RGB
      {273, kLong, 1, kStripOffset},                          // StripOffsets
      {277, kShort, 1, 3},                                    // SamplesPerPixel
      {278, kLong, 1, height},                                // RowsPerStrip
      {279, kLong, 1, static_cast<std::uint32_t>(stripSize)},  // StripByteCounts
      {282, kRational, 1, kXResolutionOffset},                // XResolution
      {283, kRational, 1, kYResolutionOffset},                // YResolution
      {284, kShort, 1, 1},                                    // PlanarConfiguration: chunky
      {296, kShort, 1, 2},                                    // ResolutionUnit: inch
  }};

  Bytes out;
  out.reserve(kStripOffset + stripSize);
  out.push_back('I');
  out.push_back('I');
  PutLe16(out, 42);
  PutLe32(out, kIfdOffset);
  PutLe16(out, kEntries);
  for (const Entry& entry : entries) {
    PutLe16(out, entry.tag);
    PutLe16(out, entry.type);
    PutLe32(out, entry.count);
    PutLe32(out, entry.value);
  }
  PutLe32(out, 0);
  for (int i = 0; i < 3; ++i) PutLe16(out, 8);
  for (int i = 0; i < 2; ++i) {
    PutLe32(out, 72);
    PutLe32(out, 1);
  }
  for (std::int32_t y = 0; y < image.Height(); ++y) {
    const TBGRAPixel* row = image.Row(y);
    for (std::int32_t x = 0; x < image.Width(); ++x) {
      out.push_back(row[x].red);
      out.push_back(row[x].green);
      out.push_back(row[x].blue);
    }
  }
  return out;
}

}  // namespace fenvista::writers
