// fenvista-render's per-picture costs: the PNG of a 400 px diagram through
// zlib (what fenvista writes) and through the fast deflate, and one plain
// 400 px PNG made by a renderer whose artwork is loaded, as a batch makes
// each of its pictures.
#include <benchmark/benchmark.h>

#include <string>

#include "diagram/annotated.h"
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

// A batch's picture: render and encode, the artwork loaded once.
void BM_PlainDiagramPng400InBatch(benchmark::State& state) {
  DiagramRenderer renderer(DiagramArtwork::LoadBuiltin());
  DiagramDescription description;
  description.placement = kMiddlegame;
  for (auto _ : state) {
    const auto file = EncodeDiagram(renderer, description, "d.png");
    benchmark::DoNotOptimize(file.data());
  }
}
BENCHMARK(BM_PlainDiagramPng400InBatch)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace fenvista
