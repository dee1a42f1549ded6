// Values far beyond what a Linux command line can carry (one argument is
// limited to 128 KiB), run through the application object in the process:
// a megabyte for each option, and a megabyte-long placement drawn for real.

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/report.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMegabyte = 1 << 20;
const std::string kBanner = "fenvista 0.2.2\n";

struct Outcome {
  std::string console;
  std::int32_t status;
};

Outcome RunApp(const fenvista::Arguments& arguments) {
  std::ostringstream out;
  fenvista::TFenvistaApp app(arguments, out);
  app.RunUntilStopped();
  return {out.str(), app.ExitCode()};
}

std::string MaskLocation(const std::string& text) {
  static const std::regex location("Exception at [0-9A-F]{16}: ");
  return std::regex_replace(text, location, "Exception at <location>: ");
}

// The report as printed, code location masked: cut to 255 bytes counted
// with the 16 digits of the location.
std::string Report(const std::string& className, const std::string& message) {
  std::string text = "Exception at 0123456789ABCDEF: " + className + ":\n" + message;
  if (text.back() != '.') text += '.';
  text.resize(std::min<std::size_t>(text.size(), 255));
  return MaskLocation(text) + "\n";
}

// An option error: the message, then the help.
std::string OptionError(const std::string& message) {
  std::string text = kBanner + message + "\n";
  for (std::string_view line : fenvista::kHelpLines) text.append(line).append("\n");
  return text;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class MegabyteValues : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/fenvista-megabyte-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The picture drawn for position at a small size.
  std::string Picture(const std::string& position) {
    const fs::path file = dir_ / "picture.png";
    const Outcome run = RunApp({"-p", position, "-s", "40", "-o", file.string()});
    EXPECT_EQ(run.console, kBanner);
    EXPECT_EQ(run.status, fenvista::kExitSuccess);
    std::string bytes = ReadFile(file);
    fs::remove(file);
    return bytes;
  }

  fs::path dir_;
};

TEST_F(MegabyteValues, PlacementDrawsWhatItsTextSays) {
  struct Case {
    std::string position;  // a megabyte or more
    std::string same;      // a short text that draws the same
  };
  const std::string m(kMegabyte, 'x');
  const std::vector<Case> cases = {
      {"8/8/8/8/8/8/8/8 w - - " + m, "8/8/8/8/8/8/8/8"},
      {std::string(kMegabyte, '/'), "/"},
      // Eight million squares along rank 8: all but the ninth fall off.
      {std::string(kMegabyte, '8'), std::string(16, '8')},
      {std::string(kMegabyte, 'k'), std::string(16, 'k')},
      {"rnbqkbnr/" + std::string(kMegabyte, '/') + "RNBQKBNR", "rnbqkbnr"},
  };
  const std::string empty = Picture("x");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.same);
    const std::string picture = Picture(c.position);
    ASSERT_FALSE(picture.empty());
    EXPECT_EQ(picture, Picture(c.same));
  }
  // The cases above are not all the empty board.
  EXPECT_NE(Picture(cases[2].position), empty);
}

TEST_F(MegabyteValues, FailureReportsAreCut) {
  const std::string digits(kMegabyte, '7');
  Outcome run = RunApp({"-s", digits});
  EXPECT_EQ(MaskLocation(run.console), kBanner + Report("EConvertError", "\"" + digits + "\" is an invalid integer"));
  EXPECT_EQ(run.status, fenvista::kExitFailure);

  const std::string name = (dir_ / std::string(kMegabyte, 'n')).string() + ".png";
  run = RunApp({"-s", "8", "-o", name});
  EXPECT_EQ(MaskLocation(run.console), kBanner + Report("EFCreateError", "Unable to create file \"" + name + "\""));
  EXPECT_EQ(run.status, fenvista::kExitFailure);
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(MegabyteValues, OptionErrorsAndWarnings) {
  const std::string name(kMegabyte, 'q');
  Outcome run = RunApp({"--" + name + "=1"});
  // Compared without printing a megabyte on failure.
  EXPECT_TRUE(run.console == OptionError("Invalid option at position 1: \"" + name + "\"")) << run.console.size();
  EXPECT_EQ(run.status, fenvista::kExitOptionError);

  const fs::path file = dir_ / "font.png";
  run = RunApp({"-s", "8", "-f", std::string(kMegabyte, 'f'), "-o", file.string()});
  EXPECT_EQ(run.console, kBanner + "Possible values for the font parameter: adventurer, montreal\n");
  EXPECT_EQ(run.status, fenvista::kExitSuccess);
  EXPECT_TRUE(fs::is_regular_file(file));
}

TEST_F(MegabyteValues, HundredThousandParameters) {
  fenvista::Arguments arguments(100000, "-c");
  arguments.back() = "-x";
  const Outcome run = RunApp(arguments);
  EXPECT_EQ(run.console, OptionError("Invalid option at position 100000: \"x\""));
  EXPECT_EQ(run.status, fenvista::kExitOptionError);
}

}  // namespace
