#include "app/app.h"
#include "diagram/diagram.h"
#include "raster/raster.h"
#include "tiles/tiles.h"

namespace fenvista {

void ComposeDiagram(const RunSettings& settings) {
  const TileSet tiles = LoadTileSet(settings.font);
  TBGRABitmap picture;
  {
    TBGRABitmap canvas = NewFramedCanvas(tiles, settings.coordinates);
    DrawPlacement(canvas, tiles, settings.position);
    picture = ScaleFine(canvas, settings.size, settings.size);
  }  // the canvas is released once the scaled picture exists
  SaveImageFile(picture, settings.output);
}

}  // namespace fenvista
