// GIF output: a whole game as one animated GIF at 720 px (lila-gif's
// size), one 400 px single GIF as a batch makes it, and our LZW coder
// against giflib's on the same frames. The renderer is warmed first, as in
// a batch or the service: the tiles, the theme's colour table and the
// reduced cells of the size are made once a process.
#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "chess/chess.h"
#include "diagram/annotated.h"
#include "gif/gif.h"
#include "request/request.h"

namespace {

using namespace fenvista;

// Botvinnik - Tal, World Championship match, Moscow 1960, game 6: 46
// moves, 92 plies, 93 positions (94 frames with the closing one).
const chess::Game& BenchGame() {
  static const chess::Game game = [] {
    const std::string path = std::string(FENVISTA_SOURCE_DIR) + "/bench/gif/botvinnik-tal-1960.pgn";
    std::ifstream in(path);
    chess::PgnReader reader(in, path);
    chess::PgnReader::Entry entry;
    if (!reader.Next(entry) || entry.error) throw std::runtime_error("cannot read " + path);
    return entry.game;
  }();
  return game;
}

Square ToSquare(chess::Square s) {
  return {static_cast<std::int8_t>(chess::FileOf(s)), static_cast<std::int8_t>(chess::RankOf(s))};
}

// Every position of the game, each with its last move and check, in the
// settings of the request, with the players' names from the tags when
// named.
std::vector<AnimationFrame> GameFrames(const std::string& settings, bool named = false) {
  const chess::Game& game = BenchGame();
  DiagramDescription shared = ParseRequest(settings + "&fen=8/8/8/8/8/8/8/8");
  if (named) {
    shared.white = *game.Tag("White");
    shared.black = *game.Tag("Black");
  }
  std::vector<AnimationFrame> frames;
  chess::Position position = game.start;
  for (std::size_t k = 0; k <= game.plies.size(); ++k) {
    DiagramDescription d = shared;
    if (k > 0) {
      const chess::Move& move = game.plies[k - 1].move;
      position = chess::Play(position, move);
      d.lastMove = Move{ToSquare(move.from), ToSquare(move.to != move.from ? move.to : move.rook)};
    }
    d.placement = position.Placement();
    if (position.InCheck()) d.check = ToSquare(position.KingSquare(position.SideToMove()));
    frames.push_back({d, 80});
  }
  frames.back().delay = 500;
  return frames;
}

const char* const kComment = "Botvinnik, Mikhail - Tal, Mikhail";

const std::shared_ptr<const DiagramArtwork>& Artwork() {
  static const std::shared_ptr<const DiagramArtwork> artwork = DiagramArtwork::LoadBuiltin();
  return artwork;
}

void BM_AnimatedGame(benchmark::State& state, const char* settings, bool named) {
  // The positions are read before the clock starts: the figure is drawing
  // and encoding.
  const std::vector<AnimationFrame> frames = GameFrames(settings, named);
  DiagramRenderer renderer(Artwork());
  std::vector<std::uint8_t> bytes = EncodeAnimatedDiagram(renderer, frames, kComment);
  for (auto _ : state) {
    bytes = EncodeAnimatedDiagram(renderer, frames, kComment);
    benchmark::DoNotOptimize(bytes.data());
  }
  // The first frame's share, from a one-frame animation.
  const std::vector<std::uint8_t> first = EncodeAnimatedDiagram(renderer, {frames[0]}, kComment);
  state.counters["frames"] = static_cast<double>(frames.size() + 1);
  state.counters["bytes"] = static_cast<double>(bytes.size());
  state.counters["KiB"] = static_cast<double>(bytes.size()) / 1024.0;
  state.counters["bytes_per_delta"] =
      static_cast<double>(bytes.size() - first.size()) / static_cast<double>(frames.size() - 1);
}

void BM_SingleGif(benchmark::State& state, const std::string& query) {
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

// The 93 positions of the game as whole 720 px pictures of brown's
// palette indices: what both coders are given.
struct IndexedGame {
  std::shared_ptr<const GifPalette> palette;
  std::vector<std::vector<std::uint8_t>> pictures;
  std::int32_t size = 720;
};
const IndexedGame& Indexed() {
  static const IndexedGame game = [] {
    IndexedGame g;
    DiagramRenderer renderer(Artwork());
    const std::vector<AnimationFrame> frames = GameFrames("size=720&frame=0&theme=brown");
    g.palette = DiagramGifPalette(renderer, frames[0].diagram);
    GifIndexer indexer(*g.palette);
    for (const AnimationFrame& f : frames) {
      g.pictures.emplace_back();
      indexer.IndexRect(renderer.Render(f.diagram), 0, 0, g.size, g.size, g.pictures.back());
    }
    return g;
  }();
  return game;
}

void BM_LzwOurs(benchmark::State& state) {
  const IndexedGame& g = Indexed();
  std::size_t bytes = 0;
  for (auto _ : state) {
    GifWriter writer(g.size, g.size, *g.palette, {});
    for (const std::vector<std::uint8_t>& p : g.pictures) writer.Add({0, 0, g.size, g.size, p.data(), std::nullopt, 0});
    bytes = writer.Finish().size();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["frames"] = static_cast<double>(g.pictures.size());
}

int AppendOutput(GifFileType* gif, const GifByteType* bytes, int length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(gif->UserData);
  out->insert(out->end(), bytes, bytes + length);
  return length;
}

void BM_LzwGiflib(benchmark::State& state) {
  const IndexedGame& g = Indexed();
  // giflib masks the indices in place, which leaves them as they are.
  std::vector<std::vector<std::uint8_t>> pictures = g.pictures;
  ColorMapObject* map = GifMakeMapObject(256, nullptr);
  for (std::size_t i = 0; i < g.palette->Size(); ++i) {
    const GifColour c = g.palette->Colours()[i];
    map->Colors[i] = {c.red, c.green, c.blue};
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::vector<std::uint8_t> out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, AppendOutput, &error);
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, g.size, g.size, 8, 0, map);
    for (std::vector<std::uint8_t>& p : pictures) {
      EGifPutImageDesc(gif, 0, 0, g.size, g.size, false, nullptr);
      EGifPutLine(gif, p.data(), g.size * g.size);
    }
    EGifCloseFile(gif, &error);
    bytes = out.size();
  }
  GifFreeMapObject(map);
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["frames"] = static_cast<double>(pictures.size());
}

constexpr const char* kMiddle = "fen=r1bq1rk1/pp2bppp/2n1pn2/3p4/2PP4/2N1PN2/PP1B1PPP/R2QKB1R&lastMove=c1d2&theme=brown";

}  // namespace

