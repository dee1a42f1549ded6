// The annotated renderer in process, the tiles loaded once: one plain
// 400 px diagram from a renderer whose cell cache is warm (what each
// picture of a batch costs), with and without its PNG; one annotated
// 400 px diagram (start position, last move, check, two arrows); the
// same with a cold cache and in a colour theme; lila-gif's 720 px board
// with and without the name bars; loading the artwork; and what a drawing
// thread of the service spends on a picture by size band, drawn alone and
// drawn and encoded.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "diagram/annotated.h"

namespace fenvista {
namespace {

const std::shared_ptr<const DiagramArtwork>& Artwork() {
  static const std::shared_ptr<const DiagramArtwork> artwork = DiagramArtwork::LoadBuiltin();
  return artwork;
}

Square Sq(const char* name) {
  return {static_cast<std::int8_t>(name[0] - 'a'), static_cast<std::int8_t>(name[1] - '1')};
}

DiagramDescription Plain() {
  DiagramDescription d;
  d.placement = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR";
  d.size = 400;
  return d;
}

DiagramDescription Annotated(Theme theme) {
  DiagramDescription d = Plain();
  d.theme = theme;
  d.lastMove = Move{Sq("e2"), Sq("e4")};
  d.check = Sq("e8");
  d.arrows = {{MarkColour::kGreen, Sq("g1"), Sq("f3")}, {MarkColour::kRed, Sq("d8"), Sq("h4")}};
  return d;
}

void BM_LoadArtwork(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(DiagramArtwork::LoadBuiltin());
}
BENCHMARK(BM_LoadArtwork)->Unit(benchmark::kMillisecond);

void BM_RenderPlain400(benchmark::State& state) {
  DiagramRenderer renderer(Artwork());
  const DiagramDescription d = Plain();
  renderer.Render(d);
  for (auto _ : state) benchmark::DoNotOptimize(renderer.Render(d));
}
BENCHMARK(BM_RenderPlain400)->Unit(benchmark::kMicrosecond);

void BM_EncodePlain400Png(benchmark::State& state) {
  DiagramRenderer renderer(Artwork());
  const DiagramDescription d = Plain();
  renderer.Render(d);
  for (auto _ : state) benchmark::DoNotOptimize(EncodeDiagram(renderer, d, "a.png"));
}
BENCHMARK(BM_EncodePlain400Png)->Unit(benchmark::kMicrosecond);

void BM_RenderAnnotated400(benchmark::State& state) {
  DiagramRenderer renderer(Artwork());
  const DiagramDescription d = Annotated(static_cast<Theme>(state.range(0)));
  renderer.Render(d);
  for (auto _ : state) benchmark::DoNotOptimize(renderer.Render(d));
}
BENCHMARK(BM_RenderAnnotated400)
    ->ArgName("theme")
    ->Arg(static_cast<int>(Theme::kBook))
    ->Arg(static_cast<int>(Theme::kBrown))
    ->Unit(benchmark::kMicrosecond);

void BM_RenderAnnotated400Cold(benchmark::State& state) {
  const DiagramDescription d = Annotated(Theme::kBook);
  for (auto _ : state) {
    DiagramRenderer renderer(Artwork());
    benchmark::DoNotOptimize(renderer.Render(d));
  }
}
BENCHMARK(BM_RenderAnnotated400Cold)->Unit(benchmark::kMicrosecond);

void BM_EncodeAnnotated400Png(benchmark::State& state) {
  DiagramRenderer renderer(Artwork());
  const DiagramDescription d = Annotated(Theme::kBook);
  renderer.Render(d);
  for (auto _ : state) benchmark::DoNotOptimize(EncodeDiagram(renderer, d, "a.png"));
}
BENCHMARK(BM_EncodeAnnotated400Png)->Unit(benchmark::kMicrosecond);

void BM_RenderAnnotated333(benchmark::State& state) {
  // A size whose cells do not map alike: the whole canvas every time.
  DiagramRenderer renderer(Artwork());
  DiagramDescription d = Annotated(Theme::kBook);
  d.size = 333;
  for (auto _ : state) benchmark::DoNotOptimize(renderer.Render(d));
}
BENCHMARK(BM_RenderAnnotated333)->Unit(benchmark::kMillisecond);

// lila-gif's picture: the 720 px board alone (90 px squares) in a colour
// theme, without and with the name bars (720 x 840), from a warm renderer:
// what the bars add to each frame of an animation.
void BM_Render720Names(benchmark::State& state) {
  DiagramRenderer renderer(Artwork());
  DiagramDescription d = Annotated(Theme::kBrown);
  d.size = 720;
  d.frame = false;
  if (state.range(0) != 0) {
    d.white = "Magnus Carlsen";
    d.black = "Hikaru Nakamura";
  }
  renderer.Render(d);
  for (auto _ : state) benchmark::DoNotOptimize(renderer.Render(d));
}
BENCHMARK(BM_Render720Names)->ArgName("names")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The placement field of a board given square by square from a8 to h1,
// 0 for an empty square.
std::string PlacementOf(const char (&board)[64]) {
  std::string text;
  for (int rank = 0; rank < 8; ++rank) {
    int empty = 0;
    for (int file = 0; file < 8; ++file) {
      const char c = board[rank * 8 + file];
      if (c == 0) {
        ++empty;
        continue;
      }
      if (empty > 0) text += static_cast<char>('0' + empty);
      empty = 0;
      text += c;
    }
    if (empty > 0) text += static_cast<char>('0' + empty);
    if (rank < 7) text += '/';
  }
  return text;
}

// Placements of 2 to 32 pieces on random squares, the same on every run:
// a batch of distinct positions, as the request language sees them.
std::vector<std::string> RandomPlacements(std::size_t count) {
  std::uint64_t state = 20261226;
  const auto next = [&state] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::uint32_t>(state >> 33);
  };
  constexpr char kLetters[] = "PNBRQKpnbrqk";
  std::vector<std::string> placements;
  for (std::size_t i = 0; i < count; ++i) {
    char board[64];
    for (char& c : board) c = 0;
    const std::uint32_t pieces = 2 + next() % 31;
    for (std::uint32_t p = 0; p < pieces; ++p) board[next() % 64] = kLetters[next() % 12];
    placements.push_back(PlacementOf(board));
  }
  return placements;
}

// Sizes that divide 2000 and their odd neighbours, plain and annotated
// (the last move, check and two arrows over each position), from one warm
// renderer over 300 distinct positions: the time a picture of a batch
// costs at each size, without its PNG. Arguments: size, annotated.
void BM_RenderSweep(benchmark::State& state) {
  static const std::vector<std::string> placements = RandomPlacements(300);
  DiagramRenderer renderer(Artwork());
  DiagramDescription d = state.range(1) != 0 ? Annotated(Theme::kBook) : Plain();
  d.size = static_cast<std::int32_t>(state.range(0));
  for (const std::string& p : placements) {
    d.placement = p;
    benchmark::DoNotOptimize(renderer.Render(d));
  }
  std::size_t i = 0;
  for (auto _ : state) {
    d.placement = placements[i++ % placements.size()];
    benchmark::DoNotOptimize(renderer.Render(d));
  }
}
BENCHMARK(BM_RenderSweep)
    ->ArgNames({"size", "annotated"})
    ->ArgsProduct({{40, 48, 240, 250, 360, 399, 400, 401, 1999, 2000}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// What a drawing thread of fenvista-serve does under tools/bench-serve-mixed:
// each picture a random size of a band, a random style and theme (book
// and the four colour themes) and a sparse position (a queen, a knight and
// a rook beside the kings), so that the renderer's cells are as warm as a
// thread's are when sizes are spread over 1-1000. Drawn alone (png 0) and
// drawn and encoded as the service's PNG (png 1): the difference is the
// encoder's share. Arguments: the band's first size (a band is 100 sizes),
// png.
void BM_ServeBand(benchmark::State& state) {
  static const std::vector<std::string> placements = [] {
    std::vector<std::string> out;
    for (int n = 0; n < 500; ++n) {
      const int k = n * 7919 % 226920;
      char squares[64] = {};
      squares[4] = 'k';
      squares[60] = 'K';
      const auto place = [&squares](char piece, int index) {
        for (int s = 0, seen = -1; s < 64; ++s) {
          if (squares[s] == 0 && ++seen == index) {
            squares[s] = piece;
            return;
          }
        }
      };
      place('Q', k % 62);
      place('n', k / 62 % 61);
      place('r', k / 3782 % 60);
      out.push_back(PlacementOf(squares));
    }
    return out;
  }();
  constexpr Theme kThemes[] = {Theme::kBook, Theme::kBrown, Theme::kBlue, Theme::kGreen, Theme::kWikipedia};
  DiagramRenderer renderer(Artwork());
  const bool png = state.range(1) != 0;
  std::uint64_t seed = 20261226 + static_cast<std::uint64_t>(state.range(0));
  const auto next = [&seed] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::uint32_t>(seed >> 33);
  };
  std::size_t bytes = 0;
  for (auto _ : state) {
    DiagramDescription d;
    d.size = static_cast<std::int32_t>(state.range(0) + next() % 100);
    d.theme = kThemes[next() % 5];
    d.style = next() % 2 == 0 ? Style::kMontreal : Style::kAdventurer;
    d.placement = placements[next() % placements.size()];
    if (png) {
      bytes += EncodeDiagram(renderer, d, "a.png").size();
    } else {
      benchmark::DoNotOptimize(renderer.Render(d));
    }
  }
  if (png) state.counters["mean_bytes"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ServeBand)
    ->ArgNames({"from", "png"})
    ->ArgsProduct({{1, 101, 201, 301, 401, 501, 601, 701, 801, 901}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace fenvista
