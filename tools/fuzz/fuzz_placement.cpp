// Fuzz harness over the placement walk.
//
// Input: one control byte, then the position text.
//   control & 0xF0 == 0xF0: the built-in tiles ("adventurer" when bit 3 is
//     set, else "montreal"), reduced to 10-pixel cells, bit 2 asking for
//     coordinates; the canvas must equal the framed canvas with the model
//     walk's tiles blended into their cells, and the canvas drawn with only
//     the tiles TilesDrawn names.
//   otherwise: a synthetic tile set whose every tile is opaque and unique in
//     every pixel, cell size 1, 2 or 3 (bits 0-1 = 0, 1, 2) or a cell size
//     far beyond any canvas (bits 0-1 = 3); bit 2 asks for coordinates. The
//     canvas after the walk must match, pixel for pixel, a model walk that
//     pastes each tile into the cell the text puts it in.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "diagram/diagram.h"
#include "raster/raster.h"
#include "tiles/tiles.h"
#include "tools/fuzz/fuzz_check.h"

namespace {

using fenvista::TBGRABitmap;
using fenvista::TBGRAPixel;
using fenvista::TileSet;

// A side × side opaque tile; no two tiles share a pixel value and no pixel
// is white.
TBGRABitmap CodedTile(int id, std::int32_t side) {
  TBGRABitmap tile = fenvista::NewFilledImage(side, side, fenvista::kOpaqueWhite);
  for (std::int32_t y = 0; y < side; ++y) {
    for (std::int32_t x = 0; x < side; ++x) {
      tile.SetPixel(x, y, TBGRAPixel{static_cast<std::uint8_t>(id * 5), static_cast<std::uint8_t>(x * 16 + y),
                                     static_cast<std::uint8_t>(0x40 + id), 255});
    }
  }
  return tile;
}

TileSet CodedTileSet(std::int32_t side, std::int32_t cellSize) {
  TileSet t;
  int id = 1;
  for (auto& tile : t.corners) tile = CodedTile(id++, side);
  for (auto& tile : t.edges) tile = CodedTile(id++, side);
  for (int k = 1; k <= 8; ++k) t.rankLabels[k] = CodedTile(id++, side);
  for (int k = 1; k <= 8; ++k) t.fileLabels[k] = CodedTile(id++, side);
  for (auto& tile : t.squares) tile = CodedTile(id++, side);
  for (auto& colour : t.pieces)
    for (auto& kind : colour)
      for (auto& tile : kind) tile = CodedTile(id++, side);
  t.cellSize = cellSize;
  return t;
}

// The built-in tiles, each reduced to a 10-pixel cell so that a run stays
// cheap while the ink and its partial alpha stay those of the real artwork.
constexpr std::int32_t kRealCell = 10;

TileSet ReducedTileSet(const std::string& font) {
  TileSet t = fenvista::LoadTileSet(font);
  auto reduce = [](TBGRABitmap& tile) { tile = fenvista::ScaleFine(tile, kRealCell, kRealCell); };
  for (auto& tile : t.corners) reduce(tile);
  for (auto& tile : t.edges) reduce(tile);
  for (int k = 1; k <= 8; ++k) {
    reduce(t.rankLabels[k]);
    reduce(t.fileLabels[k]);
  }
  for (auto& tile : t.squares) reduce(tile);
  for (auto& colour : t.pieces)
    for (auto& kind : colour)
      for (auto& tile : kind) reduce(tile);
  t.cellSize = kRealCell;
  return t;
}

const TileSet& RealTileSet(bool adventurer) {
  static const TileSet montreal = ReducedTileSet("montreal");
  static const TileSet adventurerSet = ReducedTileSet("adventurer");
  return adventurer ? adventurerSet : montreal;
}

const TBGRABitmap* PieceTile(const TileSet& t, unsigned char ch, bool dark) {
  static constexpr std::string_view kLetters = "pnbrqk";
  const int shade = dark ? fenvista::kDark : fenvista::kLight;
  for (std::size_t kind = 0; kind < kLetters.size(); ++kind) {
    if (ch == kLetters[kind]) return &t.pieces[fenvista::kBlack][kind][shade];
    if (ch == kLetters[kind] - 'a' + 'A') return &t.pieces[fenvista::kWhite][kind][shade];
  }
  return nullptr;
}

// The 10 × 10 cells after the walk: the tile drawn last into each, or
// nullptr where the walk drew nothing.
using CellMap = std::array<std::array<const TBGRABitmap*, 10>, 10>;

CellMap ModelWalk(const TileSet& t, std::string_view text) {
  CellMap cells{};
  std::int64_t x = 1, y = 8;
  auto put = [&](const TBGRABitmap* tile) {
    const std::int64_t column = x, row = 9 - y;
    if (column >= 0 && column < 10 && row >= 0 && row < 10) cells[row][column] = tile;
    ++x;
  };
  for (const char raw : text) {
    const auto ch = static_cast<unsigned char>(raw);
    const bool dark = (x + y) % 2 == 0;
    if (ch == '/') {
      x = 1;
      --y;
    } else if (ch >= '1' && ch <= '8') {
      for (int n = ch - '0'; n > 0; --n) put(&t.squares[(x + y) % 2 == 0 ? fenvista::kDark : fenvista::kLight]);
    } else if (const TBGRABitmap* piece = PieceTile(t, ch, dark)) {
      put(piece);
    } else {
      break;
    }
  }
  return cells;
}

std::string Where(std::int32_t x, std::int32_t y) {
  std::string where = "(";
  where.append(std::to_string(x)).append(", ").append(std::to_string(y)).append(")");
  return where;
}

void CheckSynthetic(std::uint8_t control, std::string_view text) {
  const int mode = control & 3;
  const bool coordinates = (control & 4) != 0;
  if (mode == 3) {
    // Cells so large that every square position lies beyond 32 bits or
    // beyond the canvas: nothing may be drawn and nothing may wrap around.
    for (const std::int32_t cell : {std::int32_t{1} << 28, std::int32_t{0x7FFFFFFF}}) {
      const TileSet t = CodedTileSet(1, cell);
      TBGRABitmap canvas = fenvista::NewFilledImage(16, 16, fenvista::kOpaqueWhite);
      fenvista::DrawPlacement(canvas, t, text);
      for (std::int32_t y = 0; y < 16; ++y)
        for (std::int32_t x = 0; x < 16; ++x)
          FUZZ_CHECK(canvas.GetPixel(x, y) == fenvista::kOpaqueWhite, "cell size " + std::to_string(cell) +
                                                                          " drew at " + Where(x, y));
    }
    return;
  }

  const std::int32_t c = mode + 1;
  const TileSet t = CodedTileSet(c, c);
  TBGRABitmap canvas = fenvista::NewFramedCanvas(t, coordinates);
  FUZZ_CHECK(canvas.Width() == 10 * c && canvas.Height() == 10 * c, "framed canvas size");
  const TBGRABitmap frame = canvas.Clone();
  fenvista::DrawPlacement(canvas, t, text);
  FUZZ_CHECK(canvas.Width() == 10 * c && canvas.Height() == 10 * c, "the walk changed the canvas size");

  const CellMap cells = ModelWalk(t, text);
  for (std::int32_t y = 0; y < 10 * c; ++y) {
    for (std::int32_t x = 0; x < 10 * c; ++x) {
      const TBGRABitmap* tile = cells[y / c][x / c];
      const TBGRAPixel want = tile != nullptr ? tile->GetPixel(x % c, y % c) : frame.GetPixel(x, y);
      const TBGRAPixel got = canvas.GetPixel(x, y);
      FUZZ_CHECK(got == want, "pixel " + Where(x, y) + " of cell " + Where(x / c, y / c) + " for text " +
                                  FuzzQuote(std::string(text)) + ": got blue " + std::to_string(got.blue) +
                                  ", expected blue " + std::to_string(want.blue));
    }
  }
}

void CheckReal(std::uint8_t control, std::string_view text) {
  const TileSet& t = RealTileSet((control & 8) != 0);
  const std::int32_t c = t.cellSize;
  const bool coordinates = (control & 4) != 0;
  TBGRABitmap canvas = fenvista::NewFramedCanvas(t, coordinates);
  TBGRABitmap model = canvas.Clone();
  fenvista::DrawPlacement(canvas, t, text);
  FUZZ_CHECK(canvas.Width() == 10 * c && canvas.Height() == 10 * c, "the walk changed the canvas size");

  // The same tiles blended where the model walk puts them. The tiles are
  // translucent, so a tile drawn twice into one cell would show.
  const CellMap cells = ModelWalk(t, text);
  for (std::int32_t row = 0; row < 10; ++row)
    for (std::int32_t column = 0; column < 10; ++column)
      if (cells[row][column] != nullptr) fenvista::BlendImageAt(model, column * c, row * c, *cells[row][column]);
  for (std::int32_t y = 0; y < 10 * c; ++y) {
    for (std::int32_t x = 0; x < 10 * c; ++x) {
      FUZZ_CHECK(canvas.GetPixel(x, y) == model.GetPixel(x, y),
                 "pixel " + Where(x, y) + " for text " + FuzzQuote(std::string(text)));
      FUZZ_CHECK(canvas.GetPixel(x, y).alpha == 255, "the canvas lost its opacity");
    }
  }

  // Only the tiles that TilesDrawn names, every other one left empty: the
  // same canvas.
  const fenvista::TileSelection drawn = fenvista::TilesDrawn(coordinates, text);
  TileSet only;
  only.cellSize = c;
  for (int place = 0; place < fenvista::kTilesPerSet; ++place)
    if (drawn.Has(place)) fenvista::TileAt(only, place) = fenvista::TileAt(t, place).Clone();
  TBGRABitmap fromDrawn = fenvista::NewFramedCanvas(only, coordinates);
  fenvista::DrawPlacement(fromDrawn, only, text);
  for (std::int32_t y = 0; y < 10 * c; ++y)
    for (std::int32_t x = 0; x < 10 * c; ++x)
      FUZZ_CHECK(fromDrawn.GetPixel(x, y) == canvas.GetPixel(x, y),
                 "pixel " + Where(x, y) + " with the drawn tiles only, for text " + FuzzQuote(std::string(text)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if ((data[0] & 0xF0) == 0xF0) {
    CheckReal(data[0], text);
  } else {
    CheckSynthetic(data[0], text);
  }
  return 0;
}
