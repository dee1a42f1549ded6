// The diagram made cell by cell. A canvas cell holds white with its tiles
// blended on in order, and the blend of a pixel depends on that pixel
// alone, so two cells with the same list of tiles hold the same pixels.
// When the reduction maps every cell alike (CellReduction), their blocks
// of the result are the same too: each distinct cell is composed on a
// cell-sized image, reduced once and copied to every place it occupies,
// and the full canvas is never made. At other sizes the distinct cells go
// through ReduceCellGrid, which does not make the canvas either. Only a
// tile larger than a cell, which the built-in sets never have, makes the
// canvas drawn whole and reduced.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "base/cores.h"
#include "diagram/diagram.h"

namespace fenvista {

void ResetWhiteCell(TBGRABitmap& cell, std::int32_t size) {
  if (cell.Width() != size || cell.Height() != size) cell = NewFilledImage(size, size, kOpaqueWhite);
  else cell.Fill(kOpaqueWhite);
}

void PutBlock(TBGRABitmap& picture, const TBGRABitmap& block, std::int32_t x, std::int32_t y) {
  const auto width = static_cast<std::size_t>(block.Width());
  for (std::int32_t row = 0; row < block.Height(); ++row) {
    std::memcpy(picture.Row(y + row) + x, block.Row(row), width * sizeof(TBGRAPixel));
  }
}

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

namespace {

// The picture made cell by cell along plan: each distinct cell composed on
// white from the images that images.Get gives for its planned tiles,
// reduced once and copied to every place it occupies; images.Composed is
// told of each distinct cell once it is composed. False, with nothing of
// the picture to use, when an image is larger than a cell.
template <typename Images>
bool ComposeCells(const CellPlan& plan, const CellReduction& reduction, std::int32_t c, std::int32_t size,
                  Images& images, TBGRABitmap& picture) {
  const std::int32_t m = reduction.BlockSize();
  picture.SetSize(size, size);  // every block is written below
  TBGRABitmap cell;
  TBGRABitmap block;
  std::vector<bool> done(plan.cells.size(), false);
  for (std::size_t first = 0; first < plan.cells.size(); ++first) {
    if (done[first]) continue;
    const std::vector<const TBGRABitmap*>& drawn = plan.cells[first];
    ResetWhiteCell(cell, c);
    for (const TBGRABitmap* planned : drawn) {
      const TBGRABitmap& tile = images.Get(planned);
      if (tile.Width() > c || tile.Height() > c) return false;
      BlendImageAt(cell, 0, 0, tile);
    }
    images.Composed(drawn);
    reduction.ReduceCell(cell, block);
    for (std::size_t k = first; k < plan.cells.size(); ++k) {
      if (done[k] || plan.cells[k] != drawn) continue;
      done[k] = true;
      PutBlock(picture, block, static_cast<std::int32_t>(k % kCells) * m, static_cast<std::int32_t>(k / kCells) * m);
    }
  }
  return true;
}

// The planned tiles of a loaded set, as they are.
struct SetImages {
  const TBGRABitmap& Get(const TBGRABitmap* planned) const { return *planned; }
  void Composed(const std::vector<const TBGRABitmap*>&) const {}
};

// The tiles of a plan made over an empty probe set, decoded by a loader
// just before the first distinct cell that shows them and released after
// the last one, so that a cell's few tiles are all that is held.
class LoadedImages {
 public:
  LoadedImages(TileLoader& loader, const TileSet& probe, const CellPlan& plan, TBGRABitmap light)
      : loader_(loader), probe_(probe) {
    for (std::size_t k = 0; k < plan.cells.size(); ++k) {
      if (std::find(plan.cells.begin(), plan.cells.begin() + static_cast<std::ptrdiff_t>(k), plan.cells[k]) !=
          plan.cells.begin() + static_cast<std::ptrdiff_t>(k))
        continue;  // composed with the first cell of its kind
      for (const TBGRABitmap* tile : plan.cells[k]) ++uses_[Place(tile)];
    }
    if (uses_[kLightSquarePlace] > 0) held_[kLightSquarePlace] = std::move(light);
  }

  const TBGRABitmap& Get(const TBGRABitmap* planned) {
    TBGRABitmap& image = held_[Place(planned)];
    if (image.PixelCount() == 0) image = loader_.Load(static_cast<int>(Place(planned)));
    return image;
  }

