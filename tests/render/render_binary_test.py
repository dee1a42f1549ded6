#!/usr/bin/python3
"""The built fenvista-render, run in scratch folders: usage, exit statuses,
report lines, jobs from a file and from standard input, whole-file writes,
threads, and the progress line on a terminal only.

    render_binary_test.py FENVISTA_RENDER FENVISTA
"""
import io
import os
import pty
import select
import shutil
import subprocess
import sys
import time
import unittest

import render_scratch
from render_scratch import START, king_rank

RENDER = None
FENVISTA = None
HANG_GUARD_SECONDS = 120

USAGE = (
    b"Usage: fenvista-render [options] REQUEST OUTPUT [REQUEST OUTPUT ...]\n"
    b"       fenvista-render [options] --jobs=FILE\n"
    b"       fenvista-render [options] --pgn=FILE [--positions=WHICH] [--dry-run] REQUEST PATTERN\n"
    b"       fenvista-render [options] --pgn=FILE --animate [--positions=WHICH] REQUEST PATTERN.gif\n"
    b"Options:\n"
    b"  -j N, --threads=N  worker threads (default: one a core)\n"
    b"  --jobs=FILE        jobs from FILE, one \"REQUEST OUTPUT\" a line; - is standard input\n"
    b"  --pgn=FILE         the games of a PGN file, named by PATTERN; - is standard input\n"
    b"  --positions=WHICH  last (default), all, diagrams, or plies and moves: 0,17,12w,12b\n"
    b"  --dry-run          write the jobs lines of --pgn to standard output, draw nothing\n"
    b"  --animate          one animated GIF a game (positions: all by default)\n"
    b"  -q, --quiet        no progress line and no summary\n"
    b"  -h, --help         show this help and exit\n"
    b"  --version          show the version and exit\n"
)
HELP = (
    b"fenvista-render: draws many chess diagrams in one process.\n\n" + USAGE + b"\n"
    b"A REQUEST is a query string such as fen=8/8/8/4k3/8/8/8/4K3&size=200&arrows=Ge2e4; a\n"
    b"text without \"=\" is taken as the FEN. OUTPUT's extension chooses the format, as\n"
    b"for fenvista; .svg and .pdf write vectors, and .gif a GIF. Each picture is\n"
    b"written whole or not at all.\n"
    b"With --pgn, REQUEST is what every picture shares (size, style, theme, ...; it may\n"
    b"be empty) and PATTERN names them with the fields {game} {ply} {move} {white}\n"
    b"{black} {event} {site} {date} {round} {result} {eco}; {{ and }} are braces.\n"
    b"Exit status: 0 when every picture was written, 1 when any failed, 2 for a\n"
    b"usage error.\n"
)
PNG_SIGNATURE = bytes([137, 80, 78, 71, 13, 10, 26, 10])


def run(args, cwd, stdin=b"", prefix=()):
    completed = subprocess.run(list(prefix) + [RENDER] + list(args), cwd=cwd, input=stdin,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=HANG_GUARD_SECONDS)
    return completed.returncode, completed.stdout, completed.stderr


def pixels(path):
    from PIL import Image
    with Image.open(path) as image:
        return image.size, image.convert("RGB").tobytes()


def entries(folder):
    return sorted(os.listdir(folder))


def tool_available(name):
    return shutil.which(name) is not None


# The most threads fenvista-render takes: four a core it may run on.
MOST = 4 * len(os.sched_getaffinity(0))

class Scratch(render_scratch.Scratch):
    def request_message(self, request):
        """The report of a refused request, as the command line gives it."""
        status, _, err = run([request, "probe.png"], self.dir)
        self.assertEqual(status, 1)
        self.assertTrue(err.startswith(b"probe.png: ") and err.endswith(b"\n") and err.count(b"\n") == 1, err)
        return err[len(b"probe.png: "):-1]


