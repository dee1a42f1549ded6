#!/usr/bin/python3
"""Oversized and odd command lines through the built tool.

Every case states the whole console text and the exit status; diagrams are
compared with the picture of an equivalent short command line.

    oversized_input.py PATH-TO-FENVISTA
"""

import os

import faultlib
from faultlib import BANNER, FONT_WARNING, HELP, ToolTest, png_size, report

# Linux refuses a single argument of MAX_ARG_STRLEN (32 pages) bytes or more,
# its terminating NUL included: this is the longest one a program can get.
LONGEST_ARGUMENT = 32 * 4096 - 1

EVERY_BYTE = bytes(range(1, 256))  # all but NUL, which no argument can hold


def invalid_integer(text):
    return BANNER + report("EConvertError", b'"' + text + b'" is an invalid integer')


def too_small(text):
    return BANNER + report("Exception", b'Invalid size "' + text + b'": the size must be at least 1')


def option_error(message):
    return BANNER + message + b"\n" + HELP


class Pictures(ToolTest):
    """Helpers for runs that must draw the same as a reference run."""

    def picture(self, *args, console=BANNER):
        name = "picture-%d.png" % len(self.entries())
        result = self.run_tool(*(list(args) + ["-o", name]))
        self.assert_diagram(result, console)
        return self.read(name)


