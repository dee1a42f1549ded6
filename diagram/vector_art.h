// The vector form of a tile set (tiles/<font>.vec) read into memory, and
// the walk that lays a diagram out in it: the shared ground of the SVG and
// PDF writers. Internal to diagram/.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "diagram/annotated.h"
#include "diagram/shapes.h"

namespace fenvista::vector {

// Coordinates are held in tenths of a tile pixel, the precision of the
// text form, so that sums and differences stay exact.
struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// One segment of a sub-path: 'M' (p[0]), 'L' (p[0]), 'C' (p[0], p[1], the
// end p[2]) or 'Z'.
struct Segment {
  char op = 'Z';
  Point p[3];
};

struct Outline {
  std::vector<Segment> segments;  // closed sub-paths, each from 'M' to 'Z'
  bool evenOdd = false;
  bool Empty() const noexcept { return segments.empty(); }
};

// A shape's polygons (canvas units) in tenths, non-zero rule, points that
// round onto the one before them left out.
Outline OutlineOf(const fenvista::Path& path);

// A step of a tile's drawing: draw another tile (kOver), fill black ink
// (kInk), or erase the silhouette of another tile with the set's band
// around it and the areas of outline (kClear).
struct Layer {
  enum Kind : std::uint8_t { kOver, kInk, kClear };
  Kind kind = kInk;
  std::string tile;
  Outline outline;
};

struct Tile {
  std::vector<Layer> layers;
  // Figures only: the figure with the interior it encloses, as the
  // dark-square tile erases the hatching around it; and the region its
  // outline encloses, as the annotated diagrams fill it white (PieceArt).
  Outline silhouette;
  Outline interior;
};

class VectorArt {
 public:
  // Reads the text form. Throws Exception naming the line of a fault.
  static VectorArt Parse(std::string_view text);

  // The built-in form of a style, read once and then shared.
  static const VectorArt& Builtin(Style style);

  // Throws Exception for a suffix the set does not have.
  const Tile& TileNamed(std::string_view suffix) const;
  // Half the width of the erased band around a silhouette, tenths.
  std::int32_t Band() const noexcept { return band_; }

 private:
  std::map<std::string, Tile, std::less<>> tiles_;
  std::int32_t band_ = 0;
};

// What a vector writer draws, called by WalkDiagram in the drawing order
// of diagram/shapes.h. Positions are the top-left corners of 200 × 200
// cells in the 2000 × 2000 canvas.
class Painter {
 public:
  virtual ~Painter() = default;
  // A shape of the display list, in canvas units.
  virtual void Fill(const Shape& shape) = 0;
  // A tile drawn as its layers: frame tiles, labels, the dark square.
  virtual void Tile(std::string_view suffix, std::int32_t x, std::int32_t y) = 0;
  // A figure (suffix of its light-square tile) over the region its
  // outline encloses, filled white. On a dark square of book (dark: the
  // dark-square tile's suffix), the hatching drawn before it is first
  // erased around its silhouette, and there the shapes under the pieces
  // (under) show again, as through the dark tile's transparent band.
  virtual void Figure(std::string_view suffix, std::string_view dark, std::int32_t x, std::int32_t y,
                      const std::vector<const Shape*>& under) = 0;
};

// The side of the canvas, in tile pixels.
inline constexpr std::int32_t kCanvas = 10 * kCanvasCell;

// Walks the diagram of description (the display list of artwork):
// the shapes under the pieces, the cells, the shapes over them.
void WalkDiagram(const DiagramDescription& description, const DiagramArtwork& artwork, Painter& painter);

// The opacity a writer gives a paint of the display list, converted for
// a blend of stored values (VectorOpacity for what is translucent, unless
// the paint mixes stored values already).
double WrittenOpacity(double opacity, bool storedMix) noexcept;

}  // namespace fenvista::vector
