// The entry of fenvista-render.
#include <string>
#include <vector>

#include "render/render.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  return fenvista::render::Main(arguments);
}
