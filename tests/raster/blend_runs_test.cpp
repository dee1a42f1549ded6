// BlendImageAt over sources made of runs: transparent and opaque runs of
// every length at every offset, between partly transparent pixels, drawn
// at offsets that clip the source. Every pixel must come out as blending
// that pixel alone does.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "raster/raster.h"
#include "tests/raster/test_images.h"

namespace fenvista {
namespace {

TBGRAPixel BlendOne(TBGRAPixel target, TBGRAPixel source) {
  TBGRABitmap t = NewFilledImage(1, 1, target);
  const TBGRABitmap s = NewFilledImage(1, 1, source);
  BlendImageAt(t, 0, 0, s);
  return t.GetPixel(0, 0);
}

// Runs of 1 to longest pixels of one kind each: clear, opaque, or partly
// transparent.
TBGRABitmap RunsSource(std::int32_t width, std::int32_t height, std::uint32_t seed, std::uint32_t longest = 9) {
  std::mt19937 rng(seed);
  TBGRABitmap s;
  s.SetSize(width, height);
  for (std::int32_t y = 0; y < height; ++y) {
    std::int32_t x = 0;
    while (x < width) {
      const int kind = static_cast<int>(rng() % 3);
      const std::int32_t length = 1 + static_cast<std::int32_t>(rng() % longest);
      for (std::int32_t k = 0; k < length && x < width; ++k, ++x) {
        const auto c = static_cast<std::uint8_t>(rng());
        const std::uint8_t alpha = kind == 0 ? 0 : kind == 1 ? 255 : static_cast<std::uint8_t>(1 + rng() % 254);
        s.SetPixel(x, y, TBGRAPixel{c, static_cast<std::uint8_t>(c * 3), static_cast<std::uint8_t>(c ^ 0x5A), alpha});
      }
    }
  }
  return s;
}

TEST(BlendRuns, EveryPixelAsIfBlendedAlone) {
  // Short runs, and runs long enough for the sixteen-pixel steps.
  for (const TBGRABitmap& source : {RunsSource(53, 17, 3), RunsSource(53, 17, 4, 40)}) {
    for (const TBGRAPixel ground : {kOpaqueWhite, TBGRAPixel{10, 20, 30, 128}, kTransparent}) {
      for (std::int32_t dx : {-7, -1, 0, 3}) {
        TBGRABitmap target = NewFilledImage(50, 20, ground);
        BlendImageAt(target, dx, 1, source);
        for (std::int32_t y = 0; y < 20; ++y)
          for (std::int32_t x = 0; x < 50; ++x) {
            const std::int32_t sx = x - dx, sy = y - 1;
            const bool inside = sx >= 0 && sx < source.Width() && sy >= 0 && sy < source.Height();
            const TBGRAPixel want = inside ? BlendOne(ground, source.GetPixel(sx, sy)) : ground;
            ASSERT_EQ(target.GetPixel(x, y), want) << "pixel (" << x << ", " << y << "), offset " << dx;
          }
      }
    }
  }
}

// An image drawn onto itself follows the same rule: rows from the top,
// pixels from the left, each target pixel combined with the source pixel
// as it is at that moment. Shifted along its own rows, a source pixel may
// already have been drawn on, and an opaque run then repeats its first
// pixels rather than copying the run as it was.
TEST(BlendRuns, AnImageDrawnOntoItselfGoesPixelByPixel) {
  for (std::int32_t dx : {1, 3, -2, 0}) {
    for (std::int32_t dy : {0, 1, -1}) {
      TBGRABitmap image = RunsSource(53, 17, 5);
      TBGRABitmap want = image.Clone();
      for (std::int32_t y = std::max(dy, 0); y < std::min(17 + dy, 17); ++y)
        for (std::int32_t x = std::max(dx, 0); x < std::min(53 + dx, 53); ++x)
          want.SetPixel(x, y, BlendOne(want.GetPixel(x, y), want.GetPixel(x - dx, y - dy)));
      BlendImageAt(image, dx, dy, image);
      ASSERT_EQ(testing::FirstDifference(image, want), "") << "offset (" << dx << ", " << dy << ")";
    }
  }
}

}  // namespace
}  // namespace fenvista
