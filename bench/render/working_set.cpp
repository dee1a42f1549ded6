// What one drawing thread holds beyond the shared artwork: a renderer
// draws and encodes pictures of random positions, styles, themes and
// annotations, size by size from 1 to 2000 px, then at random sizes. Each
// size runs in a child process of its own, forked once the artwork is
// loaded, so that nothing an earlier size left behind (a kept block,
// memory malloc holds on to) counts against it; the random sizes run one
// after another in one child, as a service's drawing thread meets them.
// For each it reports the child's peak resident memory (the kernel's
// high-water mark, VmHWM, reset as the child starts) above its resident
// memory then, which counts the renderer, its kept blocks, the encoder's
// state and whatever malloc keeps; the pages of the executable and the
// libraries, which all threads share, are all made resident before, so
// they count in neither. Then that peak less the picture the
// budget counts (size² × 3 bytes) and the largest encoded picture; and,
// since the picture is drawn at 4 bytes a pixel, the same less its store
// (size² × 4).
//
//     working_set [PICTURES_A_SIZE [SIZE ...]]    (default 40, the sweep)
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "diagram/annotated.h"

namespace {

// A field of /proc/self/status, in KiB.
long StatusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
  }
  return -1;
}

// Brings every page of the process's file mappings (the executable and the
// libraries: their code, read-only data and relocated tables) into its
// resident set, so that what a size's pictures touch of them for the first
// time does not count as their working set: every drawing thread shares
// those pages, and the kernel counts them as the pages are first run.
void TouchFileMappings() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  const long page = sysconf(_SC_PAGESIZE);
  while (std::getline(maps, line)) {
    unsigned long start = 0, end = 0, offset = 0;
    char perms[5] = {};
    int nameAt = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx %4s %lx %*s %*s %n", &start, &end, perms, &offset, &nameAt) < 4) continue;
    const std::string name = nameAt > 0 ? line.substr(static_cast<std::size_t>(nameAt)) : std::string();
    if (perms[0] != 'r' || name.empty() || name[0] != '/') continue;
    for (unsigned long at = start; at < end; at += static_cast<unsigned long>(page)) {
      (void)*reinterpret_cast<volatile const char*>(at);
    }
  }
}

bool ResetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  return static_cast<bool>(clear.flush());
}

std::string RandomPlacement(std::mt19937& rng) {
  char board[64];
  std::fill(board, board + 64, ' ');
  const char pieces[] = "PPPPPPPPNNBBRRQppppppppnnbbrrq";
  board[rng() % 64] = 'K';
  for (;;) {
    const unsigned s = rng() % 64;
    if (board[s] == ' ') {
      board[s] = 'k';
      break;
    }
  }
  const unsigned count = rng() % 24;
  for (unsigned i = 0; i < count; ++i) {
    const unsigned s = rng() % 64;
    if (board[s] == ' ') board[s] = pieces[rng() % (sizeof pieces - 1)];
  }
  std::string text;
  for (int rank = 0; rank < 8; ++rank) {
    int empty = 0;
    for (int file = 0; file < 8; ++file) {
      const char c = board[rank * 8 + file];
      if (c == ' ') {
        ++empty;
        continue;
      }
      if (empty) text += static_cast<char>('0' + empty);
      empty = 0;
      text += c;
    }
    if (empty) text += static_cast<char>('0' + empty);
    if (rank < 7) text += '/';
  }
  return text;
}

fenvista::DiagramDescription RandomDescription(std::mt19937& rng, std::int32_t size) {
  using namespace fenvista;
  DiagramDescription d;
  d.placement = RandomPlacement(rng);
  d.size = size;
  d.style = rng() % 2 ? Style::kMontreal : Style::kAdventurer;
  d.theme = static_cast<Theme>(rng() % 5);
  d.coordinates = rng() % 2;
  d.orientation = rng() % 2 ? Orientation::kWhite : Orientation::kBlack;
  if (size <= 1600 && rng() % 4 == 0) d.frame = false;
  if (rng() % 3 == 0) {
    const auto sq = [&] { return Square{static_cast<std::int8_t>(rng() % 8), static_cast<std::int8_t>(rng() % 8)}; };
    d.lastMove = Move{sq(), sq()};
    d.arrows = {{MarkColour::kGreen, sq(), sq()}, {MarkColour::kRed, sq(), sq()}};
    d.check = sq();
  }
  return d;
}

}  // namespace

