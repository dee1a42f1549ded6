// Whole-factor reductions of blocks whose pixels are all alike, which take
// their pixel without the sums, and of blocks that differ in one pixel
// only, against the plainly written reference.

#include <gtest/gtest.h>

#include "raster/raster.h"
#include "tests/raster/scale_reference.h"
#include "tests/raster/test_images.h"

namespace fenvista {
namespace {

// 60 × 60 of 5 × 5 blocks in 12 kinds: plain colours of every alpha
// (opaque, translucent, transparent with colour bytes kept), and each of
// them with one pixel changed somewhere in the block.
TBGRABitmap Blocks() {
  const TBGRAPixel colours[] = {kOpaqueWhite, {0, 0, 0, 255},   {10, 200, 30, 255}, {1, 2, 3, 128},
                                {255, 255, 255, 1}, {7, 8, 9, 0}, {0, 0, 0, 0},       {255, 0, 255, 254}};
  TBGRABitmap image;
  image.SetSize(60, 60);
  for (std::int32_t by = 0; by < 12; ++by)
    for (std::int32_t bx = 0; bx < 12; ++bx) {
      const TBGRAPixel c = colours[(by * 12 + bx) % 8];
      for (std::int32_t y = 0; y < 5; ++y)
        for (std::int32_t x = 0; x < 5; ++x) image.SetPixel(bx * 5 + x, by * 5 + y, c);
      // Half the blocks get one odd pixel, at a place that moves around.
      if ((bx + by) % 2 == 1) {
        const std::int32_t k = (bx * 7 + by * 3) % 25;
        TBGRAPixel odd = c;
        odd.alpha = static_cast<std::uint8_t>(c.alpha ^ 1);
        if (k % 3 == 0) odd = TBGRAPixel{static_cast<std::uint8_t>(c.blue ^ 0x80), c.green, c.red, c.alpha};
        image.SetPixel(bx * 5 + k % 5, by * 5 + k / 5, odd);
      }
    }
  return image;
}

TEST(ScaleFineUniform, AlikeAndAlmostAlikeBlocksReduceLikeTheReference) {
  const TBGRABitmap image = Blocks();
  // Whole factors take the integer sums; the others (7, 11, ...) the weighed ones.
  for (std::int32_t size : {12, 6, 4, 3, 1, 60 / 4, 20, 7, 11, 13, 23, 30, 31, 41, 45, 58, 59}) {
    EXPECT_EQ(testing::FirstDifference(ScaleFine(image, size, size), testing::ReferenceReduce(image, size, size)), "")
        << "size " << size;
  }
  // Blocks of one row or one column, and axes reduced unevenly.
  EXPECT_EQ(testing::FirstDifference(ScaleFine(image, 59, 31), testing::ReferenceReduce(image, 59, 31)), "");
  EXPECT_EQ(testing::FirstDifference(ScaleFine(image, 37, 58), testing::ReferenceReduce(image, 37, 58)), "");
  EXPECT_EQ(testing::FirstDifference(ScaleFine(image, 60, 12), testing::ReferenceReduce(image, 60, 12)), "");
  EXPECT_EQ(testing::FirstDifference(ScaleFine(image, 12, 60), testing::ReferenceReduce(image, 12, 60)), "");
}

TEST(ScaleFineUniform, AnAlikeBlockGivesItsPixelOrTransparent) {
  const TBGRABitmap image = Blocks();
  const TBGRABitmap r = ScaleFine(image, 12, 12);
  EXPECT_EQ(r.GetPixel(0, 0), kOpaqueWhite);
  EXPECT_EQ(r.GetPixel(7, 1), (TBGRAPixel{1, 2, 3, 128}));
  EXPECT_EQ(r.GetPixel(1, 1), kTransparent);  // alpha 0: the colour bytes go
}

}  // namespace
}  // namespace fenvista
