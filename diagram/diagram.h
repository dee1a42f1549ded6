// Diagram composition: the board canvas, its frame and the placement walk.
#pragma once

#include <cstdint>
#include <string_view>

#include "raster/raster.h"
#include "tiles/tiles.h"

namespace fenvista {

// True for the dark squares: x + y even (a1 = (1, 1) is dark).
constexpr bool IsDarkSquare(std::int64_t x, std::int64_t y) { return (x + y) % 2 == 0; }

// A new opaque white canvas of 10 × 10 cells with the frame drawn, with the
// rank and file labels when coordinates is true.
TBGRABitmap NewFramedCanvas(const TileSet& tiles, bool coordinates);

// Walks the piece-placement text and draws its squares onto canvas. Never
// fails; stops silently at the first character it does not know.
void DrawPlacement(TBGRABitmap& canvas, const TileSet& tiles, std::string_view position);

}  // namespace fenvista
