#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "raster/raster.h"
#include "tests/raster/test_images.h"

namespace fenvista {
namespace {

using testing::FirstDifference;
using testing::Hash;

TBGRAPixel Grey(std::uint8_t v, std::uint8_t alpha) { return TBGRAPixel{v, v, v, alpha}; }

TBGRAPixel BlendOne(TBGRAPixel target, TBGRAPixel source) {
  TBGRABitmap t = NewFilledImage(1, 1, target);
  const TBGRABitmap s = NewFilledImage(1, 1, source);
  BlendImageAt(t, 0, 0, s);
  return t.GetPixel(0, 0);
}

TEST(BlendImageAt, PixelCases) {
  struct Case {
    const char* what;
    TBGRAPixel target, source, want;
  };
  const TBGRAPixel white = kOpaqueWhite;
  const Case cases[] = {
      {"black alpha 1 on opaque white", white, Grey(0, 1), Grey(254, 255)},
      {"black alpha 64 on opaque white", white, Grey(0, 64), Grey(215, 255)},
      {"black alpha 127 on opaque white", white, Grey(0, 127), Grey(170, 255)},
      {"black alpha 128 on opaque white", white, Grey(0, 128), Grey(169, 255)},
      {"black alpha 192 on opaque white", white, Grey(0, 192), Grey(112, 255)},
      {"black alpha 254 on opaque white", white, Grey(0, 254), Grey(10, 255)},
      {"white alpha 1 on opaque black", Grey(0, 255), Grey(255, 1), Grey(10, 255)},
      {"transparent source, any colour bytes", TBGRAPixel{1, 2, 3, 200}, TBGRAPixel{90, 80, 70, 0},
       TBGRAPixel{1, 2, 3, 200}},
      {"transparent source on transparent target", TBGRAPixel{1, 2, 3, 0}, TBGRAPixel{90, 80, 70, 0},
       TBGRAPixel{1, 2, 3, 0}},
      {"opaque source over opaque target", white, TBGRAPixel{10, 20, 30, 255}, TBGRAPixel{10, 20, 30, 255}},
      {"opaque source over partial target", TBGRAPixel{5, 6, 7, 100}, TBGRAPixel{10, 20, 30, 255},
       TBGRAPixel{10, 20, 30, 255}},
      {"partial source over transparent target", TBGRAPixel{9, 9, 9, 0}, TBGRAPixel{10, 20, 30, 77},
       TBGRAPixel{10, 20, 30, 77}},
      {"black alpha 128 on white alpha 128", Grey(255, 128), Grey(0, 128), Grey(133, 192)},
      // Worked out apart from this code, from the tables and the rule.
      {"colours on opaque", TBGRAPixel{255, 0, 64, 255}, TBGRAPixel{0, 255, 128, 128}, TBGRAPixel{169, 170, 100, 255}},
      {"colours on opaque, alpha 77", TBGRAPixel{10, 200, 90, 255}, TBGRAPixel{250, 30, 128, 77},
       TBGRAPixel{124, 164, 102, 255}},
      {"both partial, low alphas", TBGRAPixel{10, 200, 90, 30}, TBGRAPixel{250, 30, 128, 77}, TBGRAPixel{217, 87, 121, 98}},
      {"both alpha 1", TBGRAPixel{255, 255, 255, 1}, TBGRAPixel{0, 0, 0, 1}, TBGRAPixel{169, 169, 169, 2}},
      {"both alpha 254", TBGRAPixel{12, 34, 56, 254}, TBGRAPixel{200, 100, 0, 254}, TBGRAPixel{200, 100, 2, 255}},
      {"100 under 200", TBGRAPixel{0, 128, 255, 100}, TBGRAPixel{255, 128, 0, 200}, TBGRAPixel{240, 128, 65, 222}},
      // Without the rounding half of the divisor the 9 comes out 8.
      {"rounded division, blue", TBGRAPixel{255, 0, 255, 200}, TBGRAPixel{0, 255, 40, 254}, TBGRAPixel{9, 255, 42, 255}},
      {"rounded division, green", TBGRAPixel{0, 255, 0, 200}, TBGRAPixel{255, 0, 40, 254}, TBGRAPixel{255, 9, 40, 255}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BlendOne(c.target, c.source), c.want) << c.what;
  }
}

TEST(BlendImageAt, ChannelsBlendEachOnTheirOwn) {
  // Blue and red as in black-on-white at alpha 128, green as white-on-black.
  const TBGRAPixel green_alone = BlendOne(Grey(0, 255), Grey(255, 128));
  const TBGRAPixel mixed = BlendOne(TBGRAPixel{255, 0, 255, 255}, TBGRAPixel{0, 255, 0, 128});
  EXPECT_EQ(mixed, (TBGRAPixel{169, green_alone.green, 169, 255}));
  EXPECT_GT(green_alone.green, 127);  // gamma-correct: brighter than the plain mean

  const TBGRAPixel grey_alone = BlendOne(Grey(0, 128), Grey(255, 128));
  const TBGRAPixel mixed_partial = BlendOne(TBGRAPixel{255, 0, 255, 128}, TBGRAPixel{0, 255, 0, 128});
  EXPECT_EQ(mixed_partial, (TBGRAPixel{133, grey_alone.green, 133, 192}));
}

// A 200 × 200 source of opaque runs, transparent runs and partial pixels,
// each with its own colour.
TBGRABitmap Tile() {
  TBGRABitmap tile = NewFilledImage(200, 200, kTransparent);
  for (std::int32_t y = 0; y < 200; ++y) {
    for (std::int32_t x = 0; x < 200; ++x) {
      const std::uint32_t h = Hash(x, y, 3);
      std::uint8_t alpha = 0;
      switch ((x / 7 + y / 5) % 4) {
        case 0: alpha = 0; break;
        case 1: alpha = 255; break;
        default: alpha = static_cast<std::uint8_t>(h >> 24); break;
      }
      tile.SetPixel(x, y, TBGRAPixel{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
                                     static_cast<std::uint8_t>(h), alpha});
    }
  }
  return tile;
}

// What drawing the tile at (x, y) onto a 2000 × 2000 target of colour
// `under` must give, pixel by pixel, with exact clipping.
TBGRABitmap Expected(const TBGRABitmap& tile, std::int64_t x, std::int64_t y, TBGRAPixel under) {
  TBGRABitmap want = NewFilledImage(2000, 2000, under);
  for (std::int64_t ty = 0; ty < 2000; ++ty) {
    const std::int64_t sy = ty - y;
    if (sy < 0 || sy >= tile.Height()) continue;
    for (std::int64_t tx = 0; tx < 2000; ++tx) {
      const std::int64_t sx = tx - x;
      if (sx < 0 || sx >= tile.Width()) continue;
      want.SetPixel(static_cast<std::int32_t>(tx), static_cast<std::int32_t>(ty),
                    BlendOne(under, tile.GetPixel(static_cast<std::int32_t>(sx), static_cast<std::int32_t>(sy))));
    }
  }
  return want;
}

TEST(BlendImageAt, ClipsAtEveryEdgeAndDrawsNothingWhollyOutside) {
  const TBGRABitmap tile = Tile();
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  const std::int32_t positions[][2] = {
      {0, 0},         {900, 1000},  {1900, 0},     {-50, 0},     {0, -50},      {0, 1900},    {1850, 1850},
      {-150, -199},   {1999, 1999}, {-199, 1999},  {-200, 0},    {2000, 0},     {0, -200},    {0, 2000},
      {-200, -200},   {2000, 2000}, {kMax, 0},     {0, kMax},    {kMax - 100, kMax - 100},
      {kMin, 0},      {0, kMin},    {kMin, kMin},  {kMax, kMin},
  };
  const TBGRAPixel unders[] = {kOpaqueWhite, TBGRAPixel{40, 50, 60, 130}};
  for (const TBGRAPixel under : unders) {
    TBGRABitmap target = NewFilledImage(2000, 2000, under);
    for (const auto& p : positions) {
      SCOPED_TRACE(::testing::Message() << "at (" << p[0] << ", " << p[1] << "), under alpha " << int{under.alpha});
      target.Fill(under);
      BlendImageAt(target, p[0], p[1], tile);
      EXPECT_EQ(FirstDifference(target, Expected(tile, p[0], p[1], under)), "");
    }
  }
}

TEST(BlendImageAt, ClippedDrawsTakeTheRightSourceColumns) {
  // Opaque source whose blue byte is its column: the copy shows which
  // source column landed where.
  TBGRABitmap tile = NewFilledImage(200, 200, kOpaqueWhite);
  for (std::int32_t y = 0; y < 200; ++y)
    for (std::int32_t x = 0; x < 200; ++x) tile.SetPixel(x, y, TBGRAPixel{static_cast<std::uint8_t>(x), 0, 0, 255});
  TBGRABitmap target = NewFilledImage(2000, 2000, kOpaqueWhite);
  BlendImageAt(target, 1900, 0, tile);
  EXPECT_EQ(target.GetPixel(1899, 0), kOpaqueWhite);
  EXPECT_EQ(target.GetPixel(1900, 0).blue, 0);
  EXPECT_EQ(target.GetPixel(1999, 199).blue, 99);
  EXPECT_EQ(target.GetPixel(1999, 200), kOpaqueWhite);

  target.Fill(kOpaqueWhite);
  BlendImageAt(target, -50, 0, tile);
  EXPECT_EQ(target.GetPixel(0, 0).blue, 50);
  EXPECT_EQ(target.GetPixel(149, 0).blue, 199);
  EXPECT_EQ(target.GetPixel(150, 0), kOpaqueWhite);
}

TEST(BlendImageAt, EmptyImagesChangeNothing) {
  const TBGRABitmap empty = NewFilledImage(-5, 10, kOpaqueWhite);
  ASSERT_EQ(empty.Width(), 0);
  ASSERT_EQ(empty.Height(), 10);
  TBGRABitmap target = NewFilledImage(20, 20, kOpaqueWhite);
  BlendImageAt(target, 0, 0, empty);
  BlendImageAt(target, 5, 5, empty);
  EXPECT_EQ(FirstDifference(target, NewFilledImage(20, 20, kOpaqueWhite)), "");

  TBGRABitmap empty_target = NewFilledImage(-5, 10, kOpaqueWhite);
  BlendImageAt(empty_target, 0, 0, NewFilledImage(3, 3, TBGRAPixel{0, 0, 0, 255}));
  EXPECT_EQ(empty_target.Width(), 0);
  EXPECT_EQ(empty_target.Height(), 10);
}

}  // namespace
}  // namespace fenvista
