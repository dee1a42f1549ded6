// Synthetic images for the raster tests.
#pragma once

#include <cstdint>
#include <string>

#include "raster/raster.h"

namespace fenvista::testing {

// A cheap, deterministic hash of a pixel position and a seed.
std::uint32_t Hash(std::int32_t x, std::int32_t y, std::uint32_t seed);

// Opaque, every pixel a different-looking colour.
TBGRABitmap OpaqueVaried(std::int32_t width, std::int32_t height, std::uint32_t seed = 1);

// Content like a composed diagram and like a tile: an opaque left half with
// colour gradients, an anti-aliased disc and anti-aliased diagonal
// hatching; a right half of ink whose alpha is the coverage of the same
// shapes, over fully transparent pixels that carry random colour bytes;
// and a bottom band of half-transparent gradients.
TBGRABitmap DiagramLike(std::int32_t width, std::int32_t height);

// Random pixels whose bytes are only 0 and 255 (alpha also 128 now and
// then). With factors such as 20/3 the means then fall on exact halves
// often, and the rounding is decided by the last bits of the sums: what
// a slip in number format or order of summation changes.
TBGRABitmap Quantised(std::int32_t width, std::int32_t height, std::uint32_t seed);

// Describes the first pixel where a and b differ, or "" when they are
// equal in size and in every byte.
std::string FirstDifference(const TBGRABitmap& a, const TBGRABitmap& b);

}  // namespace fenvista::testing
