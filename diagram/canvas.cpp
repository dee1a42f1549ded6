// The board canvas: 10 × 10 cells, the 8 × 8 board inside a one-cell frame.

#include "diagram/diagram.h"

namespace fenvista {

TBGRABitmap NewFramedCanvas(const TileSet& tiles, bool coordinates) {
  const std::int32_t c = tiles.cellSize;
  TBGRABitmap canvas = NewFilledImage(10 * c, 10 * c, kOpaqueWhite);

  BlendImageAt(canvas, 0, 0, tiles.corners[kTopLeft]);
  BlendImageAt(canvas, 9 * c, 0, tiles.corners[kTopRight]);
  BlendImageAt(canvas, 0, 9 * c, tiles.corners[kBottomLeft]);
  BlendImageAt(canvas, 9 * c, 9 * c, tiles.corners[kBottomRight]);

  // The board is seen from White's side: rank 8 beside row 1, file a below
  // column 1.
  for (std::int32_t k = 1; k <= 8; ++k) {
    const TBGRABitmap& left = coordinates ? tiles.rankLabels[9 - k] : tiles.edges[kLeftEdge];
    const TBGRABitmap& bottom = coordinates ? tiles.fileLabels[k] : tiles.edges[kBottomEdge];
    BlendImageAt(canvas, k * c, 0, tiles.edges[kTopEdge]);
    BlendImageAt(canvas, 0, k * c, left);
    BlendImageAt(canvas, 9 * c, k * c, tiles.edges[kRightEdge]);
    BlendImageAt(canvas, k * c, 9 * c, bottom);
  }
  return canvas;
}

}  // namespace fenvista
