// A second, plainly written implementation of the area-averaging reduction,
// one destination pixel at a time with checked pixel reads, to hold the
// fast one to the same bits.
#pragma once

#include <cstdint>

#include "raster/raster.h"

namespace fenvista::testing {

// The reduction of source to nw × nh; requires nw <= width, nh <= height.
TBGRABitmap ReferenceReduce(const TBGRABitmap& source, std::int32_t nw, std::int32_t nh);

}  // namespace fenvista::testing
