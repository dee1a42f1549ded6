// Colour-theme PNGs as fenvista-render and fenvista-serve write them (the
// fast deflate) against the same pictures with zlib's level-6 stream over
// unfiltered rows, which they wrote before: CPU time a picture and the
// mean file size, over a set of positions (sparse ones, as
// tools/bench-serve-mixed draws, the start position, and an annotated
// middlegame), the four colour themes of that benchmark and both styles,
// at each size.
//
//   build/bench/encode/colour_png_bench    (tools/bench-colour-png tabulates it)
//
// Each benchmark reports mean_bytes (the files' mean size) and pictures a
// second (items_per_second); the zlib and fast rows of one size encode the
// same pictures.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "diagram/annotated.h"
#include "raster/raster.h"
#include "raster/writers/writers.h"

namespace fenvista {
namespace {

enum class Content { kSparse, kStart, kAnnotated };

const char* const kSparse[] = {"4k3/8/2n5/8/5Q2/8/1r6/4K3", "4k3/1Q6/8/8/3r4/8/6n1/4K3", "2Q1k3/8/8/5n2/8/r7/8/4K3"};

std::vector<DiagramDescription> Descriptions(std::int32_t size, Content content) {
  std::vector<DiagramDescription> out;
  for (const Theme theme : {Theme::kBrown, Theme::kBlue, Theme::kGreen, Theme::kWikipedia}) {
    for (const Style style : {Style::kMontreal, Style::kAdventurer}) {
      DiagramDescription d;
      d.size = size;
      d.theme = theme;
      d.style = style;
      if (content == Content::kSparse) {
        for (const char* placement : kSparse) {
          d.placement = placement;
          out.push_back(d);
        }
        continue;
      }
      if (content == Content::kStart) {
        d.placement = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR";
      } else {
        d.placement = "r1bq1rk1/pp2ppbp/2np1np1/8/3NP3/2N1BP2/PPPQ2PP/R3KB1R";
        d.coordinates = true;
        d.lastMove = Move{{4, 1}, {4, 3}};
        d.arrows = {Arrow{MarkColour::kGreen, {6, 0}, {5, 2}}, Arrow{MarkColour::kRed, {3, 7}, {7, 3}}};
      }
      out.push_back(d);
    }
  }
  return out;
}

// The pictures of one size and content, drawn once and kept.
const std::vector<TBGRABitmap>& Pictures(std::int32_t size, Content content) {
  static std::map<std::pair<std::int32_t, Content>, std::vector<TBGRABitmap>> kept;
  auto& pictures = kept[{size, content}];
  if (pictures.empty()) {
    DiagramRenderer renderer(DiagramArtwork::LoadBuiltin());
    for (const DiagramDescription& d : Descriptions(size, content)) pictures.push_back(renderer.Render(d));
  }
  return pictures;
}

void ColourPng(benchmark::State& state, Content content, bool fast) {
  const auto& pictures = Pictures(static_cast<std::int32_t>(state.range(0)), content);
  double bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    for (const TBGRABitmap& picture : pictures) {
      const auto file = fast ? writers::EncodePngFast(picture) : writers::EncodePngZlib(picture, false);
      bytes += static_cast<double>(file.size());
      benchmark::DoNotOptimize(file.data());
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * pictures.size()));
  state.counters["mean_bytes"] = bytes / static_cast<double>(pictures.size());
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (const int size : {100, 250, 400, 500, 600, 700, 850, 1000, 1500, 2000}) b->Arg(size);
  b->Unit(benchmark::kMillisecond);
}

void BM_ColourPngSparseZlib(benchmark::State& state) { ColourPng(state, Content::kSparse, false); }
void BM_ColourPngSparseFast(benchmark::State& state) { ColourPng(state, Content::kSparse, true); }
void BM_ColourPngStartZlib(benchmark::State& state) { ColourPng(state, Content::kStart, false); }
void BM_ColourPngStartFast(benchmark::State& state) { ColourPng(state, Content::kStart, true); }
void BM_ColourPngAnnotatedZlib(benchmark::State& state) { ColourPng(state, Content::kAnnotated, false); }
void BM_ColourPngAnnotatedFast(benchmark::State& state) { ColourPng(state, Content::kAnnotated, true); }
BENCHMARK(BM_ColourPngSparseZlib)->Apply(Sizes);
BENCHMARK(BM_ColourPngSparseFast)->Apply(Sizes);
BENCHMARK(BM_ColourPngStartZlib)->Apply(Sizes);
BENCHMARK(BM_ColourPngStartFast)->Apply(Sizes);
BENCHMARK(BM_ColourPngAnnotatedZlib)->Apply(Sizes);
BENCHMARK(BM_ColourPngAnnotatedFast)->Apply(Sizes);

}  // namespace
}  // namespace fenvista
