// ParseInt32: the conversion of the size text.

#include <gtest/gtest.h>

#include <string>

#include "app/app.h"

namespace fenvista {
namespace {

struct ValidCase {
  std::string text;
  std::int32_t value;
};

void PrintTo(const ValidCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class ParseInt32Valid : public ::testing::TestWithParam<ValidCase> {};

TEST_P(ParseInt32Valid, GivesTheLower32Bits) { EXPECT_EQ(ParseInt32(GetParam().text), GetParam().value); }

INSTANTIATE_TEST_SUITE_P(
    Table, ParseInt32Valid,
    ::testing::Values(
        ValidCase{"400", 400}, ValidCase{"+400", 400}, ValidCase{"0400", 400}, ValidCase{" 400", 400},
        ValidCase{"\t 400", 400}, ValidCase{"$190", 400}, ValidCase{"x190", 400}, ValidCase{"X190", 400},
        ValidCase{"0x190", 400}, ValidCase{"0X190", 400}, ValidCase{"%110010000", 400}, ValidCase{"&620", 400},
        ValidCase{"$00ff", 255}, ValidCase{"$FfFf", 65535}, ValidCase{"-$10", -16}, ValidCase{"-x10", -16},
        ValidCase{" -5", -5}, ValidCase{"-5", -5}, ValidCase{"0", 0}, ValidCase{"000", 0}, ValidCase{"-0", 0},
        ValidCase{"$0", 0}, ValidCase{"0x0", 0},
        // No range check: the lower 32 bits, read as signed.
        ValidCase{"4294967696", 400}, ValidCase{"2147483647", 2147483647},
        ValidCase{"2147483648", -2147483647 - 1}, ValidCase{"-2147483649", 2147483647},
        ValidCase{"4294967295", -1}, ValidCase{"9223372036854775807", -1},
        ValidCase{"-9223372036854775808", 0}, ValidCase{"$FFFFFFFFFFFFFFFF", -1},
        ValidCase{"$FFFFFFFF00000190", 400}, ValidCase{"-$FFFFFFFFFFFFFFFF", 1},
        // Zeros are skipped, so a text of 255 characters may still be small.
        ValidCase{std::string(254, '0') + "7", 7}));

class ParseInt32Invalid : public ::testing::TestWithParam<std::string> {};

TEST_P(ParseInt32Invalid, RaisesEConvertErrorNamingTheWholeText) {
  const std::string& text = GetParam();
  try {
    ParseInt32(text);
    FAIL() << "accepted \"" << text << '"';
  } catch (const EConvertError& failure) {
    EXPECT_EQ(failure.ClassName(), "EConvertError");
    EXPECT_EQ(failure.Message(), "\"" + text + "\" is an invalid integer");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ParseInt32Invalid,
    ::testing::Values("400 ", "4e2", "", " ", "-", "+", "$", "x", "0x", "%", "&", "&9", "%2", "$G", "4.0", "--5",
                      "+-5", "- 5", "00x10", "0b101", "abc", "1,000", "9223372036854775808",
                      "-9223372036854775809", "18446744073709551616", "$10000000000000000",
                      std::string(256, '1'), std::string(255, '0') + "1"));

}  // namespace
}  // namespace fenvista
