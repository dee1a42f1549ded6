// The fast reduction against the plainly written one: bit-identical output
// over many sizes and shapes on content with anti-aliased edges, hatching,
// partial and full transparency.
#include <cstdint>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "raster/raster.h"
#include "raster/scale_internal.h"
#include "tests/raster/scale_reference.h"
#include "tests/raster/test_images.h"

namespace fenvista {
namespace {

using testing::DiagramLike;
using testing::FirstDifference;
using testing::ReferenceReduce;

const TBGRABitmap& Canvas() {
  static const TBGRABitmap canvas = DiagramLike(2000, 2000);
  return canvas;
}

TEST(ScaleFineReference, FullCanvasAtSizesOfEveryKind) {
  // Whole factors, thirds, crumbs at the edge, a hair short of the edge,
  // primes, and the smallest sizes.
  for (const std::int32_t n : {1, 2, 3, 4, 7, 15, 29, 30, 51, 250, 299, 300, 333, 400, 401, 667, 999, 1000, 1001, 1998, 1999}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(FirstDifference(ScaleFine(Canvas(), n, n), ReferenceReduce(Canvas(), n, n)), "");
  }
}

TEST(ScaleFineReference, OddShapesAndUnevenAxes) {
  const TBGRABitmap source = DiagramLike(333, 257);
  std::vector<std::pair<std::int32_t, std::int32_t>> sizes = {
      {333, 100}, {50, 257}, {333, 1}, {1, 257}, {332, 256}, {1, 1}, {2, 3}, {166, 128}, {111, 257},
  };
  for (std::int32_t n = 4; n < 257; n += 9) sizes.emplace_back(n, 257 - n);
  for (const auto& [w, h] : sizes) {
    SCOPED_TRACE(::testing::Message() << w << " x " << h);
    EXPECT_EQ(FirstDifference(ScaleFine(source, w, h), ReferenceReduce(source, w, h)), "");
  }
}

// One footprint of more than 2^24 pixels: the float total stops counting
// at 2^24, so the alpha quotient of an opaque source comes out 255.6. It
// is held at 255 rather than wrapped.
TEST(ScaleFineReference, FootprintBeyondTheFloatTotal) {
  const TBGRABitmap source = NewFilledImage(4101, 4101, TBGRAPixel{10, 20, 30, 255});
  const TBGRABitmap result = ScaleFine(source, 1, 1);
  EXPECT_EQ(result.GetPixel(0, 0), (TBGRAPixel{10, 20, 30, 255}));
  EXPECT_EQ(FirstDifference(result, ReferenceReduce(source, 1, 1)), "");
}

TEST(ScaleFineReference, MeansOnExactHalves) {
  const TBGRABitmap canvas = testing::Quantised(2000, 2000, 21);
  for (const std::int32_t n : {300, 600, 750, 800, 1200, 1500, 1600}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(FirstDifference(ScaleFine(canvas, n, n), ReferenceReduce(canvas, n, n)), "");
  }
  // Small sources, many of them: thirds, fifths, 8/3, 4/3, 2.5.
  const std::int32_t shapes[][4] = {{20, 20, 3, 3}, {40, 40, 6, 6}, {20, 20, 6, 9}, {10, 10, 4, 4},
                                    {8, 8, 3, 3},   {12, 12, 9, 9}, {50, 30, 15, 9}};
  for (std::uint32_t seed = 0; seed < 300; ++seed) {
    for (const auto& s : shapes) {
      const TBGRABitmap source = testing::Quantised(s[0], s[1], seed);
      ASSERT_EQ(FirstDifference(ScaleFine(source, s[2], s[3]), ReferenceReduce(source, s[2], s[3])), "")
          << s[0] << "x" << s[1] << " -> " << s[2] << "x" << s[3] << ", seed " << seed;
    }
  }
}

// Factors below 2, where a pixel whose footprints stop short of the edge
// weighs its four corners alone and four neighbours are weighed side by
// side (as in the blocks of the cell grid; along a whole image the last
// footprint reaches the edge and weighs three). The footprints of all
// but the last pixel of each axis give the reference's pixels there. On
// sources whose neighbouring pixels all differ (and, quantised, whose
// means fall on halves), every pixel takes the corner sums rather than
// the alike rule.
TEST(ScaleFineReference, CornersOnlyWherePixelsAllDiffer) {
  const std::int32_t shapes[][2] = {{240, 239}, {240, 233}, {255, 240}, {240, 161}, {200, 121}};
  for (std::uint32_t seed = 1; seed <= 4; ++seed) {
    for (const auto& [side, n] : shapes) {
      SCOPED_TRACE(::testing::Message() << "seed " << seed << ", " << side << " to " << n << " px");
      std::vector<scale_detail::Footprint> axis = scale_detail::AxisFootprints(n, static_cast<double>(side) / n);
      axis.pop_back();
      for (const TBGRABitmap& source : {testing::OpaqueVaried(side, side, seed), testing::Quantised(side, side, seed)}) {
        TBGRABitmap part;
        ReduceFootprints(source, axis, axis, part);
        const TBGRABitmap whole = ReferenceReduce(source, n, n);
        TBGRABitmap expected = NewFilledImage(n - 1, n - 1, kTransparent);
        for (std::int32_t y = 0; y < n - 1; ++y) {
          for (std::int32_t x = 0; x < n - 1; ++x) expected.SetPixel(x, y, whole.GetPixel(x, y));
        }
        EXPECT_EQ(FirstDifference(part, expected), "");
      }
    }
  }
}

}  // namespace
}  // namespace fenvista
