// The floor of one fenvista run as a process of its own: it starts,
// inflates the streams of the tiles the default run draws with libdeflate,
// deflates the picture's rows (read from ROWS, as the PNG writer hands
// them to deflate) at level 6 with libdeflate and writes the stream to
// OUT. No implementation of the run can do less; tools/bench-cli times it
// beside the tool.
//
//     floor_process ROWS OUT
#include <libdeflate.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "bench/pipeline/tile_streams.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: floor_process ROWS OUT\n");
    return 2;
  }
  const std::vector<fenvista::TileStream> streams = fenvista::MontrealStreams(true);
  std::vector<std::uint8_t> buffer;
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  for (const fenvista::TileStream& s : streams) {
    if (buffer.size() < s.inflated) buffer.resize(s.inflated);
    if (libdeflate_zlib_decompress(d, s.z.data(), s.z.size(), buffer.data(), s.inflated, nullptr) !=
        LIBDEFLATE_SUCCESS) {
      std::fprintf(stderr, "floor_process: a tile stream does not inflate\n");
      return 1;
    }
  }
  libdeflate_free_decompressor(d);
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<std::uint8_t> rows((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  libdeflate_compressor* c = libdeflate_alloc_compressor(6);
  std::vector<std::uint8_t> out(libdeflate_zlib_compress_bound(c, rows.size()));
  const std::size_t written = libdeflate_zlib_compress(c, rows.data(), rows.size(), out.data(), out.size());
  libdeflate_free_compressor(c);
  std::FILE* f = std::fopen(argv[2], "wb");
  if (f == nullptr || std::fwrite(out.data(), 1, written, f) != written || std::fclose(f) != 0) {
    std::fprintf(stderr, "floor_process: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
