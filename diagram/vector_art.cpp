// The vector form of the tile sets read into memory, and the walk that
// lays a diagram out in it for the SVG and PDF writers.
#include "diagram/vector_art.h"

#include <array>
#include <cctype>
#include <climits>
#include <cmath>

#include "base/failure.h"
#include "tiles/tiles.h"

namespace fenvista::vector {
namespace {

class LineReader {
 public:
  LineReader(std::string_view line, int number) : line_(line), number_(number) {}

  [[noreturn]] void Fail(const std::string& what) const {
    throw Exception("Vector artwork, line " + std::to_string(number_) + ": " + what);
  }

  bool AtEnd() const noexcept { return pos_ == line_.size(); }

  // A number of the text form: an integer or one decimal, in tenths.
  std::int32_t Number() {
    if (pos_ < line_.size() && line_[pos_] == ' ') ++pos_;
    const bool negative = pos_ < line_.size() && line_[pos_] == '-';
    if (negative) ++pos_;
    std::int64_t value = 0;
    const std::size_t start = pos_;
    while (pos_ < line_.size() && std::isdigit(static_cast<unsigned char>(line_[pos_])) && pos_ - start < 6) {
      value = value * 10 + (line_[pos_++] - '0');
    }
    if (pos_ == start) Fail("number expected");
    // Six digits at most, so that the tenths stay within 32 bits; a seventh
    // would otherwise be read as the next number.
    if (pos_ < line_.size() && std::isdigit(static_cast<unsigned char>(line_[pos_]))) Fail("number too long");
    value *= 10;
    if (pos_ + 1 < line_.size() && line_[pos_] == '.' && std::isdigit(static_cast<unsigned char>(line_[pos_ + 1]))) {
      value += line_[pos_ + 1] - '0';
      pos_ += 2;
    }
    return static_cast<std::int32_t>(negative ? -value : value);
  }

  Point Pair() {
    const std::int32_t x = Number();
    return {x, Number()};
  }

  char Op() { return AtEnd() ? '\0' : line_[pos_++]; }

 private:
  std::string_view line_;
  int number_;
  std::size_t pos_ = 0;
};

void ReadSubPath(LineReader& in, Outline& path) {
  bool first = true;
  for (;;) {
    Segment s;
    s.op = in.Op();
    if ((s.op == 'M') != first) in.Fail("a sub-path starts with M, and only there");
    first = false;
    switch (s.op) {
      case 'M':
      case 'L': s.p[0] = in.Pair(); break;
      case 'C':
        for (Point& p : s.p) p = in.Pair();
        break;
      case 'Z':
        path.segments.push_back(s);
        if (!in.AtEnd()) in.Fail("text after Z");
        return;
      default: in.Fail("M, L, C or Z expected");
    }
    path.segments.push_back(s);
  }
}

}  // namespace

VectorArt VectorArt::Parse(std::string_view text) {
  VectorArt art;
  Tile* tile = nullptr;
  Outline* path = nullptr;
  int number = 0;
  bool header = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) throw Exception("Vector artwork: the last line has no end");
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    LineReader in(line, ++number);
    const std::size_t space = line.find(' ');
    const std::string_view word = line.substr(0, space);
    const std::string_view rest = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    if (!header) {
      if (!line.starts_with("fenvista-vector 1 ")) in.Fail("not a vector artwork file");
      header = true;
    } else if (line.starts_with("M")) {
      if (path == nullptr) in.Fail("a path outside a layer");
      ReadSubPath(in, *path);
    } else if (word == "band") {
      LineReader value(rest, number);
      art.band_ = value.Number();
    } else if (word == "tile") {
      tile = &art.tiles_[std::string(rest)];
      path = nullptr;
    } else if (tile == nullptr) {
      in.Fail("a layer outside a tile");
    } else if (word == "silhouette" || word == "interior") {
      path = word == "silhouette" ? &tile->silhouette : &tile->interior;
      path->evenOdd = true;
    } else if (word == "over" || word == "clear" || word == "ink") {
      Layer layer;
      if (word == "ink") {
        if (rest != "nonzero" && rest != "evenodd") in.Fail("fill rule expected");
        layer.outline.evenOdd = rest == "evenodd";
      } else {
        if (!art.tiles_.contains(rest) || &art.tiles_.find(rest)->second == tile) in.Fail("unknown tile");
        layer.kind = word == "over" ? Layer::kOver : Layer::kClear;
        layer.tile = std::string(rest);
      }
      tile->layers.push_back(std::move(layer));
      path = &tile->layers.back().outline;
    } else {
      in.Fail("unknown record");
    }
  }
  if (!header) throw Exception("Vector artwork: empty");
  return art;
}

