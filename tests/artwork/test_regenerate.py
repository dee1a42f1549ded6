#!/usr/bin/python3
"""The committed tiles, their vector forms and the contact sheets are
exactly what the generator draws: regenerated into a scratch folder, every
file matches byte for byte."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import artwork_common as ac  # noqa: E402

ac.require_modules("cairo", "numpy", "PIL")
sys.path.insert(0, ac.GENERATOR)
import generate  # noqa: E402
import labels  # noqa: E402

for _style in ac.SETS:
    if not os.path.exists(labels.font_path(_style)):
        print("SKIP: font missing: %s (install fonts-dejavu-core)" % labels.font_path(_style))
        sys.exit(ac.SKIP)


class Regenerate(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        cls.out = cls.scratch.name
        generate.main(["--outdir", os.path.join(cls.out, "tiles"),
                       "--sheets", os.path.join(cls.out, "docs")])

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def test_tiles_match_byte_for_byte(self):
        for style in ac.SETS:
            made = sorted(os.listdir(os.path.join(self.out, "tiles", style)))
            committed = sorted(os.listdir(os.path.join(ac.TILES, style)))
            self.assertEqual(made, committed, style)
            for name in made:
                with self.subTest(tile=style + "/" + name):
                    with open(os.path.join(self.out, "tiles", style, name), "rb") as f:
                        new = f.read()
                    with open(os.path.join(ac.TILES, style, name), "rb") as f:
                        old = f.read()
                    self.assertTrue(new == old, "regenerated %s/%s differs from the committed file; "
                                    "run tools/tilegen/generate.py" % (style, name))

    def test_vector_forms_match(self):
        for style in ac.SETS:
            name = style + ".vec"
            with self.subTest(vectors=name):
                with open(os.path.join(self.out, "tiles", name), "rb") as f:
                    new = f.read()
                with open(os.path.join(ac.TILES, name), "rb") as f:
                    old = f.read()
                self.assertTrue(new == old, "tiles/%s is stale; run tools/tilegen/generate.py" % name)

    def test_contact_sheets_match(self):
        for style in ac.SETS:
            name = "tiles-%s.png" % style
            with self.subTest(sheet=name):
                with open(os.path.join(self.out, "docs", name), "rb") as f:
                    new = f.read()
                with open(os.path.join(ac.REPO, "docs", name), "rb") as f:
                    old = f.read()
                self.assertTrue(new == old, "docs/%s is stale" % name)


if __name__ == "__main__":
    unittest.main()
