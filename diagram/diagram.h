// Diagram composition: the board canvas, its frame and the placement walk.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "raster/raster.h"
#include "tiles/tiles.h"

namespace fenvista {

// The piece a placement letter stands for (PNBRQK white, pnbrqk black);
// nothing for any other byte.
struct Piece {
  PieceColour colour;
  PieceKind kind;
};
std::optional<Piece> PieceOf(unsigned char ch) noexcept;

// True for the dark squares: x + y even (a1 = (1, 1) is dark).
constexpr bool IsDarkSquare(std::int64_t x, std::int64_t y) { return (x + y) % 2 == 0; }

// A new opaque white canvas of 10 × 10 cells with the frame drawn, with the
// rank and file labels when coordinates is true.
TBGRABitmap NewFramedCanvas(const TileSet& tiles, bool coordinates);

// Walks the piece-placement text and draws its squares onto canvas. Never
// fails; stops silently at the first character it does not know.
void DrawPlacement(TBGRABitmap& canvas, const TileSet& tiles, std::string_view position);

// Receives each tile drawing of the frame or the walk: the tile with its
// top-left pixel at (x, y) of the canvas.
using DrawTile = std::function<void(std::int32_t x, std::int32_t y, const TBGRABitmap& tile)>;

// The drawings of NewFramedCanvas and DrawPlacement, in their order,
// handed to draw instead of blended.
void WalkFrame(const TileSet& tiles, bool coordinates, const DrawTile& draw);
void WalkPlacement(const TileSet& tiles, std::string_view position, const DrawTile& draw);

// Every tile that NewFramedCanvas and DrawPlacement hand to the blend with
// any tile set, wherever it lands (on the canvas or off it): the frame's
// for the state of coordinates, and the walk's over position. Loading only
// these (LoadTileSet with a selection) draws the same diagram as loading
// all 50.
TileSelection TilesDrawn(bool coordinates, std::string_view position);

// The tiles that land on each of the 10 × 10 cells (row by row from the
// top), in drawing order. An empty list is a plain white cell.
struct CellPlan {
  std::vector<std::vector<const TBGRABitmap*>> cells;
};

// The plan of the framed canvas with the placement drawn, when every
// drawing lies within one cell (at a cell's top-left corner, no larger
// than a cell); drawings wholly off the canvas are left out. Nothing when
// some drawing would cross a cell border.
std::optional<CellPlan> PlanCells(const TileSet& tiles, bool coordinates, std::string_view position);

// Makes cell an opaque white size × size image, keeping its store when it
// already has that size: the start of every composed cell.
void ResetWhiteCell(TBGRABitmap& cell, std::int32_t size);

// Copies the reduced block of a cell into picture with its top-left pixel
// at (x, y); the block lies wholly inside picture.
void PutBlock(TBGRABitmap& picture, const TBGRABitmap& block, std::int32_t x, std::int32_t y);

// One axis of ScaleFine's reduction of a square canvas of cells × cells
// cells of cell pixels to size, cut at the cell borders. A run is a stretch
// of destination indices whose weighed source indices cover the same
// cells: one (the cell's inner run) or, over a cell border, two or more.
struct CellGridRun {
  std::int32_t begin = 0;      // destination indices begin .. end - 1
  std::int32_t end = 0;
  std::int32_t firstCell = 0;  // the cells covered, firstCell .. lastCell
  std::int32_t lastCell = 0;
  // The source indices read: the whole cell for an inner run, the weighed
  // ones otherwise.
  std::int32_t sourceFirst = 0;
  std::int32_t sourceLast = 0;
  // The run's footprints moved to sourceFirst.
  std::vector<scale_detail::Footprint> footprints;
  // Runs that read the same pixels of the cells they cover (inner runs
  // with the same footprints relative to their cell; runs over as many
  // borders from the same place with the same footprints) share a pattern
  // number: the index of the first of them.
  std::int32_t pattern = -1;
};

struct CellGridAxis {
  std::int32_t cell = 0;
  std::int32_t cells = 0;
  std::vector<CellGridRun> runs;
  std::vector<std::int32_t> innerRun;  // per cell: its inner run, or -1
  // How far the runs over borders read into the cell they end in (from its
  // start) and the cell they start in (from its end); a whole cell when
  // some run covers a cell from end to end.
  std::int32_t borderAtStart = 0;
  std::int32_t borderAtEnd = 0;

