// The chess core's speed: perft(6) of the initial position (119,060,324
// leaves; nodes a second as items), the cost of one ply as the PGN reader
// pays it (SAN read, played, standard SAN written, FEN appended), and PGN
// text to one FEN a position.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "chess/chess.h"

namespace {

using namespace fenvista::chess;

void BM_PerftInitial(benchmark::State& state) {
  const Position start = Position::Initial();
  const int depth = static_cast<int>(state.range(0));
  std::uint64_t leaves = 0;
  for (auto _ : state) {
    leaves = Perft(start, depth);
    benchmark::DoNotOptimize(leaves);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(leaves) * state.iterations());
  state.counters["leaves"] = static_cast<double>(leaves);
}
BENCHMARK(BM_PerftInitial)->Arg(6)->Unit(benchmark::kMillisecond)->Iterations(1);

// The moves of a real game (the Opera Game, Paris 1858).
const char* kOpera[] = {"e4",   "e5",  "Nf3", "d6",   "d4",    "Bg4",  "dxe5", "Bxf3", "Qxf3", "dxe5", "Bc4",
                        "Nf6",  "Qb3", "Qe7", "Nc3",  "c6",    "Bg5",  "b5",   "Nxb5", "cxb5", "Bxb5+", "Nbd7",
                        "O-O-O", "Rd8", "Rxd7", "Rxd7", "Rd1", "Qe6",  "Bxd7+", "Nxd7", "Qb8+", "Nxb8", "Rd8#"};

void BM_PlySanAndFen(benchmark::State& state) {
  std::string fen;
  std::size_t plies = 0;
  for (auto _ : state) {
    Position p = Position::Initial();
    for (const char* san : kOpera) {
      Move m = ParseMove(p, san);
      std::string written = ToSan(p, m);
      benchmark::DoNotOptimize(written);
      p.Play(m);
      fen.clear();
      p.AppendFen(fen);
      benchmark::DoNotOptimize(fen);
      ++plies;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(plies));
}
BENCHMARK(BM_PlySanAndFen);

// PGN to one FEN a position: the reader over a buffer of the committed
// random games (repeated to some 3 MB), every position of every main line
// played and written; positions a second as items.
std::string RandomGames() {
  std::ifstream in(std::string(FENVISTA_SOURCE_DIR) + "/tests/chess/corpus/random.pgn", std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  std::string text;
  for (int i = 0; i < 100; ++i) text += s.str();
  return text;
}

void BM_PgnToFens(benchmark::State& state) {
  const std::string text = RandomGames();
  std::string fen;
  std::int64_t positions = 0;
  for (auto _ : state) {
    std::istringstream in(text);
    PgnReader reader(in, "random.pgn");
    PgnReader::Entry e;
    while (reader.Next(e)) {
      if (e.error) state.SkipWithError(e.error->Text().c_str());
      Position p = e.game.start;
      for (const Ply& ply : e.game.plies) {
        p.Play(ply.move);
        fen.clear();
        p.AppendFen(fen);
        benchmark::DoNotOptimize(fen.data());
        ++positions;
      }
    }
  }
  state.SetItemsProcessed(positions);
  state.SetBytesProcessed(static_cast<std::int64_t>(text.size()) * state.iterations());
}
BENCHMARK(BM_PgnToFens)->Unit(benchmark::kMillisecond);

}  // namespace
