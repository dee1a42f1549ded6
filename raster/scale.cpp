// ScaleFine: exact copy at the same size, area-averaging reduction when
// smaller. The reduction fixes its number formats and its order of
// summation to the last bit: weights and the total weight in float, the
// colour and alpha sums in double, each destination pixel summed as
// corners, top, bottom, left and right strips, then the interior row by
// row. Nothing here may be reassociated.
#include <algorithm>
#include <bit>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cmath>
#include <cstring>
#include <cstdint>
#include <climits>
#include <optional>
#include <vector>

#include "raster/raster.h"
#include "raster/scale_internal.h"

namespace fenvista {
namespace scale_detail {

Footprint AxisFootprint(std::int32_t index, double factor) {
  const double s1 = static_cast<double>(index) * factor;
  const double s2 = (static_cast<double>(index) + 1.0) * factor;
  const double t1 = std::trunc(s1);
  const double t2 = std::trunc(s2);
  const auto i1 = static_cast<std::int32_t>(t1);
  if (t2 == t1 || s2 == static_cast<double>(i1) + 1.0) return {i1, i1, 1.0f, 0.0f};
  // 1 - frac(s1) and frac(s2) are exact in double, then rounded to float.
  return {i1, static_cast<std::int32_t>(t2), static_cast<float>(1.0 - (s1 - t1)),
          static_cast<float>(s2 - t2)};
}

std::vector<Footprint> AxisFootprints(std::int32_t count, double factor) {
  std::vector<Footprint> result;
  result.reserve(static_cast<std::size_t>(std::max(count, 0)));
  for (std::int32_t i = 0; i < count; ++i) result.push_back(AxisFootprint(i, factor));
  return result;
}

std::int32_t LastWeighed(const Footprint& f) {
  if (f.tail != 0.0f) return f.last;
  return std::max(f.last - 1, f.first);
}

// Whether adding the whole numbers of a sum, one by one in any order, to
// start (a sum kept in a format of `digits` significant bits, at least 0)
// rounds nowhere, so that start + sum in one addition gives the same
// value as the additions one by one. That holds when start is a multiple
// of 2^(e - digits) for a power 2^e above start + sum: every partial sum
// is then such a multiple below 2^e, which the format holds exactly. The
// bound is start + sum as rounded; rounding never crosses a power of two
// downwards, so the exact sum lies below the same power.
//
// The exponents are read from the bits (this runs once a destination
// pixel): for a normal double the biased exponent E gives 2^(E - 1022) as
// frexp's power, and start = m · 2^(E - 1075) with m its 53-bit
// significand, a multiple of 2^p exactly when E - 1075 + (trailing zeros
// of m) >= p. Starts near the bottom of the range (where ldexp could
// round) and zero take the library's way.
bool AddsExactly(double start, std::uint64_t sum, int digits) {
  if (sum == 0) return true;
  if (sum >= (std::uint64_t{1} << digits)) return false;
  std::uint64_t startBits, boundBits;
  const double bound = start + static_cast<double>(sum);
  std::memcpy(&startBits, &start, sizeof startBits);
  std::memcpy(&boundBits, &bound, sizeof boundBits);
  const auto startExponent = static_cast<std::int32_t>((startBits >> 52) & 0x7FF);
  const auto boundExponent = static_cast<std::int32_t>((boundBits >> 52) & 0x7FF);
  if ((startBits >> 63) == 0 && startExponent >= 64 && startExponent < 0x7FF && boundExponent < 0x7FF) {
    const std::uint64_t significand = (startBits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
    const std::int32_t e = boundExponent - 1022;  // the bound < 2^e
    return startExponent - 1075 + std::countr_zero(significand) >= e - digits;
  }
  int e = 0;
  std::frexp(bound, &e);  // the bound < 2^e
  const double scaled = std::ldexp(start, digits - e);
  return scaled == std::trunc(scaled);
}

// Adding 1 to a float t rounds only where t + 1 passes a power of two
// (below 2^24, the steps within one binade are whole multiples of its
// spacing), so the additions up to the next power are made at once and
// the one that passes it on its own.
float AddOnes(float total, std::uint64_t count) {
  constexpr float kTwo24 = 16777216.0f;
  while (count > 0) {
    if (total >= kTwo24) {
      // Spacing 2 or more: 1 rounds to nothing, or once to the even
      // neighbour above, after which it rounds to nothing.
      const float next = total + 1.0f;
      if (next == total) break;
      total = next;
      --count;
      continue;
    }
    // The power 2^e just above total (frexp's), from the bits of a normal
    // positive float: exponent field E gives e = E - 126.
    std::uint32_t bits;
    std::memcpy(&bits, &total, sizeof bits);
    const std::uint32_t exponent = (bits >> 23) & 0xFF;
    double power;
    if ((bits >> 31) == 0 && exponent != 0) {
      const std::uint64_t powerBits = static_cast<std::uint64_t>(exponent - 126 + 1023) << 52;
      std::memcpy(&power, &powerBits, sizeof power);
    } else {
      int e = 0;
      std::frexp(total, &e);  // total < 2^e
      power = std::ldexp(1.0, e);
    }
    // All of them below 2^e (the usual case): each step is exact.
    if (static_cast<double>(total) + static_cast<double>(count) < power) {
      return static_cast<float>(static_cast<double>(total) + static_cast<double>(count));
    }
    const double room = std::ceil(power - static_cast<double>(total)) - 1.0;  // steps below 2^e
    const std::uint64_t steps = std::min(count, static_cast<std::uint64_t>(room));
    total = static_cast<float>(static_cast<double>(total) + static_cast<double>(steps));
    count -= steps;
    if (count > 0) {
      total += 1.0f;
      --count;
    }
  }
  return total;
}

}  // namespace scale_detail

namespace {

using scale_detail::Footprint;
using scale_detail::LastWeighed;
using scale_detail::AddsExactly;
using scale_detail::AddOnes;

// The running sums of one destination pixel.
struct Sums {
  double red;
  double green;
  double blue;
  double alpha;
  float total;
};

// Adds one strip pixel of weight phi: products in float, widened to double.
inline void AddWeighted(Sums& s, TBGRAPixel p, float phi) {
  const int a = p.alpha;
  s.red += static_cast<double>(static_cast<float>(p.red * a) * phi);
  s.green += static_cast<double>(static_cast<float>(p.green * a) * phi);
  s.blue += static_cast<double>(static_cast<float>(p.blue * a) * phi);
  s.alpha += static_cast<double>(static_cast<float>(a) * phi);
  s.total += phi;
}

// Adds count strip pixels of weight phi, step pixels apart from p, one
// after the other as AddWeighted does. With SSE2 the four channels go side
// by side: the products in float lanes, widened to two double lanes each;
// every lane is the same IEEE operation as the scalar one, in the same
// order for its channel.
inline void AddWeightedStrip(Sums& s, const TBGRAPixel* p, std::int32_t count, std::ptrdiff_t step, float phi) {
  if (count <= 0) return;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i colourLanes = _mm_set_epi16(0, 0, 0, 0, 0, -1, -1, -1);
  const __m128i alphaOne = _mm_set_epi16(0, 0, 0, 0, 1, 0, 0, 0);
  const __m128 weight = _mm_set1_ps(phi);
  __m128d blueGreen = _mm_set_pd(s.green, s.blue);
  __m128d redAlpha = _mm_set_pd(s.alpha, s.red);
  float total = s.total;
  for (std::int32_t i = 0; i < count; ++i, p += step) {
    std::uint32_t word;
    std::memcpy(&word, p, sizeof word);
    const __m128i samples = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(word)), zero);
    const __m128i alpha = _mm_shufflelo_epi16(samples, 0xFF);
    // b·a, g·a, r·a (at most 65025: whole in 16 bits unsigned) and a.
    const __m128i products = _mm_mullo_epi16(samples, _mm_or_si128(_mm_and_si128(alpha, colourLanes), alphaOne));
    const __m128 weighed = _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(products, zero)), weight);
    blueGreen = _mm_add_pd(blueGreen, _mm_cvtps_pd(weighed));
    redAlpha = _mm_add_pd(redAlpha, _mm_cvtps_pd(_mm_movehl_ps(weighed, weighed)));
    total += phi;
  }
  alignas(16) double lanes[4];
  _mm_store_pd(lanes, blueGreen);
  _mm_store_pd(lanes + 2, redAlpha);
  s.blue = lanes[0];
  s.green = lanes[1];
  s.red = lanes[2];
  s.alpha = lanes[3];
  s.total = total;
