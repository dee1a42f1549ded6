// GIF output: a whole game as one animated GIF at 720 px (lila-gif's
// size), and one 400 px single GIF as a batch makes it. The renderer is
// warmed first, as in a batch or the service: the tiles, the theme's
// colour table and the reduced cells of the size are made once a process.
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>
#include <vector>

#include "diagram/annotated.h"
#include "request/request.h"

namespace {

using namespace fenvista;

// Kasparov - Topalov, Wijk aan Zee 1999: 44 moves, 87 plies, 88 positions.
constexpr const char* kGame =
    "e4 d6 d4 Nf6 Nc3 g6 Be3 Bg7 Qd2 c6 f3 b5 Nge2 Nbd7 Bh6 Bxh6 Qxh6 Bb7 a3 e5 O-O-O Qe7 Kb1 a6 Nc1 O-O-O "
    "Nb3 exd4 Rxd4 c5 Rd1 Nb6 g3 Kb8 Na5 Ba8 Bh3 d5 Qf4+ Ka7 Rhe1 d4 Nd5 Nbxd5 exd5 Qd6 Rxd4 cxd4 Re7+ Kb6 "
    "Qxd4+ Kxa5 b4+ Ka4 Qc3 Qxd5 Ra7 Bb7 Rxb7 Qc4 Qxf6 Kxa3 Qxa6+ Kxb4 c3+ Kxc3 Qa1+ Kd2 Qb2+ Kd1 Bf1 Rd2 Rd7 "
    "Rxd7 Bxc4 bxc4 Qxh8 Rd3 Qa8 c3 Qa4+ Ke1 f4 f5 Kc1 Rd2 Qa7";

const std::shared_ptr<const DiagramArtwork>& Artwork() {
  static const std::shared_ptr<const DiagramArtwork> artwork = DiagramArtwork::LoadBuiltin();
  return artwork;
}

// Every position of the game, each with its last move and check.
std::vector<AnimationFrame> GameFrames(const std::string& settings) {
  std::vector<std::string> moves;
  std::istringstream in(kGame);
  for (std::string move; in >> move;) moves.push_back(move);
  std::vector<AnimationFrame> frames;
  std::string played;
  for (std::size_t k = 0; k <= moves.size(); ++k) {
    if (k > 0) played += (k > 1 ? "," : "") + moves[k - 1];
    frames.push_back({ParseRequest(settings + (played.empty() ? "&fen=rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR" : "&moves=" + played)), 80});
  }
  frames.back().delay = 500;
  return frames;
}

void BM_AnimatedGame(benchmark::State& state, const char* settings) {
  // The positions are read before the clock starts: the figure is drawing
  // and encoding.
  const std::vector<AnimationFrame> frames = GameFrames(settings);
  DiagramRenderer renderer(Artwork());
  std::vector<std::uint8_t> bytes = EncodeAnimatedDiagram(renderer, frames, "Kasparov - Topalov");
  for (auto _ : state) {
    bytes = EncodeAnimatedDiagram(renderer, frames, "Kasparov - Topalov");
    benchmark::DoNotOptimize(bytes.data());
  }
  // The first frame's share, from a one-frame animation.
  const std::vector<std::uint8_t> first = EncodeAnimatedDiagram(renderer, {frames[0]}, "Kasparov - Topalov");
  state.counters["frames"] = static_cast<double>(frames.size() + 1);
  state.counters["bytes"] = static_cast<double>(bytes.size());
  state.counters["KiB"] = static_cast<double>(bytes.size()) / 1024.0;
  state.counters["bytes_per_delta"] =
      static_cast<double>(bytes.size() - first.size()) / static_cast<double>(frames.size() - 1);
}

void BM_SingleGif(benchmark::State& state, const char* query) {
  const DiagramDescription d = ParseRequest(query);
  DiagramRenderer renderer(Artwork());
  std::vector<std::uint8_t> bytes = EncodeDiagram(renderer, d, "a.gif");
  for (auto _ : state) {
    bytes = EncodeDiagram(renderer, d, "a.gif");
    benchmark::DoNotOptimize(bytes.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes.size());
}

void BM_SinglePng(benchmark::State& state, const char* query) {
  const DiagramDescription d = ParseRequest(query);
  DiagramRenderer renderer(Artwork());
  std::vector<std::uint8_t> bytes = EncodeDiagram(renderer, d, "a.png");
  for (auto _ : state) {
    bytes = EncodeDiagram(renderer, d, "a.png");
    benchmark::DoNotOptimize(bytes.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes.size());
}

constexpr const char* kMiddle = "fen=r1bq1rk1/pp2bppp/2n1pn2/3p4/2PP4/2N1PN2/PP1B1PPP/R2QKB1R&lastMove=c1d2&theme=brown";

}  // namespace

BENCHMARK_CAPTURE(BM_AnimatedGame, brown_720_board, "size=720&frame=0&theme=brown")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AnimatedGame, blue_720_board, "size=720&frame=0&theme=blue")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AnimatedGame, book_720_board, "size=720&frame=0")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AnimatedGame, brown_720_framed, "size=720&theme=brown")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SingleGif, brown_400, kMiddle)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SingleGif, book_400, "fen=r1bq1rk1/pp2bppp/2n1pn2/3p4/2PP4/2N1PN2/PP1B1PPP/R2QKB1R&lastMove=c1d2&theme=book")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SinglePng, brown_400, kMiddle)->Unit(benchmark::kMicrosecond);
