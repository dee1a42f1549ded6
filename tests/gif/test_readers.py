#!/usr/bin/python3
"""Independent readers of our GIFs: PIL, ImageMagick, giflib's tools and
headless Chromium read the single pictures of fenvista-render and the
animations of the probe, with their size, frame count, delays, loop and
comment; every composed frame of an animation is the single GIF of its
position, pixel for pixel, and a book GIF is its PNG's pixels.

    test_readers.py GIF_PROBE FENVISTA_RENDER

Exit 77 (skip) when a reader is missing."""

import base64
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest

SKIP = 77
try:
    import numpy as np
    from PIL import Image
except ImportError:
    print("SKIP: python3-numpy and python3-pil are needed")
    sys.exit(SKIP)

PROBE = sys.argv.pop(1) if len(sys.argv) > 2 else None
RENDER = sys.argv.pop(1) if len(sys.argv) > 1 else None
TOOLS = ["identify", "convert", "gifbuild", "giftext", "chromium"]
missing = [t for t in TOOLS if shutil.which(t) is None]
if missing or RENDER is None:
    print("SKIP: missing %s" % ", ".join(missing or ["the probe and fenvista-render arguments"]))
    sys.exit(SKIP)

# The first moves of a game: each position with its last move and check.
GAME = [
    "fen=rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR",
    "fen=rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR&lastMove=e2e4",
    "fen=rnbqkbnr/ppppp1pp/8/5p2/4P3/8/PPPP1PPP/RNBQKBNR&lastMove=f7f5",
    "fen=rnbqkbnr/ppppp1pp/8/5P2/8/8/PPPP1PPP/RNBQKBNR&lastMove=e4f5&arrows=Gd8h4",
    "fen=rnbqkbnr/ppppp2p/8/5Pp1/8/8/PPPP1PPP/RNBQKBNR&lastMove=g7g5",
    "fen=rnbqkbnr/ppppp2p/8/5PpQ/8/8/PPPP1PPP/RNB1KBNR&lastMove=d1h5&check=e8&squares=h5",
]
ANIMATIONS = {
    # name: (settings shared by every frame, comment, delays)
    "brown": ("&theme=brown&size=360&coordinates=1", "fenvista test game", [80, 80, 80, 120, 80, 500]),
    "book": ("&orientation=black&style=adventurer", "", [10, 20, 30, 40, 50, 60]),
    "named": ("&theme=green&size=360&white=Anderssen&black=Kieseritzky", "named", [80, 80, 80, 80, 80, 500]),
    # Small frames, some with a local colour table of their own.
    "small": ("&theme=pink&size=40", "small", [80, 80, 80, 80, 80, 500]),
}
SINGLES = {
    "book-start": GAME[0],
    "book-annotated": GAME[5] + "&size=517&coordinates=1&arrows=Ge2e4,Yb1b8,Rd4",
    "blue": GAME[3] + "&theme=blue&size=200",
    "wikipedia": GAME[5] + "&theme=wikipedia&size=720&style=adventurer",
    # lila-gif's 720 x 840 with the name bars; a book picture stays lossless.
    "book-named": GAME[0] + "&size=720&frame=0&white=Magnus+Carlsen&black=Hikaru+Nakamura",
    "brown-named": GAME[3] + "&theme=brown&size=400&orientation=black&white=%D0%9C%D0%B0%D0%B3%D0%BD%D1%83%D1%81"
    "&black=%D8%A7%D9%84%D8%B9%D8%B1%D8%A8%D9%8A%D8%A9+%E6%97%A5%E6%9C%AC+%FF",
}


def run(command, **kw):
    return subprocess.run(command, check=True, capture_output=True, **kw)


def rgb(path):
    with Image.open(path) as image:
        return np.asarray(image.convert("RGB"))


def pil_frames(path):
    """Every composed frame, its duration in ms, and the file's info."""
    frames, durations = [], []
    with Image.open(path) as image:
        info = dict(image.info)
        for k in range(image.n_frames):
            image.seek(k)
            durations.append(image.info.get("duration"))
            frames.append(np.asarray(image.convert("RGB")))
    return frames, durations, info