#else
  for (std::int32_t i = 0; i < count; ++i, p += step) AddWeighted(s, *p, phi);
#endif
}

// Adds the interior pixels first .. last - 1 of one row, weight 1 each.
inline void AddInterior(Sums& s, const TBGRAPixel* first, const TBGRAPixel* last) {
  double red = s.red, green = s.green, blue = s.blue, alpha = s.alpha;
  float total = s.total;
  for (const TBGRAPixel* p = first; p < last; ++p) {
    const int a = p->alpha;
    red += static_cast<double>(p->red * a);
    green += static_cast<double>(p->green * a);
    blue += static_cast<double>(p->blue * a);
    alpha += static_cast<double>(a);
    total += 1.0f;
  }
  s.red = red;
  s.green = green;
  s.blue = blue;
  s.alpha = alpha;
  s.total = total;
}

// Rounds a weighted mean of bytes to the nearest byte, ties to even. Adding
// and taking away 1.5 × 2^52 rounds to an integer in the default rounding
// mode, exactly as nearbyint does for values below 2^51, but inline. The
// mean can only leave 0..255 by a rounding crumb; the clamp keeps such a
// crumb from wrapping.
inline std::uint32_t RoundToByte(double v) {
  constexpr double kRoundingMagic = 6755399441055744.0;
  v = std::min(std::max(v, 0.0), 255.0);
  return static_cast<std::uint32_t>((v + kRoundingMagic) - kRoundingMagic);
}

// The destination pixel from its sums; it stays transparent when no
// alpha was gathered. The four quotients are independent of each other
// and are all taken before anything is stored.
inline void Finish(const Sums& s, TBGRAPixel& out) {
  if (s.alpha == 0.0) return;
#if defined(__SSE2__)
  // Two quotients per instruction: each lane is the same correctly rounded
  // IEEE division, addition and subtraction as the scalar one, and the
  // clamp's bounds are never NaN.
  constexpr double kRoundingMagic = 6755399441055744.0;
  const __m128d low = _mm_set1_pd(0.0), high = _mm_set1_pd(255.0), magic = _mm_set1_pd(kRoundingMagic);
  const auto clamp = [&](__m128d v) { return _mm_min_pd(_mm_max_pd(v, low), high); };
  const auto nearest = [&](__m128d v) { return _mm_sub_pd(_mm_add_pd(v, magic), magic); };
  __m128d blueGreen, redAlpha;
  // Only the bytes the quotients round to are kept, so the colour
  // quotients are first taken as products with 1 / alpha, which needs one
  // division for the pixel where three were taken. Each product lies
  // within a relative 2^-51 of the exact quotient (two roundings), as the
  // correctly rounded quotient does within 2^-53; both are below 256, so
  // the two are less than 1e-13 apart and, clamped, round to the same
  // byte unless one lies within 1e-9 of a half. Such a product (a mean of
  // exactly two levels, say) takes the division instead. The reciprocal
  // is finite for an alpha above 2^-1000; a smaller one (never met: alpha
  // sums are at least a byte times a weight) takes the divisions.
  if (s.alpha >= 0x1p-1000) {
    const __m128d quotients = _mm_div_pd(_mm_set_pd(s.alpha, 1.0), _mm_set_pd(static_cast<double>(s.total), s.alpha));
    const __m128d reciprocal = _mm_unpacklo_pd(quotients, quotients);
    blueGreen = clamp(_mm_mul_pd(_mm_set_pd(s.green, s.blue), reciprocal));
    redAlpha = clamp(_mm_move_sd(quotients, _mm_mul_sd(_mm_set_sd(s.red), reciprocal)));
    const __m128d absolute = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFF));
    const __m128d nearHalf = _mm_set1_pd(0.5 - 1e-9);
    const __m128d offBG = _mm_and_pd(_mm_sub_pd(blueGreen, nearest(blueGreen)), absolute);
    const __m128d offRA = _mm_and_pd(_mm_sub_pd(redAlpha, nearest(redAlpha)), absolute);
    // The alpha lane is a correctly rounded quotient already.
    const int near = _mm_movemask_pd(_mm_cmpgt_pd(offBG, nearHalf)) | (_mm_movemask_pd(_mm_cmpgt_pd(offRA, nearHalf)) & 1);
    if (near != 0) {
      blueGreen = clamp(_mm_div_pd(_mm_set_pd(s.green, s.blue), _mm_set1_pd(s.alpha)));
      redAlpha = clamp(_mm_div_pd(_mm_set_pd(s.alpha, s.red), _mm_set_pd(static_cast<double>(s.total), s.alpha)));
    }
  } else {
    blueGreen = clamp(_mm_div_pd(_mm_set_pd(s.green, s.blue), _mm_set1_pd(s.alpha)));
    redAlpha = clamp(_mm_div_pd(_mm_set_pd(s.alpha, s.red), _mm_set_pd(static_cast<double>(s.total), s.alpha)));
  }
  const __m128i bg = _mm_cvttpd_epi32(nearest(blueGreen));
  const __m128i ra = _mm_cvttpd_epi32(nearest(redAlpha));
  // Lanes 0 and 1 of each: blue, green and red, alpha.
  const __m128i bgra = _mm_unpacklo_epi64(bg, ra);
  const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(bgra, bgra), _mm_setzero_si128());
  const std::uint32_t word = static_cast<std::uint32_t>(_mm_cvtsi128_si32(bytes));
  std::memcpy(&out, &word, sizeof word);
