// Fuzz harness over whole command lines.
//
// The input bytes, split at every NUL, are the parameters after the program
// name. They run through the real application object with the drawing
// replaced by a recorder, and the console text, the exit status and the
// settings handed to the drawing are compared with a small model of the
// option rules written here from scratch. Every parameter also goes through
// ParseInt32 on its own and is compared with the model's conversion.

#include <cstdint>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "base/failure.h"
#include "app/report.h"
#include "tools/fuzz/fuzz_check.h"

namespace {

using Args = std::vector<std::string>;

// ---- The model ----------------------------------------------------------

std::string Fill(std::string_view message, std::int64_t position, std::string_view text) {
  std::string out;
  // One pass over message only: a "%d" or "%s" inside the inserted text is copied as it stands and
  // not filled again.
  for (std::size_t i = 0; i < message.size(); ++i) {
    if (message[i] == '%' && i + 1 < message.size() && message[i + 1] == 'd') {
      out += std::to_string(position);
      ++i;
    } else if (message[i] == '%' && i + 1 < message.size() && message[i + 1] == 's') {
      out += text;
      ++i;
    } else {
      out += message[i];
    }
  }
  return out;
}

// The model's conversion: blanks, one sign, a base prefix, then digits up to the end. It works in
// 64 bits and keeps the low 32, so a number too wide for 32 bits wraps instead of being refused:
// "4294967297" gives 1.
std::optional<std::int32_t> ModelParse(const std::string& text) {
  if (text.size() > 255) return std::nullopt;
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < n && text[i] == '-') {
    negative = true;
    ++i;
  } else if (i < n && text[i] == '+') {
    ++i;
  }
  unsigned base = 10;
  // The prefix comes after the sign, so "-$10" is -16. A bare x is enough for hexadecimal: "x1F"
  // is 31.
  if (i < n && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
    base = 16;
    ++i;
  } else if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  } else if (i < n && text[i] == '%') {
    base = 2;
    ++i;
  } else if (i < n && text[i] == '&') {
    base = 8;
    ++i;
  }
  while (i + 1 < n && text[i] == '0') ++i;
  // The loop above leaves the last character alone, so "0" and "000" still have a digit to read.
  // Nothing is left for an empty text, or for blanks, a sign or a prefix alone, and these are
  // refused.
  if (i >= n) return std::nullopt;
  // Decimal numbers must fit a signed 64-bit integer, with one more allowed below zero; the other
  // bases may use all 64 bits, whatever the sign.
  const std::uint64_t limit = base != 10 ? UINT64_MAX
                              : negative  ? std::uint64_t{1} << 63
                                          : (std::uint64_t{1} << 63) - 1;
  std::uint64_t magnitude = 0;
  for (; i < n; ++i) {
    const char ch = text[i];
    unsigned digit;
    if (ch >= '0' && ch <= '9') {
      digit = static_cast<unsigned>(ch - '0');
    } else if (ch >= 'A' && ch <= 'F') {
      digit = static_cast<unsigned>(ch - 'A' + 10);
    } else if (ch >= 'a' && ch <= 'f') {
      digit = static_cast<unsigned>(ch - 'a' + 10);
    } else {
      return std::nullopt;
    }
    // Letters pass the digit tests in every base, so this is what refuses "1F" in decimal, as well
    // as "%2" and "&8".
    if (digit >= base) return std::nullopt;
    // Tested before multiplying, so the product cannot wrap. For 9223372036854775808 the last
    // digit 8 gives a bound of 922337203685477579, one less than the magnitude so far, and the
    // text is refused.
    if (magnitude > (limit - digit) / base) return std::nullopt;
    magnitude = magnitude * base + digit;
  }
  // Negation is modulo 2^64, so "-1" becomes all ones and its low 32 bits read as -1.
  const std::uint64_t value = negative ? std::uint64_t{0} - magnitude : magnitude;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value & 0xFFFFFFFFu));
}

