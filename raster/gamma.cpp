// The gamma tables of the blend: expansion E (stored byte -> linear
// 0..65535), midpoints H (linear value of i + 0.5) and compression C (linear
// -> nearest stored byte, nearest decided by H).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "raster/raster.h"

namespace fenvista {
namespace {

// The exponent is the float nearest 1.7 (1.7000000476837158203125), not
// the decimal 1.7: with the decimal, H[92] comes out one higher.
constexpr float kGammaExponent = 1.7f;

// b^g as exp(g ln b) in double; 0^g is 0.
double Power(double base, double exponent) {
  if (base <= 0.0) return 0.0;
  return std::exp(exponent * std::log(base));
}

}  // namespace

void BuildGammaTables(GammaTables& tables) noexcept {
  const double g = static_cast<double>(kGammaExponent);
  // The factor is held as a float: 5.313184261322021484375.
  const float factor = static_cast<float>(65535.0 / Power(255.0, g));
  const double f = static_cast<double>(factor);

  for (int i = 0; i < 256; ++i) {
    tables.E[i] = static_cast<std::uint16_t>(std::lround(Power(i, g) * f));
  }
  for (int i = 0; i < 255; ++i) {
    tables.H[i] = static_cast<std::uint16_t>(std::lround(Power(i + 0.5, g) * f));
  }
  // C[v] is the smallest i with v < H[i], taking H[255] = 65536: as H
  // rises, the run of v from H[i - 1] up to H[i] holds i. Written a run at
  // a time, since every process builds the tables at start-up.
  int from = 0;
  for (int i = 0; i < 256; ++i) {
    const int to = i < 255 ? std::max<int>(from, tables.H[i]) : 65536;
    std::memset(tables.C + from, i, static_cast<std::size_t>(to - from));
    from = to;
  }
}

const GammaTables& Gamma() noexcept {
  // Built on first use; the start-up object below makes that first use
  // happen while the process starts, before main().
  static const GammaTables tables = [] {
    GammaTables t;
    BuildGammaTables(t);
    return t;
  }();
  return tables;
}

namespace {
[[maybe_unused]] const GammaTables& startup_tables = Gamma();
}  // namespace

}  // namespace fenvista
