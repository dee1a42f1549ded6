// The image encoders behind SaveImageFile. Each turns a whole image into
// the bytes of one file, in memory; none touches the file system.
#pragma once

#include <cstdint>
#include <vector>

#include "raster/raster.h"

namespace fenvista::writers {

using Bytes = std::vector<std::uint8_t>;

// PNG: 8-bit truecolour, one IDAT. With alphaAnalysis the colour type and a
// tRNS key follow the alpha content of the image.
Bytes EncodePng(const TBGRABitmap& image, bool alphaAnalysis);

}  // namespace fenvista::writers