class LongArguments(Pictures):
    def test_longest_position_draws_what_its_placement_says(self):
        cases = [
            # (long position, short position that draws the same)
            (b"8/8/8/8/8/8/8/8 w - - " + b"x" * LONGEST_ARGUMENT, b"8/8/8/8/8/8/8/8"),
            (b"/" * LONGEST_ARGUMENT, b"/"),
            (b"8" * LONGEST_ARGUMENT, b"8" * 16),
            (b"P" * LONGEST_ARGUMENT, b"P" * 16),
            (b"rnbqkbnr/" + b"pP" * LONGEST_ARGUMENT, b"rnbqkbnr/" + b"pP" * 8),
            (b"8/" * (LONGEST_ARGUMENT // 2), b"8/" * 12),
        ]
        for long, short in cases:
            long = long[:LONGEST_ARGUMENT]
            with self.subTest(position=long[:24]):
                self.assertEqual(self.picture(b"-s", b"60", b"-p", long), self.picture(b"-s", b"60", b"-p", short))

    def test_longest_values_of_the_other_options(self):
        text = b"9" * LONGEST_ARGUMENT
        result = self.run_tool(b"-s", text)
        self.assert_failure(result, invalid_integer(text))
        self.assertEqual(len(result.out), len(BANNER) + 256)

        name = b"n" * (LONGEST_ARGUMENT - 4) + b".png"
        result = self.run_tool(b"-s", b"8", b"-o", name)
        self.assert_failure(result, faultlib.cannot_create(name))
        self.assertEqual(self.entries(), [])

        font = b"f" * LONGEST_ARGUMENT
        self.assertEqual(self.picture(b"-s", b"16", b"-f", font, console=BANNER + FONT_WARNING),
                         self.picture(b"-s", b"16"))

    def test_longest_option_name_is_reported_whole(self):
        name = b"a" * (LONGEST_ARGUMENT - 2)
        result = self.run_tool(b"--" + name)
        self.assertEqual(result.out, option_error(b'Invalid option at position 1: "' + name + b'"'))
        self.assertEqual((result.err, result.status), (b"", 2))


class ManyParameters(Pictures):
    COUNT = 10000

    def test_ten_thousand_parameters(self):
        # Switches repeated: accepted, the same as one.
        self.assertEqual(self.picture(*(["-s", "16"] + ["-c"] * (self.COUNT - 2))), self.picture("-s", "16", "-c"))
        # Repeated values: the last of the letter form wins.
        picture = self.picture(*(["-s", "9"] * (self.COUNT // 2 - 1) + ["--size=30", "-s", "12"]))
        self.assertEqual(png_size(picture), (12, 12))

    def test_error_at_position_ten_thousand(self):
        result = self.run_tool(*(["word"] * (self.COUNT - 1) + ["-x"]))
        self.assertEqual(result.out, option_error(b'Invalid option at position 10000: "x"'))
        self.assertEqual((result.err, result.status), (b"", 2))
        self.assertEqual(self.entries(), [])

    def test_failure_after_ten_thousand_parameters(self):
        result = self.run_tool(*(["--size=1"] * (self.COUNT - 1) + ["--size=zz"]))
        self.assert_failure(result, invalid_integer(b"zz"))


class SizeEdges(Pictures):
    """Sizes at the edges of 32 and 64 bits, in every base and both forms."""

    ONES_64 = "1" * 64
    CASES = [
        # (size text, picture side, or "invalid" / "small")
        ("2147483647", 2000),
        ("2147483648", "small"),       # wraps to -2147483648
        ("-2147483648", "small"),
        ("-2147483649", 2000),         # wraps to 2147483647
        ("4294967295", "small"),       # -1
        ("4294967296", "small"),       # 0
        ("4294967297", 1),
        ("4294967696", 400),
        ("9223372036854775807", "small"),  # lower half all ones: -1
        ("9223372036854775808", "invalid"),
        ("-9223372036854775808", "small"),  # 0
        ("-9223372036854775809", "invalid"),
        ("18446744073709551615", "invalid"),  # too big for base 10
        ("$FFFFFFFFFFFFFFFF", "small"),
        ("-$FFFFFFFFFFFFFFFF", 1),
        ("$10000000000000000", "invalid"),
        ("$FFFFFFFF000007D0", 2000),
        ("0x7FFFFFFF", 2000),
        ("X80000000", "small"),
        ("-0x80000000", "small"),
        ("%" + ONES_64, "small"),
        ("%1" + "0" * 64, "invalid"),
        ("%" + "0" * 100 + "1010", 10),
        ("&1777777777777777777777", "small"),
        ("&2000000000000000000000", "invalid"),
        ("&" + "0" * 250 + "17", 15),
        ("0" * 254 + "9", 9),          # 255 characters
        ("0" * 255 + "9", "invalid"),  # 256 characters
        ("\t 12", 12),
        ("+$a", 10),
        ("$-1", "invalid"),
        ("1.5", "invalid"),
        ("12 ", "invalid"),
    ]

    def test_size_edges(self):
        for text, outcome in self.CASES:
            for option in (["-s", text], ["--size=" + text]):
                if option[0] == "-s" and text.startswith("-"):
                    continue  # a letter's value may not begin with "-"
                with self.subTest(option=option):
                    encoded = text.encode()
                    if outcome == "invalid":
                        self.assert_failure(self.run_tool(*option, "-o", "x.png"), invalid_integer(encoded))
                        self.assertEqual(self.entries(), [])
                    elif outcome == "small":
                        self.assert_failure(self.run_tool(*option, "-o", "x.png"), too_small(encoded))
                        self.assertEqual(self.entries(), [])
                    else:
                        self.assert_diagram(self.run_tool(*option, "-o", "x.png"))
                        self.assertEqual(png_size(self.read("x.png")), (outcome, outcome))
                        os.remove(self.path("x.png"))

    def test_letter_value_beginning_with_dash(self):
        result = self.run_tool("-s", "-9223372036854775808")
        self.assertEqual(result.out, option_error(b"Option at position 1 needs an argument : s"))
        self.assertEqual((result.err, result.status), (b"", 2))


class BinaryBytes(Pictures):
    """Every byte but NUL in every option."""

    def test_binary_position_ends_the_walk_at_once(self):
        for option in ([b"-p", EVERY_BYTE], [b"--position=" + EVERY_BYTE], [b"-p", EVERY_BYTE[::-1]]):
            with self.subTest(option=option[0]):
                self.assertEqual(self.picture(b"-s", b"16", *option), self.picture(b"-s", b"16", b"-p", b"x"))

    def test_binary_size_is_an_invalid_integer(self):
        for option in ([b"-s", EVERY_BYTE], [b"--size=" + EVERY_BYTE], [b"-s", EVERY_BYTE[::-1]]):
            with self.subTest(option=option[0]):
                text = option[-1][len(b"--size="):] if option[0].startswith(b"--") else option[-1]
                self.assert_failure(self.run_tool(*option), invalid_integer(text))

    def test_binary_font_warns_and_draws_montreal(self):
        for option in ([b"-f", EVERY_BYTE], [b"--font=" + EVERY_BYTE]):
            with self.subTest(option=option[0]):
                self.assertEqual(self.picture(b"-s", b"16", *option, console=BANNER + FONT_WARNING),
                                 self.picture(b"-s", b"16"))

    def test_binary_output_names(self):
        # The last component, after the last "\", has no dot: unknown format.
        for option in ([b"-o", EVERY_BYTE], [b"--output=" + EVERY_BYTE]):
            with self.subTest(option=option[0]):
                result = self.run_tool(b"-s", b"8", *option)
                self.assert_failure(result, BANNER + report("Exception", "The image format is unknown"))
                self.assertEqual(self.entries(), [])
        # Without separators and with a known extension the name is taken as
        # it is: here 31 control bytes and the 128 high bytes.
        name = bytes(b for b in EVERY_BYTE if b < 0x20 or b >= 0x80) + b".png"
        result = self.run_tool(b"-s", b"8", b"-o", name)
        self.assert_diagram(result)
        self.assertEqual(self.entries(), [name])
        self.assertEqual(png_size(self.read(name)), (8, 8))

    def test_binary_option_names(self):
        cases = [
            (b"-" + EVERY_BYTE, b'Invalid option at position 1: "\x01"'),
            (b"--" + EVERY_BYTE, b"Invalid option at position 1: \"" + EVERY_BYTE.split(b"=")[0] + b"\""),
            (b"--help=" + EVERY_BYTE, b"Option at position 1 does not allow an argument: help"),
            (b"-c" + EVERY_BYTE[::-1], b'Invalid option at position 1: "\xff"'),
        ]
        for parameter, message in cases:
            with self.subTest(parameter=parameter[:4]):
                result = self.run_tool(parameter)
                self.assertEqual(result.out, option_error(message))
                self.assertEqual((result.err, result.status), (b"", 2))


if __name__ == "__main__":
    faultlib.main()
