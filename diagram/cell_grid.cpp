// ScaleFine of a canvas of cells, without the canvas.
//
// Along each axis the destination indices fall into runs: those whose
// weighed source indices lie inside one cell (that cell's inner run), and
// those that reach over a cell border into two or more cells. A
// destination pixel depends on the pixels its two footprints weigh alone,
// so the block of a pair of runs (one of columns, one of rows) depends
// only on the cells it covers and on which of their pixels the runs'
// footprints weigh (the runs' patterns). Cells of one kind hold the same
// pixels, so a block is named by the kinds of its cells and the two
// patterns: a name met before in the picture is copied, one kept from an
// earlier picture (by a caller who knows what each kind holds) is taken
// as it is, and only the others are made. An inner block is reduced from
// its composed cell; a block over borders from a small part of the canvas
// put together from the windows of the cells it reads, and a kind that
// only such blocks need is composed in those windows alone. The canvas
// itself is never made.

#include <algorithm>
#include <cstdint>
#include <cstring>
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

// The source indices a whole footprint covers: first .. first + span - 1
// (a factor of 1 gives first = last and covers first).
std::int32_t WholeSpan(const Footprint& f) { return std::max(f.last - f.first, 1); }

// Above this many pixels of windows in all (1 MiB), the windows of the
// blocks over borders are composed as each block reads them.
constexpr std::int64_t kKeptWindowPixels = std::int64_t{1} << 18;

// The most pixels of windows composed on demand that are held for the
// blocks after (512 KiB: three whole cells).
constexpr std::int64_t kRecentWindowPixels = std::int64_t{1} << 17;

// How many times the keeper's room a picture's blocks may take for it to
// keep them.
constexpr std::int64_t kKeptShare = 4;

// Parts of at least this many pixels are summed from the cells' windows
// when they can be (SummedInPlace): below it, putting the part together
// costs little memory and the reduction's own loops are faster.
constexpr std::int64_t kSummedPartPixels = std::int64_t{1} << 18;

