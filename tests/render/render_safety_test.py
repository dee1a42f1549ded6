#!/usr/bin/python3
"""The built fenvista-render where a batch can go wrong around it: closed
standard descriptors, signals in the middle of a batch, a reader of the
reports that goes away, an unusable standard input, repeated outputs,
names without an extension, long and odd names in reports, and threads
that cannot be started. Every picture written is read back by Pillow.

    render_safety_test.py FENVISTA_RENDER
"""
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import time
import unittest

import render_scratch
from render_scratch import START, king_rank

RENDER = None
HANG_GUARD_SECONDS = 120
TEMPORARY_PREFIX = ".fenvista-tmp-"
# Many workers, within the four a core that -j allows on this machine.
MANY_THREADS = str(min(15, 4 * len(os.sched_getaffinity(0))))
STOP_SIGNALS = [(signal.SIGINT, "SIGINT"), (signal.SIGTERM, "SIGTERM"), (signal.SIGHUP, "SIGHUP")]


def run(args, cwd, stdin=subprocess.DEVNULL, shell_redirect=""):
    """Runs fenvista-render, through sh when shell_redirect (such as "2>&-")
    must change its descriptors; the status, standard output and error."""
    if shell_redirect:
        command = ["sh", "-c", 'exec "$0" "$@" ' + shell_redirect, RENDER] + list(args)
    else:
        command = [RENDER] + list(args)
    completed = subprocess.run(command, cwd=cwd, stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               timeout=HANG_GUARD_SECONDS)
    return completed.returncode, completed.stdout, completed.stderr


def decoded(path):
    """The size and pixels Pillow reads from path; fails on a damaged file."""
    from PIL import Image
    with Image.open(path) as image:
        image.load()
        return image.size, image.convert("RGB").tobytes()


def temporaries(folder):
    found = []
    for root, _, names in os.walk(folder):
        found += [os.path.join(root, n) for n in names if n.startswith(TEMPORARY_PREFIX)]
    return found


class Scratch(render_scratch.Scratch):
    PREFIX = "fenvista-render-safety-"

    def reference(self, jobs):
        """The bytes of each job's picture from an undisturbed run, in a
        folder of its own."""
        folder = self.path("reference")
        os.mkdir(folder)
        with open(os.path.join(folder, "list.txt"), "w") as out:
            out.writelines(f"{request} {name}\n" for request, name in jobs)
        status, _, err = run(["--jobs=list.txt"], folder)
        self.assertEqual((status, err), (0, b""))
        result = {}
        for _, name in jobs:
            with open(os.path.join(folder, name), "rb") as source:
                result[name] = source.read()
        return result


class StandardDescriptors(Scratch):
    def test_closed_descriptors_never_become_a_picture(self):
        # Good pictures among jobs whose reports would have gone to the
        # descriptor a picture took: on the command line and from a file.
        good = [(f"fen=8/8/3k4/8/8/8/8/{king_rank(i)}&size={300 + 10 * i}", f"p{i}.{('bmp', 'png')[i % 2]}")
                for i in range(12)]
        bad = [(f"fen=8/8/8/8/8/8/8/8&size={2001 + i}", f"nodir/b{i}.png") for i in range(12)]
        mixed = [job for pair in zip(bad, good) for job in pair]
        expected = self.reference(good)
        self.write("list.txt", "".join(f"{r} {o}\n" for r, o in mixed).encode())
        arguments = [word for job in mixed for word in job]
        for redirect in ("0<&-", "1>&-", "2>&-", "0<&- 1>&- 2>&-"):
            for args in (["-j", "8", "--jobs=list.txt"], ["-j", "8"] + arguments):
                with self.subTest(redirect=redirect, jobs_file=len(args) == 3):
                    for _, name in good:
                        self.write(name, b"older")
                    status, out, err = run(args, self.dir, shell_redirect=redirect)
                    self.assertEqual(status, 1)
                    self.assertEqual(out, b"")
                    if "2>&-" not in redirect:
                        self.assertEqual(err.count(b"\n"), len(bad), err)
                    for _, name in good:
                        self.assertEqual(self.read(name), expected[name], name)
                        decoded(self.path(name))
                    self.assertEqual(temporaries(self.dir), [])


