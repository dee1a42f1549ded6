// The console texts the tests expect, written out here rather than taken
// from the program's own table, so that a changed byte in the program shows.
#pragma once

namespace fenvista::testing {

inline constexpr char kExpectedBanner[] = "fenvista 0.2.2\n";

inline constexpr char kExpectedHelp[] =
    "Usage: fenvista [options]\n"
    "Options:\n"
    "  -h        or --help          : Show help\n"
    "  -p <fen>  or --position=<fen>: The position you want an image of (mandatory)\n"
    "  -s <size> or --size=<size>   : The size of the image (default: 400)\n"
    "  -o <file> or --output=<file> : The name to give to the file (default: image.png)\n"
    "  -f <font> or --font=<font>   : The font to use (available: adventurer, montreal; default: montreal)\n"
    "  -c        or --coordinates   : Append coordinates around the board (default: FALSE)\n"
    "Example:\n"
    "  ./fenvista -p \"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR\" -s 200\n";

}  // namespace fenvista::testing
