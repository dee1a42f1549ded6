"""Running the built fenvista in a scratch folder and comparing its console."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

# Every run is stopped after this long; no run of the tool comes near it.
HANG_GUARD_SECONDS = 120

BANNER = b"fenvista 0.2.2\n"
HELP = (
    b"Usage: fenvista [options]\n"
    b"Options:\n"
    b"  -h        or --help          : Show help\n"
    b"  -p <fen>  or --position=<fen>: The position you want an image of (mandatory)\n"
    b"  -s <size> or --size=<size>   : The size of the image (default: 400)\n"
    b"  -o <file> or --output=<file> : The name to give to the file (default: image.png)\n"
    b"  -f <font> or --font=<font>   : The font to use (available: adventurer, montreal; default: montreal)\n"
    b"  -c        or --coordinates   : Append coordinates around the board (default: FALSE)\n"
    b"Example:\n"
    b"  ./fenvista -p \"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR\" -s 200\n"
)
FONT_WARNING = b"Possible values for the font parameter: adventurer, montreal\n"
PNG_SIGNATURE = bytes([137, 80, 78, 71, 13, 10, 26, 10])

PROGRAM = None  # set by main()

_LOCATION = re.compile(rb"^Exception at [0-9A-F]{16}: ", re.MULTILINE)


def report(class_name, message):
    """The failure report with its code location masked, as mask() leaves it."""
    if isinstance(message, str):
        message = message.encode()
    text = b"Exception at <location>: " + class_name.encode() + b":\n" + message
    if not text.endswith(b"."):
        text += b"."
    # The report is cut to 255 bytes, counted with the 16 digits that the
    # mask stands for.
    cut = 255 + len(b"<location>") - 16
    return text[:cut] + b"\n"


def mask(console):
    return _LOCATION.sub(b"Exception at <location>: ", console)


def cannot_create(name):
    if isinstance(name, str):
        name = name.encode()
    return BANNER + report("EFCreateError", b'Unable to create file "' + name + b'"')


def png_size(data):
    """(width, height) from a PNG's header, or None when data is no PNG."""
    if len(data) < 24 or not data.startswith(PNG_SIGNATURE) or data[12:16] != b"IHDR":
        return None
    return int.from_bytes(data[16:20], "big"), int.from_bytes(data[20:24], "big")


class Run:
    def __init__(self, out, err, status):
        self.out, self.err, self.status = out, err, status


def run(args, cwd, prefix=()):
    """Runs the tool (after prefix, such as a privilege-dropping wrapper)."""
    completed = subprocess.run(
        list(prefix) + [PROGRAM] + list(args),
        cwd=cwd,
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        timeout=HANG_GUARD_SECONDS,
    )
    return Run(completed.stdout, completed.stderr, completed.returncode)


class ToolTest(unittest.TestCase):
    """A test with its own scratch folder, removed afterwards."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="fenvista-faults-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)

    def path(self, name):
        if isinstance(name, str):
            name = name.encode()
        return os.path.join(os.fsencode(self.dir), name)

    def run_tool(self, *args, cwd=None, prefix=()):
        return run(args, cwd or self.dir, prefix)

    def assert_failure(self, result, expected_console):
        self.assertEqual(mask(result.out), expected_console)
        self.assertEqual(result.err, b"")
        self.assertEqual(result.status, 1)

    def assert_diagram(self, result, console=BANNER):
        self.assertEqual(result.out, console)
        self.assertEqual(result.err, b"")
        self.assertEqual(result.status, 0)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def entries(self, folder=b""):
        return sorted(os.listdir(os.path.join(os.fsencode(self.dir), folder)))


def main():
    import sys

    global PROGRAM
    if len(sys.argv) < 2 or not os.access(sys.argv[1], os.X_OK):
        print("usage: %s PATH-TO-FENVISTA [unittest options]" % sys.argv[0])
        sys.exit(2)
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