  void Composed(const std::vector<const TBGRABitmap*>& drawn) {
    for (const TBGRABitmap* tile : drawn) {
      const std::size_t p = Place(tile);
      if (--uses_[p] == 0) held_[p] = TBGRABitmap();
    }
  }

 private:
  std::size_t Place(const TBGRABitmap* planned) const {
    return static_cast<std::size_t>(TilePlace(probe_, *planned));
  }

  TileLoader& loader_;
  const TileSet& probe_;
  std::array<int, kTilesPerSet> uses_{};
  std::array<TBGRABitmap, kTilesPerSet> held_;
};

// The kind of each planned cell: cells with the same list of tiles share one.
std::vector<std::size_t> KindsOf(const CellPlan& plan) {
  std::vector<std::size_t> kinds(plan.cells.size());
  std::vector<std::size_t> firsts;
  for (std::size_t k = 0; k < plan.cells.size(); ++k) {
    std::size_t kind = 0;
    while (kind < firsts.size() && plan.cells[firsts[kind]] != plan.cells[k]) ++kind;
    if (kind == firsts.size()) firsts.push_back(k);
    kinds[k] = kind;
  }
  return kinds;
}

// The picture along plan from the tiles of loader's font, as ComposeCells
// makes it with LoadedImages, its distinct cells shared out among
// ComposeThreads() threads, this one among them. Each thread takes the next
// distinct cell in the order of their first places, decodes its tiles with
// a loader of its own (the light square, which this thread decodes first
// while the others start, is shared),
// composes and reduces it and puts its blocks in place: no two distinct
// cells' blocks meet. Whichever thread finishes the last distinct cell a
// row of cells still waited for tells rowsFinal, under the lock, so that
// rows are told in order and never at once. The first failure or oversized
// tile in the order of the cells is the one that counts, as when they are
// made one by one, and a thread takes no cell after one that failed; a
// failure of the light square comes before them all. A light square of
// another width than c gives false.
// zlib's deflate of the rows, on a thread of its own, is the longest road
// of a run, and it waits whenever the rows of cells are not ready: with a
// core to spare for each, up to four threads compose (on one or two cores,
// as many as there are, sharing them with zlib's). More would not shorten
// the run, and each thread's cell, tile and decoder buffers add to the
// peak memory (7.3 MiB at four, 9 at five and more).
constexpr int kMostComposeThreads = 4;

std::size_t ComposeThreads() noexcept {
  const int cores = CoreCount();
  return static_cast<std::size_t>(cores <= 2 ? cores : std::min(cores - 1, kMostComposeThreads));
}

bool ComposeCellsOnThreads(const CellPlan& plan, const CellReduction& reduction, std::int32_t c, std::int32_t size,
                           TileLoader& loader, const TileSet& probe, TBGRABitmap& picture, const RowsFinal& rowsFinal) {
  const std::int32_t m = reduction.BlockSize();
  picture.SetSize(size, size);  // every block is written below
  const std::vector<std::size_t> kindOf = KindsOf(plan);
  std::vector<std::size_t> firstOf;
  for (std::size_t k = 0; k < kindOf.size(); ++k) {
    if (kindOf[k] == firstOf.size()) firstOf.push_back(k);
  }
  const std::size_t kinds = firstOf.size();
  // How many distinct cells have their first place in rows 0 .. r.
  std::array<std::size_t, kCells> kindsUpToRow{};
  for (const std::size_t first : firstOf) ++kindsUpToRow[first / kCells];
  for (std::size_t r = 1; r < kCells; ++r) kindsUpToRow[r] += kindsUpToRow[r - 1];

  enum class Outcome { kPending, kDone, kTooLarge, kFailed };
  std::mutex lock;
  std::vector<Outcome> outcome(kinds, Outcome::kPending);
  std::vector<std::exception_ptr> failure(kinds);
  std::size_t donePrefix = 0;  // distinct cells 0 .. donePrefix - 1 are done
  std::size_t rowsTold = 0;    // rows of cells told final
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> limit{kinds};  // no cell from here on is started
  // The light square, written once before lightState leaves kPending.
  enum LightState : int { kPending, kReady, kUnusable };
  TBGRABitmap light;
  std::exception_ptr lightFailure;
  std::atomic<int> lightState{kPending};

  const auto work = [&](TileLoader* own) {
    std::optional<TileLoader> made;
    TBGRABitmap cell;
    TBGRABitmap block;
    // The tiles of this thread's cell, decoded into stores kept from cell
    // to cell: stores freed and taken again by two threads at once would
    // scatter over the shared blocks of large stores and need more of them.
    std::vector<TBGRABitmap> stores;
    std::vector<int> placeOf;  // the tile each store holds for this cell
    for (;;) {
      const std::size_t j = next.fetch_add(1);
      if (j >= kinds || j >= limit.load()) return;
      Outcome result = Outcome::kDone;
      std::exception_ptr failed;
      try {
        const std::vector<const TBGRABitmap*>& drawn = plan.cells[firstOf[j]];
        ResetWhiteCell(cell, c);
        placeOf.clear();
        for (const TBGRABitmap* planned : drawn) {
          const int place = TilePlace(probe, *planned);
          const TBGRABitmap* tile = &light;
          if (place == kLightSquarePlace) {
            lightState.wait(kPending, std::memory_order_acquire);
            if (lightState.load(std::memory_order_acquire) != kReady) {
              result = Outcome::kFailed;  // the light square's own outcome is reported
              break;
            }
          } else {
            const auto found = std::find(placeOf.begin(), placeOf.end(), place);
            const auto i = static_cast<std::size_t>(found - placeOf.begin());
            if (found == placeOf.end()) {
              if (own == nullptr) own = &made.emplace(loader.Font());
              if (i == stores.size()) stores.emplace_back();
              placeOf.push_back(-1);  // holds nothing until decoded
              own->LoadInto(place, stores[i]);
              placeOf[i] = place;
            }
            tile = &stores[i];
          }
          if (tile->Width() > c || tile->Height() > c) {
            result = Outcome::kTooLarge;
            break;
          }
          BlendImageAt(cell, 0, 0, *tile);
        }
        if (result == Outcome::kDone) {
          reduction.ReduceCell(cell, block);
          for (std::size_t k = firstOf[j]; k < kindOf.size(); ++k) {
            if (kindOf[k] != j) continue;
            PutBlock(picture, block, static_cast<std::int32_t>(k % kCells) * m, static_cast<std::int32_t>(k / kCells) * m);
          }
        }
      } catch (...) {
        result = Outcome::kFailed;
        failed = std::current_exception();
      }
      std::lock_guard<std::mutex> hold(lock);
      outcome[j] = result;
      failure[j] = failed;
      if (result != Outcome::kDone) {
        std::size_t at = limit.load();
        while (j < at && !limit.compare_exchange_weak(at, j)) {
        }
        continue;
      }
      while (donePrefix < kinds && outcome[donePrefix] == Outcome::kDone) ++donePrefix;
      while (rowsFinal && rowsTold < kCells && kindsUpToRow[rowsTold] <= donePrefix) {
        ++rowsTold;
        rowsFinal(picture, static_cast<std::int32_t>(rowsTold) * m);
      }
    }
  };

  const std::size_t wanted = std::min(ComposeThreads(), kinds);
  std::vector<std::thread> helpers;
  for (std::size_t t = 1; t < wanted; ++t) {
    try {
      helpers.emplace_back(work, nullptr);
    } catch (const std::system_error&) {
      break;  // fewer threads, the same picture
    }
  }
  try {
    loader.LoadInto(kLightSquarePlace, light);
  } catch (...) {
    lightFailure = std::current_exception();
  }
  lightState.store(!lightFailure && light.Width() == c && light.Height() <= c ? kReady : kUnusable,
                   std::memory_order_release);
  lightState.notify_all();
  work(&loader);
  for (std::thread& helper : helpers) helper.join();

  if (lightFailure) std::rethrow_exception(lightFailure);
  if (lightState.load() != kReady) return false;
  for (std::size_t j = 0; j < kinds; ++j) {
    if (outcome[j] == Outcome::kFailed) std::rethrow_exception(failure[j]);
    if (outcome[j] != Outcome::kDone) return false;
  }
  return true;
}

// The picture along plan at a size where the cells do not map alike: each
// distinct cell composed as ComposeCells does, in the same order, and
// reduced by ReduceCellGrid.
template <typename Images>
bool ComposeGrid(const CellPlan& plan, std::int32_t c, std::int32_t size, Images& images, TBGRABitmap& picture) {
  const CellGridAxis axis = CellGridAxis::For(c, kCells, size);
  if (axis.runs.empty()) return false;
  const std::vector<std::size_t> kinds = KindsOf(plan);
  std::vector<std::size_t> firstOf;
  for (std::size_t k = 0; k < kinds.size(); ++k) {
    if (kinds[k] == firstOf.size()) firstOf.push_back(k);
  }
  const ComposeKind compose = [&](std::size_t kind, const std::vector<CellWindow>& windows,
                                  std::vector<TBGRABitmap>& parts) {
    const std::vector<const TBGRABitmap*>& drawn = plan.cells[firstOf[kind]];
    for (std::size_t i = 0; i < windows.size(); ++i) {
      parts[i] = NewFilledImage(windows[i].width, windows[i].height, kOpaqueWhite);
    }
    for (const TBGRABitmap* planned : drawn) {
      const TBGRABitmap& tile = images.Get(planned);
      if (tile.Width() > c || tile.Height() > c) return false;
      for (std::size_t i = 0; i < windows.size(); ++i) BlendImageAt(parts[i], -windows[i].x, -windows[i].y, tile);
    }
    images.Composed(drawn);
    return true;
  };
  return ReduceCellGrid(axis, kinds, compose, nullptr, picture);
}

TBGRABitmap WholeCanvasPicture(const TileSet& tiles, bool coordinates, std::string_view position, std::int32_t size) {
  TBGRABitmap canvas = NewFramedCanvas(tiles, coordinates);
  DrawPlacement(canvas, tiles, position);
  // At the canvas's own size ScaleFine gives a copy: the canvas is it.
  if (size == canvas.Width() && size == canvas.Height()) return canvas;
  return ScaleFine(canvas, size, size);
}

}  // namespace

TBGRABitmap NewScaledDiagram(const TileSet& tiles, bool coordinates, std::string_view position, std::int32_t size) {
  const std::int32_t c = tiles.cellSize;
  const std::optional<CellReduction> reduction = CellReduction::For(c, kCells, size);
  const std::optional<CellPlan> plan = PlanCells(tiles, coordinates, position);
  TBGRABitmap picture;
  SetImages images;
  if (plan && reduction && ComposeCells(*plan, *reduction, c, size, images, picture)) return picture;
  if (plan && !reduction && ComposeGrid(*plan, c, size, images, picture)) return picture;
  return WholeCanvasPicture(tiles, coordinates, position, size);
}

TBGRABitmap NewScaledDiagram(TileLoader& loader, bool coordinates, std::string_view position, std::int32_t size,
                             const RowsFinal& rowsFinal) {
  // Where the cells map alike the cell size is read from the light
  // square's header, so that the first cells are composed while the light
  // square is decoded.
  const std::optional<std::int32_t> width = loader.HeaderWidth(kLightSquarePlace);
  if (width && size >= 1 && size <= kCells * *width) {
    const std::int32_t c = *width;
    if (const std::optional<CellReduction> reduction = CellReduction::For(c, kCells, size)) {
      // The plan over a set of empty images, whose addresses name the
      // tiles. Empty images fit any cell; the decoded ones are checked as
      // they come.
      TileSet probe;
      probe.cellSize = c;
      if (const std::optional<CellPlan> plan = PlanCells(probe, coordinates, position)) {
        TBGRABitmap picture;
        if (ComposeCellsOnThreads(*plan, *reduction, c, size, loader, probe, picture, rowsFinal)) return picture;
        if (rowsFinal) rowsFinal(picture, 0);  // the rows told of are given up
        const TileSet tiles = LoadTileSet(loader.Font(), TilesDrawn(coordinates, position));
        return WholeCanvasPicture(tiles, coordinates, position, size);
      }
    }
  }
  TBGRABitmap light = loader.Load(kLightSquarePlace);
  const std::int32_t c = light.Width();
  if (size >= 1 && size <= kCells * c && !CellReduction::For(c, kCells, size)) {
    TileSet probe;
    probe.cellSize = c;
    if (const std::optional<CellPlan> plan = PlanCells(probe, coordinates, position)) {
      TBGRABitmap picture;
      LoadedImages images(loader, probe, *plan, std::move(light));
      if (ComposeGrid(*plan, c, size, images, picture)) return picture;
    }
  }
  const TileSet tiles = LoadTileSet(loader.Font(), TilesDrawn(coordinates, position));
  return WholeCanvasPicture(tiles, coordinates, position, size);
}

}  // namespace fenvista
