// fenvista-pngdecode FILE
//
// Decodes FILE as a built-in tile is decoded (the decoder chosen from the
// data) and prints "WIDTHxHEIGHT SHA256", the hash taken over the raster's
// bytes (blue, green, red, alpha a pixel, rows from the top); exit 0. A
// refused file prints "ClassName: message"; exit 1. Exit 2 when FILE
// cannot be read.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

#include "base/failure.h"
#include "tiles/tiles.h"
#include "tools/pngdecode/sha256.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: fenvista-pngdecode FILE\n";
    return 2;
  }
  std::vector<std::uint8_t> bytes;
  bool readable = false;
  try {
    std::ifstream in(argv[1], std::ios::binary);
    if (in) {
      bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      readable = !in.bad();
    }
  } catch (const std::ios_base::failure&) {
    // a directory, or a read error
  }
  if (!readable) {
    std::cerr << "fenvista-pngdecode: cannot read " << argv[1] << "\n";
    return 2;
  }
  try {
    const fenvista::TBGRABitmap image = fenvista::DecodeImageData(bytes);
    const auto* raw = reinterpret_cast<const std::uint8_t*>(image.Data());
    const std::string hash = fenvista::Sha256Hex({raw, image.PixelCount() * sizeof(fenvista::TBGRAPixel)});
    std::cout << image.Width() << 'x' << image.Height() << ' ' << hash << '\n';
    return 0;
  } catch (const fenvista::Exception& e) {
    std::cout << e.ClassName() << ": " << e.Message() << '\n';
    return 1;
  }
}