#else
  const double alpha = s.alpha / static_cast<double>(s.total);
  const double red = s.red / s.alpha;
  const double green = s.green / s.alpha;
  const double blue = s.blue / s.alpha;
  out = TBGRAPixel{static_cast<std::uint8_t>(RoundToByte(blue)), static_cast<std::uint8_t>(RoundToByte(green)),
                   static_cast<std::uint8_t>(RoundToByte(red)), static_cast<std::uint8_t>(RoundToByte(alpha))};
#endif
}

// The corner read: one past the edge is the transparent pixel.
inline TBGRAPixel Corner(const TBGRABitmap& source, std::int32_t x, std::int32_t y) {
  if (x >= source.Width() || y >= source.Height()) return kTransparent;
  return source.GetPixel(x, y);
}

// Starts the sums of a pixel with its four corners, all in float.
inline Sums CornerSums(const TBGRABitmap& source, const Footprint& fx, const Footprint& fy) {
  const TBGRAPixel p1 = Corner(source, fx.first, fy.first);
  const TBGRAPixel p2 = Corner(source, fx.last, fy.first);
  const TBGRAPixel p3 = Corner(source, fx.first, fy.last);
  const TBGRAPixel p4 = Corner(source, fx.last, fy.last);
  const float w1 = fx.head * fy.head;
  const float w2 = fx.tail * fy.head;
  const float w3 = fx.head * fy.tail;
  const float w4 = fx.tail * fy.tail;
#if defined(__SSE2__)
  // The four channels side by side in float lanes blue, green, red, alpha:
  // corner i contributes its colour times a_i = alpha_i · w_i and its alpha
  // times w_i (which is a_i again), summed in the same order as below.
  // Each lane is the same IEEE single operation as the scalar one.
  const __m128i zero = _mm_setzero_si128();
  auto lanes = [&](TBGRAPixel p) {
    std::uint32_t word;
    std::memcpy(&word, &p, sizeof word);
    const __m128i bytes = _mm_cvtsi32_si128(static_cast<int>(word));
    return _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(bytes, zero), zero));
  };
  const __m128 v1 = lanes(p1), v2 = lanes(p2), v3 = lanes(p3), v4 = lanes(p4);
  const __m128 alphas = _mm_set_ps(static_cast<float>(p4.alpha), static_cast<float>(p3.alpha),
                                   static_cast<float>(p2.alpha), static_cast<float>(p1.alpha));
  const __m128 weights = _mm_set_ps(w4, w3, w2, w1);
  const __m128 a = _mm_mul_ps(alphas, weights);  // a1, a2, a3, a4
  const __m128 colourLanes = _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1));
  auto multiplier = [&](__m128 ai, __m128 wi) {
    return _mm_or_ps(_mm_and_ps(colourLanes, ai), _mm_andnot_ps(colourLanes, wi));
  };
  const __m128 t1 = _mm_mul_ps(v1, multiplier(_mm_shuffle_ps(a, a, 0x00), _mm_set1_ps(w1)));
  const __m128 t2 = _mm_mul_ps(v2, multiplier(_mm_shuffle_ps(a, a, 0x55), _mm_set1_ps(w2)));
  const __m128 t3 = _mm_mul_ps(v3, multiplier(_mm_shuffle_ps(a, a, 0xAA), _mm_set1_ps(w3)));
  const __m128 t4 = _mm_mul_ps(v4, multiplier(_mm_shuffle_ps(a, a, 0xFF), _mm_set1_ps(w4)));
  const __m128 sum = _mm_add_ps(_mm_add_ps(_mm_add_ps(t1, t2), t3), t4);
  alignas(16) float out[4];
  _mm_store_ps(out, sum);
  const float total = ((w1 + w2) + w3) + w4;
  return {static_cast<double>(out[2]), static_cast<double>(out[1]), static_cast<double>(out[0]),
          static_cast<double>(out[3]), total};
#else
  const float a1 = static_cast<float>(p1.alpha) * w1;
  const float a2 = static_cast<float>(p2.alpha) * w2;
  const float a3 = static_cast<float>(p3.alpha) * w3;
  const float a4 = static_cast<float>(p4.alpha) * w4;
  const auto f = [](std::uint8_t v) { return static_cast<float>(v); };
  const float red = ((f(p1.red) * a1 + f(p2.red) * a2) + f(p3.red) * a3) + f(p4.red) * a4;
  const float green = ((f(p1.green) * a1 + f(p2.green) * a2) + f(p3.green) * a3) + f(p4.green) * a4;
  const float blue = ((f(p1.blue) * a1 + f(p2.blue) * a2) + f(p3.blue) * a3) + f(p4.blue) * a4;
  const float alpha = ((f(p1.alpha) * w1 + f(p2.alpha) * w2) + f(p3.alpha) * w3) + f(p4.alpha) * w4;
  const float total = ((w1 + w2) + w3) + w4;
  return {static_cast<double>(red), static_cast<double>(green), static_cast<double>(blue),
          static_cast<double>(alpha), total};
#endif
}

