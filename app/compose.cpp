#include "app/app.h"
#include "diagram/diagram.h"
#include "raster/raster.h"
#include "tiles/tiles.h"

namespace fenvista {

void ComposeDiagram(const RunSettings& settings) {
  const TileSet tiles = LoadTileSet(settings.font);
  // The framed canvas with the placement, reduced to the size; the canvas
  // (when one is needed at all) is released once the picture exists.
  const TBGRABitmap picture = NewScaledDiagram(tiles, settings.coordinates, settings.position, settings.size);
  SaveImageFile(picture, settings.output);
}

}  // namespace fenvista
