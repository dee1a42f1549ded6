#include "app/app.h"
#include "diagram/diagram.h"
#include "raster/raster.h"
#include "tiles/tiles.h"

namespace fenvista {

void ComposeDiagram(const RunSettings& settings) {
  // The framed canvas with the placement, reduced to the size; the canvas
  // (when one is needed at all) is released once the picture exists. Only
  // the tiles the frame and the walk draw are decoded, and the light
  // square, which gives the cell size: the picture is the same as with all
  // 50.
  TileLoader tiles(settings.font);
  // A PNG's rows are deflated by zlib as the rows of cells are finished,
  // on a thread of its own, while the rest of the picture is drawn.
  SaveDrawnImageFile(settings.output, [&](const RowsFinal& rowsFinal) {
    return NewScaledDiagram(tiles, settings.coordinates, settings.position, settings.size, rowsFinal);
  });
}

}  // namespace fenvista
