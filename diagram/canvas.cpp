// The board canvas: 10 × 10 cells, the 8 × 8 board inside a one-cell frame.

#include "diagram/diagram.h"

namespace fenvista {

void WalkFrame(const TileSet& tiles, bool coordinates, const DrawTile& draw) {
  const std::int32_t c = tiles.cellSize;
  draw(0, 0, tiles.corners[kTopLeft]);
  draw(9 * c, 0, tiles.corners[kTopRight]);
  draw(0, 9 * c, tiles.corners[kBottomLeft]);
  draw(9 * c, 9 * c, tiles.corners[kBottomRight]);

  // The board is seen from White's side: rank 8 beside row 1, file a below
  // column 1.
  for (std::int32_t k = 1; k <= 8; ++k) {
    const TBGRABitmap& left = coordinates ? tiles.rankLabels[9 - k] : tiles.edges[kLeftEdge];
    const TBGRABitmap& bottom = coordinates ? tiles.fileLabels[k] : tiles.edges[kBottomEdge];
    draw(k * c, 0, tiles.edges[kTopEdge]);
    draw(0, k * c, left);
    draw(9 * c, k * c, tiles.edges[kRightEdge]);
    draw(k * c, 9 * c, bottom);
  }
}

TBGRABitmap NewFramedCanvas(const TileSet& tiles, bool coordinates) {
  const std::int32_t c = tiles.cellSize;
  TBGRABitmap canvas = NewFilledImage(10 * c, 10 * c, kOpaqueWhite);
  WalkFrame(tiles, coordinates,
            [&canvas](std::int32_t x, std::int32_t y, const TBGRABitmap& tile) { BlendImageAt(canvas, x, y, tile); });
  return canvas;
}

}  // namespace fenvista