const VectorArt& VectorArt::Builtin(Style style) {
  static const std::array<VectorArt, 2> sets = {Parse(BuiltinVectorArt(StyleName(Style::kMontreal))),
                                                Parse(BuiltinVectorArt(StyleName(Style::kAdventurer)))};
  return sets[static_cast<int>(style)];
}

const Tile& VectorArt::TileNamed(std::string_view suffix) const {
  const auto it = tiles_.find(suffix);
  if (it == tiles_.end()) throw Exception("Vector artwork: no tile " + std::string(suffix));
  return it->second;
}

Outline OutlineOf(const fenvista::Path& path) {
  const auto tenths = [](double v) { return static_cast<std::int32_t>(std::lround(v * 10.0)); };
  Outline out;
  for (const PathContour& contour : path) {
    if (contour.size() < 3) continue;
    Point last{INT32_MIN, INT32_MIN};
    for (const PathPoint& p : contour) {
      const Point q{tenths(p.x), tenths(p.y)};
      if (q == last) continue;
      Segment s;
      s.op = &p == &contour.front() ? 'M' : 'L';
      s.p[0] = last = q;
      out.segments.push_back(s);
    }
    out.segments.push_back(Segment{});  // 'Z'
  }
  return out;
}

double WrittenOpacity(double opacity, bool storedMix) noexcept {
  return opacity >= 1.0 ? 1.0 : storedMix ? opacity : VectorOpacity(opacity);
}

void WalkDiagram(const DiagramDescription& d, const DiagramArtwork& artwork, Painter& painter) {
  const std::vector<Shape> shapes = AnnotationShapes(d, artwork);
  std::vector<const Shape*> under;
  for (const Shape& shape : shapes) {
    if (shape.layer == ShapeLayer::kUnderPieces) {
      painter.Fill(shape);
      under.push_back(&shape);
    }
  }
  static constexpr const char* kCorners[4] = {"tlc", "trc", "blc", "brc"};  // by Corner
  static constexpr const char* kEdges[4] = {"tb", "lb", "rb", "bb"};        // by Edge
  static constexpr char kKinds[6] = {'p', 'n', 'b', 'r', 'q', 'k'};         // by PieceKind
  const std::array<CellDrawing, 100> cells = DiagramCells(d);
  for (std::int32_t k = 0; k < 100; ++k) {
    const CellDrawing& c = cells[static_cast<std::size_t>(k)];
    const std::int32_t x = (k % 10) * kCanvasCell;
    const std::int32_t y = (k / 10) * kCanvasCell;
    switch (c.kind) {
      case CellDrawing::Kind::kCorner: painter.Tile(kCorners[c.index], x, y); break;
      case CellDrawing::Kind::kEdge: painter.Tile(kEdges[c.index], x, y); break;
      case CellDrawing::Kind::kRankLabel: painter.Tile("lb_" + std::to_string(c.index), x, y); break;
      case CellDrawing::Kind::kFileLabel: painter.Tile(std::string("bb_") + static_cast<char>('a' + c.index - 1), x, y); break;
      case CellDrawing::Kind::kEmptySquare:
        if (c.shade == kDark) painter.Tile("bs", x, y);
        break;
      case CellDrawing::Kind::kPiece: {
        const std::string light = {c.colour == kWhite ? 'w' : 'b', kKinds[c.piece], 'w'};
        std::string dark;
        if (c.shade == kDark) {
          painter.Tile("bs", x, y);
          dark = light;
          dark.back() = 'b';
        }
        painter.Figure(light, dark, x, y, under);
        break;
      }
      case CellDrawing::Kind::kNothing: break;
    }
  }
  for (const Shape& shape : shapes) {
    if (shape.layer == ShapeLayer::kOverPieces) painter.Fill(shape);
  }
}

}  // namespace fenvista::vector
