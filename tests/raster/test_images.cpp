/*
 * Builds test pictures as pure functions of pixel position, size and, for two of them, a caller's
 * seed, so a failing comparison can be repeated exactly. The generators allocate a filled image,
 * then overwrite every pixel row by row, drawing their irregular bytes from one shared integer
 * mix. The diagram picture also works out shape coverage in floating point and uses it as
 * darkening on one side and as alpha on the other. The comparison returns text, so a test can
 * expect "" and print the mismatch.
 */
#include "tests/raster/test_images.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace fenvista::testing {

std::uint32_t Hash(std::int32_t x, std::int32_t y, std::uint32_t seed) {
  // Unsigned arithmetic wraps, so large products are well defined. Position 0, 0 with seed 0 gives
  // 0, which the later steps leave at 0.
  std::uint32_t h = static_cast<std::uint32_t>(x) * 0x9E3779B1u ^ static_cast<std::uint32_t>(y) * 0x85EBCA77u ^ seed * 0xC2B2AE3Du;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  h *= 0x297A2D39u;
  h ^= h >> 15;
  return h;
}

TBGRABitmap OpaqueVaried(std::int32_t width, std::int32_t height, std::uint32_t seed) {
  TBGRABitmap image = NewFilledImage(width, height, kOpaqueWhite);
  for (std::int32_t y = 0; y < height; ++y) {
    for (std::int32_t x = 0; x < width; ++x) {
      const std::uint32_t h = Hash(x, y, seed);
      image.SetPixel(x, y, TBGRAPixel{static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(h >> 8),
                                      static_cast<std::uint8_t>(h >> 16), 255});
    }
  }
  return image;
}

namespace {

double Clamp01(double v) { return std::min(1.0, std::max(0.0, v)); }

// Coverage of a pixel by a disc and by diagonal hatching lines, with a
// one-pixel linear ramp at every edge.
double Coverage(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) {
  const double cx = 0.4 * width, cy = 0.45 * height;
  const double radius = 0.3 * std::min(width, height);
  const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
  // At a distance equal to the radius this gives 0.5; half a pixel further in it reaches 1, half a
  // pixel further out 0.
  const double disc = Clamp01(radius - std::sqrt(dx * dx + dy * dy) + 0.5);
  // Lines of slope -1, 11 pixels apart, 3 pixels wide.
  const double phase = std::fmod(static_cast<double>(x + y) + 0.5, 11.0);
  // For x + y = 5 the phase is 5.5 and the value 2, clamped to 1; sums 4 and 6 give exactly 1, 3
  // and 7 exactly 0.
  const double hatch = Clamp01(2.0 - std::fabs(phase - 5.5));
  return std::max(disc, hatch);
}

}  // namespace

TBGRABitmap DiagramLike(std::int32_t width, std::int32_t height) {
  TBGRABitmap image = NewFilledImage(width, height, kTransparent);
  for (std::int32_t y = 0; y < height; ++y) {
    for (std::int32_t x = 0; x < width; ++x) {
      const double c = Coverage(x, y, width, height);
      const std::uint32_t h = Hash(x, y, 7);
      TBGRAPixel p;
      // Tested first, so the band spans both halves. The division truncates: height 60 starts it
      // at row 52, and height 1 is all band.
      if (y >= height * 7 / 8) {
        p = TBGRAPixel{static_cast<std::uint8_t>(x * 3), static_cast<std::uint8_t>(y * 5),
                       static_cast<std::uint8_t>(h), static_cast<std::uint8_t>((x + 2 * y) % 256)};
      } else if (x < width / 2) {
        const double base_r = 255.0 * x / width, base_g = 255.0 * y / height;
        const double base_b = static_cast<double>((x ^ y) & 255);
        p = TBGRAPixel{static_cast<std::uint8_t>(std::lround(base_b * (1 - c))),
                       static_cast<std::uint8_t>(std::lround(base_g * (1 - c))),
                       static_cast<std::uint8_t>(std::lround(base_r * (1 - c))), 255};
      } else {
        const auto alpha = static_cast<std::uint8_t>(std::lround(255.0 * c));
        // Decided on the rounded alpha, so coverage below 1/510 also lands here.
        if (alpha == 0) {
          p = TBGRAPixel{static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(h >> 8),
                         static_cast<std::uint8_t>(h >> 16), 0};
        } else {
          p = TBGRAPixel{static_cast<std::uint8_t>(20 + (h & 7)), 40, static_cast<std::uint8_t>(60 + (x & 15)),
                         alpha};
        }
      }
      image.SetPixel(x, y, p);
    }
  }
  return image;
}

TBGRABitmap Quantised(std::int32_t width, std::int32_t height, std::uint32_t seed) {
  TBGRABitmap image = NewFilledImage(width, height, kTransparent);
  for (std::int32_t y = 0; y < height; ++y) {
    for (std::int32_t x = 0; x < width; ++x) {
      const std::uint32_t h = Hash(x, y, seed);
      const auto bit = [h](int n) { return static_cast<std::uint8_t>((h >> n) & 1 ? 255 : 0); };
      // Bits 8 to 11 are all zero for one hash value in 16; they overlap none of the bits used for
      // the channels.
      const std::uint8_t alpha = (h >> 8) % 16 == 0 ? 128 : bit(4);
      image.SetPixel(x, y, TBGRAPixel{bit(0), bit(1), bit(2), alpha});
    }
  }
  return image;
}

std::string FirstDifference(const TBGRABitmap& a, const TBGRABitmap& b) {
  std::ostringstream out;
  // Must come first: the loops below run over a's bounds and read b at the same positions.
  if (a.Width() != b.Width() || a.Height() != b.Height()) {
    out << "sizes differ: " << a.Width() << "x" << a.Height() << " vs " << b.Width() << "x" << b.Height();
    return out.str();
  }
  for (std::int32_t y = 0; y < a.Height(); ++y) {
    for (std::int32_t x = 0; x < a.Width(); ++x) {
      const TBGRAPixel p = a.GetPixel(x, y), q = b.GetPixel(x, y);
      if (!(p == q)) {
        out << "pixel (" << x << ", " << y << "): BGRA " << int{p.blue} << "," << int{p.green} << ","
            << int{p.red} << "," << int{p.alpha} << " vs " << int{q.blue} << "," << int{q.green} << ","
            << int{q.red} << "," << int{q.alpha};
        return out.str();
      }
    }
  }
  return "";
}

}  // namespace fenvista::testing
