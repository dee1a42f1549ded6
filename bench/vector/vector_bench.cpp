// Cost of one SVG and one PDF diagram once the artwork is loaded: the
// plain start position and an annotated one (last move, check, arrows).
#include <benchmark/benchmark.h>

#include <memory>

#include "diagram/annotated.h"
#include "request/request.h"

namespace {

constexpr const char* kPlain = "fen=rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR";
constexpr const char* kAnnotated =
    "fen=rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR&lastMove=e7e5&check=e1&arrows=Gg1f3,Bb8c6";

void BM_VectorDiagram(benchmark::State& state, const char* request, const char* fileName) {
  fenvista::DiagramRenderer renderer(fenvista::DiagramArtwork::LoadBuiltin());
  const fenvista::DiagramDescription d = fenvista::ParseRequest(request);
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::vector<std::uint8_t> out = fenvista::EncodeDiagram(renderer, d, fileName);
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK_CAPTURE(BM_VectorDiagram, svg_plain, kPlain, "board.svg")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_VectorDiagram, svg_annotated, kAnnotated, "board.svg")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_VectorDiagram, pdf_plain, kPlain, "board.pdf")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_VectorDiagram, pdf_annotated, kAnnotated, "board.pdf")->Unit(benchmark::kMillisecond);

}  // namespace
