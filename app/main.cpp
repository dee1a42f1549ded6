// The entry: one application object, run once; the process ends with its
// exit status.
#include <iostream>

#include "app/app.h"

int main(int argc, char** argv) {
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
