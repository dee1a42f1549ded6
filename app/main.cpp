// The entry: one application object, run once; the process ends with its
// exit status.
#include <malloc.h>

#include <iostream>

#include "app/app.h"

int main(int argc, char** argv) {
  // The run's few threads allocate little; an arena of their own each
  // would cost more in mapping and first touches than it saves in waiting.
  mallopt(M_ARENA_MAX, 1);
  fenvista::Arguments arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  std::int32_t status;
  {
    fenvista::TFenvistaApp app(std::move(arguments), std::cout);
    app.SetAppTitle("Fenvista");
    app.RunUntilStopped();
    status = app.ExitCode();
  }
  std::cout.flush();
  return status;
}
