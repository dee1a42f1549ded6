#!/usr/bin/python3
"""Decodes an image file with a reader independent of fenvista.

    read_image.py READER INPUT OUTPUT

READER is "pil" (Pillow), "xpmtoppm", "pcxtoppm" or "pngtopnm" (netpbm;
pngtopnm reads through libpng), "dwebp"
(libwebp's tool) or "avifdec" (libavif's tool). PCX goes through netpbm:
Pillow 9 mis-reads 24-bit PCX files of width 1 or 3 (it derives the plane
count from the padded line length). OUTPUT receives one line "WIDTH HEIGHT MODE"
and then the raw pixels, rows from the top: MODE "RGB", "RGBA" or "L"
(bilevel images come as L, 0 black and 255 white).

Exit status 77 when the reader is not installed, 1 when it refuses the file.
"""
import os
import shutil
import subprocess
import sys
import tempfile

MISSING = 77


def need_tool(name):
    if shutil.which(name) is None:
        print(f"reader {name} is not installed", file=sys.stderr)
        sys.exit(MISSING)


def main():
    reader, source, target = sys.argv[1:4]
    try:
        from PIL import Image
    except ImportError:
        print("Pillow (python3-pil) is not installed", file=sys.stderr)
        sys.exit(MISSING)
    with tempfile.TemporaryDirectory() as scratch:
        if reader == "pil":
            path = source
        elif reader in ("xpmtoppm", "pcxtoppm", "pngtopnm"):
            need_tool(reader)
            path = os.path.join(scratch, "out.ppm")
            with open(path, "wb") as out:
                subprocess.run([reader, source], stdout=out, stderr=subprocess.DEVNULL, check=True)
        elif reader == "dwebp":
            need_tool("dwebp")
            path = os.path.join(scratch, "out.png")
            subprocess.run(["dwebp", "-quiet", source, "-o", path], check=True)
        elif reader == "avifdec":
            need_tool("avifdec")
            path = os.path.join(scratch, "out.png")
            subprocess.run(["avifdec", "--depth", "8", source, path], stdout=subprocess.DEVNULL, check=True)
        else:
            sys.exit(f"unknown reader {reader}")
        image = Image.open(path)
        image.load()
        if image.mode == "1":
            image = image.convert("L")
        elif image.mode not in ("RGB", "RGBA", "L"):
            image = image.convert("RGBA" if "A" in image.mode else "RGB")
        with open(target, "wb") as out:
            out.write(f"{image.width} {image.height} {image.mode}\n".encode())
            out.write(image.tobytes())


if __name__ == "__main__":
    main()
