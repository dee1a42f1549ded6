// Cost of reading requests: a typical one, its canonical text, and hostile
// requests of a megabyte, whose time must grow linearly with their length
// (compare the 1 MiB and 4 MiB figures).
#include <benchmark/benchmark.h>

#include <string>

#include "request/request.h"

namespace {

const std::string kTypical =
    "fen=r1bqkbnr%2Fpppp1ppp%2F2n5%2F4p3%2F4P3%2F5N2%2FPPPP1PPP%2FRNBQKB1R%20w%20KQkq%20-%202%203"
    "&size=400&lastMove=g1f3&check=e8&arrows=Gf3e5,Rb8c6&squares=e4,e5&colors=lichess-brown&coordinates=1";

void BM_ParseTypical(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(fenvista::ParseRequest(kTypical));
}
BENCHMARK(BM_ParseTypical);

void BM_NormaliseTypical(benchmark::State& state) {
  const fenvista::DiagramDescription d = fenvista::ParseRequest(kTypical);
  for (auto _ : state) benchmark::DoNotOptimize(fenvista::NormaliseRequest(d));
}
BENCHMARK(BM_NormaliseTypical);

// A request of about state.range(0) bytes that ParseRequest reads to its
// end: the accepted ones read every byte, the refused ones every byte up to
// the fault.
std::string Hostile(int kind, std::size_t bytes) {
  switch (kind) {
    case 0:  // empty pairs before the fen
      return std::string(bytes, '&') + "fen=8/8/8/8/8/8/8/8";
    case 1: {  // percent escapes after the placement
      std::string s = "fen=8/8/8/8/8/8/8/8%20";
      while (s.size() < bytes) s += "%41";
      return s;
    }
    case 2:  // a bare text without "=" that is no FEN
      return std::string(bytes, 'x');
    default: {  // a name of a megabyte
      return std::string(bytes, 'n') + "=1";
    }
  }
}

void BM_Hostile(benchmark::State& state) {
  const std::string query = Hostile(static_cast<int>(state.range(0)), static_cast<std::size_t>(state.range(1)));
  for (auto _ : state) {
    try {
      benchmark::DoNotOptimize(fenvista::ParseRequest(query));
    } catch (const fenvista::ERequestError& e) {
      benchmark::DoNotOptimize(e.what());
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(query.size()));
}
BENCHMARK(BM_Hostile)
    ->ArgNames({"kind", "bytes"})
    ->ArgsProduct({{0, 1, 2, 3}, {1 << 20, 4 << 20}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
