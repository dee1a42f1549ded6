#!/usr/bin/python3
"""The SVG and PDF diagrams drawn by independent renderers agree with our
own 2000 px PNG of the same request: the SVG through rsvg-convert,
cairosvg and headless Chromium, the PDF through pdftocairo and pdftoppm.

    test_agreement.py VECTOR_PROBE

Per request and renderer: the mean absolute difference of each channel at
most 2 levels and no cell of 200 x 200 px with a mean difference over 8
(pdftoppm, whose rasteriser widens edges: 3 and 12).  The SVG files are
also read by an XML parser, and the PDF files by poppler's pdfinfo,
pdffonts and pdftotext.  Exit 77 (skip) when a renderer is missing."""

import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

SKIP = 77
try:
    import numpy as np
    from PIL import Image
except ImportError:
    print("SKIP: python3-numpy and python3-pil are needed")
    sys.exit(SKIP)

PROBE = sys.argv.pop(1) if len(sys.argv) > 1 else None
TOOLS = ["rsvg-convert", "pdftocairo", "pdftoppm", "pdfinfo", "pdffonts", "pdftotext", "chromium"]
missing = [t for t in TOOLS if shutil.which(t) is None]
if subprocess.run(["/usr/bin/python3", "-c", "import cairosvg"], stderr=subprocess.DEVNULL).returncode != 0:
    missing.append("python3-cairosvg")
if missing or PROBE is None:
    print("SKIP: missing %s" % ", ".join(missing or ["the probe program argument"]))
    sys.exit(SKIP)

START = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR"
MIDDLE = "r1bq1rk1/pp2bppp/2n1pn2/3p4/2PP4/2N1PN2/PP1B1PPP/R2QKB1R"

# Both styles and orientations, coordinates, every annotation (the last
# move onto a dark square with a piece, where the hatching's band shows
# the highlight again), arrows and circles of all four colour letters, in
# book and in a colour theme with its check glow.
REQUESTS = {
    "montreal-start": "fen=%s" % START,
    "adventurer-black-annotated": "fen=%s&style=adventurer&coordinates=1&orientation=black&lastMove=f1d3"
                                  "&check=g8&squares=e5,h2&arrows=Gc3e4,Bd2h6,Rf6e4,Yc6,Bb2" % MIDDLE,
    "montreal-annotated": "fen=%s&coordinates=1&lastMove=c1d2&check=e1&squares=a7&arrows=Ge3e4,Yd1a4,Rg8"
                          % MIDDLE,
    "montreal-blue-black": "fen=%s&theme=blue&orientation=black&lastMove=e7e5&check=e1&squares=d5"
                           "&arrows=Gg1f3,Bb8c6,Rd8h4,Yf7" % START,
    # The board alone, 1600 px at most, with its labels inside the squares.
    "adventurer-brown-alone": "fen=%s&style=adventurer&theme=brown&frame=0&coordinates=1&lastMove=d2d4"
                              "&check=e1&arrows=Gf3e5,Ra1,Bc4f7" % MIDDLE,
    "montreal-book-alone-black": "fen=%s&frame=0&coordinates=1&orientation=black&arrows=Ye2e4" % START,
    # Colours given with the request, translucent ones among them, one over
    # another, and the borders.
    "montreal-given-colours": "fen=%s&coordinates=1&borders=1&lastMove=c1d2&arrows=Ge3e4,Rg8"
                              "&fill=e4:ff000080,d5:00f,c6:22aa4480&colors=square-light:ffffff,square-dark:8877aa80,"
                              "margin:21212180,coord:e5e5e5,arrow-green:0000ffcc,square-dark-lastmove:ffff0080" % MIDDLE,
    "adventurer-given-colours-alone": "fen=%s&style=adventurer&frame=0&coordinates=1&borders=1&theme=green"
                                      "&fill=f3:00000040&colors=coord:ff00ff,outer-border:ff000080" % MIDDLE,
}
# The side of each picture: the whole canvas, or the board alone.
SIDES = {name: 1600 if "frame=0" in request else 2000 for name, request in REQUESTS.items()}
LIMITS = {"pdftoppm": (3.0, 12.0)}
DEFAULT_LIMITS = (2.0, 8.0)


def run(cmd, **kw):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=120, **kw)


def chromium(svg, png, scratch, side):
    profile = tempfile.mkdtemp(dir=scratch)
    cmd = ["chromium", "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
           "--disable-background-networking", "--disable-component-update", "--disable-sync",
           "--user-data-dir=" + profile, "--hide-scrollbars", "--window-size=%d,%d" % (side, side),
           "--screenshot=" + png, "file://" + svg]
    if os.geteuid() == 0:
        cmd.insert(1, "--no-sandbox")
    run(cmd)


