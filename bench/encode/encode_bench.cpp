// The PNG of a 400 px diagram through zlib level 6 (what fenvista writes)
// and through the fast deflate of fenvista-render, with the file sizes.
#include <benchmark/benchmark.h>

#include "diagram/diagram.h"
#include "raster/raster.h"
#include "tiles/tiles.h"

namespace fenvista {
namespace {

constexpr const char* kMiddlegame = "r1bq1rk1/pp2ppbp/2np1np1/8/3NP3/2N1BP2/PPPQ2PP/R3KB1R";

const TBGRABitmap& Diagram400() {
  static const TBGRABitmap image = NewScaledDiagram(LoadTileSet("montreal"), false, kMiddlegame, 400);
  return image;
}

void EncodePng(benchmark::State& state, bool fast) {
  EncodeSettings settings;
  settings.fastDeflate = fast;
  std::size_t bytes = 0;
  for (auto _ : state) {
    const auto file = EncodeImageFile(Diagram400(), "d.png", settings);
    bytes = file.size();
    benchmark::DoNotOptimize(file.data());
  }
  state.counters["file_bytes"] = static_cast<double>(bytes);
}

void BM_Png400Zlib(benchmark::State& state) { EncodePng(state, false); }
void BM_Png400FastDeflate(benchmark::State& state) { EncodePng(state, true); }
BENCHMARK(BM_Png400Zlib)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Png400FastDeflate)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace fenvista
