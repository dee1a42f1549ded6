"""fenvista-serve and fenvista-render agree: for the same request the
service's PNG has fenvista-render's pixels and bytes, its SVG and PDF
fenvista-render's bytes, and a bad value gets the message fenvista-render
prints for it."""

import os
import subprocess
import tempfile
import unittest
import urllib.parse

from serve_support import START, SharedServerTest
from test_http import MIDDLEGAME, assert_same_pixels

RENDER = os.environ["FENVISTA_RENDER"]


def query(params):
    return urllib.parse.urlencode(params, safe="/,")


class AgreesWithRender(SharedServerTest):
    server_options = ("--threads=2",)

    def test_same_pixels_and_bytes(self):
        requests = [dict(fen=START, size=400, lastMove="e2e4", check="e8", arrows="Ge2e4,Bd7d5,Rh7"),
                    dict(fen=MIDDLEGAME, size=200, orientation="black", coordinates=1, theme="brown",
                         squares="d5,e4"),
                    dict(fen=MIDDLEGAME, size=333, style="adventurer", colors="lichess-blue", lastmove="c1g5")]
        with tempfile.TemporaryDirectory() as scratch:
            out = os.path.join(scratch, "expected.png")
            for params in requests:
                with self.subTest(params=params):
                    status, _, body = self.server.get("/board.png?" + query(params))
                    self.assertEqual(status, 200, body)
                    subprocess.run([RENDER, "-q", query(params), out], check=True)
                    assert_same_pixels(self, body, out)
                    with open(out, "rb") as written:
                        self.assertEqual(body, written.read(), "the same encoder, the same bytes")

    def test_vector_pictures_are_the_same_bytes(self):
        # /board.svg and /board.pdf: the media type, and the bytes that
        # fenvista-render writes for the same request, dpi included.
        cases = [("svg", "image/svg+xml", dict(fen=MIDDLEGAME, size=300, lastMove="c1g5", check="e8", arrows="Gf3e5,Yh7")),
                 ("pdf", "application/pdf", dict(fen=START, size=600, dpi=300, theme="blue", orientation="black",
                                                 arrows="Be2e4"))]
        with tempfile.TemporaryDirectory() as scratch:
            for extension, media_type, params in cases:
                with self.subTest(extension=extension):
                    status, headers, body = self.server.get("/board.%s?%s" % (extension, query(params)))
                    self.assertEqual(status, 200, body)
                    self.assertEqual(headers["content-type"], media_type)
                    out = os.path.join(scratch, "expected." + extension)
                    subprocess.run([RENDER, "-q", query(params), out], check=True)
                    with open(out, "rb") as written:
                        self.assertTrue(body == written.read(), "the same writer, the same bytes")

    def test_same_messages(self):
        cases = [dict(fen=START, size="5000"), dict(fen=START, style="gothic"), dict(fen="rnbqkbnr/ppp"),
                 dict(fen=START, arrows="e2e4,,d2d4"), dict(fen=START, size="1", bogus="x"), dict(size="10")]
        with tempfile.TemporaryDirectory() as scratch:
            out = os.path.join(scratch, "x.png")
            for params in cases:
                with self.subTest(params=params):
                    status, headers, body = self.server.get("/board.png?" + query(params))
                    self.assertEqual(status, 400)
                    run = subprocess.run([RENDER, "-q", query(params), out], capture_output=True, text=True)
                    self.assertEqual(run.returncode, 1, run.stderr)
                    prefix = out + ": "
                    self.assertTrue(run.stderr.startswith(prefix), run.stderr)
                    self.assertEqual(body.decode(), run.stderr[len(prefix):])


if __name__ == "__main__":
    unittest.main()
