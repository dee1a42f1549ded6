// The diagram made cell by cell. A canvas cell holds white with its tiles
// blended on in order, and the blend of a pixel depends on that pixel
// alone, so two cells with the same list of tiles hold the same pixels.
// When the reduction maps every cell alike (CellReduction), their blocks
// of the result are the same too: each distinct cell is composed on a
// cell-sized image, reduced once and copied to every place it occupies,
// and the full canvas is never made. Otherwise the canvas is drawn whole
// and reduced.

#include <algorithm>
#include <cstring>

#include "diagram/diagram.h"

namespace fenvista {

namespace {
constexpr std::int32_t kCells = 10;
}  // namespace

std::optional<CellPlan> PlanCells(const TileSet& tiles, bool coordinates, std::string_view position) {
  const std::int32_t c = tiles.cellSize;
  if (c <= 0) return std::nullopt;
  CellPlan plan;
  plan.cells.resize(kCells * kCells);
  bool fits = true;
  const DrawTile record = [&](std::int32_t x, std::int32_t y, const TBGRABitmap& tile) {
    // Positions are never negative; one at or past the canvas edge draws
    // nothing.
    if (x / c >= kCells || y / c >= kCells) return;
    if (x % c != 0 || y % c != 0 || tile.Width() > c || tile.Height() > c) {
      fits = false;
      return;
    }
    plan.cells[static_cast<std::size_t>((y / c) * kCells + x / c)].push_back(&tile);
  };
  WalkFrame(tiles, coordinates, record);
  WalkPlacement(tiles, position, record);
  if (!fits) return std::nullopt;
  return plan;
}

TBGRABitmap NewScaledDiagram(const TileSet& tiles, bool coordinates, std::string_view position, std::int32_t size) {
  const std::int32_t c = tiles.cellSize;
  const std::optional<CellReduction> reduction = CellReduction::For(c, kCells, size);
  const std::optional<CellPlan> plan = reduction ? PlanCells(tiles, coordinates, position) : std::nullopt;
  if (!plan) {
    TBGRABitmap canvas = NewFramedCanvas(tiles, coordinates);
    DrawPlacement(canvas, tiles, position);
    // At the canvas's own size ScaleFine gives a copy: the canvas is it.
    if (size == canvas.Width() && size == canvas.Height()) return canvas;
    return ScaleFine(canvas, size, size);
  }

  const std::int32_t m = reduction->BlockSize();
  TBGRABitmap picture;
  picture.SetSize(size, size);  // every block is written below
  TBGRABitmap cell;
  TBGRABitmap block;
  std::vector<bool> done(plan->cells.size(), false);
  for (std::size_t first = 0; first < plan->cells.size(); ++first) {
    if (done[first]) continue;
    const std::vector<const TBGRABitmap*>& drawn = plan->cells[first];
    if (cell.Width() != c) cell = NewFilledImage(c, c, kOpaqueWhite);
    else cell.Fill(kOpaqueWhite);
    for (const TBGRABitmap* tile : drawn) BlendImageAt(cell, 0, 0, *tile);
    reduction->ReduceCell(cell, block);
    for (std::size_t k = first; k < plan->cells.size(); ++k) {
      if (done[k] || plan->cells[k] != drawn) continue;
      done[k] = true;
      const auto bx = static_cast<std::int32_t>(k % kCells) * m;
      const auto by = static_cast<std::int32_t>(k / kCells) * m;
      for (std::int32_t y = 0; y < m; ++y) {
        std::memcpy(picture.Row(by + y) + bx, block.Row(y), static_cast<std::size_t>(m) * sizeof(TBGRAPixel));
      }
    }
  }
  return picture;
}

}  // namespace fenvista
