// The Adler-32 check of the decoder's zlib streams: pictures large enough
// for many inflate calls and check blocks decode, and a wrong check value
// is refused with zlib's text wherever the trailer lies.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "base/failure.h"
#include "png_builder.h"
#include "tiles/tiles.h"

namespace fenvista {
namespace {

using pngtest::Bytes;
using pngtest::Chunk;
using pngtest::Ihdr;
using pngtest::Zlib;

struct Picture {
  std::uint32_t width, height;
  Bytes rgba;
};

Picture RandomPicture(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Picture p{width, height, Bytes(std::size_t{width} * height * 4)};
  // Runs of equal bytes and noise, so that both inflate paths are taken.
  for (std::size_t i = 0; i < p.rgba.size(); ++i) p.rgba[i] = (i / 4096) % 2 ? static_cast<std::uint8_t>(rng()) : 0xFF;
  return p;
}

// The IDAT data cut into pieces of the given sizes (the rest in one piece).
Bytes PngOf(const Picture& p, const Bytes& z, const std::vector<std::size_t>& pieces = {}) {
  Bytes out = pngtest::Signature();
  const Bytes ihdr = Ihdr(p.width, p.height, 8, 6);
  out.insert(out.end(), ihdr.begin(), ihdr.end());
  std::size_t at = 0;
  for (std::size_t size : pieces) {
    const Bytes c = Chunk("IDAT", Bytes(z.begin() + static_cast<std::ptrdiff_t>(at),
                                        z.begin() + static_cast<std::ptrdiff_t>(at + size)));
    out.insert(out.end(), c.begin(), c.end());
    at += size;
  }
  const Bytes rest = Chunk("IDAT", Bytes(z.begin() + static_cast<std::ptrdiff_t>(at), z.end()));
  const Bytes iend = Chunk("IEND");
  out.insert(out.end(), rest.begin(), rest.end());
  out.insert(out.end(), iend.begin(), iend.end());
  return out;
}

std::string Outcome(const Bytes& png) {
  try {
    DecodePngImage(png);
    return "decoded";
  } catch (const Exception& e) {
    return e.ClassName() + ": " + e.Message();
  }
}

bool SamePixels(const TBGRABitmap& image, const Picture& p) {
  for (std::uint32_t y = 0; y < p.height; ++y)
    for (std::uint32_t x = 0; x < p.width; ++x) {
      const std::uint8_t* s = &p.rgba[(std::size_t{y} * p.width + x) * 4];
      const TBGRAPixel want = s[3] == 0 ? TBGRAPixel{0, 0, 0, 0} : TBGRAPixel{s[2], s[1], s[0], s[3]};
      if (!(image.GetPixel(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)) == want)) return false;
    }
  return true;
}

TEST(PngCheck, LargePicturesDecodeWithTheirCheckValue) {
  for (const auto& [w, h] : {std::pair{300u, 500u}, std::pair{1u, 3000u}, std::pair{777u, 101u}}) {
    const Picture p = RandomPicture(w, h, w + h);
    const Bytes z = Zlib(pngtest::Unfiltered(p.rgba, std::size_t{w} * 4), 6);
    EXPECT_TRUE(SamePixels(DecodePngImage(PngOf(p, z)), p)) << w << " x " << h;
  }
}

TEST(PngCheck, AWrongCheckValueIsRefusedInEveryByteAndEverySplit) {
  const Picture p = RandomPicture(300, 500, 5);
  const Bytes z = Zlib(pngtest::Unfiltered(p.rgba, 300 * 4), 6);
  const std::size_t n = z.size();
  // The trailer in one piece, cut after each of its bytes, and spread over
  // single-byte chunks.
  const std::vector<std::vector<std::size_t>> splits = {
      {}, {n - 1}, {n - 2}, {n - 3}, {n - 4}, {n - 5}, {n - 4, 1, 1, 1}, {n - 3, 1, 1}, {1000, n - 1003, 1, 1}};
  for (const auto& split : splits) {
    EXPECT_EQ(Outcome(PngOf(p, z, split)), "decoded") << split.size();
    for (std::size_t k = 1; k <= 4; ++k) {
      for (std::uint8_t flip : {0x01, 0x80}) {
        Bytes bad = z;
        bad[n - k] ^= flip;
        EXPECT_EQ(Outcome(PngOf(p, bad, split)), "Edecompressionerror: incorrect data check")
            << "trailer byte " << 4 - k << ", split of " << split.size();
      }
    }
  }
}

TEST(PngCheck, AlteredDataUnderTheRightCheckValueIsRefused) {
  // Stored blocks keep every inflated byte in the stream as it is, so one
  // can be altered without breaking the deflate data: only the check tells.
  const Picture p = RandomPicture(64, 64, 9);
  const Bytes raw = pngtest::Unfiltered(p.rgba, 64 * 4);
  Bytes z = Zlib(raw, 0);
  ASSERT_EQ(Outcome(PngOf(p, z)), "decoded");
  z[200] ^= 0x10;  // inside the first stored block's data
  EXPECT_EQ(Outcome(PngOf(p, z)), "Edecompressionerror: incorrect data check");
}

}  // namespace
}  // namespace fenvista
