#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "base/failure.h"
#include "raster/raster.h"

namespace fenvista {
namespace {

TEST(RasterImage, NewFilledImageTakesNegativeSizesAsZeroEachOnItsOwn) {
  struct Case {
    std::int32_t width, height, want_width, want_height;
  };
  const Case cases[] = {
      {3, 2, 3, 2}, {-5, 10, 0, 10}, {10, -5, 10, 0}, {-1, -1, 0, 0}, {0, 0, 0, 0},
      {std::numeric_limits<std::int32_t>::min(), 4, 0, 4},
  };
  const TBGRAPixel colour{1, 2, 3, 4};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height);
    const TBGRABitmap image = NewFilledImage(c.width, c.height, colour);
    EXPECT_EQ(image.Width(), c.want_width);
    EXPECT_EQ(image.Height(), c.want_height);
    ASSERT_EQ(image.PixelCount(), static_cast<std::size_t>(c.want_width) * c.want_height);
    for (std::size_t i = 0; i < image.PixelCount(); ++i) ASSERT_EQ(image.Data()[i], colour);
  }
}

TEST(RasterImage, PixelsAreBgraRowByRowWithoutGaps) {
  TBGRABitmap image = NewFilledImage(3, 2, kTransparent);
  image.SetPixel(2, 1, TBGRAPixel{0x11, 0x22, 0x33, 0x44});
  image.SetPixel(1, 0, TBGRAPixel{5, 6, 7, 8});
  // Pixel (x, y) is number y × width + x; bytes blue, green, red, alpha.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(image.Data());
  EXPECT_EQ(bytes[4 * 5 + 0], 0x11);
  EXPECT_EQ(bytes[4 * 5 + 1], 0x22);
  EXPECT_EQ(bytes[4 * 5 + 2], 0x33);
  EXPECT_EQ(bytes[4 * 5 + 3], 0x44);
  std::uint32_t word;
  std::memcpy(&word, bytes + 4 * 5, 4);
  EXPECT_EQ(word, 0x44332211u);  // A<<24 | R<<16 | G<<8 | B on little-endian
  EXPECT_EQ(image.Row(1), image.Data() + 3);
  EXPECT_EQ(image.Row(0)[1], (TBGRAPixel{5, 6, 7, 8}));
  EXPECT_EQ(image.GetPixel(2, 1), image.Row(1)[2]);
  std::uint32_t white;
  std::memcpy(&white, &kOpaqueWhite, 4);
  EXPECT_EQ(white, 0xFFFFFFFFu);
}

TEST(RasterImage, SetSizeKeepsTheStoreForTheSameSizeAndReplacesItOtherwise) {
  TBGRABitmap image = NewFilledImage(4, 3, kOpaqueWhite);
  const TBGRAPixel* store = image.Data();
  image.SetSize(4, 3);
  EXPECT_EQ(image.Data(), store);
  EXPECT_EQ(image.GetPixel(3, 2), kOpaqueWhite);  // same size does nothing

  image.SetSize(-2, 5);
  EXPECT_EQ(image.Width(), 0);
  EXPECT_EQ(image.Height(), 5);
  EXPECT_EQ(image.PixelCount(), 0u);
  image.SetSize(7, 6);
  EXPECT_EQ(image.Width(), 7);
  EXPECT_EQ(image.Height(), 6);
  image.SetPixel(6, 5, kOpaqueWhite);
  EXPECT_EQ(image.Row(5)[6], kOpaqueWhite);
}

TEST(RasterImage, TooBigFailsWithImageTooBigAndLeavesTheImageAlone) {
  TBGRABitmap image = NewFilledImage(2, 2, kOpaqueWhite);
  // 65536 × 32768 = 2^31 and 46341² are just past the limit; the largest
  // int32 square is far past it.
  const std::int32_t sizes[][2] = {{65536, 32768}, {46341, 46341}, {2147483647, 2147483647}, {2, 1073741824}};
  for (const auto& s : sizes) {
    SCOPED_TRACE(::testing::Message() << s[0] << " x " << s[1]);
    try {
      image.SetSize(s[0], s[1]);
      ADD_FAILURE() << "no failure";
    } catch (const EOutOfMemory& e) {
      EXPECT_EQ(e.ClassName(), "EOutOfMemory");
      EXPECT_EQ(e.Message(), "Image too big");
    }
    EXPECT_EQ(image.Width(), 2);
    EXPECT_EQ(image.Height(), 2);
    EXPECT_EQ(image.GetPixel(1, 1), kOpaqueWhite);
    EXPECT_THROW(NewFilledImage(s[0], s[1], kOpaqueWhite), EOutOfMemory);
  }
}

TEST(RasterImage, MoveTransfersOwnershipAndCloneIsIndependent) {
  TBGRABitmap a = NewFilledImage(5, 4, TBGRAPixel{9, 8, 7, 6});
  const TBGRAPixel* store = a.Data();
  TBGRABitmap b = std::move(a);
  EXPECT_EQ(b.Data(), store);
  EXPECT_EQ(a.Width(), 0);  // NOLINT(bugprone-use-after-move): moved-from is 0 × 0
  EXPECT_EQ(a.PixelCount(), 0u);

  TBGRABitmap c = b.Clone();
  ASSERT_EQ(c.Width(), 5);
  ASSERT_EQ(c.Height(), 4);
  EXPECT_NE(c.Data(), b.Data());
  c.SetPixel(0, 0, kTransparent);
  EXPECT_EQ(b.GetPixel(0, 0), (TBGRAPixel{9, 8, 7, 6}));

  b = std::move(c);
  EXPECT_EQ(b.GetPixel(0, 0), kTransparent);

  // Moved onto itself, an image keeps its size and its store.
  const TBGRAPixel* kept = b.Data();
  TBGRABitmap& same = b;
  b = std::move(same);
  ASSERT_EQ(b.Width(), 5);
  ASSERT_EQ(b.Height(), 4);
  EXPECT_EQ(b.Data(), kept);
  EXPECT_EQ(b.GetPixel(0, 0), kTransparent);
  EXPECT_EQ(b.GetPixel(4, 3), (TBGRAPixel{9, 8, 7, 6}));
  EXPECT_EQ(TBGRABitmap().Width(), 0);
  EXPECT_EQ(TBGRABitmap().Height(), 0);
}

}  // namespace
}  // namespace fenvista
