// Writes one diagram for the agreement test:
//   vector_probe PLACEMENT SIZE montreal|adventurer 0|1 white|black OUTPUT
// in the format of OUTPUT's extension, through EncodeDiagram.
#include <cstdio>
#include <exception>
#include <fstream>
#include <string>

#include "diagram/annotated.h"

int main(int argc, char** argv) {
  using namespace fenvista;
  if (argc != 7) {
    std::fprintf(stderr, "usage: vector_probe PLACEMENT SIZE STYLE COORDINATES ORIENTATION OUTPUT\n");
    return 2;
  }
  try {
    DiagramDescription d;
    d.placement = argv[1];
    d.size = std::stoi(argv[2]);
    d.style = std::string(argv[3]) == "adventurer" ? Style::kAdventurer : Style::kMontreal;
    d.coordinates = std::string(argv[4]) == "1";
    d.orientation = std::string(argv[5]) == "black" ? Orientation::kBlack : Orientation::kWhite;
    DiagramRenderer renderer(DiagramArtwork::LoadBuiltin());
    const auto bytes = EncodeDiagram(renderer, d, argv[6]);
    std::ofstream out(argv[6], std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return out ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
