// Console texts of the application frame and the failure report.
//
// Every text the program writes to the console is here. Messages with
// "%d" (a decimal position) and "%s" (a text inserted unchanged) are filled
// in by FormatMessage.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/failure.h"

namespace fenvista {

inline constexpr std::string_view kBanner = "fenvista 0.2.2";
inline constexpr std::string_view kFontWarning =
    "Possible values for the font parameter: adventurer, montreal";

// Option errors of ValidateOptions.
inline constexpr std::string_view serrinvalidoption = "Invalid option at position %d: \"%s\"";
inline constexpr std::string_view serrnooptionallowed = "Option at position %d does not allow an argument: %s";
inline constexpr std::string_view serroptionneeded = "Option at position %d needs an argument : %s";
// Failure messages.
inline constexpr std::string_view sinvalidinteger = "\"%s\" is an invalid integer";
inline constexpr std::string_view sinvalidsize = "Invalid size \"%s\": the size must be at least 1";
// The head of a failure report: code location, class name.
inline constexpr std::string_view sexceptionerrormessage = "Exception at %p: %s";

// The help lines, in order, without their line feeds.
inline constexpr std::string_view kHelpLines[10] = {
    "Usage: fenvista [options]",
    "Options:",
    "  -h        or --help          : Show help",
    "  -p <fen>  or --position=<fen>: The position you want an image of (mandatory)",
    "  -s <size> or --size=<size>   : The size of the image (default: 400)",
    "  -o <file> or --output=<file> : The name to give to the file (default: image.png)",
    "  -f <font> or --font=<font>   : The font to use (available: adventurer, montreal; default: montreal)",
    "  -c        or --coordinates   : Append coordinates around the board (default: FALSE)",
    "Example:",
    "  ./fenvista -p \"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR\" -s 200",
};

// message with its "%d" and "%s" markers replaced, in order of appearance,
// by position (in decimal) and text. Inserted text is not scanned again.
std::string FormatMessage(std::string_view message, std::int32_t position, std::string_view text);
// The same for messages that have only a "%s".
std::string FormatMessage(std::string_view message, std::string_view text);

// The longest failure report, in bytes.
inline constexpr std::size_t kMaxFailureTextLength = 255;

// The failure report: "Exception at " + codeLocation as 16 upper-case hex
// digits + ": " + class name + ":" + line feed + message, with "." added
// unless it already ends in one, cut to kMaxFailureTextLength bytes.
std::string FailureText(const Exception& failure, std::uint64_t codeLocation);

}  // namespace fenvista
