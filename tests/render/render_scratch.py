"""What the fenvista-render script tests share: a scratch folder a test and
the placements they draw."""

import os
import shutil
import tempfile
import unittest

START = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR"


def king_rank(i):
    """A rank of the placement with a white king on file i % 8."""
    file = i % 8
    return (str(file) if file else "") + "K" + (str(7 - file) if file < 7 else "")


class Scratch(unittest.TestCase):
    """A test case with a folder of its own, removed after the test."""

    PREFIX = "fenvista-render-"

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix=self.PREFIX)
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)

    def path(self, *names):
        return os.path.join(self.dir, *names)

    def write(self, name, data):
        with open(self.path(name), "wb") as out:
            out.write(data)

    def read(self, name):
        with open(self.path(name), "rb") as source:
            return source.read()
