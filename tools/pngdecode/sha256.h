// SHA-256 (FIPS 180-4), for fingerprints of decoded rasters.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace fenvista {

class Sha256 {
 public:
  Sha256() noexcept;
  void Update(std::span<const std::uint8_t> data) noexcept;
  // The digest of everything given so far; the object is spent afterwards.
  std::array<std::uint8_t, 32> Finish() noexcept;

 private:
  void Block(const std::uint8_t* p) noexcept;

  std::uint32_t state_[8];
  std::uint8_t buffer_[64];
  std::size_t buffered_ = 0;
  std::uint64_t total_ = 0;
};

// Lower-case hex SHA-256 of data.
std::string Sha256Hex(std::span<const std::uint8_t> data);

}  // namespace fenvista
