// The two passes over the command line: validation and lookup.

#include <gtest/gtest.h>

#include <sstream>

#include "app/app.h"
#include "run_support.h"

namespace fenvista {
namespace {

constexpr std::string_view kLetters = "hp:s:o:f:c";
constexpr std::string_view kLongNames = "help position: size: output: font: coordinates";

struct Probe {
  std::ostringstream sink;
  TFenvistaApp app;
  explicit Probe(Arguments arguments) : app(std::move(arguments), sink, [](const RunSettings&) {}) {}
};

struct ValidationCase {
  Arguments arguments;
  std::string message;  // empty: accepted
};

void PrintTo(const ValidationCase& c, std::ostream* os) {
  for (const std::string& a : c.arguments) *os << '[' << a << ']';
}

class ValidateOptionsTest : public ::testing::TestWithParam<ValidationCase> {};

TEST_P(ValidateOptionsTest, GivesTheFirstErrorOrNothing) {
  Probe probe(GetParam().arguments);
  EXPECT_EQ(probe.app.ValidateOptions(kLetters, kLongNames), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ValidateOptionsTest,
    ::testing::Values(
        ValidationCase{{}, ""},
        ValidationCase{{"-p", "8/8/8/8/8/8/8/8", "-s", "200", "-o", "a.png", "-f", "adventurer", "-c"}, ""},
        ValidationCase{{"--position=8/8", "--size=-5", "--output=", "--font=", "--coordinates", "--help"}, ""},
        // A value after a letter comes from the next parameter only.
        ValidationCase{{"-pVALUE"}, "Option at position 1 needs an argument : p"},
        ValidationCase{{"--position", "8/8/8/8/8/8/8/8"}, "Option at position 1 needs an argument : position"},
        ValidationCase{{"--help=yes"}, "Option at position 1 does not allow an argument: help"},
        ValidationCase{{"--coordinates="}, "Option at position 1 does not allow an argument: coordinates"},
        ValidationCase{{"-x"}, "Invalid option at position 1: \"x\""},
        ValidationCase{{"-P"}, "Invalid option at position 1: \"P\""},
        ValidationCase{{"-H"}, "Invalid option at position 1: \"H\""},
        ValidationCase{{"--Size=3"}, "Invalid option at position 1: \"Size\""},
        ValidationCase{{"--sizes=3"}, "Invalid option at position 1: \"sizes\""},
        ValidationCase{{"-"}, "Invalid option at position 1: \"-\""},
        ValidationCase{{"--"}, "Invalid option at position 1: \"\""},
        ValidationCase{{"--=400"}, "Invalid option at position 1: \"\""},
        ValidationCase{{"-c:"}, "Invalid option at position 1: \":\""},
        ValidationCase{{"-:"}, "Invalid option at position 1: \":\""},
        // A value parameter still counts as a position.
        ValidationCase{{"-p", "8/8/8/8/8/8/8/8", "-z"}, "Invalid option at position 3: \"z\""},
        ValidationCase{{"board.png", "-"}, "Invalid option at position 2: \"-\""},
        ValidationCase{{"-c", "-s"}, "Option at position 2 needs an argument : s"},
        ValidationCase{{"-s"}, "Option at position 1 needs an argument : s"},
        ValidationCase{{"-s", "-5"}, "Option at position 1 needs an argument : s"},
        ValidationCase{{"-s", " -5"}, ""},
        ValidationCase{{"-s", ""}, "Option at position 1 needs an argument : s"},
        ValidationCase{{"-p", "-s"}, "Option at position 1 needs an argument : p"},
        // Groups: every letter is checked, only the last may take a value.
        ValidationCase{{"-hc"}, ""},
        ValidationCase{{"-cp", "8/8/8/8/8/8/8/8"}, ""},
        ValidationCase{{"-cs", "200"}, ""},
        ValidationCase{{"-ps", "8/8"}, "Option at position 1 needs an argument : p"},
        ValidationCase{{"-cx", "-y"}, "Invalid option at position 1: \"x\""},
        ValidationCase{{"-cP"}, "Invalid option at position 1: \"P\""},
        // The group's value is passed over, so it is never read as an option.
        ValidationCase{{"-cs", "200", "-q"}, "Invalid option at position 3: \"q\""},
        // Groups without a value letter leave the next parameter alone.
        ValidationCase{{"-hc", "word", "-q"}, "Invalid option at position 3: \"q\""},
        ValidationCase{{"-h", "word"}, ""},
        ValidationCase{{"-c", "--x"}, "Invalid option at position 2: \"x\""},
        // Only the first error counts.
        ValidationCase{{"-x", "--help=1"}, "Invalid option at position 1: \"x\""},
        ValidationCase{{"--help=1", "-x"}, "Option at position 1 does not allow an argument: help"},
        // Plain words (empty ones included) are never validated.
        ValidationCase{{"", "board.png", "x-y"}, ""}));

struct LookupCase {
  Arguments arguments;
  std::string name;
  std::int32_t position;
  bool longForm;
};

void PrintTo(const LookupCase& c, std::ostream* os) {
  for (const std::string& a : c.arguments) *os << '[' << a << ']';
  *os << " name " << c.name;
}

class FindOptionParamTest : public ::testing::TestWithParam<LookupCase> {};

TEST_P(FindOptionParamTest, FindsTheLastMatchingParameter) {
  Probe probe(GetParam().arguments);
  const auto found = probe.app.FindOptionParam(GetParam().name);
  EXPECT_EQ(found.position, GetParam().position);
  if (found.position != -1) {
    EXPECT_EQ(found.longForm, GetParam().longForm);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, FindOptionParamTest,
    ::testing::Values(
        LookupCase{{"-s", "100"}, "s", 1, false},
        LookupCase{{"-s", "100", "-s", "300"}, "s", 3, false},
        LookupCase{{"--size=1", "--size=2"}, "size", 2, true},
        LookupCase{{"--size"}, "size", 1, true},
        LookupCase{{"--coordinates", "-c"}, "coordinates", 1, true},
        LookupCase{{"--coordinates", "-c"}, "c", 2, false},
        // Groups match no letter.
        LookupCase{{"-hc"}, "h", -1, false},
        LookupCase{{"-hc"}, "c", -1, false},
        LookupCase{{"-cs", "200"}, "s", -1, false},
        // A short form is compared whole: "-size" is not the long name.
        LookupCase{{"-size"}, "size", 1, false},
        LookupCase{{"-s=3"}, "s", -1, false},
        // Values and plain words are never options.
        LookupCase{{"-o", "s"}, "s", -1, false},
        LookupCase{{"-"}, "", -1, false},
        LookupCase{{"--"}, "", 1, true},
        LookupCase{{"--output=--size=5"}, "size", -1, false},
        LookupCase{{"--output=--size=5"}, "output", 1, true},
        // Names are compared exactly.
        LookupCase{{"-S", "--Size=3"}, "s", -1, false},
        LookupCase{{"-S", "--Size=3"}, "size", -1, false}));

struct TextCase {
  Arguments arguments;
  std::string letter;
  std::string longName;
  bool present;
  std::string text;
};

void PrintTo(const TextCase& c, std::ostream* os) {
  for (const std::string& a : c.arguments) *os << '[' << a << ']';
  *os << " option " << c.letter << '/' << c.longName;
}

class OptionTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(OptionTextTest, LetterFormWinsThenLastOfItsForm) {
  Probe probe(GetParam().arguments);
  EXPECT_EQ(probe.app.OptionPresent(GetParam().letter, GetParam().longName), GetParam().present);
  EXPECT_EQ(probe.app.OptionText(GetParam().letter, GetParam().longName), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Table, OptionTextTest,
    ::testing::Values(
        TextCase{{}, "s", "size", false, ""},
        TextCase{{"-s", "100", "-s", "300"}, "s", "size", true, "300"},
        TextCase{{"--size=100", "--size=300"}, "s", "size", true, "300"},
        TextCase{{"-s", "100", "--size=300"}, "s", "size", true, "100"},
        TextCase{{"--size=300", "-s", "100"}, "s", "size", true, "100"},
        TextCase{{"--output=a=b.png"}, "o", "output", true, "a=b.png"},
        TextCase{{"--output="}, "o", "output", true, ""},
        TextCase{{"--output"}, "o", "output", true, ""},
        TextCase{{"-o"}, "o", "output", true, ""},
        TextCase{{"-o", "-c"}, "o", "output", true, ""},
        TextCase{{"-o", ""}, "o", "output", true, ""},
        TextCase{{"-s", " -5 "}, "s", "size", true, " -5 "},
        TextCase{{"-c"}, "c", "coordinates", true, ""},
        TextCase{{"--coordinates"}, "c", "coordinates", true, ""},
        TextCase{{"-cp", "8/8"}, "p", "position", false, ""},
        TextCase{{"-cp", "8/8"}, "c", "coordinates", false, ""}));

}  // namespace
}  // namespace fenvista
