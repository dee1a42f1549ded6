#include <cstdint>
#include <limits>
#include <string_view>

#include "app/app.h"
#include "app/report.h"

namespace fenvista {

namespace {

// Longest text ParseInt32 looks at.
constexpr std::size_t kMaxIntegerText = 255;

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 99;
}

[[noreturn]] void Invalid(std::string_view text) {
  throw EConvertError(FormatMessage(sinvalidinteger, text));
}

}  // namespace

std::int32_t ParseInt32(std::string_view text) {
  if (text.size() > kMaxIntegerText) Invalid(text);

  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;

  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }

  unsigned base = 10;
  if (i < text.size()) {
    const char c = text[i];
    if (c == '$' || c == 'x' || c == 'X') {
      base = 16;
      ++i;
    } else if (c == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
      base = 16;
      i += 2;
    } else if (c == '%') {
      base = 2;
      ++i;
    } else if (c == '&') {
      base = 8;
      ++i;
    }
  }

  while (i + 1 < text.size() && text[i] == '0') ++i;
  if (i >= text.size()) Invalid(text);

  // Base 10 is held to the signed 64-bit range (one more for a minus); the
  // prefixed bases may use all 64 bits.
  const std::uint64_t limit =
      base != 10 ? std::numeric_limits<std::uint64_t>::max()
                 : static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (negative ? 1u : 0u);
  std::uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    const int d = DigitValue(text[i]);
    if (d >= static_cast<int>(base)) Invalid(text);
    const auto digit = static_cast<std::uint64_t>(d);
    if (magnitude > (limit - digit) / base) Invalid(text);
    magnitude = magnitude * base + digit;
  }

  const std::uint64_t value = negative ? ~magnitude + 1 : magnitude;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value & 0xFFFFFFFFu));
}

}  // namespace fenvista