// Whether every footprint of an axis takes its source indices whole:
// head 1 and tail 0, as when the factor is a whole number.
bool WholeAxis(const std::vector<Footprint>& axis) {
  for (const Footprint& f : axis) {
    if (f.head != 1.0f || f.tail != 0.0f) return false;
  }
  return true;
}

// The source indices a whole footprint covers: first .. first + Span - 1.
// A factor of 1 gives first = last, which covers the one index first.
inline std::int32_t Span(const Footprint& f) { return std::max(f.last - f.first, 1); }

// The reduction when both axes are whole (WholeAxis). Every weight is then
// 1 or 0, so each product in the general rule is an exact integer, each
// float and double sum of them is exact (the total stays below 2^24, which
// the caller checks), and the four sums are the plain integer sums over
// the block. They are added up in integers here and then finished exactly
// as in the general case, which gives the same bytes.
//
// A block of n equal pixels p with alpha a > 0 has the sums n·r·a, n·g·a,
// n·b·a, n·a and the total n; every quotient of Finish is then exact and
// gives p back, so such a block (plain white, the most common in a
// diagram) takes p without the sums. With a = 0 it stays transparent, as
// Finish leaves it.
struct BlockSums {
  std::uint64_t red, green, blue, alpha;
};

// Rows of up to this many pixels have colour sums below 2^32 (each term is
// at most 255 · 255).
constexpr std::int32_t kNarrowRow = 66051;

// Adds the plain sums of one row of a block, in Acc; the alpha sum fits 32
// bits for any row of a whole reduction (at most 2^24 pixels).
template <typename Acc>
inline void AddRow(BlockSums& sums, const TBGRAPixel* p, std::int32_t columns) {
  Acc red = 0, green = 0, blue = 0;
  std::uint32_t alpha = 0;
  for (std::int32_t i = 0; i < columns; ++i) {
    const std::uint32_t a = p[i].alpha;
    red += static_cast<Acc>(p[i].red * a);
    green += static_cast<Acc>(p[i].green * a);
    blue += static_cast<Acc>(p[i].blue * a);
    alpha += a;
  }
  sums.red += red;
  sums.green += green;
  sums.blue += blue;
  sums.alpha += alpha;
}

void ReduceWhole(const TBGRABitmap& source, const std::vector<Footprint>& xs, const std::vector<Footprint>& ys,
                 TBGRABitmap& result) {
  for (std::size_t yb = 0; yb < ys.size(); ++yb) {
    const Footprint& fy = ys[yb];
    const std::int32_t rows = Span(fy);
    TBGRAPixel* out = result.Row(static_cast<std::int32_t>(yb));
    for (std::size_t xb = 0; xb < xs.size(); ++xb) {
      const std::int32_t x0 = xs[xb].first;
      const std::int32_t columns = Span(xs[xb]);
      std::uint32_t first;
      std::memcpy(&first, source.Row(fy.first) + x0, sizeof first);
      std::uint32_t differ = 0;
      for (std::int32_t y = fy.first; y < fy.first + rows && differ == 0; ++y) {
        const TBGRAPixel* p = source.Row(y) + x0;
        for (std::int32_t i = 0; i < columns; ++i) {
          std::uint32_t word;
          std::memcpy(&word, p + i, sizeof word);
          differ |= word ^ first;
        }
      }
      if (differ == 0) {
        const TBGRAPixel p = source.Row(fy.first)[x0];
        if (p.alpha != 0) out[xb] = p;
        continue;
      }
      BlockSums sums{0, 0, 0, 0};
      for (std::int32_t y = fy.first; y < fy.first + rows; ++y) {
        const TBGRAPixel* p = source.Row(y) + x0;
        if (columns <= kNarrowRow) {
          AddRow<std::uint32_t>(sums, p, columns);
        } else {
          AddRow<std::uint64_t>(sums, p, columns);
        }
      }
      const std::uint64_t red = sums.red, green = sums.green, blue = sums.blue, alpha = sums.alpha;
      const Sums s{static_cast<double>(red), static_cast<double>(green), static_cast<double>(blue),
                   static_cast<double>(alpha), static_cast<float>(std::int64_t{columns} * rows)};
      Finish(s, out[xb]);
    }
  }
}

// The span k when the whole footprints of an axis tile it as a grid:
// footprint i covers k·i .. k·i + k - 1. Zero otherwise.
std::int32_t GridSpan(const std::vector<Footprint>& axis) {
  if (axis.empty()) return 0;
  const std::int32_t k = Span(axis.front());
  for (std::size_t i = 0; i < axis.size(); ++i) {
    if (axis[i].first != static_cast<std::int32_t>(i) * k || Span(axis[i]) != k) return 0;
  }
  return k;
}

// The plain sums of a block of kx × ky pixels from p (rows stride pixels
// apart), as ReduceWhole adds them. Four 32-bit lanes blue, green, red,
// alpha with SSE2 while the block is small enough for them (each term is
// at most 255 · 255); 64-bit otherwise.
BlockSums GridBlockSums(const std::uint32_t* p, std::size_t stride, std::int32_t kx, std::int32_t ky) {
  BlockSums sums{0, 0, 0, 0};
#if defined(__SSE2__)
  if (std::int64_t{kx} * ky <= kNarrowRow) {
    const __m128i zero = _mm_setzero_si128();
    // Multipliers a, a, a, 1 for the lanes blue, green, red, alpha.
    const __m128i colourLanes = _mm_set_epi16(0, -1, -1, -1, 0, -1, -1, -1);
    const __m128i alphaOne = _mm_set_epi16(1, 0, 0, 0, 1, 0, 0, 0);
    // Two pixels (16-bit samples) weighed: b·a, g·a, r·a, a each.
    auto weigh = [&](__m128i pixels16) {
      const __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(pixels16, 0xFF), 0xFF);
      return _mm_mullo_epi16(pixels16, _mm_or_si128(_mm_and_si128(a, colourLanes), alphaOne));
    };
    auto widen = [&](__m128i weighed) {
      return _mm_add_epi32(_mm_unpacklo_epi16(weighed, zero), _mm_unpackhi_epi16(weighed, zero));
    };
    __m128i acc = zero;
    for (std::int32_t y = 0; y < ky; ++y, p += stride) {
      std::int32_t x = 0;
      for (; x + 4 <= kx; x += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + x));
        acc = _mm_add_epi32(acc, widen(weigh(_mm_unpacklo_epi8(v, zero))));
        acc = _mm_add_epi32(acc, widen(weigh(_mm_unpackhi_epi8(v, zero))));
      }
      for (; x < kx; ++x) {
        const __m128i v = _mm_cvtsi32_si128(static_cast<int>(p[x]));
        acc = _mm_add_epi32(acc, _mm_unpacklo_epi16(weigh(_mm_unpacklo_epi8(v, zero)), zero));
      }
    }
    alignas(16) std::uint32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), acc);
    return BlockSums{lanes[2], lanes[1], lanes[0], lanes[3]};
  }
