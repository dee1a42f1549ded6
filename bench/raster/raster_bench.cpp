// The hot path of a run: building the gamma tables once, drawing tiles onto
// the 2000 × 2000 canvas, reducing the canvas.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

#include <benchmark/benchmark.h>

#include "raster/raster.h"

namespace fenvista {
namespace {

// A tile like the built-in ones: black ink in the alpha channel, fully
// transparent around an anti-aliased disc, opaque inside, with a hatched
// band of partial alpha.
TBGRABitmap InkTile() {
  TBGRABitmap tile = NewFilledImage(200, 200, kTransparent);
  for (std::int32_t y = 0; y < 200; ++y) {
    for (std::int32_t x = 0; x < 200; ++x) {
      const double d = std::hypot(x + 0.5 - 100, y + 0.5 - 100);
      double c = std::fmin(1.0, std::fmax(0.0, 70.0 - d + 0.5));
      if (y > 150 && (x + y) % 6 < 2) c = 0.5;
      tile.SetPixel(x, y, TBGRAPixel{0, 0, 0, static_cast<std::uint8_t>(std::lround(255 * c))});
    }
  }
  return tile;
}

// A canvas like a composed diagram: white, with tiles drawn on a grid.
const TBGRABitmap& Canvas() {
  static const TBGRABitmap canvas = [] {
    TBGRABitmap c = NewFilledImage(2000, 2000, kOpaqueWhite);
    const TBGRABitmap tile = InkTile();
    for (std::int32_t y = 0; y < 2000; y += 200)
      for (std::int32_t x = 0; x < 2000; x += 200) BlendImageAt(c, x, y, tile);
    return c;
  }();
  return canvas;
}

void BM_BuildGammaTables(benchmark::State& state) {
  auto tables = std::make_unique<GammaTables>();
  for (auto _ : state) {
    BuildGammaTables(*tables);
    benchmark::DoNotOptimize(tables->C[32768]);
  }
}
BENCHMARK(BM_BuildGammaTables)->Unit(benchmark::kMicrosecond);

void BM_BlendTile(benchmark::State& state) {
  TBGRABitmap canvas = NewFilledImage(2000, 2000, kOpaqueWhite);
  const TBGRABitmap tile = InkTile();
  for (auto _ : state) {
    BlendImageAt(canvas, 1000, 600, tile);
    benchmark::DoNotOptimize(canvas.Data());
    // Back to white under the tile, untimed, so every round blends onto
    // white as a run does.
    state.PauseTiming();
    for (std::int32_t y = 600; y < 800; ++y) std::fill_n(canvas.Row(y) + 1000, 200, kOpaqueWhite);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * 200 * 200);
}
BENCHMARK(BM_BlendTile)->Unit(benchmark::kMicrosecond);

void BM_ScaleFine(benchmark::State& state) {
  const TBGRABitmap& canvas = Canvas();
  const auto size = static_cast<std::int32_t>(state.range(0));
  for (auto _ : state) {
    TBGRABitmap result = ScaleFine(canvas, size, size);
    benchmark::DoNotOptimize(result.Data());
  }
  state.SetItemsProcessed(state.iterations() * 2000 * 2000);
}
BENCHMARK(BM_ScaleFine)->Arg(400)->Arg(300)->Arg(1999)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace fenvista
