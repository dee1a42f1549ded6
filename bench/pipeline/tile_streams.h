// The zlib streams of the built-in tiles, read out of their PNG data: what
// the floor inflates, in the pipeline benchmark and the floor process.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "diagram/diagram.h"
#include "tiles/tiles.h"

namespace fenvista {

inline std::uint32_t Be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// One tile's zlib stream (its IDAT data, concatenated) and the size of its
// inflated scanlines.
struct TileStream {
  std::vector<std::uint8_t> z;
  std::size_t inflated = 0;
};

inline TileStream StreamOf(std::span<const std::uint8_t> png) {
  TileStream s;
  const std::uint8_t* p = png.data() + 8;
  const std::uint8_t* end = png.data() + png.size();
  while (p + 12 <= end) {
    const std::uint32_t length = Be32(p);
    const std::uint8_t* data = p + 8;
    if (std::memcmp(p + 4, "IHDR", 4) == 0) {
      const std::size_t width = Be32(data), height = Be32(data + 4);
      const unsigned depth = data[8], type = data[9];
      const unsigned channels = type == 6 ? 4 : type == 2 ? 3 : type == 4 ? 2 : 1;
      s.inflated = height * (1 + (width * channels * depth + 7) / 8);
    } else if (std::memcmp(p + 4, "IDAT", 4) == 0) {
      s.z.insert(s.z.end(), data, data + length);
    }
    p += 12 + length;
  }
  return s;
}

// The montreal tile streams: all 50, or those the default run decodes (the
// tiles the start position draws and the light square).
inline std::vector<TileStream> MontrealStreams(bool drawnOnly) {
  TileSelection wanted = drawnOnly ? TilesDrawn(false, "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR") : TileSelection::All();
  wanted.AddPlace(kLightSquarePlace);
  std::vector<TileStream> streams;
  for (int place = 0; place < kTilesPerSet; ++place) {
    if (!wanted.Has(place)) continue;
    const auto png = FindBuiltinResource(std::string("montreal") + TileSuffix(place));
    if (!png) throw std::runtime_error("a montreal tile is missing");
    streams.push_back(StreamOf(*png));
  }
  return streams;
}

}  // namespace fenvista
