// Inside of the blend, shared by BlendImageAt and the shape filler: the
// rule that combines one target pixel with one source pixel.
#pragma once

#include <cstdint>

#include "raster/raster.h"

namespace fenvista::blend_detail {

// Target pixel t combined with source pixel s. The cases are tested in this
// order; the first that applies decides.
inline void BlendPixel(const GammaTables& g, TBGRAPixel& t, const TBGRAPixel s) {
  const std::uint32_t sa = s.alpha;
  if (sa == 0) return;  // transparent source: target unchanged
  if (sa == 255 || t.alpha == 0) {
    t = s;
    return;
  }
  if (t.alpha == 255) {
    // Opaque target: w is sa for 1..127 and sa + 1 for 128..254, so the
    // mix is a shift by 8.
    const std::uint32_t w = sa + (sa >> 7);
    const std::uint32_t wt = 256 - w;
    t.blue = g.C[(g.E[t.blue] * wt + g.E[s.blue] * w) >> 8];
    t.green = g.C[(g.E[t.green] * wt + g.E[s.green] * w) >> 8];
    t.red = g.C[(g.E[t.red] * wt + g.E[s.red] * w) >> 8];
    return;
  }
  // Both partly transparent. The numerator stays below 65535 × 65025 + a,
  // just inside 32 bits; it is kept in 64 bits all the same.
  const std::uint64_t ta = t.alpha;
  const std::uint64_t a = 65025 - (255 - ta) * (255 - sa);
  const std::uint64_t wt = ta * (255 - sa);
  const std::uint64_t ws = 255 * static_cast<std::uint64_t>(sa);
  const std::uint64_t half = a >> 1;
  t.blue = g.C[(g.E[t.blue] * wt + g.E[s.blue] * ws + half) / a];
  t.green = g.C[(g.E[t.green] * wt + g.E[s.green] * ws + half) / a];
  t.red = g.C[(g.E[t.red] * wt + g.E[s.red] * ws + half) / a];
  t.alpha = static_cast<std::uint8_t>((a + (a >> 7)) >> 8);
}

}  // namespace fenvista::blend_detail
