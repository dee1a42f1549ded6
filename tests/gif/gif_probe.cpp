// Writes an animated GIF for the readers' test:
//   gif_probe OUTPUT COMMENT DELAY REQUEST [DELAY REQUEST ...]
// one frame a request (in the request language), shown DELAY centiseconds,
// through EncodeAnimatedDiagram.
#include <cstdio>
#include <exception>
#include <fstream>
#include <string>
#include <vector>

#include "diagram/annotated.h"
#include "request/request.h"

int main(int argc, char** argv) {
  using namespace fenvista;
  if (argc < 5 || argc % 2 != 1) {
    std::fprintf(stderr, "usage: gif_probe OUTPUT COMMENT DELAY REQUEST [DELAY REQUEST ...]\n");
    return 2;
  }
  try {
    DiagramRenderer renderer(DiagramArtwork::LoadBuiltin());
    std::vector<AnimationFrame> frames;
    for (int i = 3; i < argc; i += 2) frames.push_back({ParseRequest(argv[i + 1]), std::stoi(argv[i])});
    const auto bytes = EncodeAnimatedDiagram(renderer, frames, argv[2]);
    std::ofstream out(argv[1], std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return out ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
