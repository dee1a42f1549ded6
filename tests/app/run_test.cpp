// The run step in-process: console output, collected settings, exit status.

#include <gtest/gtest.h>

#include <new>
#include <sstream>

#include "app/app.h"
#include "run_support.h"

namespace fenvista {
namespace {

using testing::HelpLines;
using testing::Lines;
using testing::MaskLocations;
using testing::RunApp;

struct OutputCase {
  const char* label;
  Arguments arguments;
  std::string out;  // failure locations masked
  std::int32_t status;
  bool composes;
};

void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.label; }

class RunOutputTest : public ::testing::TestWithParam<OutputCase> {};

TEST_P(RunOutputTest, WritesExactlyThisAndExits) {
  const OutputCase& c = GetParam();
  const auto result = RunApp(c.arguments);
  EXPECT_EQ(MaskLocations(result.out), c.out);
  EXPECT_EQ(result.status, c.status);
  EXPECT_EQ(result.composed.size(), c.composes ? 1u : 0u);
}

const std::string kAbcReport = "Exception at <location>: EConvertError:\n\"abc\" is an invalid integer.";

INSTANTIATE_TEST_SUITE_P(
    Table, RunOutputTest,
    ::testing::Values(
        OutputCase{"NoParameters", {}, Lines({}, true), kExitSuccess, false},
        OutputCase{"ShortHelp", {"-h"}, Lines({}, true), kExitSuccess, false},
        OutputCase{"LongHelp", {"--help"}, Lines({}, true), kExitSuccess, false},
        OutputCase{"HelpAmongOptions", {"-p", "8/8", "-s", "300", "-f", "nope", "-h", "word"}, Lines({}, true),
                   kExitSuccess, false},
        OutputCase{"HelpWinsOverBadSize", {"-s", "abc", "-h"}, Lines({}, true), kExitSuccess, false},
        OutputCase{"HelpWinsOverZeroSize", {"-s", "0", "--help"}, Lines({}, true), kExitSuccess, false},
        OutputCase{"OptionError", {"-x"}, Lines({"Invalid option at position 1: \"x\""}, true), kExitOptionError,
                   false},
        OutputCase{"OptionErrorBeforeHelp", {"-h", "--size"},
                   Lines({"Option at position 2 needs an argument : size"}, true), kExitOptionError, false},
        OutputCase{"GroupedHelpIsNoHelp", {"-hc"}, Lines({}), kExitSuccess, true},
        OutputCase{"PlainWordDraws", {"board.png"}, Lines({}), kExitSuccess, true},
        OutputCase{"Diagram", {"-p", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR", "-s", "200"}, Lines({}),
                   kExitSuccess, true},
        OutputCase{"FontWarning", {"-f", "Montreal"},
                   Lines({"Possible values for the font parameter: adventurer, montreal"}), kExitSuccess, true},
        OutputCase{"EmptyFontWarning", {"--font="},
                   Lines({"Possible values for the font parameter: adventurer, montreal"}), kExitSuccess, true},
        OutputCase{"BadSize", {"-s", "abc"}, Lines({kAbcReport}), kExitFailure, false},
        OutputCase{"BadSizeBeforeFont", {"-s", "abc", "-f", "nope"}, Lines({kAbcReport}), kExitFailure, false},
        OutputCase{"ZeroSize", {"-s", "0"},
                   Lines({"Exception at <location>: Exception:\nInvalid size \"0\": the size must be at least 1."}),
                   kExitFailure, false},
        OutputCase{"NegativeSize", {"--size=-5", "-f", "nope"},
                   Lines({"Exception at <location>: Exception:\nInvalid size \"-5\": the size must be at least 1."}),
                   kExitFailure, false},
        OutputCase{"MinusZeroSize", {"--size=-0"},
                   Lines({"Exception at <location>: Exception:\nInvalid size \"-0\": the size must be at least 1."}),
                   kExitFailure, false},
        OutputCase{"WrappedNegativeSize", {"-s", "2147483648"},
                   Lines({"Exception at <location>: Exception:\nInvalid size \"2147483648\": the size must be at "
                          "least 1."}),
                   kExitFailure, false}));

struct SettingsCase {
  const char* label;
  Arguments arguments;
  RunSettings settings;
};

void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.label; }

class RunSettingsTest : public ::testing::TestWithParam<SettingsCase> {};

RunSettings With(std::string position, std::int32_t size, std::string output, std::string font, bool coordinates) {
  return RunSettings{std::move(position), size, std::move(output), std::move(font), coordinates};
}

TEST_P(RunSettingsTest, CollectsThese) {
  const auto result = RunApp(GetParam().arguments);
  ASSERT_EQ(result.composed.size(), 1u) << result.out;
  const RunSettings& got = result.composed[0];
  const RunSettings& want = GetParam().settings;
  EXPECT_EQ(got.position, want.position);
  EXPECT_EQ(got.size, want.size);
  EXPECT_EQ(got.output, want.output);
  EXPECT_EQ(got.font, want.font);
  EXPECT_EQ(got.coordinates, want.coordinates);
  EXPECT_EQ(result.status, kExitSuccess);
}

const std::string kEmpty = "8/8/8/8/8/8/8/8 w - -";

INSTANTIATE_TEST_SUITE_P(
    Table, RunSettingsTest,
    ::testing::Values(
        SettingsCase{"Defaults", {"board.png"}, With(kEmpty, 400, "image.png", "montreal", false)},
        SettingsCase{"AllLetters",
                     {"-p", "8/8/8/8/8/8/8/K7", "-s", "123", "-o", "out.bmp", "-f", "adventurer", "-c"},
                     With("8/8/8/8/8/8/8/K7", 123, "out.bmp", "adventurer", true)},
        SettingsCase{"AllLong",
                     {"--position=k7/8", "--size=$10", "--output=a=b.png", "--font=montreal", "--coordinates"},
                     With("k7/8", 16, "a=b.png", "montreal", true)},
        SettingsCase{"PositionUnchecked", {"--position=not a fen"}, With("not a fen", 400, "image.png", "montreal", false)},
        SettingsCase{"SizeLimit", {"-s", "5000"}, With(kEmpty, 2000, "image.png", "montreal", false)},
        SettingsCase{"SizeAtLimit", {"-s", "2000"}, With(kEmpty, 2000, "image.png", "montreal", false)},
        SettingsCase{"SizeOne", {"-s", "1"}, With(kEmpty, 1, "image.png", "montreal", false)},
        SettingsCase{"SizeWrapsToValid", {"-s", "4294967696"}, With(kEmpty, 400, "image.png", "montreal", false)},
        SettingsCase{"SizeLeadingBlank", {"-s", " -5", "-s", " 7"}, With(kEmpty, 7, "image.png", "montreal", false)},
        SettingsCase{"LastLetterWins", {"-s", "100", "-s", "300"}, With(kEmpty, 300, "image.png", "montreal", false)},
        SettingsCase{"LastLongWins", {"--size=100", "--size=300"}, With(kEmpty, 300, "image.png", "montreal", false)},
        SettingsCase{"LetterBeatsLaterLong", {"-s", "100", "--size=300"},
                     With(kEmpty, 100, "image.png", "montreal", false)},
        SettingsCase{"LetterBeatsEarlierLong", {"--size=300", "-s", "100"},
                     With(kEmpty, 100, "image.png", "montreal", false)},
        SettingsCase{"FontIsCaseSensitive", {"-f", "Adventurer"}, With(kEmpty, 400, "image.png", "montreal", false)},
        SettingsCase{"EmptyOutputKept", {"--output="}, With(kEmpty, 400, "", "montreal", false)},
        // Accepted by validation, yet neither letter of a group is found.
        SettingsCase{"GroupHc", {"-hc"}, With(kEmpty, 400, "image.png", "montreal", false)},
        SettingsCase{"GroupCp", {"-cp", "8/8/8/8/8/8/8/8"}, With(kEmpty, 400, "image.png", "montreal", false)},
        SettingsCase{"GroupCs", {"-cs", "200"}, With(kEmpty, 400, "image.png", "montreal", false)}));

TEST(RunStep, CompositionFailureIsReportedAfterTheWarning) {
  const auto result = RunApp({"-f", "x", "-o", "out.png"},
                             [](const RunSettings&) { throw EFCreateError("Unable to create file \"out.png\""); });
  EXPECT_EQ(MaskLocations(result.out),
            Lines({"Possible values for the font parameter: adventurer, montreal",
                   "Exception at <location>: EFCreateError:\nUnable to create file \"out.png\"."}));
  EXPECT_EQ(result.status, kExitFailure);
  EXPECT_EQ(result.composed.size(), 1u);  // not retried
}

TEST(RunStep, ForeignExceptionsAreReportedToo) {
  const auto oom = RunApp({"board.png"}, [](const RunSettings&) { throw std::bad_alloc(); });
  EXPECT_EQ(MaskLocations(oom.out), Lines({"Exception at <location>: EOutOfMemory:\nOut of memory."}));
  EXPECT_EQ(oom.status, kExitFailure);

  const auto other = RunApp({"board.png"}, [](const RunSettings&) { throw std::runtime_error("broken"); });
  EXPECT_EQ(MaskLocations(other.out), Lines({"Exception at <location>: Exception:\nbroken."}));
  EXPECT_EQ(other.status, kExitFailure);
}

TEST(RunStep, ReportShowsTheLocationAsSixteenUpperCaseHexDigits) {
  const auto result = RunApp({"-s", "abc"});
  const std::string prefix = "fenvista 0.2.2\nException at ";
  ASSERT_EQ(result.out.compare(0, prefix.size(), prefix), 0) << result.out;
  const std::string location = result.out.substr(prefix.size(), 16);
  EXPECT_EQ(location.find_first_not_of("0123456789ABCDEF"), std::string::npos) << location;
  EXPECT_EQ(result.out.substr(prefix.size() + 16, 2), ": ");
}

TEST(RunStep, ReportOfAVeryLongSizeTextIsCut) {
  const std::string text(300, '9');
  const auto result = RunApp({"-s", text});
  const std::string report = "Exception at <location>: EConvertError:\n\"" + text;
  // 255 bytes of report, with the location counted at its 16 digits.
  EXPECT_EQ(MaskLocations(result.out), Lines({report.substr(0, 255 - 16 + 10)}));
  EXPECT_EQ(result.out.size(), std::string("fenvista 0.2.2\n").size() + 255 + 1);
}

// The base's own behaviour, apart from the program.
class CountingApp : public TCustomApplication {
 public:
  CountingApp(std::ostream& out, int throwOn, int stopOn, bool stopOnFailure)
      : TCustomApplication({}, out), throwOn_(throwOn), stopOn_(stopOn) {
    stopOnFailure_ = stopOnFailure;
  }
  int steps = 0;

