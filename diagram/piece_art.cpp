// What the annotations derive from a piece tile: the region its outline
// encloses and the rim of that region.
//
// Ink is what is at least half opaque. The enclosed region is first what
// the transparent surroundings do not reach from the tile's border. An
// outline may also have gaps (the notches in the ring of the montreal
// rook): a disc of radius kProbe, moved from the border without touching
// ink, cannot pass a gap narrower than itself, so a chamber where the
// disc fits but that it cannot get to is enclosed too, with the part of
// the gap the disc never sweeps. Notches and corners of the outline that
// the disc does not get into stay outside: they hold no such chamber.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <limits>
#include <vector>

#include "diagram/shapes.h"

namespace fenvista {
namespace {

constexpr std::int32_t kProbe = 10;
constexpr std::uint8_t kInkAlpha = 128;

// Squared Euclidean distance, for every pixel of a w × h grid, to the
// nearest pixel where source is true (a large value when there is none):
// the exact separable transform, columns first, then rows.
std::vector<std::int64_t> SquaredDistance(const std::vector<bool>& source, std::int32_t w, std::int32_t h) {
  constexpr std::int64_t kFar = std::numeric_limits<std::int32_t>::max();
  std::vector<std::int64_t> d(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  for (std::size_t i = 0; i < d.size(); ++i) d[i] = source[i] ? 0 : kFar;

  // The lower envelope of the parabolas (x - q)² + f[q] along one line.
  const auto transform = [](std::vector<std::int64_t>& f) {
    const std::size_t n = f.size();
    std::vector<std::size_t> v(n);
    std::vector<double> z(n + 1);
    std::vector<std::int64_t> out(n);
    const auto meet = [&f](std::size_t q, std::size_t p) {
      const auto qq = static_cast<double>(q), pp = static_cast<double>(p);
      return ((static_cast<double>(f[q]) + qq * qq) - (static_cast<double>(f[p]) + pp * pp)) / (2.0 * (qq - pp));
    };
    std::size_t k = 0;
    v[0] = 0;
    z[0] = -std::numeric_limits<double>::infinity();
    z[1] = std::numeric_limits<double>::infinity();
    for (std::size_t q = 1; q < n; ++q) {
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
    for (std::size_t q = 0; q < n; ++q) {
      while (z[k + 1] < static_cast<double>(q)) ++k;
      const auto dq = static_cast<std::int64_t>(q) - static_cast<std::int64_t>(v[k]);
      out[q] = dq * dq + f[v[k]];
    }
    f = std::move(out);
  };

  std::vector<std::int64_t> line;
  for (std::int32_t x = 0; x < w; ++x) {
    line.resize(static_cast<std::size_t>(h));
    for (std::int32_t y = 0; y < h; ++y) line[static_cast<std::size_t>(y)] = d[static_cast<std::size_t>(y * w + x)];
    transform(line);
    for (std::int32_t y = 0; y < h; ++y) d[static_cast<std::size_t>(y * w + x)] = line[static_cast<std::size_t>(y)];
  }
  for (std::int32_t y = 0; y < h; ++y) {
    line.assign(d.begin() + y * w, d.begin() + (y + 1) * w);
    transform(line);
    std::copy(line.begin(), line.end(), d.begin() + y * w);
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
  const auto at = [w](std::int32_t x, std::int32_t y) { return static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x); };

  std::vector<bool> ink(n, false);
  for (std::int32_t y = 0; y < tile.Height(); ++y) {
    for (std::int32_t x = 0; x < tile.Width(); ++x) ink[at(x + kMargin, y + kMargin)] = tile.GetPixel(x, y).alpha >= kInkAlpha;
  }
  // Flood fill from the grid's border over pixels where pass(i) holds.
  const auto flood = [&](const auto& pass, std::vector<bool>& reached, std::deque<std::pair<std::int32_t, std::int32_t>>& queue) {
    const auto visit = [&](std::int32_t x, std::int32_t y) {
      const std::size_t i = at(x, y);
      if (reached[i] || !pass(i)) return;
      reached[i] = true;
      queue.emplace_back(x, y);
    };
    while (!queue.empty()) {
      const auto [x, y] = queue.front();
      queue.pop_front();
      if (x > 0) visit(x - 1, y);
      if (x + 1 < w) visit(x + 1, y);
      if (y > 0) visit(x, y - 1);
      if (y + 1 < h) visit(x, y + 1);
    }
  };
  const auto fromBorder = [&](const auto& pass) {
    std::vector<bool> reached(n, false);
    std::deque<std::pair<std::int32_t, std::int32_t>> queue;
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

  const std::vector<bool> outside = fromBorder([&](std::size_t i) { return !ink[i]; });
  // Where the probe's centre may stand, where it gets to from the border,
  // and what it sweeps on the way.
  const std::vector<std::int64_t> toInk = SquaredDistance(ink, w, h);
  constexpr std::int64_t kProbe2 = std::int64_t{kProbe} * kProbe;
  const auto fits = [&](std::size_t i) { return toInk[i] > kProbe2; };
  const std::vector<bool> probed = fromBorder(fits);
  const std::vector<std::int64_t> toProbed = SquaredDistance(probed, w, h);
  const auto unswept = [&](std::size_t i) { return toProbed[i] > kProbe2; };
  // The chambers: from every place the disc fits but never gets to, the
  // unswept transparent pixels around it.
  std::vector<bool> chamber(n, false);
  std::deque<std::pair<std::int32_t, std::int32_t>> queue;
  for (std::int32_t y = 0; y < h; ++y) {
    for (std::int32_t x = 0; x < w; ++x) {
      const std::size_t i = at(x, y);
      if (fits(i) && !probed[i] && outside[i] && !chamber[i]) {
        chamber[i] = true;
        queue.emplace_back(x, y);
      }
    }
  }
  flood([&](std::size_t i) { return outside[i] && !ink[i] && unswept(i); }, chamber, queue);
  const auto enclosed = [&](std::int32_t x, std::int32_t y) {
    const std::size_t i = at(x + kMargin, y + kMargin);
    return !outside[i] || chamber[i];
  };
  for (std::int32_t y = 0; y < tile.Height(); ++y) {
    for (std::int32_t x = 0; x < tile.Width(); ++x) {
      if (!enclosed(x, y)) continue;
      art.interior.SetPixel(x, y, kOpaqueWhite);
      if (!enclosed(x - 1, y) || !enclosed(x + 1, y) || !enclosed(x, y - 1) || !enclosed(x, y + 1)) {
        art.rim.push_back({static_cast<std::int16_t>(x), static_cast<std::int16_t>(y)});
      }
    }
  }
  return art;
}

}  // namespace fenvista