bool TakesValue(char letter) { return letter == 'p' || letter == 's' || letter == 'o' || letter == 'f'; }

// Gives the message for the first bad option, or an empty text when all are accepted. i counts
// from 1 as the messages do, so args[i - 1] is the current parameter and args[i] the next one.
std::string ModelValidate(const Args& args) {
  const std::size_t n = args.size();
  for (std::size_t i = 1; i <= n; ++i) {
    const std::string& p = args[i - 1];
    if (p.empty() || p[0] != '-') continue;
    if (p == "-") return Fill("Invalid option at position %d: \"%s\"", i, p);
    if (p[1] == '-') {
      // A long option takes its value only after "=", never from the next parameter. "--size="
      // counts as having a value, an empty one, and "--" alone is refused as an option with an
      // empty name.
      std::string name = p.substr(2);
      const std::size_t eq = name.find('=');
      const bool hasValue = eq != std::string::npos;
      if (hasValue) name.resize(eq);
      if (name == "help" || name == "coordinates") {
        if (hasValue) return Fill("Option at position %d does not allow an argument: %s", i, name);
      } else if (name == "position" || name == "size" || name == "output" || name == "font") {
        if (!hasValue) return Fill("Option at position %d needs an argument : %s", i, name);
      } else {
        return Fill("Invalid option at position %d: \"%s\"", i, name);
      }
      continue;
    }
    // An empty parameter or one starting with a dash cannot serve as a value, so "-s" followed by
    // "-5" lacks its argument.
    const bool nextUsable = i < n && !args[i].empty() && args[i][0] != '-';
    bool usesValue = false;
    for (std::size_t k = 1; k < p.size(); ++k) {
      const char c = p[k];
      // strchr also finds the NUL that ends its string, hence the separate test for it.
      if (std::strchr("hpsofc", c) == nullptr || c == '\0') {
        return Fill("Invalid option at position %d: \"%s\"", i, std::string(1, c));
      }
      if (TakesValue(c)) {
        // A letter that takes a value must end its group: "-cs" before "300" is accepted, while
        // "-sc" and "-s300" are not.
        if (k + 1 != p.size() || !nextUsable) return Fill("Option at position %d needs an argument : %s", i, std::string(1, c));
        usesValue = true;
      }
    }
    // Steps over the parameter used as the value, so that it is not examined as an option.
    if (usesValue) ++i;
  }
  return "";
}

struct Found {
  std::size_t position = 0;  // 0: not found
  bool longForm = false;
};

// Searches backwards, so the last occurrence wins. The whole text after the dashes, up to "=" in
// the long form, must equal name; a group such as "-cs" therefore matches neither "c" nor "s",
// though ModelValidate accepts it.
Found ModelFind(const Args& args, const std::string& name) {
  for (std::size_t i = args.size(); i >= 1; --i) {
    const std::string& p = args[i - 1];
    if (p.size() < 2 || p[0] != '-') continue;
    std::string rest = p.substr(1);
    bool longForm = false;
    if (rest[0] == '-') {
      rest.erase(0, 1);
      longForm = true;
      const std::size_t eq = rest.find('=');
      if (eq != std::string::npos) rest.resize(eq);
    }
    if (rest == name) return {i, longForm};
  }
  return {};
}

bool ModelPresent(const Args& args, const std::string& letter, const std::string& name) {
  return ModelFind(args, letter).position != 0 || ModelFind(args, name).position != 0;
}

// The letter form wins wherever it stands: "-s", "10", "--size=20" gives "10". An empty result can
// mean an absent option, a missing value or an empty one, so Model asks ModelPresent first.
std::string ModelText(const Args& args, const std::string& letter, const std::string& name) {
  Found f = ModelFind(args, letter);
  if (f.position == 0) f = ModelFind(args, name);
  if (f.position == 0) return "";
  const std::string& p = args[f.position - 1];
  if (f.longForm) {
    const std::size_t eq = p.find('=');
    return eq == std::string::npos ? "" : p.substr(eq + 1);
  }
  if (f.position < args.size() && (args[f.position].empty() || args[f.position][0] != '-')) return args[f.position];
  return "";
}

