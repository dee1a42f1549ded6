"""Headless Chromium shows pictures from fenvista-serve: a page with <img>
tags for several formats and sizes, and every example of the service's own
index page, loads each one with its natural size."""

import html.parser
import json
import os
import subprocess
import tempfile
import unittest
import urllib.parse

from serve_support import START, Server

CHROMIUM = "/usr/bin/chromium"


class ImageSources(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.sources = []

    def handle_starttag(self, tag, attrs):
        if tag == "img":
            self.sources.append(dict(attrs)["src"])


PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"></head><body>
{images}
<pre id="result"></pre>
<script>
window.addEventListener("load", () => {{
  const found = [...document.images].map(i => ({{
    src: i.getAttribute("src"), complete: i.complete, width: i.naturalWidth, height: i.naturalHeight}}));
  document.getElementById("result").textContent = "RESULT" + JSON.stringify(found) + "END";
}});
</script>
</body></html>
"""


class Chromium(unittest.TestCase):
    def test_every_picture_loads_with_its_size(self):
        with Server() as server, tempfile.TemporaryDirectory() as scratch:
            base = f"http://{server.host}:{server.port}/"
            expected = {}
            for extension, size in [("png", 400), ("png", 123), ("jpg", 200), ("webp", 150), ("avif", 96),
                                    ("bmp", 64), ("svg", 250), ("gif", 180)]:
                query = urllib.parse.urlencode(dict(fen=START, size=size, coordinates=1), safe="/")
                expected[f"{base}board.{extension}?{query}"] = size
            status, _, index = server.get("/")
            self.assertEqual(status, 200)
            parser = ImageSources()
            parser.feed(index.decode())
            self.assertTrue(parser.sources)
            for source in parser.sources:
                query = urllib.parse.parse_qs(urllib.parse.urlsplit(source).query)
                expected[urllib.parse.urljoin(base, source)] = int(query["size"][0])

            images = "\n".join(f'<img src="{html.escape(url)}">' for url in expected)
            page = os.path.join(scratch, "page.html")
            with open(page, "w") as out:
                out.write(PAGE.format(images=images))
            profile = os.path.join(scratch, "profile")
            os.mkdir(profile)
            command = [CHROMIUM, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                       "--disable-background-networking", "--disable-component-update", "--disable-sync",
                       f"--user-data-dir={profile}", "--virtual-time-budget=20000", "--dump-dom",
                       "file://" + page]
            if os.geteuid() == 0:
                command.insert(1, "--no-sandbox")
            run = subprocess.run(command, capture_output=True, text=True, timeout=120)
            self.assertEqual(run.returncode, 0, run.stderr[-2000:])
            dom = run.stdout
            self.assertIn("RESULT", dom, dom[-2000:])
            found = json.loads(html.unescape(dom[dom.index("RESULT") + 6:dom.index("END")]))
            self.assertEqual(len(found), len(expected))
            for image in found:
                with self.subTest(src=image["src"]):
                    size = expected[image["src"]]
                    self.assertTrue(image["complete"])
                    self.assertEqual((image["width"], image["height"]), (size, size))
            self.assertTrue(server.alive())


if __name__ == "__main__":
    unittest.main()
