// The application frame: the command line, the run step that drives the
// other subsystems, failure reports and the exit status.
//
// TCustomApplication is the application base: run loop, option validation
// and lookup, failure display and stopping. TFenvistaApp is the program.
// Both write every console line to the stream given at creation (standard
// output in the real entry) and never to anything else.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/failure.h"

namespace fenvista {

// Process exit statuses; the only place where they are decided.
inline constexpr std::int32_t kExitSuccess = 0;      // diagram written, or help shown
inline constexpr std::int32_t kExitFailure = 1;      // a failure report was written
inline constexpr std::int32_t kExitOptionError = 2;  // an option error, then help

// The command line after the program name, as the operating system passes
// it: byte strings, unchanged.
using Arguments = std::vector<std::string>;

class TCustomApplication {
 public:
  TCustomApplication(Arguments arguments, std::ostream& out);
  virtual ~TCustomApplication() = default;
  TCustomApplication(const TCustomApplication&) = delete;
  TCustomApplication& operator=(const TCustomApplication&) = delete;

  void SetAppTitle(std::string title) { appTitle_ = std::move(title); }
  const std::string& AppTitle() const noexcept { return appTitle_; }

  // Calls RunStep until the object is stopped; a failure leaving RunStep
  // goes to HandleFailure.
  void RunUntilStopped();

  virtual std::int32_t ArgCount() const;
  // The parameter at position (1 to ArgCount()).
  virtual const std::string& ArgAt(std::int32_t position) const;

  // Writes the failure report, then stops with FailureExitCode() when
  // StopOnFailure() is set.
  virtual void HandleFailure(const Exception& failure);
  // Writes FailureText of the failure and one line feed.
  virtual void DisplayFailure(const Exception& failure);
  // Stops with the current exit status.
  virtual void Stop();
  virtual void StopWithCode(std::int32_t code);

  // One pass over all parameters: the empty text when the command line is
  // accepted, else the first option error. letters: "hp:s:o:f:c" style, a
  // letter followed by ":" takes a value; longNames: blank-separated names,
  // a name followed by ":" takes a value. Never fails.
  std::string ValidateOptions(std::string_view letters, std::string_view longNames) const;

  struct OptionParam {
    std::int32_t position;  // 1 to ArgCount(), or -1 when not found
    bool longForm;
  };
  // The last parameter naming the option name (one letter: exactly "-" and
  // that letter; a long name: "--name" or "--name=...").
  OptionParam FindOptionParam(std::string_view name) const;
  bool OptionPresent(std::string_view letter, std::string_view longName) const;
  // The value of the option; a letter form anywhere wins over every long form.
  std::string OptionText(std::string_view letter, std::string_view longName) const;

  bool Stopped() const noexcept { return stopped_; }
  bool StopOnFailure() const noexcept { return stopOnFailure_; }
  std::int32_t FailureExitCode() const noexcept { return failureExitCode_; }
  std::int32_t ExitCode() const noexcept { return exitCode_; }
  static constexpr char OptionMark() noexcept { return '-'; }
  static constexpr bool ExactOptionCase() noexcept { return true; }

 protected:
  virtual void RunStep() = 0;
  std::ostream& Out() noexcept { return out_; }
  // Writes text and a line feed.
  void WriteLine(std::string_view text);

  bool stopOnFailure_ = false;

 private:
  Arguments arguments_;
  std::ostream& out_;
  std::string appTitle_;
  bool stopped_ = false;
  std::int32_t failureExitCode_ = kExitFailure;
  std::int32_t exitCode_ = kExitSuccess;
};

// What the run step collects from the command line.
struct RunSettings {
  std::string position = "8/8/8/8/8/8/8/8 w - -";
  std::int32_t size = 400;
  std::string output = "image.png";
  std::string font = "montreal";
  bool coordinates = false;

  friend bool operator==(const RunSettings&, const RunSettings&) = default;
};

// Sizes above this become this.
inline constexpr std::int32_t kMaxSize = 2000;

// Draws the diagram described by settings and saves it under its output
// name: tile set, framed canvas, placement, reduction, file. Failures of the
// subsystems propagate unchanged.
void ComposeDiagram(const RunSettings& settings);

using ComposeFunction = std::function<void(const RunSettings&)>;

class TFenvistaApp : public TCustomApplication {
 public:
  // compose does the drawing once the settings are collected.
  TFenvistaApp(Arguments arguments, std::ostream& out, ComposeFunction compose = ComposeDiagram);
  ~TFenvistaApp() override = default;

  // Writes the ten help lines; does not stop the object.
  virtual void PrintHelp();

 protected:
  void RunStep() override;

 private:
  ComposeFunction compose_;
};

// Converts the size text: optional leading blanks, sign and base prefix
// ("$", "x", "0x" hexadecimal, "%" binary, "&" octal), digits; the result
// is the lower 32 bits of the 64-bit value. Throws EConvertError with
// sinvalidinteger for any other text.
std::int32_t ParseInt32(std::string_view text);

}  // namespace fenvista
