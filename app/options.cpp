// The two passes over the command line. Validation and lookup follow
// different rules on purpose, and the program's behaviour depends on where
// they differ: validation reads letter groups ("-hc") letter by letter,
// while lookup only knows a letter standing alone ("-h"); validation stops
// at the first error, while lookup takes the last matching parameter.

#include <string_view>

#include "app/app.h"
#include "app/report.h"

namespace fenvista {

namespace {

bool BeginsWithMark(std::string_view p) { return !p.empty() && p.front() == TCustomApplication::OptionMark(); }

// Whether letter is in the letters text, and whether it takes a value.
struct Known {
  bool found = false;
  bool takesValue = false;
};

// The ":" after a letter marks the value and is never found itself.
Known FindLetter(std::string_view letters, char letter) {
  for (std::size_t k = 0; k < letters.size(); ++k) {
    if (letters[k] == ':') continue;
    if (letters[k] == letter) return {true, k + 1 < letters.size() && letters[k + 1] == ':'};
  }
  return {};
}

Known FindLongName(std::string_view longNames, std::string_view name) {
  std::size_t start = 0;
  while (start < longNames.size()) {
    std::size_t end = longNames.find(' ', start);
    if (end == std::string_view::npos) end = longNames.size();
    std::string_view entry = longNames.substr(start, end - start);
    start = end + 1;
    if (entry.empty()) continue;
    const bool takesValue = entry.back() == ':';
    if (takesValue) entry.remove_suffix(1);
    if (entry == name) return {true, takesValue};
  }
  return {};
}

}  // namespace

std::string TCustomApplication::ValidateOptions(std::string_view letters, std::string_view longNames) const {
  std::string result;
  const std::int32_t count = ArgCount();
  for (std::int32_t i = 1; i <= count && result.empty(); ++i) {
    const std::string_view p = ArgAt(i);
    if (!BeginsWithMark(p)) continue;  // a plain word
    if (p.size() == 1) {
      result = FormatMessage(serrinvalidoption, i, p);
      continue;
    }
    if (p[1] == OptionMark()) {
      std::string_view name = p.substr(2);
      bool hasValue = false;
      if (const std::size_t eq = name.find('='); eq != std::string_view::npos) {
        name = name.substr(0, eq);
        hasValue = true;
      }
      const Known known = FindLongName(longNames, name);
      if (!known.found) {
        result = FormatMessage(serrinvalidoption, i, name);
      } else if (known.takesValue && !hasValue) {
        result = FormatMessage(serroptionneeded, i, name);
      } else if (!known.takesValue && hasValue) {
        result = FormatMessage(serrnooptionallowed, i, name);
      }
      continue;
    }
    // A group of letters after a single mark; a value comes from the next
    // parameter only, and only for the group's last letter.
    const bool nextUsable = i < count && !ArgAt(i + 1).empty() && !BeginsWithMark(ArgAt(i + 1));
    bool usesValue = false;
    for (std::size_t k = 1; k < p.size() && result.empty(); ++k) {
      const char c = p[k];
      const Known known = FindLetter(letters, c);
      const std::string_view letter(&p[k], 1);
      if (!known.found) {
        result = FormatMessage(serrinvalidoption, i, letter);
      } else if (known.takesValue) {
        if (k + 1 != p.size() || !nextUsable) {
          result = FormatMessage(serroptionneeded, i, letter);
        } else {
          usesValue = true;
        }
      }
    }
    if (usesValue) ++i;  // pass over the value (only set when usable)
  }
  return result;
}

TCustomApplication::OptionParam TCustomApplication::FindOptionParam(std::string_view name) const {
  for (std::int32_t i = ArgCount(); i >= 1; --i) {
    std::string_view p = ArgAt(i);
    if (p.size() < 2 || !BeginsWithMark(p)) continue;
    p.remove_prefix(1);
    bool longForm = false;
    if (BeginsWithMark(p)) {
      p.remove_prefix(1);
      longForm = true;
      if (const std::size_t eq = p.find('='); eq != std::string_view::npos) p = p.substr(0, eq);
    }
    if (p == name) return {i, longForm};
  }
  return {-1, false};
}

bool TCustomApplication::OptionPresent(std::string_view letter, std::string_view longName) const {
  return FindOptionParam(letter).position != -1 || FindOptionParam(longName).position != -1;
}

std::string TCustomApplication::OptionText(std::string_view letter, std::string_view longName) const {
  OptionParam found = FindOptionParam(letter);
  if (found.position == -1) found = FindOptionParam(longName);
  if (found.position == -1) return {};
  const std::string& p = ArgAt(found.position);
  if (found.longForm) {
    const std::size_t eq = p.find('=');
    return eq == std::string::npos ? std::string() : p.substr(eq + 1);
  }
  if (found.position < ArgCount() && !BeginsWithMark(ArgAt(found.position + 1))) return ArgAt(found.position + 1);
  return {};
}

}  // namespace fenvista
