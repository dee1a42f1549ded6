#include "run_support.h"

#include <regex>
#include <sstream>

namespace fenvista::testing {

RunResult RunApp(Arguments arguments, ComposeFunction compose) {
  RunResult result;
  std::ostringstream out;
  TFenvistaApp app(std::move(arguments), out, [&](const RunSettings& settings) {
    result.composed.push_back(settings);
    if (compose) compose(settings);
  });
  app.SetAppTitle("Fenvista");
  app.RunUntilStopped();
  result.out = out.str();
  result.status = app.ExitCode();
  return result;
}

// Written out here rather than taken from the program's table, so that a
// changed byte in the program shows.
std::string HelpLines() {
  return "Usage: fenvista [options]\n"
         "Options:\n"
         "  -h        or --help          : Show help\n"
         "  -p <fen>  or --position=<fen>: The position you want an image of (mandatory)\n"
         "  -s <size> or --size=<size>   : The size of the image (default: 400)\n"
         "  -o <file> or --output=<file> : The name to give to the file (default: image.png)\n"
         "  -f <font> or --font=<font>   : The font to use (available: adventurer, montreal; default: montreal)\n"
         "  -c        or --coordinates   : Append coordinates around the board (default: FALSE)\n"
         "Example:\n"
         "  ./fenvista -p \"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR\" -s 200\n";
}

std::string Lines(const std::vector<std::string>& lines, bool withHelp) {
  std::string s = "fenvista 0.2.2\n";
  for (const std::string& line : lines) (s += line) += '\n';
  if (withHelp) s += HelpLines();
  return s;
}

std::string MaskLocations(const std::string& out) {
  static const std::regex location("Exception at [0-9A-F]{16}: ");
  return std::regex_replace(out, location, "Exception at <location>: ");
}

}  // namespace fenvista::testing