class Usage(Scratch):
    def test_usage_errors_exit_2_with_the_problem_and_the_usage(self):
        cases = [
            ([], b"no REQUEST OUTPUT arguments and no --jobs"),
            (["-q"], b"no REQUEST OUTPUT arguments and no --jobs"),
            ([START], b'REQUEST "' + START.encode() + b'" has no OUTPUT'),
            ([START, "a.png", START], b'REQUEST "' + START.encode() + b'" has no OUTPUT'),
            (["-x", START, "a.png"], b'unknown option "-x"'),
            (["--threads=0", START, "a.png"], b'invalid number of threads "0" (1-%d)' % MOST),
            (["-j", str(MOST + 1), START, "a.png"], b'invalid number of threads "%d" (1-%d)' % (MOST + 1, MOST)),
            (["-j"], b"option -j needs a value"),
            (["--jobs=a.txt", START, "a.png"], b"--jobs takes no REQUEST OUTPUT arguments"),
            (["--jobs=missing.txt"], b'cannot read the jobs file "missing.txt": No such file or directory'),
            (["--jobs", "."], b'cannot read the jobs file ".": Is a directory'),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                status, out, err = run(args, self.dir)
                self.assertEqual(status, 2)
                self.assertEqual(out, b"")
                self.assertEqual(err, b"fenvista-render: " + message + b"\n" + USAGE)
                self.assertEqual(entries(self.dir), [], "a usage error writes nothing")

    def test_help_and_version(self):
        for args, text in [(["-h"], HELP), (["--help", "-q"], HELP), (["--version"], b"fenvista-render 0.2.2\n")]:
            with self.subTest(args=args):
                self.assertEqual(run(args, self.dir), (0, text, b""))


class Jobs(Scratch):
    def test_pictures_from_the_command_line_are_fenvistas_pixels(self):
        cases = [
            (START, [], "a.png"),
            ("fen=8/8/8/4k3/8/8/8/4K3&size=200&coordinates=1", ["-s", "200", "-c"], "b c.png"),
            ("fen=r1bq1rk1/pp2ppbp/2np1np1/8/3NP3/2N1BP2/PPPQ2PP/R3KB1R+w+-+-+0+9&size=250&style=adventurer",
             ["-s", "250", "-f", "adventurer"], "sub/d.png"),
        ]
        os.mkdir(self.path("sub"))
        args = []
        for request, _, output in cases:
            args += [request, output]
        self.assertEqual(run(args, self.dir), (0, b"", b""))
        for request, options, output in cases:
            with self.subTest(output=output):
                fen = request.split("&")[0].removeprefix("fen=").split("+")[0]
                subprocess.run([FENVISTA, "-p", fen, "-o", self.path("ref.png")] + options, check=True,
                               stdout=subprocess.DEVNULL)
                self.assertEqual(self.read(output)[:8], PNG_SIGNATURE)
                self.assertEqual(pixels(self.path(output)), pixels(self.path("ref.png")))
        self.assertEqual(entries(self.dir), ["a.png", "b c.png", "ref.png", "sub"])
        self.assertEqual(entries(self.path("sub")), ["d.png"])

    def test_a_jobs_file_with_bad_lines_reports_each_and_writes_the_rest(self):
        bad_size = "fen=8/8/8/8/8/8/8/8&size=2001"
        bad_fen = "fen=8/8/8/8/8/8/8/9"
        expected = sorted([
            b"list.txt:4: " + self.request_message(bad_size),
            b"list.txt:5: no output name after the request",
            b"list.txt:6: " + self.request_message(bad_fen),
            b"list.txt:7: Exception: The image format is unknown",
            b'list.txt:8: EFCreateError: Unable to create file "nowhere/x.png": No such file or directory',
        ])
        self.write("list.txt", (
            "# a comment\r\n"
            "\r\n"
            f"fen={START}&size=100\tgood one.png\r\n"
            f"{bad_size} two.png\n"
            "8/8/8/8/8/8/8/8\n"
            f"{bad_fen} three.png\n"
            "8/8/8/8/8/8/8/8 four.txt\n"
            "8/8/8/8/8/8/8/8 nowhere/x.png\n"
            "   \t\n"
            "  fen=8/8/8/8/8/8/8/8&size=30   last.png  \n").encode())
        status, out, err = run(["--jobs=list.txt", "-j", "3"], self.dir)
        self.assertEqual(status, 1)
        self.assertEqual(out, b"")
        self.assertEqual(sorted(err.splitlines()), expected)
        self.assertEqual(entries(self.dir), ["good one.png", "last.png", "list.txt"])
        self.assertEqual(pixels(self.path("last.png"))[0], (30, 30))

    def test_jobs_from_standard_input(self):
        jobs = f"{START} a.png\n\nfen=8/8/8/8/8/8/8/8&size=0 b.png\n".encode()
        message = self.request_message("fen=8/8/8/8/8/8/8/8&size=0")
        status, out, err = run(["--jobs=-"], self.dir, stdin=jobs)
        self.assertEqual((status, out, err), (1, b"", b"<stdin>:3: " + message + b"\n"))
        self.assertEqual(entries(self.dir), ["a.png"])

    def test_only_comments_is_success(self):
        self.write("list.txt", b"# nothing yet\n\n")
        self.assertEqual(run(["--jobs=list.txt"], self.dir), (0, b"", b""))

    def test_many_threads_write_the_bytes_of_one(self):
        lines = []
        for i in range(120):
            lines.append(f"fen=8/8/3k4/8/8/8/8/{king_rank(i)}&size={100 + 50 * (i % 5)}&coordinates={i % 2} T/{i}.png")
        self.write("list.txt", "\n".join(lines).encode())
        results = []
        for threads in ("1", "8"):
            shutil.rmtree(self.path("T"), ignore_errors=True)
            os.mkdir(self.path("T"))
            self.assertEqual(run(["--jobs=list.txt", "-j", threads], self.dir), (0, b"", b""))
            results.append({name: self.read(os.path.join("T", name)) for name in os.listdir(self.path("T"))})
        self.assertEqual(len(results[0]), 120)
        self.assertEqual(results[0], results[1])


class WholeFiles(Scratch):
    def test_a_failed_job_leaves_the_existing_target(self):
        self.write("board.png", b"older picture")
        self.write("board.bmp", b"older bitmap")
        message = self.request_message("fen=8/8/8/8/8/8/8/8&size=-1")
        status, _, err = run(["fen=8/8/8/8/8/8/8/8&size=-1", "board.png", "fen=" + START + "&size=1", "board.bmp"], self.dir)
        self.assertEqual(status, 1)
        self.assertEqual(err, b"board.png: " + message + b"\n")
        self.assertEqual(self.read("board.png"), b"older picture")
        self.assertEqual(self.read("board.bmp")[:2], b"BM", "the good job replaced its file")
        self.assertEqual(entries(self.dir), ["board.bmp", "board.png"])

    def test_full_file_system_keeps_the_older_file_and_no_temporary(self):
        if not (tool_available("unshare") and tool_available("mount")):
            self.skipTest("unshare or mount is not available")
        small = self.path("small")
        os.mkdir(small)
        # A 64 KiB file system in a private mount namespace, with an older
        # file in it: the 2000 px picture does not fit beside it.
        script = ('mount -t tmpfs -o size=64k fenvista-full "$1" || exit 99; cd "$1"; '
                  'printf older > board.png; shift; "$@"; status=$?; ls -a; cat board.png; exit $status')
        prefix = ["unshare", "-m", "--propagation", "private", "sh", "-c", script, "sh", small]
        completed = subprocess.run(prefix + [RENDER, "fen=" + START + "&size=2000", "board.png"],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=HANG_GUARD_SECONDS)
        if completed.returncode == 99:
            self.skipTest("cannot mount a small file system here")
        self.assertEqual(completed.returncode, 1)
        self.assertEqual(completed.stderr, b"board.png: EWriteError: Stream write error: No space left on device\n")
        self.assertEqual(completed.stdout, b".\n..\nboard.png\nolder")

    def test_unwritable_directory_as_an_unprivileged_user(self):
        prefix = None
        for candidate in (["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"],
                          ["runuser", "-u", "nobody", "--"]):
            if tool_available(candidate[0]) and subprocess.run(candidate + [RENDER, "--version"],
                                                               stdout=subprocess.DEVNULL,
                                                               stderr=subprocess.DEVNULL).returncode == 0:
                prefix = candidate
                break
        if prefix is None:
            self.skipTest("cannot run fenvista-render as an unprivileged user")
        os.chmod(self.dir, 0o755)
        locked = self.path("locked")
        os.mkdir(locked)
        with open(os.path.join(locked, "board.png"), "wb") as out:
            out.write(b"older")
        os.chmod(locked, 0o555)
        status, _, err = run([START, "locked/board.png"], self.dir, prefix=prefix)
        self.assertEqual(status, 1)
        self.assertEqual(err, b'locked/board.png: EFCreateError: Unable to create file "locked/board.png": '
                              b"Permission denied\n")
        self.assertEqual(os.listdir(locked), ["board.png"])
        self.assertEqual(self.read("locked/board.png"), b"older")

    def test_mode_is_0666_less_the_umask(self):
        for umask, mode in [(0o022, 0o644), (0o077, 0o600), (0, 0o666)]:
            with self.subTest(umask=oct(umask)):
                subprocess.run(["sh", "-c", f'umask {umask:03o}; exec "$0" "$@"', RENDER, "fen=" + START + "&size=8", "m.png"],
                               cwd=self.dir, check=True, timeout=HANG_GUARD_SECONDS)
                self.assertEqual(os.stat(self.path("m.png")).st_mode & 0o777, mode)
                os.remove(self.path("m.png"))


class Progress(Scratch):
    def run_on_terminal(self, args):
        """Runs with the standard error on a new terminal; its status and bytes."""
        master, slave = pty.openpty()
        self.started = time.monotonic()
        process = subprocess.Popen([RENDER] + args, cwd=self.dir, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=slave)
        os.close(slave)
        seen = b""
        deadline = time.monotonic() + HANG_GUARD_SECONDS
        while time.monotonic() < deadline:
            ready, _, _ = select.select([master], [], [], 1.0)
            if ready:
                try:
                    chunk = os.read(master, 65536)
                except OSError:  # the terminal closed with the last writer
                    break
                if not chunk:
                    break
                seen += chunk
            elif process.poll() is not None:
                break
        process.wait(timeout=HANG_GUARD_SECONDS)
        self.seconds = time.monotonic() - self.started
        os.close(master)
        return process.returncode, seen

    def jobs(self, count):
        self.write("list.txt", "".join(f"fen=8/8/8/8/8/8/8/{king_rank(i)}&size=400 p{i}.png\n"
                                       for i in range(count)).encode())

    def test_progress_and_summary_on_a_terminal(self):
        # Enough jobs at one thread to run for well over a tenth of a second.
        self.jobs(500)
        status, seen = self.run_on_terminal(["--jobs=list.txt", "-j", "1"])
        self.assertEqual(status, 0)
        text = seen.decode().replace("\r\n", "\n")
        self.assertTrue(text.endswith("\n"), text)
        updates = text.split("\r\x1b[K")
        self.assertEqual(updates[0], "")
        summary = updates[-1]
        self.assertRegex(summary, r"^500 pictures written in [0-9]+\.[0-9]{2} s \([0-9]+\.[0-9] a second\)\n$")
        lines = updates[1:-1]
        self.assertTrue(lines, "at least one progress line")
        self.assertLessEqual(len(lines), self.seconds * 10 + 1, "at most ten updates a second")
        for line in lines:
            self.assertRegex(line, r"^[0-9]+/500, [0-9]+\.[0-9] a second(, [0-9]+:[0-5][0-9] left)?$")

    def test_a_failure_clears_the_progress_line_first(self):
        self.write("list.txt", b"8/8/8/8/8/8/8/8 x.unknown\n")
        status, seen = self.run_on_terminal(["--jobs=list.txt"])
        self.assertEqual(status, 1)
        self.assertRegex(seen.decode().replace("\r\n", "\n"),
                         r"^\r\x1b\[Klist.txt:1: Exception: The image format is unknown\n"
                         r"(\r\x1b\[K1/1 \(1 failed\)[^\r\n]*)?"
                         r"\r\x1b\[K0 pictures written in [0-9.]+ s \([0-9.]+ a second\), 1 failed\n$")

    def test_nothing_with_quiet_or_off_a_terminal(self):
        self.jobs(20)
        self.assertEqual(self.run_on_terminal(["--jobs=list.txt", "--quiet"]), (0, b""))
        self.assertEqual(run(["--jobs=list.txt"], self.dir), (0, b"", b""))


def main():
    global RENDER, FENVISTA
    RENDER, FENVISTA = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    try:
        import PIL  # noqa: F401
    except ImportError:
        print("Pillow (python3-pil) is missing", file=sys.stderr)
        sys.exit(1)
    unittest.main(argv=sys.argv[:1], verbosity=2)


if __name__ == "__main__":
    main()
