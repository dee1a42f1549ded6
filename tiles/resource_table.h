// The table of built-in resources, generated at build time from the tile
// PNGs by embed_tiles.cmake.
#pragma once

#include <span>

#include "tiles/tiles.h"

namespace fenvista::detail {

// Sorted by stored name in ascending byte order; names are upper case.
extern const std::span<const BuiltinResource> kBuiltinResourceTable;

}  // namespace fenvista::detail
