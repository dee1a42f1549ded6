// Name lookup in a table of resources, apart from the generated table so
// that it can be tried on small tables.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "tiles/tiles.h"

namespace fenvista::detail {

// The entry of table (sorted by name in ascending byte order, names upper
// case) whose name equals name with the ASCII letters a-z of name taken as
// upper case; whole names only.
std::optional<std::span<const std::uint8_t>> FindInTable(std::span<const BuiltinResource> table,
                                                         std::string_view name);

}  // namespace fenvista::detail