# Two games: a check, castling, an en-passant capture, %cal/%csl marks,
# and a game whose names the comment takes.
PGN = """[Event "Test"]
[White "Anderssen"]
[Black "Kieseritzky"]
[Date "1851.06.21"]

1. e4 e5 2. f4 exf4 3. Bc4 Qh4+ {[%cal Gh4e1] [%csl Re1]} 4. Kf1 b5 5. Bxb5 *

[Event "?"]

1. e4 Nf6 2. e5 d5 3. exd6 Nc6 4. Nf3 Bg4 5. Be2 Qd7 6. O-O O-O-O 7. dxc7 *
"""


class Readers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="gif-readers-")
        jobs = []
        for name, query in SINGLES.items():
            jobs += [query, cls.path(name + ".gif"), query, cls.path(name + ".png")]
        for name, (settings, comment, delays) in ANIMATIONS.items():
            frames = []
            for k, (query, delay) in enumerate(zip(GAME, delays)):
                frames += [str(delay), query + settings]
                jobs += [query + settings, cls.path("%s-%d.gif" % (name, k))]
            run([PROBE, cls.path(name + "-animation.gif"), comment] + frames)
        run([RENDER, "-q"] + jobs)

    @classmethod
    def path(cls, name):
        return os.path.join(cls.scratch, name)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch)

    def expected_delays(self, name):
        return ANIMATIONS[name][2] + [1]

    def singles_of(self, name):
        return [rgb(self.path("%s-%d.gif" % (name, k))) for k in range(len(GAME))]

    def test_pil_single_pictures(self):
        for name in SINGLES:
            with self.subTest(name=name):
                with Image.open(self.path(name + ".gif")) as image:
                    self.assertEqual(image.format, "GIF")
                    self.assertIn(image.mode, ("P", "L"))  # L: a palette of greys
                    self.assertEqual(getattr(image, "n_frames", 1), 1)
                png = rgb(self.path(name + ".png"))
                gif = rgb(self.path(name + ".gif"))
                self.assertEqual(gif.shape, png.shape)
                difference = np.abs(gif.astype(int) - png.astype(int))
                if name.startswith("book"):
                    self.assertEqual(int(difference.max()), 0)
                else:
                    self.assertLessEqual(float(difference.mean(axis=(0, 1)).max()), 1.5)

    def test_name_bars_make_the_picture_taller(self):
        for name, (width, height) in [("book-named", (720, 840)), ("brown-named", (400, 466)), ("blue", (200, 200))]:
            with self.subTest(name=name):
                with Image.open(self.path(name + ".gif")) as image:
                    self.assertEqual(image.size, (width, height))
                text = run(["giftext", self.path(name + ".gif")], text=True).stdout
                self.assertIn("Screen Size - Width = %d, Height = %d." % (width, height), text)
        frames, _, _ = pil_frames(self.path("named-animation.gif"))
        self.assertTrue(all(frame.shape == (420, 360, 3) for frame in frames))

    def test_pil_animation_frames_are_the_single_pictures(self):
        for name, (settings, comment, delays) in ANIMATIONS.items():
            with self.subTest(name=name):
                frames, durations, info = pil_frames(self.path(name + "-animation.gif"))
                self.assertEqual(len(frames), len(GAME) + 1)
                self.assertEqual(durations, [10 * d for d in self.expected_delays(name)])
                self.assertEqual(info.get("loop"), 0)
                self.assertEqual(info.get("comment", b"").decode(), comment)
                singles = self.singles_of(name)
                for k, frame in enumerate(frames):
                    expected = singles[min(k, len(GAME) - 1)]
                    self.assertTrue(np.array_equal(frame, expected), "frame %d" % k)

    def test_imagemagick(self):
        for name in ANIMATIONS:
            with self.subTest(name=name):
                animation = self.path(name + "-animation.gif")
                out = run(["identify", "-format", "%n %T %W %H %D\n", animation], text=True).stdout.split("\n")
                rows = [line.split() for line in out if line]
                size = rgb(self.path(name + "-0.gif")).shape
                self.assertEqual(len(rows), len(GAME) + 1)
                for row, delay in zip(rows, self.expected_delays(name)):
                    self.assertEqual(row, [str(len(GAME) + 1), str(delay), str(size[1]), str(size[0]), "None"])
                pattern = self.path(name + "-coalesced-%d.png")
                run(["convert", animation, "-coalesce", pattern])
                for k, single in enumerate(self.singles_of(name) + [self.singles_of(name)[-1]]):
                    self.assertTrue(np.array_equal(rgb(pattern % k), single), "frame %d" % k)
        for name in SINGLES:
            with self.subTest(name=name):
                out = run(["identify", "-format", "%m %n %W %H\n", self.path(name + ".gif")], text=True).stdout
                height, width = rgb(self.path(name + ".png")).shape[:2]
                self.assertEqual(out, "GIF 1 %d %d\n" % (width, height))

    def test_giflib_tools(self):
        for name, (settings, comment, delays) in ANIMATIONS.items():
            with self.subTest(name=name):
                animation = self.path(name + "-animation.gif")
                self.assertIn("GIF file terminated normally.", run(["giftext", animation], text=True).stdout)
                dump = run(["gifbuild", "-d", animation], text=True).stdout
                # Drop the pixel rows of the dump.
                dump = re.sub(r"image bits \d+ by \d+ hex\n[0-9a-f\n]*", "", dump)
                self.assertIn("\nnetscape loop 0\n", dump)
                if comment:
                    self.assertIn("\ncomment\n%s\n" % comment, dump)
                else:
                    self.assertNotIn("\ncomment\n", dump)
                self.assertEqual(re.findall(r"disposal mode (\d+)", dump), ["1"] * (len(GAME) + 1))
                self.assertEqual([int(d) for d in re.findall(r"\n\tdelay (\d+)", dump)], self.expected_delays(name))
                # A whole first frame, then smaller ones with a transparent index.
                transparent = [int(t) for t in re.findall(r"transparent index (-?\d+)", dump)]
                self.assertEqual(transparent[0], -1)
                self.assertTrue(all(t >= 0 for t in transparent[1:]))
                local_tables = run(["giftext", animation], text=True).stdout.count("Image Has Color Map.")
                self.assertEqual(local_tables > 0, name == "small")
        for name in SINGLES:
            with self.subTest(name=name):
                text = run(["giftext", self.path(name + ".gif")], text=True).stdout
                self.assertIn("GIF file terminated normally.", text)
                self.assertEqual(text.count("Image #"), 1)

    def test_games_animated_by_fenvista_render(self):
        pgn = self.path("games.pgn")
        with open(pgn, "w") as out:
            out.write(PGN)
        shared = "theme=blue&size=240&coordinates=1&delay=30&lastDelay=200"
        run([RENDER, "-q", "--pgn=" + pgn, "--animate", shared, self.path("game-{game}.gif")])
        run([RENDER, "-q", "--pgn=" + pgn, "--positions=all", shared, self.path("game-{game}-{ply}.png")])
        run([RENDER, "-q", "--pgn=" + pgn, "--positions=all", shared, self.path("game-{game}-{ply}.gif")])
        run([RENDER, "-q", "--pgn=" + pgn, "--animate", "--positions=0,3w", shared, self.path("part-{game}.gif")])
        # The first game's tags name its players: its frames carry the name
        # bars, as single pictures given those names do.
        named = shared + "&white=Anderssen&black=Kieseritzky"
        run([RENDER, "-q", "--pgn=" + pgn, "--positions=all", named, self.path("named-{game}-{ply}.png")])
        run([RENDER, "-q", "--pgn=" + pgn, "--positions=all", named, self.path("named-{game}-{ply}.gif")])
        # A name the request gives, even empty, stands instead of the tag's.
        run([RENDER, "-q", "--pgn=" + pgn, "--animate", shared + "&white=&black=", self.path("bare-{game}.gif")])
        run([RENDER, "-q", "--pgn=" + pgn, "--animate", shared + "&black=Zukertort", self.path("other-{game}.gif")])
        run([RENDER, "-q", "--pgn=" + pgn, "--positions=0", shared + "&white=Anderssen&black=Zukertort",
             self.path("other-{game}-{ply}.gif")])
        self.assertEqual(pil_frames(self.path("bare-1.gif"))[0][0].shape, (240, 240, 3))
        other = pil_frames(self.path("other-1.gif"))[0][0]
        self.assertEqual(other.shape, (280, 240, 3))
        # White's bar still the tag's, Black's the request's: the single GIF
        # of those names (at this size each picture has a colour table of
        # its own, so the whole picture is compared).
        self.assertTrue(np.array_equal(other, rgb(self.path("other-1-00.gif"))))
        self.assertFalse(np.array_equal(other[:20], rgb(self.path("named-1-00.gif"))[:20]))
        for game, plies, comment, stem in [(1, 9, "Anderssen - Kieseritzky, Test, 1851.06.21", "named"),
                                           (2, 13, "", "game")]:
            with self.subTest(game=game):
                frames, durations, info = pil_frames(self.path("game-%d.gif" % game))
                self.assertEqual(len(frames), plies + 1 + 1)
                self.assertEqual(frames[0].shape, (240 + 2 * 20, 240, 3) if stem == "named" else (240, 240, 3))
                self.assertEqual(durations, [300] * plies + [2000, 10])
                self.assertEqual(info.get("loop"), 0)
                self.assertEqual(info.get("comment", b"").decode(), comment)
                for k in range(plies + 1):
                    single = rgb(self.path("%s-%d-%02d.gif" % (stem, game, k)))
                    self.assertTrue(np.array_equal(frames[k], single), "frame %d" % k)
                    png = rgb(self.path("%s-%d-%02d.png" % (stem, game, k)))
                    self.assertLessEqual(float(np.abs(frames[k].astype(int) - png.astype(int)).mean()), 1.5)
                self.assertTrue(np.array_equal(frames[-1], frames[-2]))
                part, durations, _ = pil_frames(self.path("part-%d.gif" % game))
                self.assertEqual(durations, [300, 2000, 10])
                self.assertTrue(np.array_equal(part[0], rgb(self.path("%s-%d-00.gif" % (stem, game)))))
                self.assertTrue(np.array_equal(part[1], rgb(self.path("%s-%d-05.gif" % (stem, game)))))
        # The frames differ where the game moved: the check of 3...Qh4+ and
        # its arrow are in frame 6 only.
        frames, _, _ = pil_frames(self.path("game-1.gif"))
        self.assertFalse(np.array_equal(frames[5], frames[6]))
        self.assertFalse(np.array_equal(frames[6], frames[7]))

    def test_chromium(self):
        files = {name: self.path(name + ".gif") for name in SINGLES}
        files.update({name: self.path(name + "-animation.gif") for name in ANIMATIONS})
        sizes = {name: rgb(self.path(name + ".png")).shape[:2] for name in SINGLES}
        sizes.update({name: rgb(self.path(name + "-0.gif")).shape[:2] for name in ANIMATIONS})
        data = {}
        for name, path in files.items():
            with open(path, "rb") as f:
                data[name] = base64.b64encode(f.read()).decode()
        page = self.path("page.html")
        with open(page, "w") as out:
            out.write(PAGE % (json.dumps(data)))
        found = json.loads(chromium_result("file://" + page, self.path("profile")))
        self.assertEqual(sorted(found), sorted(files))
        for name, result in found.items():
            with self.subTest(name=name):
                height, width = sizes[name]
                self.assertEqual((result.get("width"), result.get("height")), (width, height), result)
                if name in ANIMATIONS:
                    self.assertEqual(result["frames"], len(GAME) + 1)
                    self.assertIsNone(result["repetitions"])  # Infinity: loops forever
                    self.assertEqual(result["durations"], [d * 10000 for d in self.expected_delays(name)])
                else:
                    self.assertEqual(result["frames"], 1)


