// The failure report and the message formatting.

#include <gtest/gtest.h>

#include <string>

#include "base/failure.h"
#include "app/report.h"

namespace fenvista {
namespace {

struct ReportCase {
  std::string className;
  std::string message;
  std::uint64_t location;
  std::string report;
};

void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.className << ": \"" << c.message << '"'; }

Exception MakeFailure(const std::string& className, const std::string& message) {
  // The class names that the report has to print, one per kind.
  if (className == "EConvertError") return EConvertError(message);
  if (className == "EFCreateError") return EFCreateError(message);
  if (className == "PNGImageException") return PNGImageException(message);
  return Exception(message);
}

class FailureTextTest : public ::testing::TestWithParam<ReportCase> {};

TEST_P(FailureTextTest, IsExact) {
  const ReportCase& c = GetParam();
  const Exception failure = MakeFailure(c.className, c.message);
  ASSERT_EQ(failure.ClassName(), c.className);
  EXPECT_EQ(FailureText(failure, c.location), c.report);
}

const std::string kLong300(300, '7');

INSTANTIATE_TEST_SUITE_P(
    Table, FailureTextTest,
    ::testing::Values(
        ReportCase{"EConvertError", "\"abc\" is an invalid integer", 0,
                   "Exception at 0000000000000000: EConvertError:\n\"abc\" is an invalid integer."},
        ReportCase{"Exception", "Invalid size \"0\": the size must be at least 1", 0x00ABCDEF12345678ull,
                   "Exception at 00ABCDEF12345678: Exception:\nInvalid size \"0\": the size must be at least 1."},
        // A message that ends in "." gets no second one.
        ReportCase{"EFCreateError", "Unable to create file \"x/y.png\".", 0xFFFFFFFFFFFFFFFFull,
                   "Exception at FFFFFFFFFFFFFFFF: EFCreateError:\nUnable to create file \"x/y.png\"."},
        ReportCase{"PNGImageException", "", 0x1ull, "Exception at 0000000000000001: PNGImageException:\n."},
        // "%" in a message is not a marker.
        ReportCase{"Exception", "50%s done", 0x10ull, "Exception at 0000000000000010: Exception:\n50%s done."},
        // Longer than 255: cut, and the final "." is lost.
        ReportCase{"EConvertError", "\"" + kLong300 + "\" is an invalid integer", 0,
                   ("Exception at 0000000000000000: EConvertError:\n\"" + kLong300).substr(0, 255)},
        // Exactly 255 with the added ".": kept whole.
        ReportCase{"Exception", std::string(255 - 43, 'm'), 0,
                   "Exception at 0000000000000000: Exception:\n" + std::string(255 - 43, 'm') + "."},
        // 256 with the added ".": the "." goes.
        ReportCase{"Exception", std::string(256 - 43, 'm'), 0,
                   "Exception at 0000000000000000: Exception:\n" + std::string(256 - 43, 'm')}));

TEST(FailureText, NeverExceeds255Bytes) {
  for (std::size_t n : {0u, 200u, 211u, 212u, 213u, 1000u}) {
    EXPECT_LE(FailureText(Exception(std::string(n, 'q')), 0).size(), 255u) << n;
  }
}

TEST(FormatMessage, FillsMarkersInOrderWithoutRescanning) {
  EXPECT_EQ(FormatMessage("Invalid option at position %d: \"%s\"", 12, "%d"), "Invalid option at position 12: \"%d\"");
  EXPECT_EQ(FormatMessage("\"%s\" is an invalid integer", "%s"), "\"%s\" is an invalid integer");
  EXPECT_EQ(FormatMessage("Option at position %d needs an argument : %s", 1, ""),
            "Option at position 1 needs an argument : ");
}

TEST(CodeLocation, TellsRaisingSitesApart) {
  const EConvertError first("a");
  const EConvertError second("a");
  EXPECT_NE(first.CodeLocation(), second.CodeLocation());
  auto raise = [] { return Exception("b"); };
  EXPECT_EQ(raise().CodeLocation(), raise().CodeLocation());
}

}  // namespace
}  // namespace fenvista