#endif
  for (std::int32_t y = 0; y < ky; ++y, p += stride) {
    for (std::int32_t x = 0; x < kx; ++x) {
      const std::uint32_t v = p[x];
      const std::uint64_t a = v >> 24;
      sums.red += ((v >> 16) & 0xFF) * a;
      sums.green += ((v >> 8) & 0xFF) * a;
      sums.blue += (v & 0xFF) * a;
      sums.alpha += a;
    }
  }
  return sums;
}

// ReduceWhole on a grid of kx × ky blocks (GridSpan of both axes), with the
// same uniform-block rule and the same sums, a row of blocks at a time:
// first, per source column, whether it holds one pixel all the way down
// the block row (most blocks of a diagram are alike), then the sums of
// the blocks that are not alike.
void ReduceGrid(const TBGRABitmap& source, std::int32_t kx, std::int32_t ky, std::int32_t nw, std::int32_t nh,
                TBGRABitmap& result) {
  const std::size_t width = static_cast<std::size_t>(nw) * static_cast<std::size_t>(kx);
  const auto stride = static_cast<std::size_t>(source.Width());
  std::vector<std::uint32_t> same(width);  // per column: 0 when every row equals the top one
  for (std::int32_t yb = 0; yb < nh; ++yb) {
    const std::int32_t y0 = yb * ky;
    const auto* top = reinterpret_cast<const std::uint32_t*>(source.Row(y0));
    std::fill(same.begin(), same.end(), 0u);
    for (std::int32_t y = y0 + 1; y < y0 + ky; ++y) {
      const auto* row = reinterpret_cast<const std::uint32_t*>(source.Row(y));
      for (std::size_t x = 0; x < width; ++x) same[x] |= row[x] ^ top[x];
    }
    TBGRAPixel* out = result.Row(yb);
    for (std::int32_t xb = 0; xb < nw; ++xb) {
      const std::size_t x0 = static_cast<std::size_t>(xb) * static_cast<std::size_t>(kx);
      std::uint32_t differ = 0;
      for (std::size_t x = x0; x < x0 + static_cast<std::size_t>(kx); ++x) differ |= same[x] | (top[x] ^ top[x0]);
      if (differ == 0) {
        const TBGRAPixel p = source.Row(y0)[x0];
        if (p.alpha != 0) out[xb] = p;
        continue;
      }
      const BlockSums b = GridBlockSums(top + x0, stride, kx, ky);
      const Sums total{static_cast<double>(b.red), static_cast<double>(b.green), static_cast<double>(b.blue),
                       static_cast<double>(b.alpha), static_cast<float>(std::int64_t{kx} * ky)};
      Finish(total, out[xb]);
    }
  }
}