def chromium_result(url, profile):
    """Opens url in headless Chromium and returns the string that the
    page's promise window.fenvistaResult resolves to, asked for over the
    DevTools protocol on a pipe (file descriptors 3 and 4 of the browser),
    so that no time budget decides when the page is done."""
    to_browser_read, to_browser = os.pipe()
    from_browser, from_browser_write = os.pipe()

    def child_fds():
        # Copies first, so that neither end is overwritten by the other
        # and dup2 always makes a new, inheritable descriptor.
        read_end, write_end = os.dup(to_browser_read), os.dup(from_browser_write)
        os.dup2(read_end, 3)
        os.dup2(write_end, 4)

    command = ["chromium", "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
               "--disable-background-networking", "--disable-component-update", "--disable-sync",
               "--remote-debugging-pipe", "--user-data-dir=" + profile, "about:blank"]
    if os.geteuid() == 0:
        command.insert(1, "--no-sandbox")
    browser = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               preexec_fn=child_fds, close_fds=False)
    os.close(to_browser_read)
    os.close(from_browser_write)
    pending = b""
    counter = [0]

    def call(method, session=None, **params):
        nonlocal pending
        counter[0] += 1
        message = {"id": counter[0], "method": method, "params": params}
        if session:
            message["sessionId"] = session
        os.write(to_browser, json.dumps(message).encode() + b"\0")
        while True:
            while b"\0" not in pending:
                chunk = os.read(from_browser, 1 << 16)
                if not chunk:
                    raise RuntimeError("Chromium closed its pipe")
                pending += chunk
            text, pending = pending.split(b"\0", 1)
            answer = json.loads(text)
            if answer.get("id") == counter[0]:
                if "error" in answer:
                    raise RuntimeError(str(answer["error"]))
                return answer["result"]

    timer = threading.Timer(120, browser.kill)
    timer.start()
    try:
        target = call("Target.createTarget", url="about:blank")["targetId"]
        session = call("Target.attachToTarget", targetId=target, flatten=True)["sessionId"]
        call("Page.navigate", session, url=url)
        # The navigation commits before Page.navigate answers; should the
        # evaluation still meet the blank page as it goes, it is asked again.
        for attempt in range(10):
            try:
                result = call("Runtime.evaluate", session, awaitPromise=True, returnByValue=True,
                              expression="new Promise(done => { const wait = () => window.fenvistaResult ? "
                                         "window.fenvistaResult.then(done) : setTimeout(wait, 20); wait(); })")
                break
            except RuntimeError as e:
                if "context was destroyed" not in str(e) or attempt == 9:
                    raise
        call("Browser.close")
    finally:
        timer.cancel()
        os.close(to_browser)
        os.close(from_browser)
        try:
            browser.wait(timeout=30)
        except subprocess.TimeoutExpired:
            browser.kill()
            browser.wait()
    return result["result"]["value"]