def renderers(scratch, side):
    return {
        "rsvg-convert": ("svg", lambda src, png: run(["rsvg-convert", "-w", str(side), "-h", str(side), "-o", png,
                                                      src])),
        "cairosvg": ("svg", lambda src, png: run(
            ["/usr/bin/python3", "-c", "import cairosvg, sys; cairosvg.svg2png(url=sys.argv[1], write_to=sys.argv[2])",
             src, png])),
        "chromium": ("svg", lambda src, png: chromium(src, png, scratch, side)),
        "pdftocairo": ("pdf", lambda src, png: run(["pdftocairo", "-png", "-r", "72", "-singlefile", src, png[:-4]])),
        "pdftoppm": ("pdf", lambda src, png: run(["pdftoppm", "-png", "-r", "72", "-singlefile", src, png[:-4]])),
    }


def rgb_on_white(path):
    im = np.asarray(Image.open(path).convert("RGBA")).astype(np.float64)
    a = im[:, :, 3:4] / 255.0
    return im[:, :, :3] * a + 255.0 * (1.0 - a)


class Agreement(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp()
        path = lambda name: os.path.join(cls.scratch, name)
        jobs = []
        for name, request in REQUESTS.items():
            jobs.append([PROBE] + [a for ext in ("svg", "pdf", "png")
                                   for a in (request + "&size=%d" % SIDES[name], path(name + "." + ext))])
        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            list(pool.map(run, jobs))
            cls.results = {}
            futures = {}
            for name in REQUESTS:
                for tool, (ext, draw) in renderers(cls.scratch, SIDES[name]).items():
                    out = path("%s-%s.png" % (name, tool))
                    futures[(name, tool)] = (pool.submit(draw, path(name + "." + ext), out), out)
            for key, (future, out) in futures.items():
                future.result()
                cls.results[key] = out

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch)

    def test_svg_is_well_formed_xml(self):
        for name in REQUESTS:
            with self.subTest(request=name):
                root = ET.parse(os.path.join(self.scratch, name + ".svg")).getroot()
                self.assertEqual(root.tag, "{http://www.w3.org/2000/svg}svg")
                self.assertEqual(root.get("viewBox"),
                                 "0 0 2000 2000" if SIDES[name] == 2000 else "200 200 1600 1600")

    def test_pdf_pages_hold_no_fonts_and_no_text(self):
        # poppler's own readers: one page of size x 72 / dpi pt, no font
        # (pdffonts lists none after its two header lines), no text.
        scratch = self.scratch
        extra = os.path.join(scratch, "dpi300.pdf")
        run([PROBE, REQUESTS["montreal-annotated"] + "&size=400&dpi=300", extra])
        for path, side in [(os.path.join(scratch, n + ".pdf"), str(SIDES[n])) for n in REQUESTS] + [(extra, "96")]:
            with self.subTest(pdf=os.path.basename(path)):
                info = subprocess.run(["pdfinfo", path], check=True, capture_output=True, text=True).stdout
                self.assertIn("Pages:           1\n", info)
                self.assertRegex(info, r"Page size:\s+%s x %s pts\n" % (side, side))
                fonts = subprocess.run(["pdffonts", path], check=True, capture_output=True, text=True).stdout
                self.assertEqual(len(fonts.splitlines()), 2, fonts)
                text = subprocess.run(["pdftotext", path, "-"], check=True, capture_output=True, text=True).stdout
                self.assertEqual(text.strip(), "")

    def test_renderers_agree_with_the_png(self):
        for (name, tool), out in sorted(self.results.items()):
            with self.subTest(request=name, renderer=tool):
                want = rgb_on_white(os.path.join(self.scratch, name + ".png"))
                got = rgb_on_white(out)
                side = SIDES[name]
                self.assertEqual(got.shape, (side, side, 3))
                diff = np.abs(got - want)
                mean_limit, cell_limit = LIMITS.get(tool, DEFAULT_LIMITS)
                channel = diff.mean(axis=(0, 1))
                n = side // 200
                cells = diff.mean(axis=2).reshape(n, 200, n, 200).mean(axis=(1, 3))
                self.assertLessEqual(channel.max(), mean_limit, "channel means %s" % channel.round(2))
                self.assertLessEqual(cells.max(), cell_limit,
                                     "cell %s" % (np.unravel_index(cells.argmax(), cells.shape),))


if __name__ == "__main__":
    unittest.main()
