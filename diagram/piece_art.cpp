// What the annotations derive from a piece tile: the region its outline
// encloses.
//
// Ink is what is at least half opaque. The enclosed region is first what
// the transparent surroundings do not reach from the tile's border. An
// outline may also have gaps (the notches in the ring of the montreal
// rook): a disc of radius kProbe, moved from the border without touching
// ink, cannot pass a gap narrower than itself, so a chamber wide enough
// for a disc of radius kChamber that the probe cannot get to is enclosed
// too, without the gap: of the chamber, only what discs of the probe's
// radius within it cover. Notches and corners of the outline that the
// probe does not get into stay outside: they hold no such chamber (the
// pockets between the balls of the adventurer queen's crown are
// narrower).
#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "diagram/shapes.h"

namespace fenvista {
namespace {

constexpr std::int32_t kProbe = 10;
// A chamber holds at least a disc of this radius.
constexpr std::int32_t kChamber = 24;
constexpr std::uint8_t kInkAlpha = 128;

// Squared Euclidean distance, for every pixel of a w × h grid, to the
// nearest pixel where source is true (a large value when there is none):
// the exact separable transform, the distance along each column first (two
// sweeps), then the lower envelope of parabolas along each row.
std::vector<std::int64_t> SquaredDistance(const std::vector<std::uint8_t>& source, std::int32_t w, std::int32_t h) {
  const std::int64_t far = std::int64_t{w} + h;
  const auto at = [w](std::int32_t x, std::int32_t y) {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x);
  };
  std::vector<std::int64_t> d(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  for (std::int32_t x = 0; x < w; ++x) {
    std::int64_t run = far;
    for (std::int32_t y = 0; y < h; ++y) {
      run = source[at(x, y)] ? 0 : std::min(far, run + 1);
      d[at(x, y)] = run;
    }
    run = far;
    for (std::int32_t y = h - 1; y >= 0; --y) {
      run = source[at(x, y)] ? 0 : std::min(far, run + 1);
      d[at(x, y)] = std::min(d[at(x, y)], run);
    }
  }
  std::vector<std::int64_t> f(static_cast<std::size_t>(w));
  std::vector<std::int32_t> v(static_cast<std::size_t>(w));
  std::vector<double> z(static_cast<std::size_t>(w) + 1);
  for (std::int32_t y = 0; y < h; ++y) {
    for (std::int32_t x = 0; x < w; ++x) f[static_cast<std::size_t>(x)] = d[at(x, y)] * d[at(x, y)];
    const auto meet = [&f](std::int32_t q, std::int32_t p) {
      return (static_cast<double>(f[static_cast<std::size_t>(q)] + std::int64_t{q} * q) -
              static_cast<double>(f[static_cast<std::size_t>(p)] + std::int64_t{p} * p)) /
             (2.0 * (q - p));
    };
    std::size_t k = 0;
    v[0] = 0;
    z[0] = -std::numeric_limits<double>::infinity();
    z[1] = std::numeric_limits<double>::infinity();
    for (std::int32_t q = 1; q < w; ++q) {
      double s = meet(q, v[k]);
      while (s <= z[k]) {
        --k;
        s = meet(q, v[k]);
      }
      ++k;
      v[k] = q;
      z[k] = s;
      z[k + 1] = std::numeric_limits<double>::infinity();
    }
    k = 0;
    for (std::int32_t q = 0; q < w; ++q) {
      while (z[k + 1] < q) ++k;
      const std::int64_t dq = q - v[k];
      d[at(q, y)] = dq * dq + f[static_cast<std::size_t>(v[k])];
    }
  }
  return d;
}

}  // namespace

PieceArt DerivePieceArt(const TBGRABitmap& tile) {
  PieceArt art;
  art.interior = NewFilledImage(tile.Width(), tile.Height(), kTransparent);
  if (tile.PixelCount() == 0) return art;
  // The work grid is the tile with a free margin around it, so that the
  // probe passes between the border and ink close to it.
  constexpr std::int32_t kMargin = kProbe + 1;
  const std::int32_t w = tile.Width() + 2 * kMargin;
  const std::int32_t h = tile.Height() + 2 * kMargin;
  const auto n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
  const auto at = [w](std::int32_t x, std::int32_t y) {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x);
  };

