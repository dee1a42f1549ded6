// BlendImageAt: draws a source image onto a target with the gamma-correct
// transparency blend, clipped to the target. Integer arithmetic and table
// look-ups only.
#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "raster/blend_internal.h"
#include "raster/raster.h"

namespace fenvista {
namespace {

using blend_detail::BlendPixel;

// The end of the run of pixels from i on whose alpha is that of alphaBits
// (0 or 0xFF000000, alpha in the top byte of the pixel word). Sixteen,
// then four pixels at a time where SSE2 is there: sixteen pixels are all
// clear when their words ORed together are, all opaque when their words
// ANDed together are.
inline std::int64_t RunEnd(const TBGRAPixel* s, std::int64_t i, std::int64_t count, std::uint32_t alphaBits) {
#if defined(__SSE2__)
  const __m128i mask = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  const __m128i want = _mm_set1_epi32(static_cast<int>(alphaBits));
  const bool clear = alphaBits == 0;
  while (i + 16 <= count) {
    const auto* v = reinterpret_cast<const __m128i*>(s + i);
    const __m128i a = _mm_loadu_si128(v), b = _mm_loadu_si128(v + 1);
    const __m128i c = _mm_loadu_si128(v + 2), d = _mm_loadu_si128(v + 3);
    const __m128i all = clear ? _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))
                              : _mm_and_si128(_mm_and_si128(a, b), _mm_and_si128(c, d));
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(all, mask), want)) != 0xFFFF) break;
    i += 16;
  }
  while (i + 4 <= count) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(v, mask), want)) != 0xFFFF) break;
    i += 4;
  }
#endif
  const auto alpha = static_cast<std::uint8_t>(alphaBits >> 24);
  while (i < count && s[i].alpha == alpha) ++i;
  return i;
}

}  // namespace

void BlendImageAt(TBGRABitmap& target, std::int32_t x, std::int32_t y, const TBGRABitmap& source) {
  // Clip in 64 bits so that x + source width cannot overflow; the outcome
  // is the same as with exact arithmetic.
  const std::int64_t left = std::max<std::int64_t>(x, 0);
  const std::int64_t top = std::max<std::int64_t>(y, 0);
  const std::int64_t right = std::min<std::int64_t>(std::int64_t{x} + source.Width(), target.Width());
  const std::int64_t bottom = std::min<std::int64_t>(std::int64_t{y} + source.Height(), target.Height());
  if (right <= left || bottom <= top) return;

  const GammaTables& g = Gamma();
  const std::int64_t count = right - left;
  const std::int32_t sx = static_cast<std::int32_t>(left - x);
  // An image drawn onto itself goes pixel by pixel: a source pixel may be
  // one that this draw has already changed, and it is read as it is then.
  // The runs below read ahead and copy a run as it was, which is right
  // only when source and target are different images.
  const bool self = &source == &target;
  for (std::int64_t ty = top; ty < bottom; ++ty) {
    TBGRAPixel* t = target.Row(static_cast<std::int32_t>(ty)) + left;
    const TBGRAPixel* s = source.Row(static_cast<std::int32_t>(ty - y)) + sx;
    if (self) {
      for (std::int64_t i = 0; i < count; ++i) BlendPixel(g, t[i], s[i]);
      continue;
    }
    std::int64_t i = 0;
    while (i < count) {
      const std::uint8_t sa = s[i].alpha;
      if (sa == 0) {
        // Runs of transparent source pixels, the bulk of a tile: skip.
        i = RunEnd(s, i + 1, count, 0);
      } else if (sa == 255) {
        // Runs of opaque source pixels replace the target as they are.
        const std::int64_t end = RunEnd(s, i + 1, count, 0xFF000000u);
        std::memcpy(t + i, s + i, static_cast<std::size_t>(end - i) * sizeof(TBGRAPixel));
        i = end;
      } else {
        BlendPixel(g, t[i], s[i]);
        ++i;
      }
    }
  }
}

}  // namespace fenvista
