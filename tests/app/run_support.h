// In-process runs of TFenvistaApp with the composition replaced.
#pragma once

#include <string>
#include <vector>

#include "app/app.h"

namespace fenvista::testing {

struct RunResult {
  std::string out;                    // everything written to the console
  std::int32_t status = -1;           // exit status
  std::vector<RunSettings> composed;  // settings handed to the composition
};

// Runs the program on arguments; compose, when given, runs after the
// settings are recorded (to make the composition fail).
RunResult RunApp(Arguments arguments, ComposeFunction compose = {});

// The banner line, the lines given, then (when withHelp) the ten help lines.
std::string Lines(const std::vector<std::string>& lines, bool withHelp = false);
std::string HelpLines();

// out with every "Exception at XXXXXXXXXXXXXXXX: " whose location is 16
// upper-case hex digits turned into "Exception at <location>: ".
std::string MaskLocations(const std::string& out);

}  // namespace fenvista::testing
