#include "run_support.h"

#include "expected_text.h"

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

std::string HelpLines() { return kExpectedHelp; }

std::string Lines(const std::vector<std::string>& lines, bool withHelp) {
  std::string s = kExpectedBanner;
  for (const std::string& line : lines) (s += line) += '\n';
  if (withHelp) s += HelpLines();
  return s;
}

std::string MaskLocations(const std::string& out) {
  static const std::regex location("Exception at [0-9A-F]{16}: ");
  return std::regex_replace(out, location, "Exception at <location>: ");
}

}  // namespace fenvista::testing
