#include "app/app.h"
#include "app/report.h"

namespace fenvista {

namespace {

constexpr std::string_view kLetters = "hp:s:o:f:c";
constexpr std::string_view kLongNames = "help position: size: output: font: coordinates";

bool KnownFont(std::string_view font) { return font == "adventurer" || font == "montreal"; }

}  // namespace

TFenvistaApp::TFenvistaApp(Arguments arguments, std::ostream& out, ComposeFunction compose)
    : TCustomApplication(std::move(arguments), out), compose_(std::move(compose)) {
  stopOnFailure_ = true;
}

void TFenvistaApp::PrintHelp() {
  for (std::string_view line : kHelpLines) WriteLine(line);
}

void TFenvistaApp::RunStep() {
  WriteLine(kBanner);

  const std::string error = ValidateOptions(kLetters, kLongNames);
  if (!error.empty() || ArgCount() == 0) {
    if (!error.empty()) WriteLine(error);
    PrintHelp();
    if (error.empty()) {
      Stop();
    } else {
      StopWithCode(kExitOptionError);
    }
    return;
  }
  // Help is decided before any value is converted: "-h" wins over a bad size.
  if (OptionPresent("h", "help")) {
    PrintHelp();
    Stop();
    return;
  }

  RunSettings settings;
  if (OptionPresent("p", "position")) settings.position = OptionText("p", "position");
  if (OptionPresent("s", "size")) {
    const std::string text = OptionText("s", "size");
    settings.size = ParseInt32(text);
    if (settings.size > kMaxSize) settings.size = kMaxSize;
    // Nothing can be drawn at a size below one pixel; say so rather than
    // write an empty or no file.
    if (settings.size < 1) throw Exception(FormatMessage(sinvalidsize, text));
  }
  if (OptionPresent("o", "output")) settings.output = OptionText("o", "output");
  if (OptionPresent("f", "font")) settings.font = OptionText("f", "font");
  if (!KnownFont(settings.font)) {
    WriteLine(kFontWarning);
    settings.font = "montreal";
  }
  settings.coordinates = OptionPresent("c", "coordinates");

  compose_(settings);
  Stop();
}

}  // namespace fenvista