 protected:
  void RunStep() override {
    ++steps;
    if (steps == throwOn_) throw EWriteError("step " + std::to_string(steps));
    if (steps == stopOn_) Stop();
  }

 private:
  int throwOn_;
  int stopOn_;
};

TEST(RunUntilStopped, RunsStepsUntilStopped) {
  std::ostringstream out;
  CountingApp app(out, 0, 3, false);
  app.RunUntilStopped();
  EXPECT_EQ(app.steps, 3);
  EXPECT_EQ(app.ExitCode(), kExitSuccess);
  EXPECT_EQ(out.str(), "");
}

TEST(RunUntilStopped, GoesOnAfterAFailureUnlessStopOnFailure) {
  std::ostringstream goesOn;
  CountingApp base(goesOn, 1, 2, false);
  base.RunUntilStopped();
  EXPECT_EQ(base.steps, 2);
  EXPECT_EQ(base.ExitCode(), kExitSuccess);
  EXPECT_EQ(MaskLocations(goesOn.str()), "Exception at <location>: EWriteError:\nstep 1.\n");

  std::ostringstream stops;
  CountingApp stopping(stops, 1, 2, true);
  stopping.RunUntilStopped();
  EXPECT_EQ(stopping.steps, 1);
  EXPECT_EQ(stopping.ExitCode(), stopping.FailureExitCode());
  EXPECT_EQ(stopping.FailureExitCode(), kExitFailure);
}

TEST(TFenvistaApp, StartsAsTheProgramNeeds) {
  std::ostringstream out;
  TFenvistaApp app({"-h"}, out, [](const RunSettings&) {});
  EXPECT_TRUE(app.StopOnFailure());
  EXPECT_FALSE(app.Stopped());
  EXPECT_EQ(app.ExitCode(), kExitSuccess);
  EXPECT_EQ(app.ArgCount(), 1);
  EXPECT_EQ(app.ArgAt(1), "-h");
  app.StopWithCode(7);
  EXPECT_TRUE(app.Stopped());
  app.Stop();  // keeps the status
  EXPECT_EQ(app.ExitCode(), 7);
}

TEST(PrintHelp, WritesTheTenLinesOnly) {
  std::ostringstream out;
  TFenvistaApp app({}, out, [](const RunSettings&) {});
  app.PrintHelp();
  EXPECT_EQ(out.str(), HelpLines());
  EXPECT_FALSE(app.Stopped());
}

}  // namespace
}  // namespace fenvista
