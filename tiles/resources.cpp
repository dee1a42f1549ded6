#include <algorithm>
#include <cstddef>

#include "tiles/resource_lookup.h"
#include "tiles/resource_table.h"
#include "tiles/tiles.h"

namespace fenvista {
namespace {

constexpr unsigned char UpperAscii(unsigned char c) noexcept {
  return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - ('a' - 'A')) : c;
}

// Byte order of a and b with the ASCII letters of both taken as upper case.
// Stored names are upper case already, so the table's own order agrees.
int CompareFolded(std::string_view a, std::string_view b) noexcept {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char ca = UpperAscii(static_cast<unsigned char>(a[i]));
    const unsigned char cb = UpperAscii(static_cast<unsigned char>(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace

namespace detail {

std::optional<std::span<const std::uint8_t>> FindInTable(std::span<const BuiltinResource> table,
                                                         std::string_view name) {
  const auto it = std::lower_bound(table.begin(), table.end(), name,
                                   [](const BuiltinResource& entry, std::string_view key) {
                                     return CompareFolded(entry.name, key) < 0;
                                   });
  if (it == table.end() || CompareFolded(it->name, name) != 0) return std::nullopt;
  return it->data;
}

}  // namespace detail

std::span<const BuiltinResource> BuiltinResources() { return detail::kBuiltinResourceTable; }

std::optional<std::span<const std::uint8_t>> FindBuiltinResource(std::string_view name) {
  return detail::FindInTable(detail::kBuiltinResourceTable, name);
}

}  // namespace fenvista
