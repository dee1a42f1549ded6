// Cost of loading a whole tile set, of decoding the 50 montreal tiles by
// the streaming zlib path and by the built-in tiles' whole-stream decoder,
// and of decoding one tile-like PNG.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "tiles/tiles.h"
#include "tiles/whole_stream_decoder.h"

namespace {

void BM_LoadTileSet(benchmark::State& state, const char* font) {
  if (!fenvista::FindBuiltinResource(std::string(font) + "_ws")) {
    state.SkipWithError("this tile set is not built in yet");
    return;
  }
  for (auto _ : state) {
    fenvista::TileSet set = fenvista::LoadTileSet(font);
    benchmark::DoNotOptimize(set.cellSize);
  }
  state.SetItemsProcessed(state.iterations() * 50);
}
BENCHMARK_CAPTURE(BM_LoadTileSet, montreal, "montreal")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadTileSet, adventurer, "adventurer")->Unit(benchmark::kMillisecond);

// The 50 montreal tiles decoded by the streaming zlib path (DecodePngImage)
// and by the built-in tiles' decoder, which inflates each stream whole.
void BM_DecodeMontrealTiles(benchmark::State& state) {
  const bool whole = state.range(0) != 0;
  std::vector<std::span<const std::uint8_t>> files;
  for (const fenvista::BuiltinResource& r : fenvista::BuiltinResources())
    if (r.name.starts_with("MONTREAL_")) files.push_back(r.data);
  fenvista::detail::WholeStreamPngDecoder decoder;
  for (auto _ : state) {
    for (const auto& file : files) {
      fenvista::TBGRABitmap image = whole ? decoder.Decode(file) : fenvista::DecodePngImage(file);
      benchmark::DoNotOptimize(image.Data());
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(files.size()));
}
BENCHMARK(BM_DecodeMontrealTiles)->ArgName("whole")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void PutBe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

void PutChunk(std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data) {
  PutBe32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  PutBe32(out, static_cast<std::uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(data.size() + 4))));
}

// A 200 × 200 RGBA picture of black ink in alpha, like a piece tile: a ring
// with soft edges, rows filtered with Paeth, compressed at level 9.
std::vector<std::uint8_t> TileLikePng() {
  std::vector<std::uint8_t> raw;
  std::vector<std::uint8_t> prev(800, 0), row(800);
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 200; ++x) {
      const double d = std::hypot(x - 99.5, y - 99.5);
      const double ink = std::clamp(8.0 - std::abs(d - 60.0), 0.0, 1.0);
      row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = 0;
      row[4 * x + 3] = static_cast<std::uint8_t>(std::lround(ink * 255));
    }
    raw.push_back(4);
    for (int i = 0; i < 800; ++i) {
      const int a = i >= 4 ? row[i - 4] : 0, b = prev[i], c = i >= 4 ? prev[i - 4] : 0;
      const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
      const int pred = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
      raw.push_back(static_cast<std::uint8_t>(row[i] - pred));
    }
    prev = row;
  }
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::vector<std::uint8_t> z(size);
  compress2(z.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 9);
  z.resize(size);
  std::vector<std::uint8_t> png = {137, 80, 78, 71, 13, 10, 26, 10};
  std::vector<std::uint8_t> ihdr;
  PutBe32(ihdr, 200);
  PutBe32(ihdr, 200);
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  PutChunk(png, "IHDR", ihdr);
  PutChunk(png, "IDAT", z);
  PutChunk(png, "IEND", {});
  return png;
}

void BM_DecodeTileLikePng(benchmark::State& state) {
  const std::vector<std::uint8_t> png = TileLikePng();
  for (auto _ : state) {
    fenvista::TBGRABitmap image = fenvista::DecodePngImage(png);
    benchmark::DoNotOptimize(image.Data());
  }
  state.SetBytesProcessed(state.iterations() * 200 * 200 * 4);
}
BENCHMARK(BM_DecodeTileLikePng)->Unit(benchmark::kMicrosecond);

}  // namespace