int main(int argc, char** argv) {
  const int pictures = argc > 1 ? std::atoi(argv[1]) : 40;
  const auto artwork = fenvista::DiagramArtwork::LoadBuiltin();
  std::printf("resident with the artwork loaded: %.1f MiB; %d pictures a size, PNG\n", StatusKiB("VmRSS") / 1024.0,
              pictures);
  std::printf("%7s %9s %9s %9s %9s %11s %11s\n", "size", "peak MiB", "picture", "store", "encoded", "beyond MiB",
              "beyond store");
  std::fflush(stdout);
  double worst = 0;
  std::uint32_t seed = 20261226;
  // Runs one size (or the random sizes) in a child, which prints its line
  // and hands its figure beyond back through a pipe.
  const auto run = [&](const char* name, auto sizeOf) {
    int channel[2];
    if (pipe(channel) != 0) {
      std::perror("working_set: pipe");
      std::exit(1);
    }
    const pid_t child = fork();
    if (child < 0) {
      std::perror("working_set: fork");
      std::exit(1);
    }
    if (child == 0) {
      malloc_trim(0);
      TouchFileMappings();
      const long base = StatusKiB("VmRSS");
      if (!ResetPeak()) {
        std::fprintf(stderr, "working_set: /proc/self/clear_refs cannot be written\n");
        _exit(1);
      }
      fenvista::DiagramRenderer renderer(artwork);
      std::mt19937 rng(seed);
      double picture = 0, encoded = 0;
      std::int32_t largest = 0;
      for (int i = 0; i < pictures; ++i) {
        const std::int32_t size = sizeOf(rng);
        const fenvista::DiagramDescription d = RandomDescription(rng, size);
        const std::vector<std::uint8_t> bytes = fenvista::EncodeDiagram(renderer, d, "a.png");
        const double held = 3.0 * size * size + static_cast<double>(bytes.size());
        if (held > picture + encoded) {
          picture = 3.0 * size * size;
          encoded = static_cast<double>(bytes.size());
          largest = size;
        }
      }
      constexpr double kMiB = 1024.0 * 1024.0;
      const double peak = (StatusKiB("VmHWM") - base) / 1024.0;
      const double store = 4.0 * largest * largest;
      const double beyond = peak - (picture + encoded) / kMiB;
      std::printf("%7s %9.1f %9.1f %9.1f %9.2f %11.1f %11.1f\n", name, peak, picture / kMiB, store / kMiB,
                  encoded / kMiB, beyond, peak - (store + encoded) / kMiB);
      std::fflush(stdout);
      const bool sent = write(channel[1], &beyond, sizeof beyond) == static_cast<ssize_t>(sizeof beyond);
      _exit(sent ? 0 : 1);
    }
    close(channel[1]);
    double beyond = 0;
    const bool received = read(channel[0], &beyond, sizeof beyond) == static_cast<ssize_t>(sizeof beyond);
    close(channel[0]);
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || !received) {
      std::fprintf(stderr, "working_set: the run of %s failed\n", name);
      std::exit(1);
    }
    worst = std::max(worst, beyond);
    ++seed;
  };
  std::vector<std::int32_t> sizes = {1,   2,   3,   7,   11,  25,   40,   48,   99,   199,  240,  250, 333,
                                     360, 399, 400, 401, 600, 999, 1000, 1001, 1500, 1600, 1999, 2000};
  if (argc > 2) sizes.clear();
  for (int i = 2; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  for (const std::int32_t size : sizes) run(std::to_string(size).c_str(), [size](std::mt19937&) { return size; });
  if (argc <= 2) {
    run("1-2000", [](std::mt19937& rng) { return std::uniform_int_distribution<std::int32_t>(1, 2000)(rng); });
  }
  std::printf("largest beyond the artwork, the picture (3 bytes a pixel) and its bytes: %.1f MiB\n", worst);
  return 0;
}
