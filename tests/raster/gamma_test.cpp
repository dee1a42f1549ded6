#include <cstdint>
#include <cstring>
#include <memory>
#include <numeric>

#include <gtest/gtest.h>

#include "raster/raster.h"

namespace fenvista {
namespace {

TEST(GammaTables, CheckValues) {
  const GammaTables& g = Gamma();
  const std::uint16_t first_e[] = {0, 5, 17, 34, 56, 82};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(g.E[i], first_e[i]) << "E[" << i << "]";
  EXPECT_EQ(g.E[128], 20305);
  EXPECT_EQ(g.E[255], 65535);
  EXPECT_EQ(g.H[0], 2);
  EXPECT_EQ(g.H[1], 11);
  // 11690 with the decimal exponent 1.7 instead of the float nearest it.
  EXPECT_EQ(g.H[92], 11689);
  EXPECT_EQ(g.C[0], 0);
  EXPECT_EQ(g.C[1], 0);
  EXPECT_EQ(g.C[2], 1);
  EXPECT_EQ(g.C[32768], 170);
  EXPECT_EQ(g.C[65535], 255);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(g.C[g.E[i]], i) << "C[E[" << i << "]]";
}

TEST(GammaTables, Sums) {
  const GammaTables& g = Gamma();
  EXPECT_EQ(std::accumulate(std::begin(g.E), std::end(g.E), std::int64_t{0}), 6222220);
  EXPECT_EQ(std::accumulate(std::begin(g.H), std::end(g.H), std::int64_t{0}), 6189403);
  EXPECT_EQ(std::accumulate(std::begin(g.C), std::end(g.C), std::int64_t{0}), 10522277);
}

TEST(GammaTables, CompressionSwitchesExactlyAtTheMidpoints) {
  const GammaTables& g = Gamma();
  for (int i = 0; i < 255; ++i) {
    ASSERT_LT(g.E[i], g.H[i]);
    ASSERT_LE(g.H[i], g.E[i + 1]);
    ASSERT_EQ(g.C[g.H[i] - 1], i) << "below H[" << i << "]";
    ASSERT_EQ(g.C[g.H[i]], i + 1) << "at H[" << i << "]";
  }
}

TEST(GammaTables, ARebuildGivesTheTablesThatStartUpBuilt) {
  auto fresh = std::make_unique<GammaTables>();
  std::memset(fresh.get(), 0xA5, sizeof(GammaTables));
  BuildGammaTables(*fresh);
  EXPECT_EQ(std::memcmp(fresh.get(), &Gamma(), sizeof(GammaTables)), 0);
  EXPECT_EQ(&Gamma(), &Gamma());
}

}  // namespace
}  // namespace fenvista
