// The command line of fenvista-render.
#include <charconv>
#include <string>

#include "base/cores.h"
#include "render/render.h"

namespace fenvista::render {
namespace {

constexpr std::string_view kUsage =
    "Usage: fenvista-render [options] REQUEST OUTPUT [REQUEST OUTPUT ...]\n"
    "       fenvista-render [options] --jobs=FILE\n"
    "       fenvista-render [options] --pgn=FILE [--positions=WHICH] [--dry-run] REQUEST PATTERN\n"
    "       fenvista-render [options] --pgn=FILE --animate [--positions=WHICH] REQUEST PATTERN.gif\n"
    "Options:\n"
    "  -j N, --threads=N  worker threads (default: one a core)\n"
    "  --jobs=FILE        jobs from FILE, one \"REQUEST OUTPUT\" a line; - is standard input\n"
    "  --pgn=FILE         the games of a PGN file, named by PATTERN; - is standard input\n"
    "  --positions=WHICH  last (default), all, diagrams, or plies and moves: 0,17,12w,12b\n"
    "  --dry-run          write the jobs lines of --pgn to standard output, draw nothing\n"
    "  --animate          one animated GIF a game (positions: all by default)\n"
    "  -q, --quiet        no progress line and no summary\n"
    "  -h, --help         show this help and exit\n"
    "  --version          show the version and exit\n";

int ParseThreads(const std::string& text) {
  int value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc{} || ptr != end || value < 1 || value > MaxThreads()) {
    throw EUsageError("invalid number of threads \"" + text + "\" (1-" + std::to_string(MaxThreads()) + ")");
  }
  return value;
}

}  // namespace

int MaxThreads() noexcept { return 4 * CoreCount(); }

std::string_view UsageText() noexcept { return kUsage; }

std::string HelpText() {
  return "fenvista-render: draws many chess diagrams in one process.\n\n" + std::string(kUsage) +
         "\n"
         "A REQUEST is a query string such as fen=8/8/8/4k3/8/8/8/4K3&size=200&arrows=Ge2e4; a\n"
         "text without \"=\" is taken as the FEN. OUTPUT's extension chooses the format, as\n"
         "for fenvista; .svg and .pdf write vectors, and .gif a GIF. Each picture is\n"
         "written whole or not at all.\n"
         "With --pgn, REQUEST is what every picture shares (size, style, theme, ...; it may\n"
         "be empty) and PATTERN names them with the fields {game} {ply} {move} {white}\n"
         "{black} {event} {site} {date} {round} {result} {eco}; {{ and }} are braces.\n"
         "Exit status: 0 when every picture was written, 1 when any failed, 2 for a\n"
         "usage error.\n";
}

std::string VersionText() { return "fenvista-render " FENVISTA_VERSION "\n"; }

CommandLine ParseCommandLine(std::span<const std::string> arguments) {
  CommandLine result;
  std::vector<std::string> positional;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    if (optionsEnded || a.size() < 2 || a[0] != '-') {
      positional.push_back(a);
      continue;
    }
    // The value of an option that takes one: glued on ("-j4",
    // "--threads=4") or the next argument.
    auto value = [&](std::string_view name, std::size_t glued) -> std::string {
      if (a.size() > glued) return a.substr(glued);
      if (i + 1 == arguments.size()) throw EUsageError("option " + std::string(name) + " needs a value");
      return arguments[++i];
    };
    if (a == "--") {
      optionsEnded = true;
    } else if (a == "-h" || a == "--help") {
      result.help = true;
    } else if (a == "--version") {
      result.version = true;
    } else if (a == "-q" || a == "--quiet") {
      result.quiet = true;
    } else if (a.starts_with("-j")) {
      result.threads = ParseThreads(value("-j", 2));
    } else if (a == "--threads" || a.starts_with("--threads=")) {
      result.threads = ParseThreads(a == "--threads" ? value("--threads", a.size()) : a.substr(10));
    } else if (a == "--jobs" || a.starts_with("--jobs=")) {
      const std::string file = a == "--jobs" ? value("--jobs", a.size()) : a.substr(7);
      if (file.empty()) throw EUsageError("option --jobs needs a file name");
      if (result.jobsFile) throw EUsageError("option --jobs given twice");
      result.jobsFile = file;
    } else if (a == "--pgn" || a.starts_with("--pgn=")) {
      const std::string file = a == "--pgn" ? value("--pgn", a.size()) : a.substr(6);
      if (file.empty()) throw EUsageError("option --pgn needs a file name");
      if (result.pgnFile) throw EUsageError("option --pgn given twice");
      result.pgnFile = file;
    } else if (a == "--positions" || a.starts_with("--positions=")) {
      if (result.positions) throw EUsageError("option --positions given twice");
      result.positions = a == "--positions" ? value("--positions", a.size()) : a.substr(12);
    } else if (a == "--dry-run") {
      result.dryRun = true;
    } else if (a == "--animate") {
      result.animate = true;
    } else {
      throw EUsageError("unknown option \"" + a + "\"");
    }
  }
  if (result.help || result.version) return result;
  if (result.pgnFile) {
    if (result.jobsFile) throw EUsageError("--pgn and --jobs cannot be given together");
    if (positional.size() != 2) throw EUsageError("--pgn takes a REQUEST and a PATTERN (the REQUEST may be \"\")");
    result.gameRequest = positional[0];
    result.pattern = positional[1];
    if (result.pattern.empty()) throw EUsageError("the PATTERN is empty");
    if (result.animate && result.dryRun) throw EUsageError("--animate draws and --dry-run draws nothing: give one");
    return result;
  }
  if (result.animate) throw EUsageError("--animate goes with --pgn only");
  if (result.positions) throw EUsageError("--positions goes with --pgn only");
  if (result.dryRun) throw EUsageError("--dry-run goes with --pgn only");
  if (result.jobsFile) {
    if (!positional.empty()) throw EUsageError("--jobs takes no REQUEST OUTPUT arguments");
    return result;
  }
  if (positional.empty()) throw EUsageError("no REQUEST OUTPUT arguments and no --jobs");
  if (positional.size() % 2 != 0) throw EUsageError("REQUEST \"" + positional.back() + "\" has no OUTPUT");
  for (std::size_t i = 0; i < positional.size(); i += 2) result.jobs.emplace_back(positional[i], positional[i + 1]);
  return result;
}

}  // namespace fenvista::render