// The reduction when no footprint of either axis has indices between its
// first and last (factors up to about 2): each destination pixel is its
// four corners alone, as the general rule sums them, or, when the pixels
// it weighs are one pixel with alpha above 0 and no weight falls past the
// edge, that pixel (see the alike rule in ReduceAlong).
void ReduceCorners(const TBGRABitmap& source, const std::vector<Footprint>& xs, const std::vector<Footprint>& ys,
                   TBGRABitmap& result) {
  const std::int32_t w = source.Width();
  const std::int32_t h = source.Height();
  const auto nw = static_cast<std::int32_t>(xs.size());
  // Per column: the second weighed column, or -1 when it weighs one, or -2
  // when a weight falls past the edge.
  std::vector<std::int32_t> second(static_cast<std::size_t>(nw));
  for (std::int32_t xb = 0; xb < nw; ++xb) {
    const Footprint& fx = xs[static_cast<std::size_t>(xb)];
    second[static_cast<std::size_t>(xb)] = fx.tail == 0.0f ? -1 : fx.last < w ? fx.last : -2;
  }
#if defined(__SSE2__)
  // Per column: whether it starts four neighbours that each weigh two
  // columns, the next one's first being this one's second (as everywhere
  // in a reduction by less than 2, but where the steps skip a column).
  // Those four are tested for the alike rule side by side.
  std::vector<std::uint8_t> four(static_cast<std::size_t>(nw), 0);
  for (std::int32_t xb = 0; xb + 4 <= nw; ++xb) {
    const std::int32_t f = xs[static_cast<std::size_t>(xb)].first;
    bool run = true;
    for (std::int32_t i = 0; i < 4 && run; ++i) {
      run = xs[static_cast<std::size_t>(xb + i)].first == f + i && second[static_cast<std::size_t>(xb + i)] == f + i + 1;
    }
    four[static_cast<std::size_t>(xb)] = run ? 1 : 0;
  }
  const __m128i alphaMask = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  const __m128i zero = _mm_setzero_si128();
  // The columns' weights, four at a time for the corner sums of four.
  std::vector<float> heads(static_cast<std::size_t>(nw) + 3, 0.0f), tails(static_cast<std::size_t>(nw) + 3, 0.0f);
  for (std::int32_t xb = 0; xb < nw; ++xb) {
    heads[static_cast<std::size_t>(xb)] = xs[static_cast<std::size_t>(xb)].head;
    tails[static_cast<std::size_t>(xb)] = xs[static_cast<std::size_t>(xb)].tail;
  }
#endif
  for (std::size_t yb = 0; yb < ys.size(); ++yb) {
    const Footprint& fy = ys[yb];
    const std::uint32_t* top = reinterpret_cast<const std::uint32_t*>(source.Row(fy.first));
    const bool twoRows = fy.tail != 0.0f;
    const bool rowsInside = !twoRows || fy.last < h;
    const std::uint32_t* bottom = twoRows && rowsInside ? reinterpret_cast<const std::uint32_t*>(source.Row(fy.last)) : top;
    TBGRAPixel* out = result.Row(static_cast<std::int32_t>(yb));
    for (std::int32_t xb = 0; xb < nw; ++xb) {
      const Footprint& fx = xs[static_cast<std::size_t>(xb)];
#if defined(__SSE2__)
      if (rowsInside && four[static_cast<std::size_t>(xb)]) {
        // Pixel i of the four weighs columns f + i and f + i + 1 of both
        // rows (one row twice when it weighs one): alike when those four
        // words are one, with alpha above 0.
        const std::int32_t f = fx.first;
        const __m128i t0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + f));
        const __m128i t1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + f + 1));
        const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + f));
        const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + f + 1));
        const __m128i differ = _mm_or_si128(_mm_or_si128(_mm_xor_si128(t0, t1), _mm_xor_si128(t0, b0)),
                                            _mm_xor_si128(t0, b1));
        const __m128i alike = _mm_andnot_si128(_mm_cmpeq_epi32(_mm_and_si128(t0, alphaMask), zero),
                                               _mm_cmpeq_epi32(differ, zero));
        const int lanes = _mm_movemask_ps(_mm_castsi128_ps(alike));
        if (lanes == 0xF) {
          _mm_storeu_si128(reinterpret_cast<__m128i*>(out + xb), t0);
        } else {
          // The corner sums of the four side by side, a lane a pixel: each
          // lane makes the very float operations of CornerSums, in its
          // order, on the pixels it reads (t0, t1 the top corners, b0, b1
          // the bottom ones; with one row, that row twice, whose weights
          // are then 0 as there).
          const __m128 headX = _mm_loadu_ps(heads.data() + xb), tailX = _mm_loadu_ps(tails.data() + xb);
          const __m128 headY = _mm_set1_ps(fy.head), tailY = _mm_set1_ps(fy.tail);
          const __m128 w1 = _mm_mul_ps(headX, headY), w2 = _mm_mul_ps(tailX, headY);
          const __m128 w3 = _mm_mul_ps(headX, tailY), w4 = _mm_mul_ps(tailX, tailY);
          const __m128i byte = _mm_set1_epi32(0xFF);
          const auto channel = [&](__m128i v, int shift) {
            return _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(v, shift), byte));
          };
          const __m128 a1 = _mm_mul_ps(channel(t0, 24), w1), a2 = _mm_mul_ps(channel(t1, 24), w2);
          const __m128 a3 = _mm_mul_ps(channel(b0, 24), w3), a4 = _mm_mul_ps(channel(b1, 24), w4);
          const auto sum = [&](int shift) {
            return _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(channel(t0, shift), a1), _mm_mul_ps(channel(t1, shift), a2)),
                                         _mm_mul_ps(channel(b0, shift), a3)),
                              _mm_mul_ps(channel(b1, shift), a4));
          };
          alignas(16) float blue[4], green[4], red[4], alpha[4], total[4];
          _mm_store_ps(blue, sum(0));
          _mm_store_ps(green, sum(8));
          _mm_store_ps(red, sum(16));
          _mm_store_ps(alpha, _mm_add_ps(_mm_add_ps(_mm_add_ps(a1, a2), a3), a4));
          _mm_store_ps(total, _mm_add_ps(_mm_add_ps(_mm_add_ps(w1, w2), w3), w4));
          for (std::int32_t i = 0; i < 4; ++i) {
            if (lanes & (1 << i)) {
              std::memcpy(out + xb + i, top + f + i, sizeof(std::uint32_t));
            } else {
              const Sums corners{static_cast<double>(red[i]), static_cast<double>(green[i]), static_cast<double>(blue[i]),
                                 static_cast<double>(alpha[i]), total[i]};
              Finish(corners, out[xb + i]);
            }
          }
        }
        xb += 3;
        continue;
      }
#endif
      const std::int32_t x2 = second[static_cast<std::size_t>(xb)];
      if (rowsInside && x2 != -2) {
        const std::uint32_t p = top[fx.first];
        std::uint32_t differ = (p >> 24) == 0 ? 1u : 0u;
        if (x2 >= 0) differ |= top[x2] ^ p;
        if (twoRows) {
          differ |= bottom[fx.first] ^ p;
          if (x2 >= 0) differ |= bottom[x2] ^ p;
        }
        if (differ == 0) {
          std::memcpy(out + xb, &p, sizeof p);
          continue;
        }
      }
      Finish(CornerSums(source, fx, fy), out[xb]);
    }
  }
}

// What ReduceAlong works in along a destination row.
struct Scratch {
  std::vector<Sums> sums;
  std::vector<std::uint8_t> alike;
  std::vector<std::uint32_t> columnDiffers;
};

// Interiors of fewer pixels are added one by one: the checks of
// AddsExactly would cost more than they save.
constexpr std::int64_t kBulkInterior = 16;