  std::vector<std::uint8_t> ink(n, 0);
  for (std::int32_t y = 0; y < tile.Height(); ++y) {
    for (std::int32_t x = 0; x < tile.Width(); ++x)
      ink[at(x + kMargin, y + kMargin)] = tile.GetPixel(x, y).alpha >= kInkAlpha;
  }
  // Flood fill from the grid's border over pixels where pass(i) holds.
  const auto flood = [&](const auto& pass, std::vector<std::uint8_t>& reached,
                         std::vector<std::pair<std::int32_t, std::int32_t>>& queue) {
    const auto visit = [&](std::int32_t x, std::int32_t y) {
      const std::size_t i = at(x, y);
      if (reached[i] || !pass(i)) return;
      reached[i] = true;
      queue.emplace_back(x, y);
    };
    while (!queue.empty()) {
      const auto [x, y] = queue.back();
      queue.pop_back();
      if (x > 0) visit(x - 1, y);
      if (x + 1 < w) visit(x + 1, y);
      if (y > 0) visit(x, y - 1);
      if (y + 1 < h) visit(x, y + 1);
    }
  };
  const auto fromBorder = [&](const auto& pass) {
    std::vector<std::uint8_t> reached(n, 0);
    std::vector<std::pair<std::int32_t, std::int32_t>> queue;
    const auto seed = [&](std::int32_t x, std::int32_t y) {
      const std::size_t i = at(x, y);
      if (!reached[i] && pass(i)) {
        reached[i] = true;
        queue.emplace_back(x, y);
      }
    };
    for (std::int32_t x = 0; x < w; ++x) {
      seed(x, 0);
      seed(x, h - 1);
    }
    for (std::int32_t y = 0; y < h; ++y) {
      seed(0, y);
      seed(w - 1, y);
    }
    flood(pass, reached, queue);
    return reached;
  };

  const std::vector<std::uint8_t> outside = fromBorder([&](std::size_t i) { return !ink[i]; });
  // Where the probe's centre may stand, where it gets to from the border,
  // and what it sweeps on the way.
  const std::vector<std::int64_t> toInk = SquaredDistance(ink, w, h);
  constexpr std::int64_t kProbe2 = std::int64_t{kProbe} * kProbe;
  const auto fits = [&](std::size_t i) { return toInk[i] > kProbe2; };
  const std::vector<std::uint8_t> probed = fromBorder(fits);
  const std::vector<std::int64_t> toProbed = SquaredDistance(probed, w, h);
  const auto unswept = [&](std::size_t i) { return toProbed[i] > kProbe2; };
  // The chambers: from every place wide enough that the probe never gets
  // to, the unswept transparent pixels around it.
  std::vector<std::uint8_t> chamber(n, 0);
  std::vector<std::pair<std::int32_t, std::int32_t>> queue;
  for (std::int32_t y = 0; y < h; ++y) {
    for (std::int32_t x = 0; x < w; ++x) {
      const std::size_t i = at(x, y);
      if (toInk[i] > std::int64_t{kChamber} * kChamber && !probed[i] && outside[i] && !chamber[i]) {
        chamber[i] = true;
        queue.emplace_back(x, y);
      }
    }
  }
  flood([&](std::size_t i) { return outside[i] && !ink[i] && unswept(i); }, chamber, queue);
  // The gaps themselves stay outside: the chamber opened by the probe
  // (what discs of its radius inside the chamber cover) loses the
  // channels narrower than the probe, the notches, and keeps the rest.
  std::vector<std::uint8_t> notChamber(n);
  for (std::size_t i = 0; i < n; ++i) notChamber[i] = !chamber[i];
  const std::vector<std::int64_t> toWall = SquaredDistance(notChamber, w, h);
  std::vector<std::uint8_t> core(n);
  for (std::size_t i = 0; i < n; ++i) core[i] = toWall[i] > kProbe2;
  const std::vector<std::int64_t> toCore = SquaredDistance(core, w, h);
  const auto enclosed = [&](std::int32_t x, std::int32_t y) {
    const std::size_t i = at(x + kMargin, y + kMargin);
    return !outside[i] || (chamber[i] && toCore[i] <= kProbe2);
  };
  for (std::int32_t y = 0; y < tile.Height(); ++y) {
    for (std::int32_t x = 0; x < tile.Width(); ++x) {
      if (enclosed(x, y)) art.interior.SetPixel(x, y, kOpaqueWhite);
    }
  }
  return art;
}

}  // namespace fenvista
