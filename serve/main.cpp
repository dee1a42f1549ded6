// fenvista-serve: the command line, the start-up and the stop on a signal.
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <exception>
#include <string_view>
#include <vector>

#include "serve/serve.h"

namespace {

using fenvista::serve::EServeUsage;
using fenvista::serve::HttpServer;
using fenvista::serve::ServeOptions;
using fenvista::serve::Service;

// Every connection is a descriptor: the soft limit goes up to the hard one.
void RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace

int main(int argc, char** argv) {
  ServeOptions options;
  try {
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    options = fenvista::serve::ParseServeOptions(arguments);
  } catch (const EServeUsage& failure) {
    std::fprintf(stderr, "fenvista-serve: %s\nTry \"fenvista-serve --help\".\n", failure.what());
    return 2;
  }
  if (options.help) {
    std::fputs(fenvista::serve::ServeHelp().data(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("fenvista-serve %s\n", fenvista::serve::kVersion.data());
    return 0;
  }

  // Blocked before any thread starts, so every thread of the library
  // inherits the mask and the signals wait for sigwait below.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  RaiseDescriptorLimit();
  // Large pictures (4 MiB and more: 1000 px and up in the formats that
  // store pixels as they are, the canvases of the largest sizes) come
  // straight from mmap and go back to the system when freed; by default
  // glibc raises this threshold after the first large free and keeps such
  // pictures in its heaps. Smaller ones stay in the heaps, which is faster,
  // and go back with the trim after a busy spell.
  mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
  // glibc gives each thread that meets a locked arena a new one, up to
  // eight a core, and each keeps what was freed in it: with a drawing and
  // a connection thread a core that is dozens of heaps of freed pictures.
  // Four arenas made the drawing threads queue on their locks (an eighth
  // of the server's time at sizes up to 1000 px); sixteen take that away
  // for about 20-30 MiB more at the peak. Pixel stores of 64 KiB and more
  // come from the store pool's own mappings, not from these heaps.
  mallopt(M_ARENA_MAX, 16);

  try {
    Service service(fenvista::DiagramArtwork::LoadBuiltin(), options.cacheMegabytes << 20, options.defaults);
    HttpServer server(service, options);
    std::printf("fenvista-serve listening on %s\n", server.Url().c_str());
    std::fflush(stdout);
    int signal = 0;
    for (;;) {
      sigwait(&stopSignals, &signal);
      if (signal != SIGHUP) break;
      // Nothing to reopen (the access log is standard error) or reload.
      std::fputs("fenvista-serve: SIGHUP ignored, still serving\n", stderr);
    }
    // Within the 3 s a stop may take: the rest goes to closing.
    server.Stop(2.5);
    std::fprintf(stderr, "fenvista-serve: stopped on %s after %llu requests on %llu connections\n",
                 signal == SIGINT ? "SIGINT" : "SIGTERM", static_cast<unsigned long long>(server.Requests()),
                 static_cast<unsigned long long>(server.Connections()));
  } catch (const std::exception& failure) {  // ours, or a thread that could not be started
    std::fprintf(stderr, "fenvista-serve: %s\n", failure.what());
    return 1;
  }
  return 0;
}
