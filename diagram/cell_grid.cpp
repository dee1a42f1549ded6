// ScaleFine of a canvas of cells, without the canvas.
//
// Along each axis the destination indices fall into runs: those whose
// weighed source indices lie inside one cell (that cell's inner run), and
// those that reach over a cell border into two or more cells. A
// destination pixel depends on the pixels its two footprints weigh alone,
// so the pixels of an inner run of columns and an inner run of rows come
// from that one cell, reduced along the run's footprints moved to the
// cell's origin; every other pixel comes from a small part of the canvas
// put together from the cells it covers. Cells of one kind hold the same
// pixels, and inner runs with the same footprints relative to their cell
// (a pattern) reduce alike, so each kind and pair of patterns is reduced
// once. Of each composed cell only the borders that the runs over cell
// borders read are kept; the canvas itself is never made.

#include <algorithm>
#include <cstring>
#include <map>
#include <stdexcept>
#include <utility>

#include "diagram/diagram.h"

namespace fenvista {

using scale_detail::Footprint;

namespace {

bool SameFootprints(const std::vector<Footprint>& a, const std::vector<Footprint>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const Footprint& x, const Footprint& y) {
           return x.first == y.first && x.last == y.last && x.head == y.head && x.tail == y.tail;
         });
}

}  // namespace

CellGridAxis CellGridAxis::For(std::int32_t cell, std::int32_t cells, std::int32_t size) {
  CellGridAxis axis;
  axis.cell = cell;
  axis.cells = cells;
  axis.innerRun.assign(static_cast<std::size_t>(std::max(cells, 0)), -1);
  const std::int32_t full = cell * cells;
  if (cell <= 0 || cells <= 0 || size <= 0 || size > full) return axis;
  const std::vector<Footprint> all =
      scale_detail::AxisFootprints(size, static_cast<double>(full) / static_cast<double>(size));
  for (std::int32_t d = 0; d < size; ++d) {
    const Footprint& f = all[static_cast<std::size_t>(d)];
    const std::int32_t last = std::min(scale_detail::LastWeighed(f), full - 1);
    const std::int32_t c0 = f.first / cell, c1 = last / cell;
    if (axis.runs.empty() || axis.runs.back().firstCell != c0 || axis.runs.back().lastCell != c1) {
      CellGridRun run;
      run.begin = d;
      run.firstCell = c0;
      run.lastCell = c1;
      run.sourceFirst = c0 == c1 ? c0 * cell : f.first;
      run.sourceLast = c0 == c1 ? c0 * cell + cell - 1 : last;
      axis.runs.push_back(run);
    }
    CellGridRun& run = axis.runs.back();
    run.end = d + 1;
    if (c0 != c1) run.sourceLast = std::max(run.sourceLast, last);
    run.footprints.push_back(f);
  }
  for (std::size_t r = 0; r < axis.runs.size(); ++r) {
    CellGridRun& run = axis.runs[r];
    for (Footprint& f : run.footprints) {
      f.first -= run.sourceFirst;
      f.last -= run.sourceFirst;
    }
    if (run.firstCell != run.lastCell) {
      // What the run reads of the cell it starts in (its end) and of the
      // one it ends in (its start); a cell in between is read whole.
      if (run.lastCell - run.firstCell > 1) {
        axis.borderAtStart = axis.borderAtEnd = cell;
      } else {
        axis.borderAtEnd = std::max(axis.borderAtEnd, (run.firstCell + 1) * cell - run.sourceFirst);
        axis.borderAtStart = std::max(axis.borderAtStart, run.sourceLast - run.lastCell * cell + 1);
      }
      continue;
    }
    axis.innerRun[static_cast<std::size_t>(run.firstCell)] = static_cast<std::int32_t>(r);
    run.pattern = static_cast<std::int32_t>(r);
    for (std::size_t earlier = 0; earlier < r; ++earlier) {
      const CellGridRun& e = axis.runs[earlier];
      if (e.pattern >= 0 && SameFootprints(e.footprints, run.footprints)) {
        run.pattern = e.pattern;
        break;
      }
    }
  }
  return axis;
}

bool CellGridAxis::Aligned() const noexcept {
  for (const CellGridRun& run : runs) {
    if (run.firstCell != run.lastCell || run.pattern != runs.front().pattern) return false;
  }
  return !runs.empty();
}

namespace {

// What is kept of a composed cell: the whole of it, or its four borders
// as wide as the runs over cell borders read (rows at the top and bottom
// across the whole cell, columns at the left and right down the whole
// cell).
class KeptCell {
 public:
  KeptCell(const TBGRABitmap& image, const CellGridAxis& axis) {
    const std::int32_t c = axis.cell;
    start_ = axis.borderAtStart;
    end_ = axis.borderAtEnd;
    cell_ = c;
    if (2 * (start_ + end_) >= c) {
      whole_ = image.Clone();
      return;
    }
    auto part = [&](std::int32_t x0, std::int32_t y0, std::int32_t w, std::int32_t h) {
      TBGRABitmap p;
      p.SetSize(w, h);
      for (std::int32_t y = 0; y < h; ++y) {
        std::memcpy(p.Row(y), image.Row(y0 + y) + x0, static_cast<std::size_t>(w) * sizeof(TBGRAPixel));
      }
      return p;
    };
    top_ = part(0, 0, c, start_);
    bottom_ = part(0, c - end_, c, end_);
    left_ = part(0, 0, start_, c);
    right_ = part(c - end_, 0, end_, c);
  }