# Each GIF is shown as an <img> (its natural size) and decoded by
# WebCodecs' ImageDecoder (frame count, loop count, each frame's
# duration in microseconds).
PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"></head><body>
<script>
const gifs = %s;
async function read(name, b64) {
  const bytes = Uint8Array.from(atob(b64), c => c.charCodeAt(0));
  const url = URL.createObjectURL(new Blob([bytes], {type: "image/gif"}));
  const img = new Image();
  await new Promise((ok, fail) => { img.onload = ok; img.onerror = fail; img.src = url; });
  const decoder = new ImageDecoder({data: bytes, type: "image/gif"});
  await decoder.tracks.ready;
  await decoder.completed;
  const track = decoder.tracks.selectedTrack;
  const durations = [];
  for (let k = 0; k < track.frameCount; ++k) {
    const frame = (await decoder.decode({frameIndex: k})).image;
    durations.push(frame.duration);
    frame.close();
  }
  const repetitions = track.repetitionCount;
  decoder.close();
  URL.revokeObjectURL(url);
  return {width: img.naturalWidth, height: img.naturalHeight, frames: track.frameCount,
          repetitions: isFinite(repetitions) ? repetitions : null, durations};
}
window.fenvistaResult = (async () => {
  const out = {};
  for (const [name, b64] of Object.entries(gifs)) {
    try { out[name] = await read(name, b64); } catch (e) { out[name] = {error: String(e)}; }
  }
  return JSON.stringify(out);
})();
</script>
</body></html>
"""

if __name__ == "__main__":
    unittest.main()