// The report with "################" where the code location goes.
std::string ModelReport(const std::string& className, const std::string& message) {
  std::string s = "Exception at ################: " + className + ":\n" + message;
  if (s.back() != '.') s += '.';
  // The cut comes after the full stop is added and before the line end, so a long report loses its
  // stop but keeps its newline. The mask is as long as the 16 digits it stands for, so the cut
  // falls at the same character.
  if (s.size() > 255) s.resize(255);
  return s + "\n";
}

// What one command line should lead to. settings stays empty when the run ends before drawing, and
// is filled even when the drawing then fails.
struct Expected {
  std::string console;
  std::int32_t exitCode = 0;
  std::optional<fenvista::RunSettings> settings;  // what the drawing receives
  std::size_t reportAt = std::string::npos;       // where the failure report begins
};

// Whether the recorder below fails the drawing for these settings.
bool DrawingFails(const fenvista::RunSettings& s) { return s.output.size() % 2 == 1; }
// Used by both the model and the recorder, so the two sides fail with the same text.
std::string DrawingFailure(const fenvista::RunSettings& s) { return "Unable to create file \"" + s.output + "\""; }

// Follows a run in order: title line, validation, help, settings, drawing. The order decides which
// message appears when several things are wrong.
Expected Model(const Args& args) {
  Expected e;
  e.console = "fenvista 0.2.2\n";
  std::string help;
  for (std::string_view line : fenvista::kHelpLines) help.append(line).append("\n");

  const std::string error = ModelValidate(args);
  if (!error.empty()) {
    e.console += error + "\n" + help;
    e.exitCode = 2;
    return e;
  }
  // Help comes before the values are read, so "--help" with "--size=x" prints the help and keeps
  // exit status 0.
  if (args.empty() || ModelPresent(args, "h", "help")) {
    e.console += help;
    return e;
  }
  fenvista::RunSettings s;
  if (ModelPresent(args, "p", "position")) s.position = ModelText(args, "p", "position");
  if (ModelPresent(args, "s", "size")) {
    const std::string text = ModelText(args, "s", "size");
    const std::optional<std::int32_t> size = ModelParse(text);
    if (!size) {
      // Taken before the report is appended, so it is the offset of the report's first character,
      // where MaskLocation looks.
      e.reportAt = e.console.size();
      e.console += ModelReport("EConvertError", "\"" + text + "\" is an invalid integer");
      e.exitCode = 1;
      return e;
    }
    // Too large a size is lowered silently, 5000 to 2000, but one below 1 is a failure.
    // "2147483648" wraps to a negative number in ModelParse and so fails here, quoted as it was
    // typed.
    s.size = *size > 2000 ? 2000 : *size;
    if (s.size < 1) {
      e.reportAt = e.console.size();
      e.console += ModelReport("Exception", "Invalid size \"" + text + "\": the size must be at least 1");
      e.exitCode = 1;
      return e;
    }
  }
  if (ModelPresent(args, "o", "output")) s.output = ModelText(args, "o", "output");
  if (ModelPresent(args, "f", "font")) s.font = ModelText(args, "f", "font");
  // An unknown font is no failure: the line is printed and the run goes on with montreal. An empty
  // value, as in "--font=", ends up here too.
  if (s.font != "adventurer" && s.font != "montreal") {
    e.console += "Possible values for the font parameter: adventurer, montreal\n";
    s.font = "montreal";
  }
  s.coordinates = ModelPresent(args, "c", "coordinates");
  e.settings = s;
  if (DrawingFails(s)) {
    e.reportAt = e.console.size();
    e.console += ModelReport("EFCreateError", DrawingFailure(s));
    e.exitCode = 1;
  }
  return e;
}