  // Columns x0 .. x1 of row y.
  const TBGRAPixel* Row(std::int32_t y, std::int32_t x0, std::int32_t x1) const {
    if (whole_.PixelCount() != 0) return whole_.Row(y) + x0;
    if (y < start_) return top_.Row(y) + x0;
    if (y >= cell_ - end_) return bottom_.Row(y - (cell_ - end_)) + x0;
    if (x1 < start_) return left_.Row(y) + x0;
    if (x0 >= cell_ - end_) return right_.Row(y) + (x0 - (cell_ - end_));
    throw std::logic_error("cell grid: a part of a cell that was not kept");
  }

 private:
  std::int32_t cell_ = 0;
  std::int32_t start_ = 0;
  std::int32_t end_ = 0;
  TBGRABitmap whole_;
  TBGRABitmap top_, bottom_, left_, right_;
};

}  // namespace

bool ReduceCellGrid(const CellGridAxis& axis, const std::vector<std::size_t>& kindOf, const ComposeKind& compose,
                    ReducedBlocks* blocks, TBGRABitmap& picture) {
  const std::int32_t n = axis.cells;
  const std::int32_t c = axis.cell;
  const std::int32_t size = axis.runs.empty() ? 0 : axis.runs.back().end;
  picture.SetSize(size, size);  // every pixel is written below
  if (size == 0) return true;
  std::size_t kinds = 0;
  for (const std::size_t k : kindOf) kinds = std::max(kinds, k + 1);

  bool anyBorder = false;
  for (const CellGridRun& run : axis.runs) anyBorder |= run.firstCell != run.lastCell;

  std::vector<std::optional<KeptCell>> kept(kinds);
  std::vector<bool> composedKind(kinds, false);
  TBGRABitmap image;
  TBGRABitmap block;
  for (std::int32_t k = 0; k < n * n; ++k) {
    const std::size_t kind = kindOf[static_cast<std::size_t>(k)];
    if (composedKind[kind]) continue;
    composedKind[kind] = true;
    if (!compose(kind, image)) return false;
    if (image.Width() != c || image.Height() != c) throw std::logic_error("cell grid: a cell of the wrong size");
    // Every place of this kind whose column and row are inner runs, each
    // pair of patterns reduced once; a later place of the same pair copies
    // the block from the picture where it was first put.
    std::map<std::pair<std::int32_t, std::int32_t>, std::pair<std::int32_t, std::int32_t>> placed;
    for (std::int32_t p = k; p < n * n; ++p) {
      if (kindOf[static_cast<std::size_t>(p)] != kind) continue;
      const std::int32_t rx = axis.innerRun[static_cast<std::size_t>(p % n)];
      const std::int32_t ry = axis.innerRun[static_cast<std::size_t>(p / n)];
      if (rx < 0 || ry < 0) continue;
      const CellGridRun& xr = axis.runs[static_cast<std::size_t>(rx)];
      const CellGridRun& yr = axis.runs[static_cast<std::size_t>(ry)];
      const std::pair<std::int32_t, std::int32_t> key{xr.pattern, yr.pattern};
      if (const auto found = placed.find(key); found != placed.end()) {
        const auto [x0, y0] = found->second;
        for (std::int32_t y = 0; y < yr.end - yr.begin; ++y) {
          std::memcpy(picture.Row(yr.begin + y) + xr.begin, picture.Row(y0 + y) + x0,
                      static_cast<std::size_t>(xr.end - xr.begin) * sizeof(TBGRAPixel));
        }
        continue;
      }
      placed.emplace(key, std::pair{xr.begin, yr.begin});
      if (const TBGRABitmap* known = blocks ? blocks->Find(kind, xr.pattern, yr.pattern) : nullptr) {
        PutBlock(picture, *known, xr.begin, yr.begin);
      } else {
        ReduceFootprints(image, xr.footprints, yr.footprints, block);
        if (blocks) blocks->Keep(kind, xr.pattern, yr.pattern, block);
        PutBlock(picture, block, xr.begin, yr.begin);
      }
    }
    if (anyBorder) kept[kind].emplace(image, axis);
  }
  if (!anyBorder) return true;

  // The runs over cell borders, from the part of the canvas they weigh.
  TBGRABitmap part;
  for (const CellGridRun& yr : axis.runs) {
    for (const CellGridRun& xr : axis.runs) {
      if (yr.firstCell == yr.lastCell && xr.firstCell == xr.lastCell) continue;
      const std::int32_t w = xr.sourceLast - xr.sourceFirst + 1, h = yr.sourceLast - yr.sourceFirst + 1;
      part.SetSize(w, h);
      for (std::int32_t cy = yr.firstCell; cy <= yr.lastCell; ++cy) {
        const std::int32_t y0 = std::max(yr.sourceFirst, cy * c), y1 = std::min(yr.sourceLast, cy * c + c - 1);
        for (std::int32_t cx = xr.firstCell; cx <= xr.lastCell; ++cx) {
          const std::int32_t x0 = std::max(xr.sourceFirst, cx * c), x1 = std::min(xr.sourceLast, cx * c + c - 1);
          const KeptCell& cellPixels = *kept[kindOf[static_cast<std::size_t>(cy * n + cx)]];
          const auto count = static_cast<std::size_t>(x1 - x0 + 1);
          for (std::int32_t y = y0; y <= y1; ++y) {
            std::memcpy(part.Row(y - yr.sourceFirst) + (x0 - xr.sourceFirst),
                        cellPixels.Row(y - cy * c, x0 - cx * c, x1 - cx * c), count * sizeof(TBGRAPixel));
          }
        }
      }
      ReduceFootprints(part, xr.footprints, yr.footprints, block);
      PutBlock(picture, block, xr.begin, yr.begin);
    }
  }
  return true;
}

}  // namespace fenvista
