#include "diagram/vector_art.h"

#include <array>
#include <cctype>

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

void ReadSubPath(LineReader& in, Path& path) {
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
  Path* path = nullptr;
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
    } else if (word == "silhouette") {
      path = &tile->silhouette;
      path->evenOdd = true;
    } else if (word == "over" || word == "clear" || word == "ink") {
      Layer layer;
      if (word == "ink") {
        if (rest != "nonzero" && rest != "evenodd") in.Fail("fill rule expected");
        layer.path.evenOdd = rest == "evenodd";
      } else {
        if (!art.tiles_.contains(rest) || &art.tiles_.find(rest)->second == tile) in.Fail("unknown tile");
        layer.kind = word == "over" ? Layer::kOver : Layer::kClear;
        layer.tile = std::string(rest);
      }
      tile->layers.push_back(std::move(layer));
      path = &tile->layers.back().path;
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

void CheckDrawable(const DiagramDescription& d) {
  if (d.theme != Theme::kBook || d.lastMove || d.check || !d.marks.empty() || !d.arrows.empty()) {
    throw Exception("Annotations and colour themes are not drawn as vectors yet");
  }
}

void WalkDiagram(const DiagramDescription& d, Painter& painter) {
  const bool black = d.orientation == Orientation::kBlack;
  painter.FrameTile("tlc", 0, 0);
  painter.FrameTile("trc", 9 * kCell, 0);
  painter.FrameTile("blc", 0, 9 * kCell);
  painter.FrameTile("brc", 9 * kCell, 9 * kCell);
  for (std::int32_t k = 1; k <= 8; ++k) {
    // Row k shows rank 9 - k from White's side, rank k from Black's;
    // column k file k from White's side (1 = a), file 9 - k from Black's.
    const std::string rank = d.coordinates ? "lb_" + std::to_string(black ? k : 9 - k) : "lb";
    const std::string file = d.coordinates ? std::string("bb_") + static_cast<char>('a' + (black ? 8 - k : k - 1)) : "bb";
    painter.FrameTile("tb", k * kCell, 0);
    painter.FrameTile(rank, 0, k * kCell);
    painter.FrameTile("rb", 9 * kCell, k * kCell);
    painter.FrameTile(file, k * kCell, 9 * kCell);
  }

  // Board cells, row by row from the top; the shade of a cell is the same
  // from either side.
  struct Placed {
    char piece;
    Point at;
    bool dark;
  };
  std::vector<Placed> figures;
  std::vector<Point> hatched;
  std::int32_t file = 0;
  std::int32_t rank = 7;
  for (const char ch : d.placement) {
    if (ch == '/') {
      file = 0;
      --rank;
      continue;
    }
    const std::int32_t run = ch >= '1' && ch <= '8' ? ch - '0' : 1;
    for (std::int32_t n = 0; n < run; ++n, ++file) {
      const std::int32_t column = black ? 8 - file : file + 1;
      const std::int32_t row = black ? rank + 1 : 8 - rank;
      const bool dark = (file + rank) % 2 == 0 && d.theme == Theme::kBook;  // a1 is dark
      const Point at{column * kCell, row * kCell};
      if (dark) hatched.push_back(at);
      if (run == 1 && !(ch >= '1' && ch <= '8')) figures.push_back({ch, at, dark});
    }
  }
  if (!hatched.empty()) painter.HatchedSquares(hatched);
  for (const Placed& f : figures) {
    const bool white = std::isupper(static_cast<unsigned char>(f.piece)) != 0;
    std::string suffix = {white ? 'w' : 'b', static_cast<char>(std::tolower(static_cast<unsigned char>(f.piece))), 'w'};
    painter.Figure(suffix, white, f.dark, f.at.x, f.at.y);
  }
}

}  // namespace fenvista::vector
