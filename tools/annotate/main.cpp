// fenvista-annotate OUTPUT REQUEST: draws the diagram of one request (the
// request language of fenvista-render, e.g. "fen=...&arrows=Ge2e4") with
// DiagramRenderer and writes it under OUTPUT, the format chosen by its
// extension. A developer tool for the example pictures
// (tools/make-annotation-examples).
#include <fstream>
#include <iostream>
#include <string>

#include "diagram/annotated.h"
#include "request/request.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: fenvista-annotate OUTPUT REQUEST\n";
    return 2;
  }
  try {
    const fenvista::DiagramDescription d = fenvista::ParseRequest(argv[2]);
    fenvista::CheckRequestFormat(d, argv[1]);
    fenvista::DiagramRenderer renderer(fenvista::DiagramArtwork::LoadBuiltin());
    const std::vector<std::uint8_t> bytes = fenvista::EncodeDiagram(renderer, d, argv[1]);
    std::ofstream out(argv[1], std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) throw std::runtime_error(std::string("cannot write ") + argv[1]);
  } catch (const std::exception& e) {
    std::cerr << "fenvista-annotate: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