// Whether the block of runs xr and yr is reduced from plain integer sums
// (every footprint whole, at most 2^24 pixels weighed, as the reduction's
// whole path takes them) over a part large enough to be worth not making.
bool SummedInPlace(const CellGridRun& xr, const CellGridRun& yr) {
  const std::int64_t pixels =
      std::int64_t{xr.sourceLast - xr.sourceFirst + 1} * std::int64_t{yr.sourceLast - yr.sourceFirst + 1};
  if (pixels < kSummedPartPixels) return false;
  std::int32_t spanX = 0, spanY = 0;
  for (const Footprint& f : xr.footprints) {
    if (f.head != 1.0f || f.tail != 0.0f) return false;
    spanX = std::max(spanX, WholeSpan(f));
  }
  for (const Footprint& f : yr.footprints) {
    if (f.head != 1.0f || f.tail != 0.0f) return false;
    spanY = std::max(spanY, WholeSpan(f));
  }
  return std::int64_t{spanX} * spanY <= 16777216;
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
    const bool inner = run.firstCell == run.lastCell;
    if (!inner) {
      // What the run reads of the cell it starts in (its end) and of the
      // one it ends in (its start); a cell in between is read whole.
      if (run.lastCell - run.firstCell > 1) {
        axis.borderAtStart = axis.borderAtEnd = cell;
      } else {
        axis.borderAtEnd = std::max(axis.borderAtEnd, (run.firstCell + 1) * cell - run.sourceFirst);
        axis.borderAtStart = std::max(axis.borderAtStart, run.sourceLast - run.lastCell * cell + 1);
      }
    } else {
      axis.innerRun[static_cast<std::size_t>(run.firstCell)] = static_cast<std::int32_t>(r);
    }
    // A run reads the same pixels of its cells as an earlier one of the
    // same kind (inner, or over as many borders from the same place in its
    // first cell) with the same footprints.
    run.pattern = static_cast<std::int32_t>(r);
    for (std::size_t earlier = 0; earlier < r; ++earlier) {
      const CellGridRun& e = axis.runs[earlier];
      if (e.pattern != static_cast<std::int32_t>(earlier)) continue;
      if (e.lastCell - e.firstCell != run.lastCell - run.firstCell) continue;
      if (e.sourceFirst - e.firstCell * cell != run.sourceFirst - run.firstCell * cell) continue;
      if (e.sourceLast - e.sourceFirst != run.sourceLast - run.sourceFirst) continue;
      if (SameFootprints(e.footprints, run.footprints)) {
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

bool ReduceCellGrid(const CellGridAxis& axis, const std::vector<std::size_t>& kindOf, const ComposeKind& compose,
                    ReducedBlocks* blocks, TBGRABitmap& picture, const std::function<void()>& eachKind,
                    std::int32_t margin, bool composeAgain) {
  const std::int32_t n = axis.cells;
  const std::int32_t c = axis.cell;
  const std::int32_t size = axis.runs.empty() ? 0 : axis.runs.back().end;
  picture.SetSize(size, size + 2 * margin);  // every pixel but the margin rows' is written below
  if (size == 0) return true;
  std::size_t kinds = 0;
  for (const std::size_t k : kindOf) kinds = std::max(kinds, k + 1);

  // One block a pair of runs (of the columns, of the rows), named by the
  // kinds of the cells it covers and the runs' patterns. A block with the
  // name of an earlier one in this picture is copied from it; the others
  // are found in blocks or made from the cells they cover. A missing
  // block over cell borders reads a window of each cell it covers; each
  // kind's windows are composed once. The kinds and windows of all blocks
  // lie in two flat lists, and blocks of one pair of patterns (which
  // cover as many cells) are chained for the name's look-up: a picture
  // has hundreds of blocks, and this is done for every picture.
  struct Block {
    const CellGridRun* columns = nullptr;
    const CellGridRun* rows = nullptr;
    std::size_t kindsAt = 0;  // the kinds of the cells covered, row by row: allKinds[kindsAt ...]
    std::size_t count = 0;    // cells covered
    std::ptrdiff_t copyOf = -1;
    std::ptrdiff_t nextNamed = -1;  // the next block named afresh with the same patterns
    bool missing = false;
    std::size_t windowsAt = 0;  // over borders: the window of each cell covered, in its kind's list
  };
  std::vector<Block> work;
  work.reserve(axis.runs.size() * axis.runs.size());
  std::vector<std::size_t> allKinds;
  std::vector<std::size_t> allWindows;
  const std::size_t patterns = axis.runs.size();
  std::vector<std::ptrdiff_t> firstNamed(patterns * patterns, -1);
  std::vector<std::uint8_t> wholeWanted(kinds, 0);
  std::vector<std::vector<CellWindow>> windowsOf(kinds);
  std::vector<std::size_t> kindsOfBlock;  // a block's kinds, as blocks wants them
  const auto kindsFor = [&](const Block& b) -> const std::vector<std::size_t>& {
    kindsOfBlock.assign(allKinds.begin() + static_cast<std::ptrdiff_t>(b.kindsAt),
                        allKinds.begin() + static_cast<std::ptrdiff_t>(b.kindsAt + b.count));
    return kindsOfBlock;
  };
  for (const CellGridRun& yr : axis.runs) {
    for (const CellGridRun& xr : axis.runs) {
      Block b;
      b.columns = &xr;
      b.rows = &yr;
      b.kindsAt = allKinds.size();
      for (std::int32_t cy = yr.firstCell; cy <= yr.lastCell; ++cy) {
        for (std::int32_t cx = xr.firstCell; cx <= xr.lastCell; ++cx) {
          allKinds.push_back(kindOf[static_cast<std::size_t>(cy * n + cx)]);
        }
      }
      b.count = allKinds.size() - b.kindsAt;
      std::ptrdiff_t& chain = firstNamed[static_cast<std::size_t>(xr.pattern) * patterns + static_cast<std::size_t>(yr.pattern)];
      for (std::ptrdiff_t e = chain; e >= 0; e = work[static_cast<std::size_t>(e)].nextNamed) {
        const Block& earlier = work[static_cast<std::size_t>(e)];
        if (std::equal(allKinds.begin() + static_cast<std::ptrdiff_t>(b.kindsAt), allKinds.end(),
                       allKinds.begin() + static_cast<std::ptrdiff_t>(earlier.kindsAt))) {
          b.copyOf = e;
          break;
        }
      }
      if (b.copyOf >= 0) {
        allKinds.resize(b.kindsAt);  // read from the block it copies
        b.kindsAt = work[static_cast<std::size_t>(b.copyOf)].kindsAt;
        work.push_back(b);
        continue;
      }
      b.nextNamed = chain;
      chain = static_cast<std::ptrdiff_t>(work.size());
      if (const TBGRABitmap* known = blocks ? blocks->Find(kindsFor(b), xr.pattern, yr.pattern) : nullptr) {
        PutBlock(picture, *known, xr.begin, margin + yr.begin);
      } else if (b.count == 1) {
        b.missing = true;
        wholeWanted[allKinds[b.kindsAt]] = 1;
      } else {
        b.missing = true;
        b.windowsAt = allWindows.size();
        std::size_t i = b.kindsAt;
        for (std::int32_t cy = yr.firstCell; cy <= yr.lastCell; ++cy) {
          const std::int32_t y0 = std::max(yr.sourceFirst, cy * c), y1 = std::min(yr.sourceLast, cy * c + c - 1);
          for (std::int32_t cx = xr.firstCell; cx <= xr.lastCell; ++cx, ++i) {
            const std::int32_t x0 = std::max(xr.sourceFirst, cx * c), x1 = std::min(xr.sourceLast, cx * c + c - 1);
            std::vector<CellWindow>& windows = windowsOf[allKinds[i]];
            const CellWindow w{x0 - cx * c, y0 - cy * c, x1 - x0 + 1, y1 - y0 + 1};
            std::size_t where = 0;
            while (where < windows.size() && (windows[where].x != w.x || windows[where].y != w.y ||
                                              windows[where].width != w.width || windows[where].height != w.height))
              ++where;
            if (where == windows.size()) windows.push_back(w);
            allWindows.push_back(where);
          }
        }
      }
      work.push_back(b);
    }
  }

  // A picture whose blocks named afresh take more than kKeptShare times
  // what the keeper holds keeps none of them (from about 1775 px with
  // 3 MiB): a later picture would find too few of them to matter (at
  // 1999 px a picture takes as long either way), while the keeper's
  // turnover of large blocks would cost the thread memory, and the blocks
  // it holds for other sizes would be pushed out for nothing. Below it, a
  // picture looks up what the last one kept before anything is made, so
  // a share of the blocks is found even where they do not all fit (1333
  // and 1499 px are faster with them).
  std::int64_t namedBytes = 0;
  for (const Block& b : work) {
    if (b.copyOf >= 0) continue;
    namedBytes += std::int64_t{b.columns->end - b.columns->begin} * (b.rows->end - b.rows->begin) *
                  static_cast<std::int64_t>(sizeof(TBGRAPixel));
  }
  ReducedBlocks* const keeper =
      blocks != nullptr && namedBytes <= kKeptShare * static_cast<std::int64_t>(blocks->Room()) ? blocks : nullptr;

  // Whether the windows are composed block by block as they are read
  // rather than kept for every kind until the blocks over borders are done:
  // at the smallest sizes a footprint spans cells, the windows are nearly
  // whole cells and every kind has some, which would hold much of the
  // canvas at once (a kind of cell is 160 KB; a picture can have 80).
  std::int64_t windowArea = 0;
  for (const std::vector<CellWindow>& windows : windowsOf) {
    for (const CellWindow& w : windows) windowArea += std::int64_t{w.width} * w.height;
  }
  const bool windowsOnDemand = composeAgain && windowArea > kKeptWindowPixels;

  // The kinds that missing blocks need, each composed once in the order of
  // its first cell: whole when an inner block of it is missing (which is
  // reduced from it, and its windows cut from it), else in its windows.
  // With windowsOnDemand, only the whole ones here.
  std::vector<std::vector<TBGRABitmap>> windowPixels(kinds);
  std::vector<bool> composedKind(kinds, false);
  const std::vector<CellWindow> wholeCell{{0, 0, c, c}};
  std::vector<TBGRABitmap> images;
  TBGRABitmap block;
  for (std::int32_t k = 0; k < n * n; ++k) {
    const std::size_t kind = kindOf[static_cast<std::size_t>(k)];
    if (composedKind[kind]) continue;
    composedKind[kind] = true;
    if (eachKind) eachKind();
    if (!wholeWanted[kind] && (windowsOf[kind].empty() || windowsOnDemand)) continue;
    const std::vector<CellWindow>& windows = wholeWanted[kind] ? wholeCell : windowsOf[kind];
    images.resize(windows.size());
    if (!compose(kind, windows, images)) return false;
    for (std::size_t i = 0; i < windows.size(); ++i) {
      if (images[i].Width() != windows[i].width || images[i].Height() != windows[i].height) {
        throw std::logic_error("cell grid: a cell of the wrong size");
      }
    }
    if (!wholeWanted[kind]) {
      windowPixels[kind] = std::move(images);
      continue;
    }
    const TBGRABitmap& image = images.front();
    for (const Block& b : work) {
      if (!b.missing || b.count != 1 || allKinds[b.kindsAt] != kind) continue;
      ReduceFootprints(image, b.columns->footprints, b.rows->footprints, block);
      if (keeper) keeper->Keep(kindsFor(b), b.columns->pattern, b.rows->pattern, block);
      PutBlock(picture, block, b.columns->begin, margin + b.rows->begin);
    }
    if (windowsOnDemand) {
      images.clear();
      continue;
    }
    std::vector<TBGRABitmap>& cut = windowPixels[kind];
    cut.resize(windowsOf[kind].size());
    for (std::size_t i = 0; i < cut.size(); ++i) {
      const CellWindow& w = windowsOf[kind][i];
      cut[i].SetSize(w.width, w.height);
      for (std::int32_t y = 0; y < w.height; ++y) {
        std::memcpy(cut[i].Row(y), image.Row(w.y + y) + w.x, static_cast<std::size_t>(w.width) * sizeof(TBGRAPixel));
      }
    }
  }

  // The window of the i-th cell block b covers: kept, or composed now. The
  // windows composed last are held within kRecentWindowPixels, so that the
  // kinds most cells show (the empty squares) are not composed for every
  // block that covers one; the one used longest ago gives way.
  struct Recent {
    std::size_t kind = 0;
    std::size_t where = 0;
    std::uint64_t used = 0;
    TBGRABitmap image;
  };
  std::vector<Recent> recent;
  std::int64_t recentPixels = 0;
  std::uint64_t clock = 0;
  std::vector<CellWindow> oneWindow(1);
  std::vector<TBGRABitmap> fresh(1);
  bool composedAll = true;
  const auto windowOf = [&](const Block& b, std::size_t i) -> const TBGRABitmap& {
    const std::size_t kind = allKinds[b.kindsAt + i];
    const std::size_t where = allWindows[b.windowsAt + i];
    if (!windowsOnDemand) return windowPixels[kind][where];
    ++clock;
    for (Recent& r : recent) {
      if (r.kind == kind && r.where == where) {
        r.used = clock;
        return r.image;
      }
    }
    const CellWindow& w = windowsOf[kind][where];
    const std::int64_t pixels = std::int64_t{w.width} * w.height;
    while (!recent.empty() && recentPixels + pixels > kRecentWindowPixels) {
      const auto oldest = std::min_element(recent.begin(), recent.end(),
                                           [](const Recent& x, const Recent& y) { return x.used < y.used; });
      recentPixels -= std::int64_t{oldest->image.Width()} * oldest->image.Height();
      recent.erase(oldest);
    }
    // The window made last is let go first, so that the pixel stores of
    // the windows and parts made one after another take the same memory.
    fresh.front() = TBGRABitmap();
    oneWindow.front() = w;
    if (!compose(kind, oneWindow, fresh)) composedAll = false;
    if (fresh.front().Width() != w.width || fresh.front().Height() != w.height) {
      throw std::logic_error("cell grid: a cell of the wrong size");
    }
    if (pixels > kRecentWindowPixels || !composedAll) return fresh.front();
    // Held on the heap: a short-lived store that outlives the ones made
    // after it would keep their memory from being taken again.
    Recent& r = recent.emplace_back();
    r.kind = kind;
    r.where = where;
    r.used = clock;
    r.image = fresh.front().KeptClone();
    fresh.front() = TBGRABitmap();
    recentPixels += pixels;
    return r.image;
  };

  // The missing blocks over cell borders, from the part of the canvas they
  // weigh, put together from the windows of the cells they cover. A wide
  // block of whole footprints (at the smallest sizes one covers most of
  // the canvas: 16 MB of part at 1 px) is summed from the windows where
  // they lie instead, as its sums are plain integers.
  // The cells block b covers (their places in its row-by-row list), in the
  // order they are read: with windowsOnDemand those of one kind and window
  // one after another, so that each is composed once a block. The order
  // changes nothing: each cell's window lands in its own place of the part,
  // and the sums over windows are integers.
  std::vector<std::size_t> cellOrder;
  const auto orderCells = [&](const Block& b) -> const std::vector<std::size_t>& {
    cellOrder.resize(b.count);
    for (std::size_t i = 0; i < b.count; ++i) cellOrder[i] = i;
    if (windowsOnDemand) {
      std::stable_sort(cellOrder.begin(), cellOrder.end(), [&](std::size_t x, std::size_t y) {
        const std::size_t kx = allKinds[b.kindsAt + x], ky = allKinds[b.kindsAt + y];
        return kx != ky ? kx < ky : allWindows[b.windowsAt + x] < allWindows[b.windowsAt + y];
      });
    }
    return cellOrder;
  };
  const auto sumFromWindows = [&](const Block& b, TBGRABitmap& out) {
    const CellGridRun& xr = *b.columns;
    const CellGridRun& yr = *b.rows;
    const std::size_t nw = xr.footprints.size(), nh = yr.footprints.size();
    struct Gathered {
      std::uint64_t red = 0, green = 0, blue = 0, alpha = 0;
      std::uint32_t first = 0;  // the first pixel met, and whether another differs from it
      bool seen = false, differ = false;
    };
    std::vector<Gathered> gathered(nw * nh);
    const auto across = static_cast<std::size_t>(xr.lastCell - xr.firstCell + 1);
    for (const std::size_t i : orderCells(b)) {
      {
        const std::int32_t cy = yr.firstCell + static_cast<std::int32_t>(i / across);
        const std::int32_t cx = xr.firstCell + static_cast<std::int32_t>(i % across);
        const std::int32_t y0 = std::max(yr.sourceFirst, cy * c) - yr.sourceFirst;
        const std::int32_t x0 = std::max(xr.sourceFirst, cx * c) - xr.sourceFirst;
        const TBGRABitmap& window = windowOf(b, i);
        if (!composedAll) return;
        for (std::size_t j = 0; j < nh; ++j) {
          const Footprint& fy = yr.footprints[j];
          const std::int32_t top = std::max(fy.first, y0);
          const std::int32_t bottom = std::min(fy.first + WholeSpan(fy), y0 + window.Height());
          for (std::size_t k = 0; k < nw && top < bottom; ++k) {
            const Footprint& fx = xr.footprints[k];
            const std::int32_t left = std::max(fx.first, x0);
            const std::int32_t right = std::min(fx.first + WholeSpan(fx), x0 + window.Width());
            if (left >= right) continue;
            Gathered& g = gathered[j * nw + k];
            if (!g.seen) {
              std::memcpy(&g.first, window.Row(top - y0) + (left - x0), sizeof g.first);
              g.seen = true;
            }
            for (std::int32_t y = top; y < bottom; ++y) {
              const TBGRAPixel* p = window.Row(y - y0) + (left - x0);
              // A row's sums fit 32 bits: at most 2000 terms of 255 · 255.
              std::uint32_t red = 0, green = 0, blue = 0, alpha = 0, differ = 0;
              for (std::int32_t x = 0; x < right - left; ++x) {
                std::uint32_t word;
                std::memcpy(&word, p + x, sizeof word);
                differ |= word ^ g.first;
                const std::uint32_t a = p[x].alpha;
                red += p[x].red * a;
                green += p[x].green * a;
                blue += p[x].blue * a;
                alpha += a;
              }
              g.red += red;
              g.green += green;
              g.blue += blue;
              g.alpha += alpha;
              g.differ = g.differ || differ != 0;
            }
          }
        }
      }
    }
    out.SetSize(static_cast<std::int32_t>(nw), static_cast<std::int32_t>(nh));
    for (std::size_t j = 0; j < nh; ++j) {
      TBGRAPixel* row = out.Row(static_cast<std::int32_t>(j));
      for (std::size_t k = 0; k < nw; ++k) {
        const Gathered& g = gathered[j * nw + k];
        TBGRAPixel first;
        std::memcpy(&first, &g.first, sizeof first);
        const auto count = static_cast<std::uint64_t>(WholeSpan(xr.footprints[k])) *
                           static_cast<std::uint64_t>(WholeSpan(yr.footprints[j]));
        row[k] = WholeFootprintPixel(g.red, g.green, g.blue, g.alpha, count, g.differ ? nullptr : &first);
      }
    }
  };
  TBGRABitmap part;
  for (const Block& b : work) {
    if (!b.missing || b.count == 1) continue;
    const CellGridRun& xr = *b.columns;
    const CellGridRun& yr = *b.rows;
    if (SummedInPlace(xr, yr)) {
      sumFromWindows(b, block);
      if (!composedAll) return false;
      if (keeper) keeper->Keep(kindsFor(b), xr.pattern, yr.pattern, block);
      PutBlock(picture, block, xr.begin, margin + yr.begin);
      continue;
    }
    if (windowsOnDemand) {
      fresh.front() = TBGRABitmap();
      part = TBGRABitmap();  // let go before the next is taken, as the windows are
    }
    part.SetSize(xr.sourceLast - xr.sourceFirst + 1, yr.sourceLast - yr.sourceFirst + 1);
    const auto across = static_cast<std::size_t>(xr.lastCell - xr.firstCell + 1);
    for (const std::size_t i : orderCells(b)) {
      {
        const std::int32_t cy = yr.firstCell + static_cast<std::int32_t>(i / across);
        const std::int32_t cx = xr.firstCell + static_cast<std::int32_t>(i % across);
        const std::int32_t y0 = std::max(yr.sourceFirst, cy * c);
        const std::int32_t x0 = std::max(xr.sourceFirst, cx * c);
        const TBGRABitmap& pixels = windowOf(b, i);
        if (!composedAll) return false;
        const auto count = static_cast<std::size_t>(pixels.Width());
        for (std::int32_t y = 0; y < pixels.Height(); ++y) {
          std::memcpy(part.Row(y0 - yr.sourceFirst + y) + (x0 - xr.sourceFirst), pixels.Row(y),
                      count * sizeof(TBGRAPixel));
        }
      }
    }
    ReduceFootprints(part, xr.footprints, yr.footprints, block);
    if (keeper) keeper->Keep(kindsFor(b), xr.pattern, yr.pattern, block);
    PutBlock(picture, block, xr.begin, margin + yr.begin);
  }

  // Last, the copies of blocks put above.
  for (const Block& b : work) {
    if (b.copyOf < 0) continue;
    const Block& from = work[static_cast<std::size_t>(b.copyOf)];
    const auto count = static_cast<std::size_t>(b.columns->end - b.columns->begin);
    for (std::int32_t y = 0; y < b.rows->end - b.rows->begin; ++y) {
      std::memcpy(picture.Row(margin + b.rows->begin + y) + b.columns->begin,
                  picture.Row(margin + from.rows->begin + y) + from.columns->begin, count * sizeof(TBGRAPixel));
    }
  }
  return true;
}

}  // namespace fenvista
