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

struct Path {
  std::vector<Segment> segments;  // closed sub-paths, each from 'M' to 'Z'
  bool evenOdd = false;
  bool Empty() const noexcept { return segments.empty(); }
};

// A step of a tile's drawing: draw another tile (kOver), fill black ink
// (kInk), or erase the silhouette of another tile with the set's band
// around it and the areas of path (kClear).
struct Layer {
  enum Kind : std::uint8_t { kOver, kInk, kClear };
  Kind kind = kInk;
  std::string tile;
  Path path;
};

struct Tile {
  std::vector<Layer> layers;
  Path silhouette;  // the figure with the interior it encloses (figures only)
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

// What a vector writer draws, called by WalkDiagram in drawing order.
// Positions are the top-left corners of 200 × 200 cells in the 2000 × 2000
// canvas.
class Painter {
 public:
  virtual ~Painter() = default;
  // A frame tile (corner, edge or label), drawn as its layers.
  virtual void FrameTile(std::string_view suffix, std::int32_t x, std::int32_t y) = 0;
  // The hatching of the dark squares, all at once.
  virtual void HatchedSquares(const std::vector<Point>& cells) = 0;
  // A figure: white ones over their silhouette filled white; onDark, the
  // hatching erased around the silhouette first.
  virtual void Figure(std::string_view suffix, bool white, bool onDark, std::int32_t x, std::int32_t y) = 0;
};

// The side of a cell and of the canvas, in tile pixels.
inline constexpr std::int32_t kCell = 200;
inline constexpr std::int32_t kCanvas = 10 * kCell;

// Throws Exception for what the vector writers do not draw yet: colour
// themes and annotations.
void CheckDrawable(const DiagramDescription& description);

// Walks the diagram of description: frame, hatched squares, figures.
void WalkDiagram(const DiagramDescription& description, Painter& painter);

}  // namespace fenvista::vector
