// The drawing of an annotated diagram as a display list: which tile each
// of the 10 × 10 cells shows (DiagramCells) and every annotation and theme
// square as a filled shape in canvas coordinates (AnnotationShapes). The
// raster renderer draws exactly this; a vector writer reproduces it.
//
// Canvas: 10 cells of 200 units square (2000 × 2000, y downwards, the
// board in cells 1-8 of each axis, a one-cell frame around it). One unit
// is one pixel of the 2000 px picture. A picture without the frame shows
// the board cells alone (CanvasView) and its frame cells show nothing.
//
// Drawing order, each step over the whole canvas:
//   1. the canvas, opaque white;
//   2. every shape of layer kUnderPieces, in list order: the 36 frame
//      cells in a margin colour (when one is given), the 64 theme squares
//      (colour themes, or a square colour given), the two last-move
//      squares, the filled squares, the check;
//   3. the cells in DiagramCells order: for a piece, its enclosed interior
//      in opaque white first (PieceArt::interior; it hides what step 2
//      laid under the piece, and on bare white changes nothing), then the
//      cell's tile;
//   4. every shape of layer kOverPieces, in list order: the borders,
//      the coordinate labels in a colour of their own (their cells then
//      show the plain edge), the coordinate labels of a picture without
//      the frame (over the hatching, which would cut them up), the marks
//      (each a
//      white edge and then the black cross on it), then the arrows and
//      circles in the order of the description.
// Shapes are clipped by nothing but their own outlines; each lies within
// its square (an arrow within the box of its two squares grown by half a
// square).
//
// Blending: the raster output mixes colours in linear light
// (stored^1.7), so a paint of colour c and opacity α over a background b
// gives C(E[b]·(1-α) + E[c]·α), not the stored-value mix b·(1-α) + c·α of
// SVG, PDF or cairo. A vector writer must write each translucent paint
// with the opacity that gives the raster's pixels: for black (and any
// dark ink) over white, VectorOpacity(α) = 1 - (1 - α)^(1/1.7) exactly;
// for coloured paints the same conversion is the close match. Opaque
// paints (opacity 1, the theme squares and colour-theme highlights) need
// none, and neither do paints with storedMix: the colour themes' arrows,
// circles and check glow mix stored values in the raster as well, with
// python-chess's own opacities, and are written with them. The radial
// gradient of the colour-theme check runs its stop colours and opacities
// linearly in stored values, as SVG's default colour interpolation does.
// Colours given with the description (fills, the colours over the theme)
// are storedMix paints as well, with their own opacities. A
// pixel that a shape covers by a share s gets the paint at alpha
// 255 · opacity · s, rounded (PaintPixel).
//
// Geometry: contours are closed polygons (curves flattened to within
// 0.05 units); a shape's contours combine by the non-zero rule, a ring
// being an outer contour and an inner one of the opposite turn, and no two
// contours of a shape overlap otherwise. Each shape is painted as one
// fill (an arrow's shaft and head are one contour, a dashed arrow's last
// dash and head too, so the translucent ink is laid once).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "diagram/annotated.h"
#include "raster/raster.h"
#include "tiles/tiles.h"

namespace fenvista {

inline constexpr std::int32_t kCanvasCell = 200;

// The part of the canvas a picture shows: all of it with the frame, the
// 8 × 8 board cells (1600 units from (200, 200)) without.
struct CanvasView {
  std::int32_t origin;  // the first unit shown along each axis
  std::int32_t cells;   // cells shown along each axis
  std::int32_t Side() const noexcept { return cells * kCanvasCell; }
};
inline CanvasView ViewOf(const DiagramDescription& description) noexcept {
  return description.frame ? CanvasView{0, 10} : CanvasView{kCanvasCell, 8};
}

enum class ShapeLayer : std::uint8_t { kUnderPieces, kOverPieces };
enum class ShapeRole : std::uint8_t { kSquare, kLastMove, kCheck, kLabel, kMark, kCircle, kArrow, kMargin, kFill, kBorder };

struct Shape {
  ShapeRole role = ShapeRole::kSquare;
  ShapeLayer layer = ShapeLayer::kUnderPieces;
  Square square;  // the square it stands on (an arrow: its target)
  Path path;      // canvas coordinates
  FillPaint paint;
};

// The shapes of description, in drawing order within each layer.
std::vector<Shape> AnnotationShapes(const DiagramDescription& description, const DiagramArtwork& artwork);

// The opacity a stored-value blend (SVG, PDF) needs to give what the
// raster blend gives for opacity alpha of a dark ink over white.
double VectorOpacity(double alpha) noexcept;

// What one cell of the canvas shows.
struct CellDrawing {
  enum class Kind : std::uint8_t { kCorner, kEdge, kRankLabel, kFileLabel, kEmptySquare, kPiece, kNothing };
  Kind kind = Kind::kNothing;
  std::int32_t index = 0;  // kCorner: Corner; kEdge: Edge; labels: rank 1-8 or file 1-8 (a = 1)
  Square square;           // board cells: the square standing there
  Shade shade = kLight;    // the tile's shade: the square's own in book, light in colour themes
  PieceColour colour = kWhite;
  PieceKind piece = kPawn;
};

// The 100 cells row by row from the top, for the orientation, theme and
// coordinates of description. A square the placement does not reach shows
// nothing; what a malformed placement says beyond the eighth file or rank
// is left out (fenvista would draw it over the frame).
std::array<CellDrawing, 100> DiagramCells(const DiagramDescription& description);

// The tile a cell drawing shows, from the tiles of one style (nothing for
// kNothing).
const TBGRABitmap* CellTile(const TileSet& tiles, const CellDrawing& cell) noexcept;

// What the annotations take from one piece tile, derived once per tile set.
struct PieceArt {
  // Opaque white where the outline encloses (the interior and the ink
  // around it), transparent elsewhere: the region the tile's transparent
  // surroundings do not reach from the tile's border.
  // A gap in the outline narrower than a tenth of a square (the notches in
  // the ring of the montreal rook) closes the region, but the gap itself
  // is not part of it, so it shows the square's colour.
  TBGRABitmap interior;
};

// Derives the PieceArt of a piece tile.
PieceArt DerivePieceArt(const TBGRABitmap& tile);

}  // namespace fenvista
