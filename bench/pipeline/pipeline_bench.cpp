// The default run piece by piece, the whole run step in process, and the
// floor that no implementation of this pipeline can go below: inflating the
// streams of the tiles the run decodes, deflating the picture's rows at
// level 6 and reading the canvas once. The floor figures are what the
// whole process is judged against (tools/bench-cli prints the ratios): the
// floor with zlib's inflate, as the tool's first speed work defined it, and
// the lower one with libdeflate's, which the run now uses.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/app.h"
#include "diagram/diagram.h"
#include "raster/raster.h"
#include "raster/writers/writers.h"
#include "tiles/tiles.h"
#include "bench/pipeline/tile_streams.h"

namespace fenvista {
namespace {

constexpr const char* kStartPosition = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR";

const TileSet& Montreal() {
  static const TileSet tiles = LoadTileSet("montreal");
  return tiles;
}

TBGRABitmap StartCanvas() {
  TBGRABitmap canvas = NewFramedCanvas(Montreal(), false);
  DrawPlacement(canvas, Montreal(), kStartPosition);
  return canvas;
}

const TBGRABitmap& StartPicture(std::int32_t size) {
  static const TBGRABitmap p400 = ScaleFine(StartCanvas(), 400, 400);
  static const TBGRABitmap p2000 = StartCanvas();
  if (size == 400) return p400;
  if (size == 2000) return p2000;
  throw std::invalid_argument("no picture of this size");
}

// A file name in the temporary directory, removed at exit.
struct TempFile {
  std::string path;
  TempFile() {
    const char* dir = std::getenv("TMPDIR");
    path = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/fenvista-bench-XXXXXX.png";
    const int fd = mkstemps(path.data(), 4);
    if (fd < 0) throw std::runtime_error("cannot create a temporary file");
    close(fd);
  }
  ~TempFile() { std::remove(path.c_str()); }
};

// ---- the run, piece by piece -------------------------------------------

void BM_LoadTileSet(benchmark::State& state) {
  for (auto _ : state) {
    TileSet set = LoadTileSet("montreal");
    benchmark::DoNotOptimize(set.cellSize);
  }
}
BENCHMARK(BM_LoadTileSet)->Unit(benchmark::kMillisecond);

// What the default run loads: the 30 tiles the start position draws.
void BM_LoadDrawnTiles(benchmark::State& state) {
  const TileSelection drawn = TilesDrawn(false, kStartPosition);
  for (auto _ : state) {
    TileSet set = LoadTileSet("montreal", drawn);
    benchmark::DoNotOptimize(set.cellSize);
  }
  state.counters["tiles"] = drawn.Count();
}
BENCHMARK(BM_LoadDrawnTiles)->Unit(benchmark::kMillisecond);

// The white canvas and the frame: what NewFramedCanvas costs.
void BM_Frame(benchmark::State& state) {
  const TileSet& tiles = Montreal();
  for (auto _ : state) {
    TBGRABitmap canvas = NewFramedCanvas(tiles, state.range(0) != 0);
    benchmark::DoNotOptimize(canvas.Data());
  }
}
BENCHMARK(BM_Frame)->ArgName("coordinates")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The 64 squares of the start position onto a framed canvas (restored
// untimed before each round).
void BM_Placement(benchmark::State& state) {
  const TileSet& tiles = Montreal();
  const TBGRABitmap framed = NewFramedCanvas(tiles, false);
  TBGRABitmap canvas = framed.Clone();
  for (auto _ : state) {
    DrawPlacement(canvas, tiles, kStartPosition);
    benchmark::DoNotOptimize(canvas.Data());
    state.PauseTiming();
    std::memcpy(canvas.Data(), framed.Data(), framed.PixelCount() * sizeof(TBGRAPixel));
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Placement)->Unit(benchmark::kMillisecond);

// The reduction of the start position's canvas.
void BM_ScaleStart(benchmark::State& state) {
  const TBGRABitmap canvas = StartCanvas();
  const auto size = static_cast<std::int32_t>(state.range(0));
  for (auto _ : state) {
    TBGRABitmap picture = ScaleFine(canvas, size, size);
    benchmark::DoNotOptimize(picture.Data());
  }
}
BENCHMARK(BM_ScaleStart)->Arg(200)->Arg(300)->Arg(400)->Arg(1999)->Unit(benchmark::kMillisecond);

// The picture the run saves, made as the run makes it: cell by cell where
// the reduction allows it (200, 400, 2000), else from the whole canvas
// (333, 1999).
void BM_ScaledDiagram(benchmark::State& state) {
  const TileSet& tiles = Montreal();
  const auto size = static_cast<std::int32_t>(state.range(0));
  for (auto _ : state) {
    TBGRABitmap picture = NewScaledDiagram(tiles, false, kStartPosition, size);
    benchmark::DoNotOptimize(picture.Data());
  }
}
BENCHMARK(BM_ScaledDiagram)->Arg(200)->Arg(400)->Arg(2000)->Arg(333)->Arg(1999)->Unit(benchmark::kMillisecond);

// The PNG writer on the start position at 400 and 2000 pixels: the encoded
// bytes in memory, as SaveImageFile makes them before writing.
void BM_PngWriter(benchmark::State& state) {
  const TBGRABitmap& picture = StartPicture(static_cast<std::int32_t>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    const writers::Bytes png = writers::EncodePng(picture, false);
    bytes = png.size();
    benchmark::DoNotOptimize(png.data());
  }
  state.counters["png_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_PngWriter)->Arg(400)->Arg(2000)->Unit(benchmark::kMillisecond);

// The whole run step in process, as the entry runs it: banner, options,
// tiles, canvas, reduction, file.
void BM_RunStep(benchmark::State& state, std::vector<std::string> extra) {
  const TempFile file;
  Arguments arguments{"-p", kStartPosition, "-o", file.path};
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  for (auto _ : state) {
    std::ostringstream out;
    TFenvistaApp app(arguments, out);
    app.SetAppTitle("Fenvista");
    app.RunUntilStopped();
    if (app.ExitCode() != kExitSuccess) {
      state.SkipWithError(out.str().c_str());
      return;
    }
  }
}
BENCHMARK_CAPTURE(BM_RunStep, default_400, std::vector<std::string>{})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RunStep, size_200, std::vector<std::string>{"-s", "200"})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RunStep, size_2000, std::vector<std::string>{"-s", "2000"})->Unit(benchmark::kMillisecond);

// ---- the floor ---------------------------------------------------------

// zlib's inflate, or libdeflate's, of every stream into one buffer: the
// least work any PNG decoder of these tiles does with that library.
std::size_t InflateAll(const std::vector<TileStream>& streams, std::vector<std::uint8_t>& buffer, bool libdeflate) {
  std::size_t total = 0;
  libdeflate_decompressor* d = libdeflate ? libdeflate_alloc_decompressor() : nullptr;
  for (const TileStream& s : streams) {
    if (buffer.size() < s.inflated + 1) buffer.resize(s.inflated + 1);
    if (libdeflate) {
      if (libdeflate_zlib_decompress(d, s.z.data(), s.z.size(), buffer.data(), s.inflated, nullptr) != LIBDEFLATE_SUCCESS)
        throw std::runtime_error("a tile stream does not inflate");
      total += s.inflated;
      continue;
    }
    z_stream z{};
    inflateInit(&z);
    z.next_in = const_cast<Bytef*>(s.z.data());
    z.avail_in = static_cast<uInt>(s.z.size());
    z.next_out = buffer.data();
    z.avail_out = static_cast<uInt>(buffer.size());
    const int rc = inflate(&z, Z_FINISH);
    inflateEnd(&z);
    if (rc != Z_STREAM_END) throw std::runtime_error("a tile stream does not inflate");
    total += z.total_out;
  }
  if (d != nullptr) libdeflate_free_decompressor(d);
  return total;
}

// The rows of the 400 px picture as the PNG writer gives them to deflate:
// filter byte 0, then red, green, blue.
std::vector<std::uint8_t> RawRows(const TBGRABitmap& picture) {
  std::vector<std::uint8_t> raw;
  raw.reserve(picture.PixelCount() * 3 + static_cast<std::size_t>(picture.Height()));
  for (std::int32_t y = 0; y < picture.Height(); ++y) {
    raw.push_back(0);
    for (std::int32_t x = 0; x < picture.Width(); ++x) {
      const TBGRAPixel p = picture.GetPixel(x, y);
      raw.insert(raw.end(), {p.red, p.green, p.blue});
    }
  }
  return raw;
}

// zlib's deflate at the writer's settings (level 6, 32 KiB window, memory
// level 8), whole input in one call.
std::size_t DeflateAll(const std::vector<std::uint8_t>& raw, std::vector<std::uint8_t>& out) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
  const uLong bound = deflateBound(&z, static_cast<uLong>(raw.size()));
  if (out.size() < bound) out.resize(bound);
  z.next_in = const_cast<Bytef*>(raw.data());
  z.avail_in = static_cast<uInt>(raw.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate did not finish");
  return z.total_out;
}

// One read pass over a 2000 × 2000 canvas: the sum of its 16 MB as 64-bit
// words.
std::uint64_t ReadCanvas(const TBGRABitmap& canvas) {
  const auto* words = reinterpret_cast<const std::uint64_t*>(canvas.Data());
  return std::accumulate(words, words + canvas.PixelCount() / 2, std::uint64_t{0});
}

// args: libdeflate (0: zlib), drawn (0: all 50 tiles, 1: the 30 the
// default run decodes).
void BM_FloorInflateTiles(benchmark::State& state) {
  const bool libdeflate = state.range(0) != 0;
  const std::vector<TileStream> streams = MontrealStreams(state.range(1) != 0);
  std::vector<std::uint8_t> buffer;
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = InflateAll(streams, buffer, libdeflate);
    benchmark::DoNotOptimize(buffer.data());
  }
  state.counters["tiles"] = static_cast<double>(streams.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_FloorInflateTiles)
    ->ArgNames({"libdeflate", "drawn"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond);

void BM_FloorDeflate400(benchmark::State& state) {
  const std::vector<std::uint8_t> raw = RawRows(StartPicture(400));
  std::vector<std::uint8_t> out;
  for (auto _ : state) {
    benchmark::DoNotOptimize(DeflateAll(raw, out));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * raw.size()));
}
BENCHMARK(BM_FloorDeflate400)->Unit(benchmark::kMillisecond);

void BM_FloorReadCanvas(benchmark::State& state) {
  const TBGRABitmap canvas = StartCanvas();
  for (auto _ : state) {
    benchmark::DoNotOptimize(ReadCanvas(canvas));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * canvas.PixelCount() * 4));
}
BENCHMARK(BM_FloorReadCanvas)->Unit(benchmark::kMillisecond);

// The three floors one after the other, with the tiles the default run
// decodes: their sum. BM_FloorSum inflates with zlib, BM_FloorSumLibdeflate
// with libdeflate.
void FloorSum(benchmark::State& state, bool libdeflate) {
  const std::vector<TileStream> streams = MontrealStreams(true);
  const std::vector<std::uint8_t> raw = RawRows(StartPicture(400));
  const TBGRABitmap canvas = StartCanvas();
  std::vector<std::uint8_t> buffer, out;
  for (auto _ : state) {
    benchmark::DoNotOptimize(InflateAll(streams, buffer, libdeflate));
    benchmark::DoNotOptimize(DeflateAll(raw, out));
    benchmark::DoNotOptimize(ReadCanvas(canvas));
  }
  state.counters["tiles"] = static_cast<double>(streams.size());
}
void BM_FloorSum(benchmark::State& state) { FloorSum(state, false); }
void BM_FloorSumLibdeflate(benchmark::State& state) { FloorSum(state, true); }
BENCHMARK(BM_FloorSum)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorSumLibdeflate)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace fenvista