  // The runs of size (1 .. cell · cells); none for other sizes.
  static CellGridAxis For(std::int32_t cell, std::int32_t cells, std::int32_t size);
  // Every run inner and of one pattern: the cells map alike
  // (CellReduction).
  bool Aligned() const noexcept;
};

// Reduced blocks kept from picture to picture by whoever knows what a
// kind of cell holds: the block of a pair of runs (of the columns and of
// the rows) named by the kinds of the cells it covers (row by row) and
// the runs' patterns. A block found stays valid until the next Keep.
class ReducedBlocks {
 public:
  virtual ~ReducedBlocks() = default;
  virtual const TBGRABitmap* Find(const std::vector<std::size_t>& kinds, std::int32_t columns, std::int32_t rows) = 0;
  virtual void Keep(const std::vector<std::size_t>& kinds, std::int32_t columns, std::int32_t rows,
                    const TBGRABitmap& block) = 0;
  // The most bytes of pixels it keeps: a picture whose blocks take more is
  // offered none of them.
  virtual std::size_t Room() const { return SIZE_MAX; }
};

// A rectangle of a cell: its top-left pixel (x, y) within the cell.
struct CellWindow {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// Makes images[i] the pixels of windows[i] of a kind of cell (each
// window's size), with the pixels that kind holds there on the whole
// canvas; called at most once a kind (unless ReduceCellGrid is told composeAgain). False when the kind cannot be
// composed cell-wise (nothing of the picture is then used).
using ComposeKind =
    std::function<bool(std::size_t kind, const std::vector<CellWindow>& windows, std::vector<TBGRABitmap>& images)>;

// ScaleFine of the canvas whose cell k (row by row) holds the pixels of
// kind kindOf[k], to the size of axis, made without the canvas: every
// block of a pair of runs found in blocks or made, each kind that a block
// not found needs composed once, in the order of its first cell, its
// inner blocks reduced from it and only its borders kept for the blocks
// over cell borders. A kind no missing block needs is not composed. The
// same pixels as ScaleFine of the whole canvas. False when compose is.
// eachKind, when given, is called once for every kind, in that order,
// whether or not it is composed (where a caller may give up the picture
// by throwing, as often for a picture drawn from kept blocks as for one
// drawn afresh). With margin, picture is margin rows higher above and
// below the reduction, which goes margin rows down; the margin rows are
// left for the caller to fill (name bars), so that no second picture is
// needed to make room for them. With composeAgain, compose may be called
// again for a kind (it must then make the same pixels each time): where
// the windows of all kinds would take much memory (the smallest sizes,
// whose footprints span cells), they are composed as each block over
// borders reads them, and only one of them is held at a time.
bool ReduceCellGrid(const CellGridAxis& axis, const std::vector<std::size_t>& kindOf, const ComposeKind& compose,
                    ReducedBlocks* blocks, TBGRABitmap& picture, const std::function<void()>& eachKind = {},
                    std::int32_t margin = 0, bool composeAgain = false);

// The framed canvas with the placement drawn, reduced by ScaleFine to
// size × size: the same pixels, made cell by cell when the plan and the
// reduction allow it (each distinct cell composed and reduced once), else
// from the whole canvas.
TBGRABitmap NewScaledDiagram(const TileSet& tiles, bool coordinates, std::string_view position, std::int32_t size);

// The same picture from the built-in tiles of the loader's font, of which
// only the light square (for the cell size) and the tiles drawn are
// decoded. Made cell by cell, each tile is decoded just before the first
// cell that shows it and released after the last, so that a cell's tiles
// are all that is held; failures come in that order, the light square
// first. Where the cells map alike the distinct cells are shared out among
// two threads (this one and one more), each decoding the tiles of the
// cells it takes with a loader of its own into stores it keeps from cell
// to cell, so that a tile shown in two distinct cells may be decoded
// twice; the first failure in the order of the cells is still the one
// reported. From the whole canvas, the drawn
// tiles are loaded up front in the order of LoadTileSet. rowsFinal, when
// given, is told of the picture's rows as they become final where the
// cells map alike (each row of cells once its distinct cells are all
// done, in order, one call at a time, from either thread), and of 0 rows
// when that picture is given up for the whole canvas's; the returned
// picture is the one told of, if any.
TBGRABitmap NewScaledDiagram(TileLoader& loader, bool coordinates, std::string_view position, std::int32_t size,
                             const RowsFinal& rowsFinal = {});

}  // namespace fenvista
