/*
 * Checks Crc32 against fixed vectors and against zlib's crc32, and checks that the start, update
 * and final calls over consecutive pieces give the same result as one call over the whole.
 */
#include "raster/writers/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string_view>
#include <vector>

namespace fenvista::writers {
namespace {

std::uint32_t CrcOf(std::string_view text) {
  return Crc32(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

TEST(Crc32, KnownValues) {
  EXPECT_EQ(CrcOf(""), 0x00000000u);
  EXPECT_EQ(CrcOf("123456789"), 0xCBF43926u);  // the usual check value
  EXPECT_EQ(CrcOf("IEND"), 0xAE426082u);       // every PNG ends with it
}

TEST(Crc32, PiecewiseMatchesZlibOnAllByteValues) {
  std::vector<std::uint8_t> data(4099);
  // 131 is odd, so each full run of 256 bytes holds every byte value once; i >> 8 shifts the
  // pattern from run to run.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 131 + (i >> 8));
  const uLong expected = crc32(0L, data.data(), static_cast<uInt>(data.size()));
  EXPECT_EQ(Crc32(data.data(), data.size()), expected);
  std::uint32_t state = kCrc32Start;
  state = Crc32Update(state, data.data(), 1);
  state = Crc32Update(state, data.data() + 1, 2000);
  state = Crc32Update(state, data.data() + 2001, data.size() - 2001);
  EXPECT_EQ(Crc32Final(state), expected);
}

}  // namespace
}  // namespace fenvista::writers
