#include "app/report.h"

#include <array>

namespace fenvista {

namespace {

std::string Format(std::string_view message, const std::string* decimal, std::string_view text) {
  std::string result;
  result.reserve(message.size() + text.size() + 12);
  for (std::size_t i = 0; i < message.size(); ++i) {
    if (message[i] == '%' && i + 1 < message.size()) {
      const char kind = message[i + 1];
      if (kind == 's') {
        result += text;
        ++i;
        continue;
      }
      if (kind == 'd' && decimal != nullptr) {
        result += *decimal;
        ++i;
        continue;
      }
    }
    result += message[i];
  }
  return result;
}

}  // namespace

std::string FormatMessage(std::string_view message, std::int32_t position, std::string_view text) {
  const std::string decimal = std::to_string(position);
  return Format(message, &decimal, text);
}

std::string FormatMessage(std::string_view message, std::string_view text) {
  return Format(message, nullptr, text);
}

std::string FailureText(const Exception& failure, std::uint64_t codeLocation) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::array<char, 16> digits;
  for (int k = 15; k >= 0; --k) {
    digits[static_cast<std::size_t>(k)] = kHex[codeLocation & 0xF];
    codeLocation >>= 4;
  }
  const std::string_view location(digits.data(), digits.size());

  // "%p" is the location; "%s" the class name.
  std::string s;
  const std::string_view head = sexceptionerrormessage;
  const std::size_t p = head.find("%p");
  s += head.substr(0, p);
  s += location;
  s += FormatMessage(head.substr(p + 2), failure.ClassName());
  s += ":\n";
  s += failure.Message();
  if (s.back() != '.') s += '.';
  if (s.size() > kMaxFailureTextLength) s.resize(kMaxFailureTextLength);
  return s;
}

}  // namespace fenvista
