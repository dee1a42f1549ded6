#!/usr/bin/python3
"""Output files that cannot be made or written, through the built tool.

Each failing save gives its failure report on standard output, nothing on
standard error and exit status 1, and leaves an older file of that name as
it was (a write to a full device, which cannot be undone, aside). Names the
file system takes are written exactly as given.

    output_faults.py PATH-TO-FENVISTA
"""

import errno
import os
import shutil
import stat
import subprocess

import faultlib
from faultlib import BANNER, ToolTest, cannot_create, png_size, report

OLD = b"an older file that must survive\n"


def tool_available(*command):
    return shutil.which(command[0]) is not None


class CreateFailures(ToolTest):
    def test_missing_directory(self):
        for name in ["no/such/dir/board.png", "missing/board.png", "./gone/x.png"]:
            with self.subTest(name=name):
                result = self.run_tool("-s", "8", "-o", name)
                self.assert_failure(result, cannot_create(name))
                self.assertEqual(self.entries(), [])

    def test_output_is_an_existing_directory(self):
        os.mkdir(self.path("board.png"))
        self.write("board.png/inside", OLD)
        for name in ["board.png", "board.png/", "."]:
            with self.subTest(name=name):
                result = self.run_tool("-s", "8", "-o", name)
                if name in (".", "board.png/"):
                    # The extension of "." and of an empty last component
                    # is "." alone: refused before any file is touched.
                    self.assert_failure(result, BANNER + report("Exception", "The image format is unknown"))
                else:
                    self.assert_failure(result, cannot_create(name))
                self.assertTrue(os.path.isdir(self.path("board.png")))
                self.assertEqual(self.read("board.png/inside"), OLD)

    def test_name_longer_than_a_component_may_be(self):
        name_max = os.pathconf(self.dir, "PC_NAME_MAX")
        longest = "n" * (name_max - 4) + ".png"
        result = self.run_tool("-s", "8", "-o", longest)
        self.assert_diagram(result)
        self.assertEqual(png_size(self.read(longest)), (8, 8))
        os.remove(self.path(longest))

        too_long = "n" * (name_max - 3) + ".png"
        result = self.run_tool("-s", "8", "-o", too_long)
        # The report is cut to 255 bytes inside the name.
        self.assert_failure(result, cannot_create(too_long))
        self.assertEqual(self.entries(), [])

    def test_path_longer_than_the_system_allows(self):
        path_max = os.pathconf(self.dir, "PC_PATH_MAX")
        # "./" steps keep every component short; only the whole path is long.
        fits = "./" * ((path_max - 1 - len("x.png")) // 2) + "x.png"
        self.assertLess(len(fits), path_max)
        result = self.run_tool("-s", "8", "-o", fits)
        self.assert_diagram(result)
        self.assertEqual(png_size(self.read("x.png")), (8, 8))
        os.remove(self.path("x.png"))

        too_long = "./" * ((path_max - len("x.png")) // 2 + 1) + "x.png"
        self.assertGreaterEqual(len(too_long), path_max)
        result = self.run_tool("-s", "8", "-o", too_long)
        self.assert_failure(result, cannot_create(too_long))
        self.assertEqual(self.entries(), [])


class OddNames(ToolTest):
    """Names with bytes a shell or a console would treat specially."""

    NAMES = [
        b"with space.png",
        b"  leading and trailing  .png",
        b'double"quote.png',
        b"single'quote.png",
        b"back\\slash.png",  # the extension is taken after the backslash too
        b"new\nline.png",
        b"tab\tand\rreturn.png",
        b"\x01\x02\x1b[31mcontrol.png",
        "non-ASCII \u00e9\u00e8\u4e2d.png".encode(),
        b"invalid UTF-8 \xff\xfe\x80.png",
        b"-dash-first.png",
        b"$HOME*?[a].png",
    ]

    def test_names_are_written_exactly_as_given(self):
        for name in self.NAMES:
            with self.subTest(name=name):
                # A value that begins with "-" only goes in the long form.
                option = [b"--output=" + name] if name.startswith(b"-") else [b"-o", name]
                result = self.run_tool(b"-s", b"8", *option)
                self.assert_diagram(result)
                self.assertEqual(self.entries(), [name])
                self.assertEqual(png_size(self.read(name)), (8, 8))
                os.remove(self.path(name))

    def test_odd_names_in_a_failure_report_are_given_unchanged(self):
        for name in [b"no dir/\"q\"\n.png", b"\xff\xfe/\xe9.png", b"a\tb/c\rd.png"]:
            with self.subTest(name=name):
                result = self.run_tool(b"-s", b"8", b"-o", name)
                self.assert_failure(result, cannot_create(name))
                self.assertEqual(self.entries(), [])


class WriteFailures(ToolTest):
    def test_full_device(self):
        if not os.path.exists("/dev/full"):
            self.skipTest("/dev/full is not available")
        os.symlink("/dev/full", self.path("x.png"))
        result = self.run_tool("-s", "8", "-o", "x.png")
        self.assert_failure(result, BANNER + report("EWriteError", "Stream write error"))
        self.assertTrue(os.path.islink(self.path("x.png")))
        self.assertTrue(stat.S_ISCHR(os.stat("/dev/full").st_mode))


    def test_full_file_system(self):
        if not (tool_available("unshare") and tool_available("mount")):
            self.skipTest("unshare or mount is not available")
        # A 64 KiB file system in a private mount namespace; the picture of
        # an uncompressed BMP of 300 x 300 pixels does not fit.
        os.mkdir(self.path("small"))
        small = os.fsdecode(self.path("small"))
        script = 'mount -t tmpfs -o size=64k fenvista-full "$1" || exit 99; cd "$1"; shift; exec "$@"'
        prefix = ["unshare", "-m", "--propagation", "private", "sh", "-c", script, "sh", small]
        probe = faultlib.run(["-h"], self.dir, prefix)
        if probe.status == 99 or not probe.out.startswith(BANNER):
            self.skipTest("cannot mount a small file system here")
        result = self.run_tool("-s", "300", "-o", "board.bmp", prefix=prefix)
        self.assert_failure(result, BANNER + report("EWriteError", "Stream write error"))


class OddTargets(ToolTest):
    def picture(self, name, **popen):
        completed = subprocess.run([faultlib.PROGRAM, "-s", "300", "-o", name], cwd=self.dir,
                                   timeout=faultlib.HANG_GUARD_SECONDS, **popen)
        return completed.returncode

    def test_console_text_never_reaches_the_picture(self):
        # With standard output closed, the picture may be opened as
        # descriptor 1; the banner must still not end up in it.
        self.assertEqual(self.picture("reference.png", stdout=subprocess.DEVNULL), 0)
        reference = self.read("reference.png")
        self.picture("closed.png", stdout=subprocess.DEVNULL, preexec_fn=lambda: os.close(1))
        self.assertEqual(self.read("closed.png"), reference)
        if os.path.exists("/dev/full"):
            with open("/dev/full", "wb") as full:
                self.picture("full.png", stdout=full)
            self.assertEqual(self.read("full.png"), reference)

    def test_named_pipe_with_a_reader_gets_the_whole_picture(self):
        # An uncompressed picture larger than a pipe buffer, so the writes
        # must wait for the reader.
        self.assertEqual(self.picture("reference.bmp", stdout=subprocess.DEVNULL), 0)
        reference = self.read("reference.bmp")
        self.assertGreater(len(reference), 65536)
        os.mkfifo(self.path("pipe.bmp"))
        with open(self.path("received"), "wb") as sink:
            reader = subprocess.Popen(["cat", self.path("pipe.bmp")], stdout=sink)
            try:
                self.assertEqual(self.picture("pipe.bmp", stdout=subprocess.DEVNULL), 0)
                reader.wait(timeout=faultlib.HANG_GUARD_SECONDS)
            finally:
                reader.kill()
                reader.wait()
        self.assertEqual(self.read("received"), reference)


class OlderFilesSurvive(ToolTest):
    """Failures before or at the creation of the file leave it as it was."""

    CASES = [
        # (arguments, name, expected console)
        (["-o", "old.gif"], "old.gif",
         BANNER + report("Exception", "The image writer is not registered for this image format.")),
        (["-o", "old."], "old.", BANNER + report("Exception", "The image format is unknown")),
        (["-o", "old"], "old", BANNER + report("Exception", "The image format is unknown")),
        (["-o", "old.ora"], "old.ora", BANNER + report(
            "Exception", "You need to call BGRAOpenRaster.RegisterOpenRasterFormat to write with this image format.")),
        (["-s", "182", "-o", "old.xpm"], "old.xpm",
         BANNER + report("Exception", "Image is too big to be saved as XPM")),
        (["-s", "abc", "-o", "old.png"], "old.png", BANNER + report("EConvertError", '"abc" is an invalid integer')),
        (["-s", "0", "-o", "old.png"], "old.png",
         BANNER + report("Exception", 'Invalid size "0": the size must be at least 1')),
        (["-s", "-5", "-o", "old.png"], "old.png", None),  # an option error: "-5" begins with "-"
    ]

    def test_refused_saves_leave_the_older_file(self):
        for args, name, console in self.CASES:
            with self.subTest(args=args):
                self.write(name, OLD)
                result = self.run_tool(*args)
                if console is None:
                    self.assertEqual(result.status, 2)
                else:
                    self.assert_failure(result, console)
                self.assertEqual(self.entries(), [name.encode()])
                self.assertEqual(self.read(name), OLD)
                os.remove(self.path(name))

    def test_webp_without_its_library_leaves_the_older_file(self):
        self.write("old.webp", OLD)
        result = self.run_tool("-s", "8", "-o", "old.webp")
        data = self.read("old.webp")
        if result.status == 0:
            # The library is there: a whole WebP file replaced the old one.
            self.assert_diagram(result)
            self.assertTrue(data.startswith(b"RIFF") and data[8:12] == b"WEBP")
        else:
            self.assert_failure(result, BANNER + report("Exception", "Cannot find libwebp library (libwebp.so.6)"))
            self.assertEqual(data, OLD)


class ReadOnlyTargets(ToolTest):
    """Files and folders the tool may not write. As root, permissions do
    not stop a write, so each case uses a means that does, or is skipped."""

    def setUp(self):
        super().setUp()
        os.chmod(self.dir, 0o755)

    def drop_privileges(self):
        """A command prefix that runs the tool as nobody, or None."""
        if os.geteuid() != 0:
            return []
        for prefix in (["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"],
                       ["runuser", "-u", "nobody", "--"]):
            if tool_available(*prefix):
                probe = faultlib.run(["-h"], self.dir, prefix)
                if probe.status == 0 and probe.out.startswith(BANNER):
                    return prefix
        return None

    def test_read_only_file_and_folder_as_an_unprivileged_user(self):
        prefix = self.drop_privileges()
        if prefix is None:
            self.skipTest("cannot run the tool as an unprivileged user (setpriv or runuser as nobody)")
        self.write("old.png", OLD)
        os.chmod(self.path("old.png"), 0o444)
        result = self.run_tool("-s", "8", "-o", "old.png", prefix=prefix)
        self.assert_failure(result, cannot_create("old.png"))
        self.assertEqual(self.read("old.png"), OLD)

        os.mkdir(self.path("locked"), 0o555)
        os.chmod(self.path("locked"), 0o555)
        result = self.run_tool("-s", "8", "-o", "locked/new.png", prefix=prefix)
        self.assert_failure(result, cannot_create("locked/new.png"))
        self.assertEqual(self.entries(b"locked"), [])

    def test_immutable_file(self):
        if not (tool_available("chattr") and tool_available("lsattr")):
            self.skipTest("chattr is not available")
        self.write("old.png", OLD)
        made = subprocess.run(["chattr", "+i", self.path("old.png")], capture_output=True)
        if made.returncode != 0:
            self.skipTest("chattr +i is refused here: " + made.stderr.decode(errors="replace").strip())
        self.addCleanup(subprocess.run, ["chattr", "-i", self.path("old.png")], capture_output=True)
        result = self.run_tool("-s", "8", "-o", "old.png")
        self.assert_failure(result, cannot_create("old.png"))
        self.assertEqual(self.read("old.png"), OLD)

    def test_read_only_mount(self):
        if not (tool_available("unshare") and tool_available("mount")):
            self.skipTest("unshare or mount is not available")
        os.mkdir(self.path("ro"))
        self.write("ro/old.png", OLD)
        ro = os.fsdecode(self.path("ro"))
        # In a private mount namespace: the bind mount vanishes with it.
        script = ('mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" || exit 99; shift; exec "$@"')
        prefix = ["unshare", "-m", "--propagation", "private", "sh", "-c", script, "sh", ro]
        probe = faultlib.run(["-h"], self.dir, prefix)
        if probe.status == 99 or not probe.out.startswith(BANNER):
            self.skipTest("cannot make a read-only bind mount here")
        result = self.run_tool("-s", "8", "-o", "ro/old.png", prefix=prefix)
        self.assert_failure(result, cannot_create("ro/old.png"))
        result = self.run_tool("-s", "8", "-o", "ro/new.png", prefix=prefix)
        self.assert_failure(result, cannot_create("ro/new.png"))
        self.assertEqual(self.read("ro/old.png"), OLD)
        self.assertEqual(self.entries(b"ro"), [b"old.png"])


if __name__ == "__main__":
    faultlib.main()
