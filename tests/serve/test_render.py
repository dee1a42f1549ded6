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
                    dict(fen=MIDDLEGAME, size=333, style="adventurer", colors="lichess-blue", lastmove="c1g5"),
                    # Over 1 MiB of rows: a colour picture with Up-filtered rows.
                    dict(fen=MIDDLEGAME, size=700, theme="blue", arrows="Gg1f3", white="Tal")]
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

    def test_same_vector_bytes(self):
        requests = [("svg", dict(fen=START, size=300, lastMove="e2e4", arrows="Gg1f3,Rd7")),
                    ("svg", dict(fen=MIDDLEGAME, orientation="black", coordinates=1, theme="green")),
                    ("pdf", dict(fen=START, size=300, check="e1")),
                    ("pdf", dict(fen=MIDDLEGAME, style="adventurer", dpi=300, squares="d5"))]
        with tempfile.TemporaryDirectory() as scratch:
            for extension, params in requests:
                with self.subTest(extension=extension, params=params):
                    status, headers, body = self.server.get(f"/board.{extension}?" + query(params))
                    self.assertEqual(status, 200, body[:300])
                    self.assertEqual(headers["content-type"],
                                     {"svg": "image/svg+xml", "pdf": "application/pdf"}[extension])
                    out = os.path.join(scratch, "expected." + extension)
                    subprocess.run([RENDER, "-q", query(params), out], check=True)
                    with open(out, "rb") as written:
                        self.assertEqual(body, written.read())

    def test_same_messages(self):
        cases = [("png", dict(fen=START, size="5000")), ("png", dict(fen=START, style="gothic")),
                 ("png", dict(fen="rnbqkbnr/ppp")), ("png", dict(fen=START, arrows="e2e4,,d2d4")),
                 ("png", dict(fen=START, size="1", bogus="x")), ("png", dict(size="10")),
                 ("png", dict(fen=START, dpi="300")), ("pdf", dict(fen=START, dpi="50"))]
        with tempfile.TemporaryDirectory() as scratch:
            for extension, params in cases:
                # The name the service gives a message that names the file.
                out = "board." + extension
                with self.subTest(extension=extension, params=params):
                    status, headers, body = self.server.get(f"/board.{extension}?" + query(params))
                    self.assertEqual(status, 400)
                    run = subprocess.run([RENDER, "-q", query(params), out], capture_output=True, text=True,
                                         cwd=scratch)
                    self.assertEqual(run.returncode, 1, run.stderr)
                    prefix = out + ": "
                    self.assertTrue(run.stderr.startswith(prefix), run.stderr)
                    self.assertEqual(body.decode(), run.stderr[len(prefix):])


class Defaults(SharedServerTest):
    """--defaults sets what a request leaves out; a URL parameter wins.
    The pictures are fenvista-render's for the request with the defaults
    written out, and the ETag is that request's."""
    server_options = ("--threads=2", "--defaults=style=adventurer&theme=brown&size=360")

    def test_defaults_fill_in_and_the_url_wins(self):
        cases = [(dict(fen=START), dict(fen=START, style="adventurer", theme="brown", size=360)),
                 (dict(fen=MIDDLEGAME, size=200, lastMove="e2e4"),
                  dict(fen=MIDDLEGAME, style="adventurer", theme="brown", size=200, lastMove="e2e4")),
                 (dict(fen=START, theme="book", style="montreal", frame=0),
                  dict(fen=START, size=360, frame=0, theme="book", style="montreal"))]
        with tempfile.TemporaryDirectory() as scratch:
            out = os.path.join(scratch, "expected.png")
            for params, written_out in cases:
                with self.subTest(params=params):
                    status, headers, body = self.server.get("/board.png?" + query(params))
                    self.assertEqual(status, 200, body)
                    subprocess.run([RENDER, "-q", query(written_out), out], check=True)
                    with open(out, "rb") as written:
                        self.assertEqual(body, written.read())
                    # The request written out has the same tag; the request
                    # as sent, served without defaults, would not.
                    _, same, _ = self.server.get("/board.png?" + query(written_out))
                    self.assertEqual(headers["etag"], same["etag"])

    def test_bad_defaults_are_a_usage_error(self):
        run = subprocess.run([os.environ["FENVISTA_SERVE"], "--port=0", "--defaults=size=3000"],
                             capture_output=True, text=True, timeout=30)
        self.assertEqual(run.returncode, 2)
        self.assertEqual(run.stderr, 'fenvista-serve: --defaults: Invalid value for "size": "3000" '
                                     '(an integer from 1 to 2000)\nTry "fenvista-serve --help".\n')


if __name__ == "__main__":
    unittest.main()
