// Writes diagrams for the agreement test:
//   vector_probe REQUEST OUTPUT [REQUEST OUTPUT ...]
// each request in the request language, in the format of its output's
// extension, through EncodeDiagram.
#include <cstdio>
#include <exception>
#include <fstream>

#include "diagram/annotated.h"
#include "request/request.h"

int main(int argc, char** argv) {
  using namespace fenvista;
  if (argc < 3 || argc % 2 != 1) {
    std::fprintf(stderr, "usage: vector_probe REQUEST OUTPUT [REQUEST OUTPUT ...]\n");
    return 2;
  }
  try {
    DiagramRenderer renderer(DiagramArtwork::LoadBuiltin());
    for (int i = 1; i < argc; i += 2) {
      const DiagramDescription d = ParseRequest(argv[i]);
      CheckRequestFormat(d, argv[i + 1]);
      const auto bytes = EncodeDiagram(renderer, d, argv[i + 1]);
      std::ofstream out(argv[i + 1], std::ios::binary);
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      if (!out) return 1;
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