// The reduction of source into result (transparent, xs.size() × ys.size())
// along the footprints given. Each destination pixel depends on its two
// footprints and on the source pixels they weigh, nothing else.
void ReduceAlong(const TBGRABitmap& source, const std::vector<Footprint>& xs, const std::vector<Footprint>& ys,
                 TBGRABitmap& result) {
  const std::int32_t w = source.Width();
  const std::int32_t h = source.Height();
  const auto nw = static_cast<std::int32_t>(xs.size());
  const auto nh = static_cast<std::int32_t>(ys.size());
  if (WholeAxis(xs) && WholeAxis(ys)) {
    std::int32_t span_x = 0, span_y = 0;
    for (const Footprint& f : xs) span_x = std::max(span_x, Span(f));
    for (const Footprint& f : ys) span_y = std::max(span_y, Span(f));
    if (std::int64_t{span_x} * span_y <= 16777216) {
      const std::int32_t kx = GridSpan(xs), ky = GridSpan(ys);
      if (kx > 0 && ky > 0) {
        ReduceGrid(source, kx, ky, nw, nh, result);
      } else {
        ReduceWhole(source, xs, ys, result);
      }
      return;
    }
  }

  const auto narrow = [](const Footprint& f) { return f.last - f.first <= 1; };
  if (std::all_of(xs.begin(), xs.end(), narrow) && std::all_of(ys.begin(), ys.end(), narrow)) {
    ReduceCorners(source, xs, ys, result);
    return;
  }

  // The row's working lists are kept by the thread from call to call: a
  // picture reduces hundreds of blocks, and drawing threads that take
  // three heap blocks for each wait on each other's malloc locks. Every
  // entry read below is written first in its row (sums and alike for each
  // destination pixel, columnDiffers wherever it is read), so what a list
  // held before does not matter.
  // Plain pointers, so that the compiler need not reload the lists'
  // places after each store to a pixel.
  thread_local Scratch scratch;
  scratch.sums.resize(static_cast<std::size_t>(nw));
  scratch.alike.resize(static_cast<std::size_t>(nw));
  scratch.columnDiffers.resize(static_cast<std::size_t>(w));
  Sums* const sums = scratch.sums.data();
  std::uint8_t* const alike = scratch.alike.data();
  std::uint32_t* const columnDiffers = scratch.columnDiffers.data();
  // Per destination pixel of the row: whether every pixel it weighs is the
  // same one, with alpha above 0. Its sums are then that pixel's colour and
  // alpha times the weights, each rounded a few times in float or double:
  // every quotient of Finish comes out within a few parts in a million of
  // the pixel's own byte, which it rounds back to. So the pixel is taken
  // as it is. A weight past the edge (a rounding crumb on a transparent
  // pixel) keeps the sums.
  // Up to 2^22 weighed pixels: the float total counts them, fractions and
  // all, to within a part in a million (it stops counting at 2^24).
  constexpr std::int64_t kAlikeLimit = std::int64_t{1} << 22;

  // One destination row at a time. Each phase walks the whole row, which
  // keeps the source rows in cache and lets the sums of neighbouring
  // pixels proceed side by side; every pixel still sees its terms in the
  // prescribed order.
  for (std::int32_t yb = 0; yb < nh; ++yb) {
    const Footprint& fy = ys[static_cast<std::size_t>(yb)];
    const TBGRAPixel* top_row = source.Row(fy.first);
    const bool bottom = fy.tail != 0.0f && fy.last < h;
    const TBGRAPixel* bottom_row = bottom ? source.Row(fy.last) : nullptr;

    // Corners, then the top and bottom strips. Without rows in between,
    // that is all.
    const bool rows_between = fy.last - fy.first > 1;
    TBGRAPixel* out = result.Row(yb);
    const bool y_inside = fy.tail == 0.0f || fy.last < h;
    const std::int32_t y_last = LastWeighed(fy);
    // Per source column: nonzero when some weighed row below the top one
    // holds another word there. A pixel is then alike when these are zero
    // over its columns and its top row's words are one.
    const auto* top_words = reinterpret_cast<const std::uint32_t*>(top_row);
    if (y_inside) {
      std::fill(columnDiffers, columnDiffers + w, 0u);
      for (std::int32_t y = fy.first + 1; y <= y_last; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(source.Row(y));
        for (std::int32_t x = 0; x < w; ++x) columnDiffers[static_cast<std::size_t>(x)] |= row[x] ^ top_words[x];
      }
    }
    for (std::int32_t xb = 0; xb < nw; ++xb) {
      const Footprint& fx = xs[static_cast<std::size_t>(xb)];
      std::uint8_t& same = alike[static_cast<std::size_t>(xb)];
      same = 0;
      const std::int32_t x_last = LastWeighed(fx);
      if (y_inside && (fx.tail == 0.0f || fx.last < w) &&
          std::int64_t{x_last - fx.first + 1} * (y_last - fy.first + 1) <= kAlikeLimit) {
        const std::uint32_t first = top_words[fx.first];
        std::uint32_t differ = (first >> 24) == 0 ? 1u : 0u;
        for (std::int32_t x = fx.first; x <= x_last; ++x) differ |= columnDiffers[static_cast<std::size_t>(x)] | (top_words[x] ^ first);
        if (differ == 0) {
          same = 1;
          out[xb] = top_row[fx.first];
          continue;
        }
      }
      Sums s = CornerSums(source, fx, fy);
      AddWeightedStrip(s, top_row + fx.first + 1, fx.last - fx.first - 1, 1, fy.head);
      if (bottom) {
        AddWeightedStrip(s, bottom_row + fx.first + 1, fx.last - fx.first - 1, 1, fy.tail);
      }
      sums[static_cast<std::size_t>(xb)] = s;
    }

    // The left and right strips.
    if (rows_between) {
      for (std::int32_t xb = 0; xb < nw; ++xb) {
        if (alike[static_cast<std::size_t>(xb)]) continue;
        const Footprint& fx = xs[static_cast<std::size_t>(xb)];
        Sums& s = sums[static_cast<std::size_t>(xb)];
        AddWeightedStrip(s, source.Row(fy.first + 1) + fx.first, fy.last - fy.first - 1, w, fx.head);
        if (fx.tail != 0.0f && fx.last < w) {
          AddWeightedStrip(s, source.Row(fy.first + 1) + fx.last, fy.last - fy.first - 1, w, fx.tail);
        }
      }
    }

    // The interior: its plain sums at once where that gives the very sums
    // of adding it row by row (AddExactly), else row by row.
    if (rows_between) {
      const auto stride = static_cast<std::size_t>(w);
      const std::int32_t rows = fy.last - fy.first - 1;
      for (std::int32_t xb = 0; xb < nw; ++xb) {
        const Footprint& fx = xs[static_cast<std::size_t>(xb)];
        if (fx.last - fx.first <= 1 || alike[static_cast<std::size_t>(xb)]) continue;
        Sums& s = sums[static_cast<std::size_t>(xb)];
        const std::int32_t columns = fx.last - fx.first - 1;
        if (std::int64_t{columns} * rows < kBulkInterior) {
          for (std::int32_t y = fy.first + 1; y < fy.last; ++y) {
            const TBGRAPixel* row = source.Row(y);
            AddInterior(s, row + fx.first + 1, row + fx.last);
          }
          continue;
        }
        const BlockSums b = GridBlockSums(reinterpret_cast<const std::uint32_t*>(source.Row(fy.first + 1) + fx.first + 1),
                                          stride, columns, rows);
        const std::uint64_t count = static_cast<std::uint64_t>(columns) * static_cast<std::uint64_t>(rows);
        if (AddsExactly(s.red, b.red, 53) && AddsExactly(s.green, b.green, 53) && AddsExactly(s.blue, b.blue, 53) &&
            AddsExactly(s.alpha, b.alpha, 53)) {
          s.red += static_cast<double>(b.red);
          s.green += static_cast<double>(b.green);
          s.blue += static_cast<double>(b.blue);
          s.alpha += static_cast<double>(b.alpha);
          s.total = AddOnes(s.total, count);
          continue;
        }
        for (std::int32_t y = fy.first + 1; y < fy.last; ++y) {
          const TBGRAPixel* row = source.Row(y);
          AddInterior(s, row + fx.first + 1, row + fx.last);
        }
      }
    }

    // The quotients last, the whole row in a loop of its own, whose
    // iterations overlap.
    for (std::int32_t xb = 0; xb < nw; ++xb) {
      if (!alike[static_cast<std::size_t>(xb)]) Finish(sums[static_cast<std::size_t>(xb)], out[xb]);
    }
  }
}