// The actual console text with the code location of the report that
// begins at reportAt replaced by the mask, once it is checked to be 16
// upper-case hexadecimal digits.
std::string MaskLocation(std::string text, std::size_t reportAt) {
  static constexpr std::string_view kHead = "Exception at ";
  if (reportAt == std::string::npos) return text;
  const std::size_t digits = reportAt + kHead.size();
  // Text without the expected head is returned unmasked, so the comparison with the model shows
  // the difference. The length test comes first because the loop below reads 16 characters from
  // digits on.
  if (text.size() < digits + 16 || text.compare(reportAt, kHead.size(), kHead) != 0) return text;
  for (std::size_t k = digits; k < digits + 16; ++k) {
    const char ch = text[k];
    FUZZ_CHECK((ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'F'), "code location is not upper-case hex");
    text[k] = '#';
  }
  return text;
}

std::string Describe(const Args& args) {
  std::string out;
  for (const std::string& a : args) out += FuzzQuote(a) + " ";
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Args args;
  // Empty input means no parameters at all, which asks for the help. Otherwise there is one
  // parameter more than there are NULs: a single NUL byte gives two empty ones.
  if (size > 0) {
    args.emplace_back();
    for (std::size_t i = 0; i < size; ++i) {
      if (data[i] == 0) {
        args.emplace_back();
      } else {
        args.back() += static_cast<char>(data[i]);
      }
    }
  }

  // Each refusal is a thrown failure, slow under the sanitizers: the
  // conversion is checked on its own for the first parameters only.
  for (std::size_t k = 0; k < args.size() && k < 16; ++k) {
    const std::string& a = args[k];
    const std::optional<std::int32_t> want = ModelParse(a);
    try {
      const std::int32_t got = fenvista::ParseInt32(a);
      FUZZ_CHECK(want.has_value(), "ParseInt32 accepted " + FuzzQuote(a));
      FUZZ_CHECK(got == *want, "ParseInt32 " + FuzzQuote(a) + " gave " + std::to_string(got) + ", not " +
                                   std::to_string(*want));
    } catch (const fenvista::Exception& failure) {
      FUZZ_CHECK(!want.has_value(), "ParseInt32 refused " + FuzzQuote(a));
      FUZZ_CHECK(failure.ClassName() == "EConvertError", failure.ClassName());
      FUZZ_CHECK(failure.Message() == "\"" + a + "\" is an invalid integer", failure.Message());
    }
  }

  const Expected want = Model(args);
  std::optional<fenvista::RunSettings> received;
  int drawings = 0;
  std::ostringstream console;
  std::int32_t exitCode;
  {
    // The recorder stores the settings before it throws, so they can be compared for failing
    // drawings too. The inner block destroys the application before the console text is read.
    fenvista::TFenvistaApp app(args, console, [&](const fenvista::RunSettings& s) {
      ++drawings;
      received = s;
      if (DrawingFails(s)) throw fenvista::EFCreateError(DrawingFailure(s));
    });
    app.SetAppTitle("Fenvista");
    app.RunUntilStopped();
    FUZZ_CHECK(app.Stopped(), "the application did not stop");
    exitCode = app.ExitCode();
  }

  const std::string got = MaskLocation(console.str(), want.reportAt);
  FUZZ_CHECK(got == want.console, "command line " + Describe(args) + "\nconsole " + FuzzQuote(got) +
                                       "\nexpected " + FuzzQuote(want.console));
  FUZZ_CHECK(exitCode == want.exitCode, "exit status " + std::to_string(exitCode) + " for " + Describe(args));
  // Checked before the settings, because received holds a value only once a drawing has taken
  // place.
  FUZZ_CHECK(drawings == (want.settings ? 1 : 0), "drawn " + std::to_string(drawings) + " times");
  if (want.settings) {
    FUZZ_CHECK(*received == *want.settings, "settings differ for " + Describe(args) + ": position " +
                                                FuzzQuote(received->position) + " size " +
                                                std::to_string(received->size) + " output " +
                                                FuzzQuote(received->output) + " font " + FuzzQuote(received->font));
  }
  return 0;
}
