// XPM3: the image as a C array of strings.
//
//   /* XPM */
//   static char *image[] = {
//   "<width> <height> <colours> <characters a pixel>",
//   "<key> c #RRGGBB",          one line a colour, "None" for alpha 0
//   "<key><key>...",            one line a row, from the top
//   };
//
// Keys are drawn from 91 printable characters (none of '"', '\\', '?', the
// last kept out so no trigraph can form), as few a pixel as the number of
// colours allows. Colours are numbered in order of first appearance.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "raster/writers/writers.h"

namespace fenvista::writers {
namespace {

constexpr std::string_view kKeyCharacters =
    "!#$%&'()*+,-./0123456789:;<=>@ABCDEFGHIJKLMNOPQRSTUVWXYZ[]^_`abcdefghijklmnopqrstuvwxyz{|}~";
static_assert(kKeyCharacters.size() == 91);

constexpr std::uint32_t kTransparentKey = 0x1000000;  // outside every #RRGGBB

std::uint32_t ColourKey(TBGRAPixel pixel) {
  if (pixel.alpha == 0) return kTransparentKey;
  return static_cast<std::uint32_t>(pixel.red) << 16 | static_cast<std::uint32_t>(pixel.green) << 8 | pixel.blue;
}

void AppendKey(std::string& out, std::size_t index, int charsPerPixel) {
  // Most significant character first.
  char key[8];
  for (int i = charsPerPixel - 1; i >= 0; --i) {
    key[i] = kKeyCharacters[index % kKeyCharacters.size()];
    index /= kKeyCharacters.size();
  }
  out.append(key, static_cast<std::size_t>(charsPerPixel));
}

}  // namespace

Bytes EncodeXpm(const TBGRABitmap& image) {
  std::unordered_map<std::uint32_t, std::size_t> indexOf;
  std::vector<std::uint32_t> colours;
  std::vector<std::size_t> indices(image.PixelCount());
  const TBGRAPixel* pixels = image.Data();
  for (std::size_t i = 0; i < indices.size(); ++i) {
    const auto [it, added] = indexOf.try_emplace(ColourKey(pixels[i]), colours.size());
    if (added) colours.push_back(it->first);
    indices[i] = it->second;
  }
  int charsPerPixel = 1;
  for (std::size_t capacity = kKeyCharacters.size(); capacity < colours.size(); capacity *= kKeyCharacters.size()) {
    ++charsPerPixel;
  }

  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "/* XPM */\nstatic char *image[] = {\n\"";
  for (const std::size_t value : {static_cast<std::size_t>(image.Width()), static_cast<std::size_t>(image.Height()),
                                  colours.size(), static_cast<std::size_t>(charsPerPixel)}) {
    out += std::to_string(value);
    out += ' ';
  }
  out.back() = '"';
  out += ",\n";
  for (std::size_t c = 0; c < colours.size(); ++c) {
    out.push_back('"');
    AppendKey(out, c, charsPerPixel);
    if (colours[c] == kTransparentKey) {
      out += " c None";
    } else {
      out += " c #";
      for (int shift = 20; shift >= 0; shift -= 4) out += kHex[colours[c] >> shift & 0xF];
    }
    out += "\",\n";
  }
  for (std::int32_t y = 0; y < image.Height(); ++y) {
    out.push_back('"');
    const std::size_t start = static_cast<std::size_t>(y) * static_cast<std::size_t>(image.Width());
    for (std::int32_t x = 0; x < image.Width(); ++x) AppendKey(out, indices[start + static_cast<std::size_t>(x)], charsPerPixel);
    out += y + 1 < image.Height() ? "\",\n" : "\"\n";
  }
  out += "};\n";
  return Bytes(out.begin(), out.end());
}

}  // namespace fenvista::writers
