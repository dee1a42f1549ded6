// The CRC-32 of PNG chunks (and of zlib's gzip trailer): reflected
// polynomial 0xEDB88320, initial value all ones, final complement.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fenvista::writers {

// Running form: start with kCrc32Start, feed any number of pieces through
// Crc32Update, finish with Crc32Final. Crc32 does all three for one piece.
inline constexpr std::uint32_t kCrc32Start = 0xFFFFFFFFu;
std::uint32_t Crc32Update(std::uint32_t state, const std::uint8_t* data, std::size_t size) noexcept;
constexpr std::uint32_t Crc32Final(std::uint32_t state) noexcept { return state ^ 0xFFFFFFFFu; }
std::uint32_t Crc32(const std::uint8_t* data, std::size_t size) noexcept;

}  // namespace fenvista::writers
