// The entry: one application object, run once; the process ends with its
// exit status.
#include <malloc.h>
#include <pthread.h>

#include <iostream>

#include "app/app.h"

namespace {
constexpr std::size_t kThreadStackBytes = std::size_t{512} << 10;
}  // namespace

int main(int argc, char** argv) {
  // The run's few threads allocate little; an arena of their own each
  // would cost more in mapping and first touches than it saves in waiting.
  mallopt(M_ARENA_MAX, 1);
  // Nor do they need deep stacks: small ones keep the address space a run
  // needs close to what it was on one thread.
  pthread_attr_t small;
  if (pthread_attr_init(&small) == 0) {
    if (pthread_attr_setstacksize(&small, kThreadStackBytes) == 0) pthread_setattr_default_np(&small);
    pthread_attr_destroy(&small);
  }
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