TBGRABitmap Reduce(const TBGRABitmap& source, std::int32_t nw, std::int32_t nh) {
  TBGRABitmap result = NewFilledImage(nw, nh, kTransparent);
  const std::int32_t w = source.Width();
  const std::int32_t h = source.Height();
  if (nw <= 0 || nh <= 0 || w == 0 || h == 0) return result;

  const double factor_y = static_cast<double>(h) / static_cast<double>(nh);
  const double factor_x = static_cast<double>(w) / static_cast<double>(nw);
  const std::vector<Footprint> xs = scale_detail::AxisFootprints(nw, factor_x);
  const std::vector<Footprint> ys = scale_detail::AxisFootprints(nh, factor_y);
  ReduceAlong(source, xs, ys, result);
  return result;
}

// Nearest-neighbour resampling, for the requests the diagram never makes
// (enlarging, or growing one way while shrinking the other).
TBGRABitmap Nearest(const TBGRABitmap& source, std::int32_t nw, std::int32_t nh) {
  TBGRABitmap result = NewFilledImage(nw, nh, kTransparent);
  const std::int64_t w = source.Width();
  const std::int64_t h = source.Height();
  if (result.PixelCount() == 0 || w == 0 || h == 0) return result;
  std::vector<std::int32_t> columns(static_cast<std::size_t>(nw));
  for (std::int64_t xb = 0; xb < nw; ++xb) {
    columns[static_cast<std::size_t>(xb)] = static_cast<std::int32_t>((2 * xb + 1) * w / (2 * std::int64_t{nw}));
  }
  for (std::int64_t yb = 0; yb < nh; ++yb) {
    const auto y = static_cast<std::int32_t>((2 * yb + 1) * h / (2 * std::int64_t{nh}));
    const TBGRAPixel* in = source.Row(y);
    TBGRAPixel* out = result.Row(static_cast<std::int32_t>(yb));
    for (std::int32_t xb = 0; xb < nw; ++xb) out[xb] = in[columns[static_cast<std::size_t>(xb)]];
  }
  return result;
}

}  // namespace

std::optional<CellReduction> CellReduction::For(std::int32_t cell, std::int32_t cells, std::int32_t size) {
  if (cell <= 0 || cells <= 0 || size <= 0) return std::nullopt;
  const std::int64_t full = std::int64_t{cell} * cells;
  if (full > INT32_MAX || size > full || size % cells != 0) return std::nullopt;
  CellReduction r;
  r.block_ = size / cells;
  if (size == full) {
    r.copy_ = true;
    return r;
  }
  // The footprints ScaleFine takes for the whole image, cut into cells.
  const double factor = static_cast<double>(full) / static_cast<double>(size);
  const std::vector<Footprint> all = scale_detail::AxisFootprints(size, factor);
  r.local_.assign(all.begin(), all.begin() + r.block_);
  for (std::int32_t k = 0; k < cells; ++k) {
    const std::int32_t origin = k * cell;
    for (std::int32_t j = 0; j < r.block_; ++j) {
      const Footprint& f = all[static_cast<std::size_t>(k * r.block_ + j)];
      const Footprint& l = r.local_[static_cast<std::size_t>(j)];
      if (f.first - origin != l.first || f.last - origin != l.last || f.head != l.head || f.tail != l.tail) {
        return std::nullopt;
      }
      if (f.first < origin || LastWeighed(f) >= origin + cell) return std::nullopt;
    }
  }
  return r;
}

void CellReduction::ReduceCell(const TBGRABitmap& cellImage, TBGRABitmap& block) const {
  // The block's store is kept when it has the size already: one store
  // serves block after block, where a new one each time would be taken and
  // freed among other threads' stores in the shared blocks of large stores.
  if (copy_) {
    block.SetSize(cellImage.Width(), cellImage.Height());
    if (block.PixelCount() != 0) std::memcpy(block.Data(), cellImage.Data(), block.PixelCount() * sizeof(TBGRAPixel));
    return;
  }
  block.SetSize(block_, block_);
  block.Fill(kTransparent);
  ReduceAlong(cellImage, local_, local_, block);
}

void ReduceFootprints(const TBGRABitmap& source, const std::vector<scale_detail::Footprint>& xs,
                      const std::vector<scale_detail::Footprint>& ys, TBGRABitmap& result) {
  // A result of the right size from an earlier call keeps its store.
  result.SetSize(static_cast<std::int32_t>(xs.size()), static_cast<std::int32_t>(ys.size()));
  result.Fill(kTransparent);
  if (result.PixelCount() == 0 || source.PixelCount() == 0) return;
  ReduceAlong(source, xs, ys, result);
}

TBGRAPixel WholeFootprintPixel(std::uint64_t red, std::uint64_t green, std::uint64_t blue, std::uint64_t alpha,
                               std::uint64_t count, const TBGRAPixel* alike) noexcept {
  // As ReduceWhole and ReduceGrid finish a block.
  TBGRAPixel out = kTransparent;
  if (alike != nullptr) {
    if (alike->alpha != 0) out = *alike;
    return out;
  }
  const Sums s{static_cast<double>(red), static_cast<double>(green), static_cast<double>(blue),
               static_cast<double>(alpha), static_cast<float>(count)};
  Finish(s, out);
  return out;
}

TBGRABitmap ScaleFine(const TBGRABitmap& source, std::int32_t newWidth, std::int32_t newHeight) {
  const std::int32_t w = source.Width();
  const std::int32_t h = source.Height();
  if (newWidth == w && newHeight == h) return source.Clone();
  if (w >= newWidth && h >= newHeight) return Reduce(source, newWidth, newHeight);
  return Nearest(source, newWidth, newHeight);
}

}  // namespace fenvista