// lila-gif's picture: 720 px, 90 px squares, with the name bars (720 × 840).
BENCHMARK_CAPTURE(BM_AnimatedGame, brown_720_names, "size=720&frame=0&theme=brown", true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AnimatedGame, blue_720_names, "size=720&frame=0&theme=blue", true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AnimatedGame, book_720_names, "size=720&frame=0", true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AnimatedGame, brown_720_board, "size=720&frame=0&theme=brown", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AnimatedGame, brown_720_framed_names, "size=720&theme=brown", true)->Unit(benchmark::kMillisecond);
// A size whose cells do not map alike: every frame drawn whole.
BENCHMARK_CAPTURE(BM_AnimatedGame, brown_500_names, "size=500&frame=0&theme=brown", true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SingleGif, brown_400, kMiddle)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SingleGif, book_400, "fen=r1bq1rk1/pp2bppp/2n1pn2/3p4/2PP4/2N1PN2/PP1B1PPP/R2QKB1R&lastMove=c1d2&theme=book")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SinglePng, brown_400, kMiddle)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LzwOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LzwGiflib)->Unit(benchmark::kMillisecond);
// Small pictures, each with a colour table of its own, and a game there.
BENCHMARK_CAPTURE(BM_SingleGif, brown_40, std::string(kMiddle) + "&size=40")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SingleGif, brown_60, std::string(kMiddle) + "&size=60")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SingleGif, brown_90, std::string(kMiddle) + "&size=90")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SingleGif, brown_120_shapes,
                  std::string(kMiddle) + "&size=120"
                  "&arrows=Gg1f3,Rd8&check=e1")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SingleGif, brown_150, std::string(kMiddle) + "&size=150")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SingleGif, brown_240, std::string(kMiddle) + "&size=240")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SingleGif, brown_319, std::string(kMiddle) + "&size=319")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_AnimatedGame, brown_120_names, "size=120&theme=brown", true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AnimatedGame, brown_240_names, "size=240&theme=brown", true)->Unit(benchmark::kMillisecond);
// The service benchmark's kind of picture: book, two kings, a queen and a
// knight.
BENCHMARK_CAPTURE(BM_SingleGif, book_400_sparse, "fen=4k3/8/8/3n4/8/2Q5/8/4K3")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SinglePng, book_400_sparse, "fen=4k3/8/8/3n4/8/2Q5/8/4K3")->Unit(benchmark::kMicrosecond);
