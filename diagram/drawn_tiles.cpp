// Which tiles a diagram draws, found by the frame and placement walks
// themselves, run over a set of empty images whose addresses name the
// tiles.

#include "diagram/diagram.h"

namespace fenvista {

TileSelection TilesDrawn(bool coordinates, std::string_view position) {
  TileSet probe;
  // Positions are not looked at; any cell size walks the same tiles.
  probe.cellSize = 1;
  TileSelection drawn;
  const DrawTile note = [&](std::int32_t, std::int32_t, const TBGRABitmap& tile) { drawn.Add(probe, tile); };
  WalkFrame(probe, coordinates, note);
  WalkPlacement(probe, position, note);
  return drawn;
}

}  // namespace fenvista
