// The annotated diagram: the display list of diagram/shapes.h drawn over
// the tiles and reduced as the plain diagram is.
//
// Where the reduction maps every cell alike (CellReduction), the picture is
// made cell by cell. A cell that no shape reaches except whole-cell fills
// (theme squares, highlights) depends only on its tile and those fills, so
// its reduced block is kept in the renderer's cache under (size, tile,
// fills) and reused by every later picture; a cell that a mark, circle,
// arrow or glow reaches is composed at full size and reduced each time.
// Otherwise the whole canvas is composed and reduced. A shape's coverage
// is computed once over its own bounding box, so a cell gets from it the
// same pixels whichever way the picture is made.
#include "diagram/annotated.h"

#include <algorithm>
#include <compare>
#include <cstring>
#include <exception>
#include <functional>
#include <future>
#include <list>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>

#include "diagram/diagram.h"
#include "diagram/name_bars.h"
#include "diagram/shapes.h"
#include "diagram/vector_output.h"

namespace fenvista {
namespace {

constexpr std::int32_t kCells = 10;
constexpr std::size_t kPieceArts = 2 * 2 * 6;

std::size_t PieceIndex(Style style, PieceColour colour, PieceKind kind) {
  return (static_cast<std::size_t>(style) * 2 + static_cast<std::size_t>(colour)) * 6 + static_cast<std::size_t>(kind);
}

// A shape ready to draw: its paint, its coverage and, for a flat fill of
// exactly one board cell, that cell. A whole-cell fill has no mask of its
// own: it is drawn through the mask of the cell at the canvas origin,
// moved, which covers every pixel of the cell fully as its own would.
struct Prepared {
  const Shape* shape;
  CoverageMask mask;
  std::int32_t wholeCell = -1;
};

const CoverageMask& OriginCellMask() {
  static const CoverageMask mask({{{0, 0}, {kCanvasCell, 0}, {kCanvasCell, kCanvasCell}, {0, kCanvasCell}}});
  return mask;
}

// The cell a path fills exactly, when it is one axis-aligned cell-sized
// rectangle on the cell grid; -1 otherwise.
std::int32_t WholeCellOf(const Shape& shape) {
  if (!shape.paint.stops.empty() || shape.path.size() != 1 || shape.path[0].size() != 4) return -1;
  const PathContour& c = shape.path[0];
  const double x0 = c[0].x, y0 = c[0].y;
  if (x0 < 0 || y0 < 0 || x0 != static_cast<std::int32_t>(x0) || y0 != static_cast<std::int32_t>(y0)) return -1;
  const auto i = static_cast<std::int32_t>(x0) / kCanvasCell, j = static_cast<std::int32_t>(y0) / kCanvasCell;
  const PathContour expected{
      {x0, y0}, {x0 + kCanvasCell, y0}, {x0 + kCanvasCell, y0 + kCanvasCell}, {x0, y0 + kCanvasCell}};
  if (c != expected || x0 != i * kCanvasCell || y0 != j * kCanvasCell || i >= kCells || j >= kCells) return -1;
  return j * kCells + i;
}

// Whether the mask gives any pixel of cell k a visible share of its paint.
bool Reaches(const Prepared& p, std::int32_t k) {
  const std::int32_t x0 = (k % kCells) * kCanvasCell, y0 = (k / kCells) * kCanvasCell;
  const std::int32_t top = std::max(y0, p.mask.Top()),
                     bottom = std::min(y0 + kCanvasCell, p.mask.Top() + p.mask.Height());
  for (std::int32_t y = top; y < bottom; ++y) {
    std::int32_t from, to;
    const float* span = p.mask.RowSpan(y, from, to);
    for (std::int32_t x = std::max(x0, from); x < std::min(x0 + kCanvasCell, to); ++x) {
      const float coverage = span[x - from];
      if (coverage > 0.0f && PaintPixel(p.shape->paint, x, y, coverage).alpha != 0) return true;
    }
  }
  return false;
}

std::uint32_t PixelWord(TBGRAPixel p) {
  std::uint32_t w;
  std::memcpy(&w, &p, sizeof w);
  return w;
}

}  // namespace

std::string_view StyleName(Style style) noexcept {
  return style == Style::kAdventurer ? "adventurer" : "montreal";
}

std::shared_ptr<const DiagramArtwork> DiagramArtwork::LoadBuiltin() {
  // Start-up is the one serial stretch of a batch or a service: the two
  // sets decode side by side, and the 24 piece interiors, each of which
  // reads only its own tile, are derived on threads of their own. Nothing
  // is shared until every thread has been joined.
  std::shared_ptr<DiagramArtwork> artwork(new DiagramArtwork());
  constexpr Style kStyles[] = {Style::kMontreal, Style::kAdventurer};
  {
    std::future<TileSet> loads[2];
    for (const Style style : kStyles) {
      loads[static_cast<int>(style)] =
          std::async(std::launch::async, [style] { return LoadTileSet(std::string(StyleName(style))); });
    }
    // get() on both before any failure leaves, so that no thread outlives this.
    std::exception_ptr failure;
    for (const Style style : kStyles) {
      try {
        artwork->sets_[static_cast<int>(style)] = loads[static_cast<int>(style)].get();
      } catch (...) {
        if (!failure) failure = std::current_exception();
      }
    }
    if (failure) std::rethrow_exception(failure);
  }
  auto pieces = std::make_shared<std::vector<PieceArt>>(kPieceArts);
  std::vector<std::future<void>> derivations;
  for (const Style style : kStyles) {
    const TileSet& tiles = artwork->sets_[static_cast<int>(style)];
    for (const PieceColour colour : {kWhite, kBlack}) {
      for (int kind = kPawn; kind <= kKing; ++kind) {
        PieceArt& art = (*pieces)[PieceIndex(style, colour, static_cast<PieceKind>(kind))];
        const TBGRABitmap& tile = tiles.pieces[colour][kind][kLight];
        derivations.push_back(std::async(std::launch::async, [&art, &tile] { art = DerivePieceArt(tile); }));
      }
    }
  }
  std::exception_ptr failure;
  for (std::future<void>& derivation : derivations) {
    try {
      derivation.get();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
  artwork->pieces_ = std::move(pieces);
  return artwork;
}

const TileSet& DiagramArtwork::Tiles(Style style) const noexcept { return sets_[static_cast<int>(style)]; }

const PieceArt& DiagramArtwork::Piece(Style style, PieceColour colour, PieceKind kind) const noexcept {
  return (*pieces_)[PieceIndex(style, colour, kind)];
}

struct DiagramRenderer::BlockCache {
  // A reduced cell at a size whose cells map alike.
  struct Key {
    std::int32_t size;
    std::int32_t cells;  // of the view: with the frame or the board alone
    const TBGRABitmap* tile;
    std::vector<std::uint32_t> fills;  // the source pixels of the whole-cell fills, in order
    auto operator<=>(const Key&) const = default;
  };
  // A block of a pair of runs at another size (ReducedBlocks): the size,
  // the cells of the view, the patterns of the columns and the rows, then
  // the content of each cell covered (Content).
  // Up to kGridWords words (four cells covered, as every block covers
  // above 10 px) lie in the key itself, so that a look-up reads no heap
  // block but the table's node; longer names are strings of words, in a
  // table of their own.
  static constexpr std::size_t kGridWords = 8;
  struct GridKey {
    std::array<std::uint32_t, kGridWords> words{};
    std::uint32_t length = 0;
    bool operator==(const GridKey&) const = default;
  };
  struct GridHash {
    std::size_t operator()(const GridKey& key) const noexcept {
      std::uint64_t h = key.length;
      for (std::uint32_t i = 0; i < key.length; ++i) {
        h = (h ^ key.words[i]) * 0x9E3779B97F4A7C15u;
        h ^= h >> 29;
      }
      return static_cast<std::size_t>(h);
    }
  };
  using LongGridKey = std::u32string;
  // At the canvas's own size, where a block is its composed cell, nothing
  // is kept: a picture copies each distinct cell from the first place it
  // put it.
  static constexpr std::size_t kBudget = kBlockCacheBytes;
  static constexpr std::size_t kEntryBytes = 128;  // a node, its place in the use order, its key's and store's heap blocks

  struct Entry;
  using Use = std::list<Entry*>;  // the most recently used first
  struct Entry {
    TBGRABitmap pixels;
    std::size_t bytes = 0;
    Use::iterator use;
    std::function<void()> erase;  // removes the entry from its table
  };
  Use use;
  std::map<Key, Entry> blocks;
  std::unordered_map<GridKey, Entry, GridHash> grid;
  std::unordered_map<LongGridKey, Entry> longGrid;
  // A number for each content of an untouched cell (its tile and fills)
  // met since the cache last started afresh.
  std::map<std::pair<const TBGRABitmap*, std::vector<std::uint32_t>>, std::uint32_t> contents;
  std::size_t bytes = 0;
  std::size_t contentBytes = 0;

  // The numbers of contents name blocks in grid, so they are not given
  // back one by one: once they take a quarter of the budget (pictures that
  // fill squares in ever new colours), the next picture starts afresh.
  void StartPicture() {
    if (contentBytes <= kBudget / 4) return;
    use.clear();
    blocks.clear();
    grid.clear();
    longGrid.clear();
    contents.clear();
    bytes = contentBytes = 0;
  }

  std::uint32_t Content(const TBGRABitmap* tile, const std::vector<std::uint32_t>& fills) {
    const auto [at, added] = contents.try_emplace({tile, fills}, static_cast<std::uint32_t>(contents.size()));
    if (added) {
      const std::size_t more = kEntryBytes + fills.size() * sizeof(std::uint32_t);
      contentBytes += more;
      bytes += more;
    }
    return at->second;
  }

  // A kept block, now the most recently used, or nullptr.
  template <typename Table, typename K>
  const TBGRABitmap* Find(Table& table, const K& key) {
    const auto found = table.find(key);
    if (found == table.end()) return nullptr;
    use.splice(use.begin(), use, found->second.use);
    return &found->second.pixels;
  }

  // Keeps a block unless it alone would not fit, giving the blocks used
  // longest ago up to make room. A block found earlier may be gone after.
  template <typename Table, typename K>
  void Add(Table& table, K key, const TBGRABitmap& reduced, std::size_t keyBytes) {
    const std::size_t more = kEntryBytes + keyBytes + reduced.PixelCount() * sizeof(TBGRAPixel);
    if (contentBytes + more > kBudget) return;
    if (const auto old = table.find(key); old != table.end()) Drop(old->second);
    while (bytes + more > kBudget && !use.empty()) Drop(*use.back());
    const auto [at, added] = table.try_emplace(std::move(key));
    Entry& entry = at->second;
    entry.pixels = reduced.KeptClone();
    entry.bytes = more;
    use.push_front(&entry);
    entry.use = use.begin();
    // By key: a rehash of the hashed table moves no element but makes its
    // iterators stale. The look-up gives a fresh one, and erasing by it
    // reads the key no more (erasing by the key itself would destroy the
    // key while it is read; a copy of it cost a heap block an eviction).
    entry.erase = [&table, name = &at->first] { table.erase(table.find(*name)); };
    bytes += more;
  }

  void Add(Key key, const TBGRABitmap& reduced) {
    const std::size_t keyBytes = key.fills.size() * sizeof(std::uint32_t);
    Add(blocks, std::move(key), reduced, keyBytes);
  }
  void Add(const GridKey& key, const TBGRABitmap& reduced) { Add(grid, key, reduced, sizeof(GridKey)); }
  void Add(LongGridKey key, const TBGRABitmap& reduced) {
    const std::size_t keyBytes = key.size() * sizeof(char32_t);
    Add(longGrid, std::move(key), reduced, keyBytes);
  }

 private:
  void Drop(Entry& entry) {
    bytes -= entry.bytes;
    use.erase(entry.use);
    const std::function<void()> erase = std::move(entry.erase);
    erase();
  }
};

DiagramRenderer::DiagramRenderer(std::shared_ptr<const DiagramArtwork> artwork)
    : artwork_(std::move(artwork)), cache_(std::make_unique<BlockCache>()), bars_(std::make_unique<NameBars>()) {}
DiagramRenderer::DiagramRenderer(DiagramRenderer&&) noexcept = default;
DiagramRenderer& DiagramRenderer::operator=(DiagramRenderer&&) noexcept = default;
DiagramRenderer::~DiagramRenderer() = default;

std::size_t DiagramRenderer::KeptBytes() const noexcept { return cache_ ? cache_->bytes : 0; }

namespace {

// board with margin rows above and below it, left for the caller to fill.
TBGRABitmap WithMargin(TBGRABitmap board, std::int32_t margin) {
  if (margin == 0) return board;
  TBGRABitmap picture;
  picture.SetSize(board.Width(), board.Height() + 2 * margin);
  for (std::int32_t y = 0; y < board.Height(); ++y) {
    std::memcpy(picture.Row(margin + y), board.Row(y), static_cast<std::size_t>(board.Width()) * sizeof(TBGRAPixel));
  }
  return picture;
}

}  // namespace

TBGRABitmap DiagramRenderer::RenderBoard(const DiagramDescription& d, std::int32_t margin) {
  return Draw(d, nullptr, margin);
}

bool DiagramRenderer::VisitCells(const DiagramDescription& d, CellVisitor& visitor) {
  const std::int32_t c = artwork_->Tiles(d.style).cellSize;
  if (c != kCanvasCell || !CellReduction::For(c, ViewOf(d).cells, d.size)) return false;
  Draw(d, &visitor);
  return true;
}

TBGRABitmap DiagramRenderer::Draw(const DiagramDescription& d, CellVisitor* visitor, std::int32_t margin) {
  StopIfCancelled(cancel_);
  const TileSet& tiles = artwork_->Tiles(d.style);
  const std::array<CellDrawing, 100> cells = DiagramCells(d);
  const std::vector<Shape> shapes = AnnotationShapes(d, *artwork_);

  std::vector<Prepared> prepared;
  prepared.reserve(shapes.size());
  for (const Shape& shape : shapes) {
    const std::int32_t whole = WholeCellOf(shape);
    prepared.push_back({&shape, whole >= 0 ? CoverageMask() : CoverageMask(shape.path), whole});
  }

  const auto interiorOf = [&](const CellDrawing& cell) -> const TBGRABitmap* {
    if (cell.kind != CellDrawing::Kind::kPiece) return nullptr;
    return &artwork_->Piece(d.style, cell.colour, cell.piece).interior;
  };
  // Composes cell k (or, with k = -1, the whole canvas) onto image, whose
  // top-left pixel is canvas pixel (ox, oy); with fillsOnly, of the shapes
  // only the whole-cell fills.
  const auto compose = [&](TBGRABitmap& image, std::int32_t ox, std::int32_t oy, std::int32_t k, bool under,
                           bool fillsOnly = false) {
    const auto layer = [&](ShapeLayer which) {
      for (const Prepared& p : prepared) {
        if (p.shape->layer != which) continue;
        if (p.wholeCell < 0) {
          if (!fillsOnly) FillMaskAt(image, ox, oy, p.mask, p.shape->paint);
        } else if (const TBGRAPixel fill = PaintPixel(p.shape->paint, 0, 0, 1.0f); fill.alpha == 255) {
          // An opaque fill replaces the pixels, as its blend would.
          const std::int32_t x0 = std::max(0, (p.wholeCell % kCells) * kCanvasCell - ox);
          const std::int32_t y0 = std::max(0, (p.wholeCell / kCells) * kCanvasCell - oy);
          const std::int32_t x1 = std::min(image.Width(), (p.wholeCell % kCells + 1) * kCanvasCell - ox);
          const std::int32_t y1 = std::min(image.Height(), (p.wholeCell / kCells + 1) * kCanvasCell - oy);
          for (std::int32_t y = y0; y < y1; ++y) std::fill(image.Row(y) + x0, image.Row(y) + std::max(x0, x1), fill);
        } else {
          FillMaskAt(image, ox - (p.wholeCell % kCells) * kCanvasCell, oy - (p.wholeCell / kCells) * kCanvasCell,
                     OriginCellMask(), p.shape->paint);
        }
      }
    };
    if (under) layer(ShapeLayer::kUnderPieces);
    for (std::int32_t c = 0; c < kCells * kCells; ++c) {
      if (k >= 0 && c != k) continue;
      const std::int32_t x = (c % kCells) * kCanvasCell - ox, y = (c / kCells) * kCanvasCell - oy;
      if (const TBGRABitmap* interior = interiorOf(cells[static_cast<std::size_t>(c)]); interior && under) {
        BlendImageAt(image, x, y, *interior);
      }
      if (const TBGRABitmap* tile = CellTile(tiles, cells[static_cast<std::size_t>(c)]))
        BlendImageAt(image, x, y, *tile);
    }
    layer(ShapeLayer::kOverPieces);
  };
  const bool anyUnder = std::any_of(prepared.begin(), prepared.end(),
                                    [](const Prepared& p) { return p.shape->layer == ShapeLayer::kUnderPieces; });

  const std::int32_t c = tiles.cellSize;
  const CanvasView view = ViewOf(d);
  const std::optional<CellReduction> reduction =
      c == kCanvasCell ? CellReduction::For(c, view.cells, d.size) : std::nullopt;
  const CellGridAxis grid = reduction || c != kCanvasCell ? CellGridAxis() : CellGridAxis::For(c, view.cells, d.size);
  if (!reduction && grid.runs.empty()) {
    TBGRABitmap canvas = NewFilledImage(view.Side(), view.Side(), kOpaqueWhite);
    compose(canvas, view.origin, view.origin, -1, anyUnder);
    if (d.size == canvas.Width()) return WithMargin(std::move(canvas), margin);
    StopIfCancelled(cancel_);
    return WithMargin(ScaleFine(canvas, d.size, d.size), margin);
  }

  // Which cells a shape reaches beyond whole-cell fills, and each cell's fills.
  std::array<bool, 100> touched{};
  std::array<std::vector<std::uint32_t>, 100> fills;
  for (const Prepared& p : prepared) {
    if (p.wholeCell >= 0) {
      fills[static_cast<std::size_t>(p.wholeCell)].push_back(PixelWord(PaintPixel(p.shape->paint, 0, 0, 1.0f)));
      continue;
    }
    if (p.mask.Width() == 0) continue;
    const std::int32_t i0 = std::max(0, p.mask.Left() / kCanvasCell);
    const std::int32_t j0 = std::max(0, p.mask.Top() / kCanvasCell);
    const std::int32_t i1 = std::min(kCells - 1, (p.mask.Left() + p.mask.Width() - 1) / kCanvasCell);
    const std::int32_t j1 = std::min(kCells - 1, (p.mask.Top() + p.mask.Height() - 1) / kCanvasCell);
    for (std::int32_t j = j0; j <= j1; ++j) {
      for (std::int32_t i = i0; i <= i1; ++i) {
        bool& t = touched[static_cast<std::size_t>(j * kCells + i)];
        if (!t) t = Reaches(p, j * kCells + i);
      }
    }
  }

  BlockCache& cache = *cache_;
  cache.StartPicture();
  if (!reduction) {
    // A kind for every cell a shape reaches, and one for each tile and set
    // of fills among the others; only the latter are kept from picture to
    // picture.
    // Cell g of the view (row by row) is canvas cell k.
    const std::int32_t n = view.cells, first = view.origin / kCanvasCell;
    std::vector<std::size_t> kindOf(static_cast<std::size_t>(n * n));
    std::vector<std::int32_t> firstOf;
    std::map<std::pair<const TBGRABitmap*, std::vector<std::uint32_t>>, std::size_t> untouched;
    for (std::int32_t g = 0; g < n * n; ++g) {
      const std::int32_t k = (g / n + first) * kCells + g % n + first;
      const auto ku = static_cast<std::size_t>(k);
      if (!touched[ku]) {
        const auto [at, added] = untouched.try_emplace({CellTile(tiles, cells[ku]), fills[ku]}, firstOf.size());
        kindOf[static_cast<std::size_t>(g)] = at->second;
        if (!added) continue;
      } else {
        kindOf[static_cast<std::size_t>(g)] = firstOf.size();
      }
      firstOf.push_back(k);
    }
    // The contents of the untouched kinds; a touched kind has none, and
    // no block that covers it is kept.
    constexpr std::uint32_t kTouched = UINT32_MAX;
    std::vector<std::uint32_t> contentOf(firstOf.size(), kTouched);
    for (std::size_t kind = 0; kind < firstOf.size(); ++kind) {
      const auto k = static_cast<std::size_t>(firstOf[kind]);
      if (!touched[k]) contentOf[kind] = cache.Content(CellTile(tiles, cells[k]), fills[k]);
    }
    class Kept final : public ReducedBlocks {
     public:
      Kept(BlockCache& cache, const std::vector<std::uint32_t>& contentOf, std::int32_t size, std::int32_t cells)
          : cache_(cache), contentOf_(contentOf), size_(size), cells_(cells) {}
      const TBGRABitmap* Find(const std::vector<std::size_t>& kinds, std::int32_t columns, std::int32_t rows) override {
        if (!KeyOf(kinds, columns, rows)) return nullptr;
        return isLong_ ? cache_.Find(cache_.longGrid, longKey_) : cache_.Find(cache_.grid, key_);
      }
      void Keep(const std::vector<std::size_t>& kinds, std::int32_t columns, std::int32_t rows,
                const TBGRABitmap& block) override {
        if (!KeyOf(kinds, columns, rows)) return;
        if (isLong_) cache_.Add(longKey_, block);
        else cache_.Add(key_, block);
      }
      std::size_t Room() const override { return BlockCache::kBudget; }

     private:
      bool KeyOf(const std::vector<std::size_t>& kinds, std::int32_t columns, std::int32_t rows) {
        for (const std::size_t kind : kinds) {
          if (contentOf_[kind] == kTouched) return false;
        }
        const std::uint32_t head[] = {static_cast<std::uint32_t>(size_), static_cast<std::uint32_t>(cells_),
                                      static_cast<std::uint32_t>(columns), static_cast<std::uint32_t>(rows)};
        isLong_ = std::size(head) + kinds.size() > BlockCache::kGridWords;
        if (isLong_) {
          longKey_.assign(std::begin(head), std::end(head));
          for (const std::size_t kind : kinds) longKey_.push_back(static_cast<char32_t>(contentOf_[kind]));
          return true;
        }
        key_ = BlockCache::GridKey();
        std::copy(std::begin(head), std::end(head), key_.words.begin());
        key_.length = static_cast<std::uint32_t>(std::size(head));
        for (const std::size_t kind : kinds) key_.words[key_.length++] = contentOf_[kind];
        return true;
      }

      BlockCache& cache_;
      const std::vector<std::uint32_t>& contentOf_;
      std::int32_t size_;
      std::int32_t cells_;
      bool isLong_ = false;
      BlockCache::GridKey key_;
      BlockCache::LongGridKey longKey_;
    };
    Kept kept(cache, contentOf, d.size, n);
    const ComposeKind composeKind = [&](std::size_t kind, const std::vector<CellWindow>& windows,
                                        std::vector<TBGRABitmap>& parts) {
      const std::int32_t k = firstOf[kind];
      const auto ku = static_cast<std::size_t>(k);
      for (std::size_t i = 0; i < windows.size(); ++i) {
        const CellWindow& w = windows[i];
        if (w.width == c && w.height == c) ResetWhiteCell(parts[i], c);
        else parts[i] = NewFilledImage(w.width, w.height, kOpaqueWhite);
        // An untouched cell as the aligned sizes compose it below.
        compose(parts[i], (k % kCells) * kCanvasCell + w.x, (k / kCells) * kCanvasCell + w.y, k,
                touched[ku] || !fills[ku].empty());
      }
      return true;
    };
    TBGRABitmap picture;
    ReduceCellGrid(grid, kindOf, composeKind, &kept, picture, [&] { StopIfCancelled(cancel_); }, margin, true);
    return picture;
  }

  const std::int32_t m = reduction->BlockSize();
  TBGRABitmap picture;
  if (visitor == nullptr) {
    // Every block is written below, margin rows down.
    picture.SetSize(d.size, d.size + 2 * margin);
  } else {
    visitor->Grid(view.cells, m);
  }
  TBGRABitmap cell;
  TBGRABitmap fresh;
  const std::int32_t first = view.origin / kCanvasCell;
  TBGRABitmap part, patch;
  // Where this picture first put the block of each untouched kind of cell.
  std::map<BlockCache::Key, std::pair<std::int32_t, std::int32_t>> placed;
  for (std::int32_t k = 0; k < kCells * kCells; ++k) {
    const std::int32_t column = k % kCells - first, row = k / kCells - first;
    if (column < 0 || row < 0 || column >= view.cells || row >= view.cells) continue;
    if (column == 0) StopIfCancelled(cancel_);
    const std::int32_t ox = (k % kCells) * kCanvasCell, oy = (k / kCells) * kCanvasCell;
    const TBGRABitmap* block = nullptr;
    const std::int32_t g = row * view.cells + column;
    if (visitor != nullptr) {
      const auto ku = static_cast<std::size_t>(k);
      const CellKey key{CellTile(tiles, cells[ku]), fills[ku]};
      if (!visitor->Wants(g, touched[ku] ? nullptr : &key)) continue;
    }
    if (touched[static_cast<std::size_t>(k)]) {
      // The block as if only the cell's fills reached it, then the
      // destination pixels whose footprints the other shapes' boxes reach,
      // from that part of the cell composed with every shape. The pixels
      // outside the boxes are the same either way.
      BlockCache::Key key{d.size, view.cells, CellTile(tiles, cells[static_cast<std::size_t>(k)]),
                          fills[static_cast<std::size_t>(k)]};
      if (const TBGRABitmap* found = cache.Find(cache.blocks, key)) {
        fresh = found->Clone();
      } else {
        ResetWhiteCell(cell, c);
        compose(cell, ox, oy, k, !key.fills.empty(), true);
        reduction->ReduceCell(cell, fresh);
        if (m != c) cache.Add(std::move(key), fresh);
      }
      const std::vector<scale_detail::Footprint>& local = reduction->Footprints();
      // The destination indices whose weighed source indices meet
      // [from, to), and the source indices they weigh.
      struct Span {
        std::int32_t first, last, sourceFirst, sourceLast;
      };
      const auto span = [&](std::int32_t from, std::int32_t to) {
        if (local.empty()) return Span{from, to - 1, from, to - 1};
        std::int32_t j0 = 0, j1 = m - 1;
        while (j0 < m - 1 && scale_detail::LastWeighed(local[static_cast<std::size_t>(j0)]) < from) ++j0;
        while (j1 > j0 && local[static_cast<std::size_t>(j1)].first >= to) --j1;
        return Span{j0, j1, local[static_cast<std::size_t>(j0)].first,
                    std::min(scale_detail::LastWeighed(local[static_cast<std::size_t>(j1)]), c - 1)};
      };
      // The cell is recomposed band by band of rows, each over the columns
      // that the shapes' row spans reach within it: an arrow crossing the
      // cell aslant recomposes a strip along itself rather than the whole
      // box of its part of the cell. A destination pixel whose footprint
      // two bands share is made by both from the same composed pixels.
      constexpr std::int32_t kBandRows = 40;
      for (std::int32_t band = 0; band < c; band += kBandRows) {
        const std::int32_t bandEnd = std::min(c, band + kBandRows);
        std::int32_t rx0 = c, ry0 = c, rx1 = 0, ry1 = 0;  // the spans within the band, [rx0, rx1) × [ry0, ry1)
        for (const Prepared& p : prepared) {
          if (p.wholeCell >= 0 || p.mask.Width() == 0) continue;
          const std::int32_t y0 = std::max(p.mask.Top() - oy, band);
          const std::int32_t y1 = std::min(p.mask.Top() + p.mask.Height() - oy, bandEnd);
          for (std::int32_t y = y0; y < y1; ++y) {
            std::int32_t from, to;
            if (p.mask.RowSpan(oy + y, from, to) == nullptr) continue;
            const std::int32_t x0 = std::max(from - ox, 0), x1 = std::min(to - ox, c);
            if (x0 >= x1) continue;
            rx0 = std::min(rx0, x0), rx1 = std::max(rx1, x1), ry0 = std::min(ry0, y), ry1 = std::max(ry1, y + 1);
          }
        }
        if (rx0 >= rx1 || ry0 >= ry1) continue;
        const Span sx = span(rx0, rx1), sy = span(ry0, ry1);
        part = NewFilledImage(sx.sourceLast - sx.sourceFirst + 1, sy.sourceLast - sy.sourceFirst + 1, kOpaqueWhite);
        compose(part, ox + sx.sourceFirst, oy + sy.sourceFirst, k, true);
        if (local.empty()) {
          PutBlock(fresh, part, sx.first, sy.first);
        } else {
          const auto moved = [&](const Span& s) {
            std::vector<scale_detail::Footprint> f(local.begin() + s.first, local.begin() + s.last + 1);
            for (scale_detail::Footprint& e : f) {
              e.first -= s.sourceFirst;
              e.last -= s.sourceFirst;
            }
            return f;
          };
          ReduceFootprints(part, moved(sx), moved(sy), patch);
          PutBlock(fresh, patch, sx.first, sy.first);
        }
      }
      block = &fresh;
    } else {
      BlockCache::Key key{d.size, view.cells, CellTile(tiles, cells[static_cast<std::size_t>(k)]),
                          fills[static_cast<std::size_t>(k)]};
      if (const auto here = visitor != nullptr ? placed.end() : placed.find(key); here != placed.end()) {
        const auto [x0, y0] = here->second;
        for (std::int32_t y = 0; y < m; ++y) {
          std::memcpy(picture.Row(margin + row * m + y) + column * m, picture.Row(margin + y0 + y) + x0,
                      static_cast<std::size_t>(m) * sizeof(TBGRAPixel));
        }
        continue;
      }
      if (visitor == nullptr) placed.emplace(key, std::pair{column * m, row * m});
      if (const TBGRABitmap* found = cache.Find(cache.blocks, key)) {
        block = found;
      } else {
        // Only the fills reach this cell: what compose draws of the other
        // shapes leaves it as it is.
        ResetWhiteCell(cell, c);
        compose(cell, ox, oy, k, !key.fills.empty());
        reduction->ReduceCell(cell, fresh);
        if (visitor != nullptr) {
          visitor->Take(g, fresh);
        } else {
          PutBlock(picture, fresh, column * m, margin + row * m);
        }
        if (m != c) cache.Add(std::move(key), std::move(fresh));
        continue;
      }
    }
    if (visitor != nullptr) {
      visitor->Take(g, *block);
    } else {
      PutBlock(picture, *block, column * m, margin + row * m);
    }
  }
  return picture;
}

std::vector<std::uint8_t> EncodeDiagram(DiagramRenderer& renderer, const DiagramDescription& description,
                                        const std::string& fileName) {
  switch (VectorFormatOf(fileName)) {
    case VectorFormat::kSvg:
      StopIfCancelled(renderer.CancelTokenInUse());
      return EncodeSvgDiagram(renderer.Artwork(), description);
    case VectorFormat::kPdf:
      StopIfCancelled(renderer.CancelTokenInUse());
      return EncodePdfDiagram(renderer.Artwork(), description);
    case VectorFormat::kNone: break;
  }
  if (IsGifName(fileName)) return EncodeDiagramGif(renderer, description);
  EncodeSettings settings;
  settings.fastDeflate = true;
  TBGRABitmap picture = renderer.Render(description);
  StopIfCancelled(renderer.CancelTokenInUse());
  // The encoder may write the scanlines over the picture's own store.
  return EncodeImageFile(std::move(picture), fileName, settings);
}

}  // namespace fenvista