class Interruptions(Scratch):
    """Batches stopped by a signal at a random moment, again and again."""
    RUNS = 50

    def test_every_target_is_old_or_whole_and_no_temporary_is_left(self):
        seed = random.randrange(1 << 30)
        rng = random.Random(seed)
        jobs = [(f"fen=8/8/3k4/8/8/8/8/{king_rank(i)}&size={1200 + 20 * (i % 5)}&coordinates={i % 2}",
                 f"t{i}.{('png', 'bmp', 'pdf')[i % 3]}") for i in range(24)]
        expected = self.reference(jobs)
        batch = self.path("batch")
        os.mkdir(batch)
        with open(os.path.join(batch, "list.txt"), "w") as out:
            out.writelines(f"{request} {name}\n" for request, name in jobs)
        outcomes = set()
        for attempt in range(self.RUNS):
            number, name = rng.choice(STOP_SIGNALS)
            delay = rng.uniform(0.0, 0.6)
            # Half of the targets exist before, with bytes of their own.
            old = {}
            for _, output in jobs:
                target = os.path.join(batch, output)
                if os.path.exists(target):
                    os.remove(target)
                if rng.random() < 0.5:
                    old[output] = b"older %d" % attempt
                    with open(target, "wb") as out:
                        out.write(old[output])
            with self.subTest(attempt=attempt, seed=seed, signal=name, delay=round(delay, 3)):
                process = subprocess.Popen([RENDER, "-j", "4", "--jobs=list.txt"], cwd=batch,
                                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                time.sleep(delay)
                process.send_signal(number)
                out, err = process.communicate(timeout=HANG_GUARD_SECONDS)
                self.assertEqual(out, b"")
                written = 0
                for _, output in jobs:
                    target = os.path.join(batch, output)
                    if not os.path.exists(target):
                        self.assertNotIn(output, old)
                        continue
                    with open(target, "rb") as source:
                        data = source.read()
                    if data == expected[output]:
                        written += 1
                    else:
                        self.assertEqual(data, old.get(output), output + " is neither its old bytes nor whole")
                self.assertEqual(temporaries(batch), [])
                if process.returncode == 0:
                    self.assertEqual((written, err), (len(jobs), b""))
                    outcomes.add("finished")
                elif process.returncode == -number:
                    # Signalled before the program began (still loading):
                    # it had touched nothing.
                    self.assertEqual((written, err), (0, b""))
                    outcomes.add("not begun")
                else:
                    self.assertEqual(process.returncode, 128 + number, err)
                    match = re.fullmatch(rb"fenvista-render: stopped by " + name.encode() +
                                         rb": ([0-9]+) pictures? written in [0-9]+\.[0-9]{2} s "
                                         rb"\([0-9]+\.[0-9] a second\)\n", err)
                    self.assertTrue(match, err)
                    self.assertEqual(int(match.group(1)), written, "the summary counts what was written")
                    outcomes.add("stopped")
        self.assertIn("stopped", outcomes, "some run was stopped before its end")

    def test_a_second_signal_ends_a_run_that_waits(self):
        # A fifo without a reader keeps its job waiting: the first signal
        # stops the batch, which waits for that job; the second ends it.
        os.mkfifo(self.path("fifo.png"))
        process = subprocess.Popen([RENDER, "-j", "1", START, "fifo.png", START, "after.png"], cwd=self.dir,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        time.sleep(0.5)
        process.send_signal(signal.SIGINT)
        time.sleep(0.2)
        self.assertIsNone(process.poll(), "the first signal waits for the job in flight")
        process.send_signal(signal.SIGTERM)
        out, err = process.communicate(timeout=HANG_GUARD_SECONDS)
        self.assertEqual((process.returncode, out, err), (130, b"", b""))
        self.assertEqual(sorted(os.listdir(self.dir)), ["fifo.png"])


class ReportsGoingNowhere(Scratch):
    def broken_pipe(self):
        """A pipe whose reading end is already closed."""
        read_end, write_end = os.pipe()
        os.close(read_end)
        self.addCleanup(os.close, write_end)
        return write_end

    def test_a_closed_reader_of_the_reports_loses_them_and_the_pictures_are_written(self):
        good = [(f"fen=8/8/3k4/8/8/8/8/{king_rank(i)}&size=200", f"g{i}.png") for i in range(10)]
        expected = self.reference(good)
        cases = [
            (good + [("fen=8/8/8/8/8/8/8/8&size=0", "bad.png")], 1),
            (good, 0),
        ]
        for jobs, status in cases:
            with self.subTest(status=status):
                for _, name in good:
                    if os.path.exists(self.path(name)):
                        os.remove(self.path(name))
                args = ["-j", "4"] + [word for job in jobs for word in job]
                completed = subprocess.run([RENDER] + args, cwd=self.dir, stdin=subprocess.DEVNULL,
                                           stdout=subprocess.PIPE, stderr=self.broken_pipe(),
                                           timeout=HANG_GUARD_SECONDS)
                self.assertEqual((completed.returncode, completed.stdout), (status, b""))
                for _, name in good:
                    self.assertEqual(self.read(name), expected[name])

    def test_a_dry_run_ends_with_its_reader(self):
        # It writes no picture, so a reader that goes away ends it as it
        # ends any filter (| head), and a signal as any program.
        self.write("games.pgn", b"1. e4 e5 2. Nf3 Nc6 *\n" * 50)
        completed = subprocess.run([RENDER, "--pgn=games.pgn", "--positions=all", "--dry-run", "", "{game}-{ply}.png"],
                                   cwd=self.dir, stdin=subprocess.DEVNULL, stdout=self.broken_pipe(),
                                   stderr=subprocess.PIPE, timeout=HANG_GUARD_SECONDS)
        self.assertEqual((completed.returncode, completed.stderr), (-signal.SIGPIPE, b""))
        self.assertEqual(sorted(os.listdir(self.dir)), ["games.pgn"])

    def test_help_and_version_that_cannot_be_written_exit_1(self):
        for args in (["--help"], ["--version"]):
            for target, reason in (("/dev/full", b"No space left on device"), ("pipe", b"Broken pipe")):
                with self.subTest(args=args, target=target):
                    if target == "pipe":
                        completed = subprocess.run([RENDER] + args, stdout=self.broken_pipe(),
                                                   stderr=subprocess.PIPE, timeout=HANG_GUARD_SECONDS)
                    else:
                        with open(target, "wb") as out:
                            completed = subprocess.run([RENDER] + args, stdout=out, stderr=subprocess.PIPE,
                                                       timeout=HANG_GUARD_SECONDS)
                    self.assertEqual(completed.returncode, 1)
                    self.assertEqual(completed.stderr,
                                     b"fenvista-render: cannot write to the standard output: " + reason + b"\n")


class Refusals(Scratch):
    def test_unusable_standard_input_is_a_usage_error(self):
        self.write("out.txt", b"")
        cases = [
            ("0<&-", b"the standard input is closed"),
            ("0<.", b"Is a directory"),
            ("0>out.txt", b"Bad file descriptor"),
        ]
        for redirect, reason in cases:
            with self.subTest(redirect=redirect):
                status, out, err = run(["--jobs=-"], self.dir, shell_redirect=redirect)
                self.assertEqual((status, out), (2, b""))
                self.assertTrue(err.startswith(b'fenvista-render: cannot read the jobs file "-": ' + reason +
                                               b"\nUsage: "), err)
        self.assertEqual(sorted(os.listdir(self.dir)), ["out.txt"])

    def test_a_repeated_output_is_refused_before_anything_is_drawn(self):
        os.mkdir(self.path("sub"))
        os.symlink("a.png", self.path("link.png"))
        args = [START, "a.png", "fen=8/8/8/8/8/8/8/8", "./a.png", START, "sub/../a.png", START, "b.png",
                START, "link.png", START, "sub//.//c.png", START, "sub/c.png"]
        for threads in ("1", MANY_THREADS):
            with self.subTest(threads=threads):
                status, out, err = run(["-j", threads] + args, self.dir)
                self.assertEqual((status, out), (1, b""))
                self.assertEqual(sorted(err.splitlines()), [
                    b'./a.png: output "./a.png" is also the output of job 1',
                    b'link.png: output "link.png" is also the output of job 1',
                    b'sub/../a.png: output "sub/../a.png" is also the output of job 1',
                    b'sub/c.png: output "sub/c.png" is also the output of job 6',
                ])
                # The first job's picture, not the empty board's.
                self.assertEqual(decoded(self.path("a.png"))[1], decoded(self.path("b.png"))[1])

    def test_a_repeated_output_in_a_jobs_file_is_refused_as_read(self):
        lines = [f"fen=8/8/3k4/8/8/8/8/{king_rank(i)}&size=64 out/{i % 5}.png" for i in range(40)]
        expected = self.reference([(f"fen=8/8/3k4/8/8/8/8/{king_rank(i)}&size=64", f"{i}.png") for i in range(5)])
        os.mkdir(self.path("out"))
        self.write("list.txt", "\n".join(lines).encode())
        for threads in ("1", MANY_THREADS):
            with self.subTest(threads=threads):
                status, _, err = run(["-j", threads, "--jobs=list.txt"], self.dir)
                self.assertEqual(status, 1)
                self.assertEqual(sorted(err.splitlines()), sorted(
                    b'list.txt:%d: output "out/%d.png" is also the output of line %d' % (n, (n - 1) % 5, (n - 1) % 5 + 1)
                    for n in range(6, 41)))
                # Each file holds the picture of the first line that names it.
                for i in range(5):
                    self.assertEqual(self.read(f"out/{i}.png"), expected[f"{i}.png"])

    def test_a_name_without_a_dot_has_no_format(self):
        for name in ("png", "svg", "pdf", "jpg", "out.d/bmp"):
            with self.subTest(name=name):
                for request in (START, "fen=" + START + "&dpi=300"):
                    status, out, err = run([request, name], self.dir)
                    self.assertEqual((status, out), (1, b""))
                    self.assertEqual(err, name.encode() + b': The output name "' + name.encode() +
                                     b'" has no extension to choose the format (such as .png, .svg or .pdf)\n')
        self.assertEqual(os.listdir(self.dir), [])

    def test_long_and_odd_names_are_reported_on_one_short_line(self):
        long_name = "x" * (10 << 20) + ".png"
        self.write("list.txt", f"{START} nodir/{long_name}\n".encode())
        status, _, err = run(["--jobs=list.txt"], self.dir)
        self.assertEqual(status, 1)
        self.assertEqual(err, b'list.txt:1: EFCreateError: Unable to create file "nodir/' + b"x" * 194 +
                         b'...": No such file or directory\n')
        status, _, err = run([START, "no\ndir/a\tb\x1b[2J.png"], self.dir)
        self.assertEqual(status, 1)
        self.assertEqual(err, b'no dir/a b [2J.png: EFCreateError: Unable to create file "no dir/a b [2J.png": '
                              b"No such file or directory\n")

    def test_threads_that_cannot_be_started_name_j(self):
        prefix = ["prlimit", "--nproc=40:40", "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
        if shutil.which("prlimit") is None or shutil.which("setpriv") is None or subprocess.run(
                prefix + [RENDER, "--version"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode:
            self.skipTest("cannot run fenvista-render as an unprivileged user with few processes")
        if subprocess.run(["ps", "-u", "65534", "-o", "pid="], stdout=subprocess.PIPE).stdout.strip():
            self.skipTest("the unprivileged user runs processes already")
        # More workers than the 40 processes allowed, within the four a core
        # that -j takes.
        workers = min(64, 4 * len(os.sched_getaffinity(0)))
        if workers <= 40:
            self.skipTest("-j takes at most %d threads here, within the process limit" % workers)
        os.chmod(self.dir, 0o777)
        args = ["-j", str(workers)] + [word for i in range(64) for word in (START + "&size=16", f"p{i}.png")]
        completed = subprocess.run(prefix + [RENDER] + args, cwd=self.dir, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=HANG_GUARD_SECONDS)
        self.assertEqual(completed.returncode, 1)
        self.assertEqual(completed.stderr, b"fenvista-render: cannot start the threads of -j %d: Resource temporarily "
                                           b"unavailable (a smaller -j may do)\n" % workers)
        self.assertEqual(temporaries(self.dir), [])


def main():
    global RENDER
    RENDER = os.path.abspath(sys.argv[1])
    try:
        import PIL  # noqa: F401
    except ImportError:
        print("Pillow (python3-pil) is missing", file=sys.stderr)
        sys.exit(1)
    unittest.main(argv=sys.argv[:1], verbosity=2)


if __name__ == "__main__":
    main()
