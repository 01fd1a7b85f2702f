#!/usr/bin/python3
"""Remakes the reading corpus in corpus/: small GIFs written by independent encoders
(ImageMagick's convert, Pillow, giflib's gifbuild), each with NAME.expected holding its first
image as Pillow decodes it.

Run from anywhere with the system Python, which has Pillow:  /usr/bin/python3 make_corpus.py
The pixels are seeded, so a rerun with the same tool versions gives the same files.

NAME.expected, one item per line:
  size W H / offset X Y / interlace 0|1 / transparent N|-1 / delay N|none / disposal N
  colors N, then N lines "R G B" (the first image's colour table, local or global)
  pixels, then H lines of W colour indices
"""
import os
import random
import subprocess
import tempfile

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")
CONVERT = "/usr/bin/convert"  # ImageMagick
GIFBUILD = "gifbuild"


def distinct_colors(rng, count):
    """`count` distinct RGB colours, none of them grey (i, i, i)."""
    seen = set()
    while len(seen) < count:
        c = (rng.randrange(256), rng.randrange(256), rng.randrange(256))
        if not (c[0] == c[1] == c[2]):
            seen.add(c)
    return sorted(seen)


def runs(rng, colors, width, height):
    """Row-order indices below `colors` in runs of random length, using every colour."""
    out = list(range(colors))
    while len(out) < width * height:
        out += [rng.randrange(colors)] * rng.randrange(1, 6)
    return out[: width * height]


def write_ppm(path, width, height, palette, indices):
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (width, height))
        f.write(bytes(v for i in indices for v in palette[i]))


def imagemagick(name, width, height, ncolors, seed, pre=(), post=lambda palette: []):
    """`pre`: settings before the input; `post(palette)`: operators after it."""
    rng = random.Random(seed)
    palette = distinct_colors(rng, ncolors)
    indices = runs(rng, ncolors, width, height)
    with tempfile.TemporaryDirectory() as tmp:
        ppm = os.path.join(tmp, "in.ppm")
        write_ppm(ppm, width, height, palette, indices)
        args = [CONVERT, *pre, ppm, "+dither", *post(palette)]
        subprocess.run(args + [os.path.join(CORPUS, name + ".gif")], check=True)


def pillow(name, width, height, ncolors, seed, **save):
    rng = random.Random(seed)
    palette = distinct_colors(rng, ncolors)
    indices = runs(rng, ncolors, width, height)
    im = Image.new("P", (width, height))
    im.putpalette([v for c in palette for v in c])
    im.putdata(indices)
    im.save(os.path.join(CORPUS, name + ".gif"), optimize=False, **save)


def gifbuild(name, text):
    result = subprocess.run([GIFBUILD], input=text.encode(), capture_output=True, check=True)
    with open(os.path.join(CORPUS, name + ".gif"), "wb") as f:
        f.write(result.stdout)


def color_map(colors, keys=None):
    lines = []
    for n, c in enumerate(colors):
        key = " is %s" % keys[n] if keys else ""
        lines.append("\trgb %03d %03d %03d%s" % (c[0], c[1], c[2], key))
    return "\n".join(lines) + "\nend\n"


def raster(width, indices, keys=None):
    rows = [indices[i : i + width] for i in range(0, len(indices), width)]
    if keys:
        return "\n".join("".join(keys[v] for v in row) for row in rows) + "\n"
    return "\n".join("".join("%02x" % v for v in row) for row in rows) + "\n"


KEYS = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"


def gifbuild_local_table():
    """First image with a local table of 8 colours over a global one of 4, interlaced and
    placed at an offset; a comment and a second image follow it."""
    rng = random.Random(31)
    glob, local = distinct_colors(rng, 4), distinct_colors(rng, 8)
    first = runs(rng, 8, 9, 13)
    second = runs(rng, 4, 3, 3)
    text = "screen width 20\nscreen height 20\nscreen colors 4\nscreen background 1\n"
    text += "pixel aspect byte 0\n\nscreen map\n" + color_map(glob, KEYS) + "\n"
    text += "image # 1\nimage left 5\nimage top 4\nimage interlaced\nimage map\n"
    text += color_map(local, KEYS) + "image bits 9 by 13\n" + raster(9, first, KEYS)
    text += "comment\nafter, the first image!\nend\n\n"
    text += "image # 2\nimage bits 3 by 3\n" + raster(3, second, KEYS)
    gifbuild("gifbuild_local_table", text)


def gifbuild_loop_two_colors():
    """A NETSCAPE2.0 application extension before a 2-colour image."""
    rng = random.Random(32)
    glob = distinct_colors(rng, 2)
    pixels = runs(rng, 2, 23, 5)
    text = "screen width 23\nscreen height 5\nscreen colors 2\nscreen background 0\n"
    text += "pixel aspect byte 0\n\nscreen map\n" + color_map(glob, KEYS) + "\n"
    text += "netscape loop 3\n\nimage # 1\nimage bits 23 by 5\n" + raster(23, pixels, KEYS)
    gifbuild("gifbuild_loop_2colors", text)


def gifbuild_hex_256():
    """256 colours written as hex pairs, global table."""
    rng = random.Random(33)
    glob = distinct_colors(rng, 256)
    pixels = runs(rng, 256, 37, 29)
    text = "screen width 37\nscreen height 29\nscreen colors 256\nscreen background 0\n"
    text += "pixel aspect byte 0\n\nscreen map\n" + color_map(glob) + "\n"
    text += "image # 1\nimage bits 37 by 29 hex\n" + raster(37, pixels)
    gifbuild("gifbuild_256colors", text)


def expected(path):
    """The first image of `path` as Pillow decodes it."""
    im = Image.open(path)
    assert im.mode == "P", "%s: Pillow read mode %s" % (path, im.mode)
    (_, (x0, y0, x1, y1), _, (_, interlace, _)) = im.tile[0]
    raw = im.palette.palette  # the colour table as read from the stream
    info = dict(im.info)
    disposal = getattr(im, "disposal_method", 0)
    im.load()
    pixels = list(im.crop((x0, y0, x1, y1)).getdata())
    width, height = x1 - x0, y1 - y0
    lines = ["size %d %d" % (width, height), "offset %d %d" % (x0, y0),
             "interlace %d" % (1 if interlace else 0),
             "transparent %d" % info.get("transparency", -1),
             "delay %s" % (str(info["duration"] // 10) if "duration" in info else "none"),
             "disposal %d" % disposal, "colors %d" % (len(raw) // 3)]
    lines += ["%d %d %d" % tuple(raw[i : i + 3]) for i in range(0, len(raw), 3)]
    lines.append("pixels")
    for y in range(height):
        lines.append(" ".join(str(v) for v in pixels[y * width : (y + 1) * width]))
    with open(path[: -len(".gif")] + ".expected", "w") as f:
        f.write("\n".join(lines) + "\n")


def main():
    os.makedirs(CORPUS, exist_ok=True)
    for old in os.listdir(CORPUS):
        os.remove(os.path.join(CORPUS, old))

    imagemagick("imagemagick_2colors", 9, 7, 2, 1)
    imagemagick("imagemagick_16colors_interlaced", 13, 11, 16, 2,
                post=lambda p: ["-interlace", "GIF"])
    imagemagick("imagemagick_256colors", 40, 30, 256, 3)
    imagemagick("imagemagick_extensions", 6, 4, 5, 4, pre=["-delay", "25", "-dispose", "Background"],
                post=lambda p: ["-set", "comment", "a,b!c", "-transparent", "rgb(%d,%d,%d)" % p[2],
                                "-page", "20x10+3+2", "-interlace", "GIF"])
    imagemagick("imagemagick_64colors_offset", 20, 9, 64, 5, pre=["-delay", "7"],
                post=lambda p: ["-page", "40x30+5+7"])

    pillow("pillow_4colors", 5, 3, 4, 6)
    pillow("pillow_8colors_interlaced", 17, 19, 8, 7, interlace=True)
    pillow("pillow_32colors_extensions", 24, 10, 32, 8, transparency=3, duration=70,
           disposal=2, comment=b"made, for a test!", loop=0)
    pillow("pillow_128colors", 33, 21, 128, 9, interlace=False)
    pillow("pillow_256colors_long", 96, 80, 256, 10, interlace=False)

    gifbuild_local_table()
    gifbuild_loop_two_colors()
    gifbuild_hex_256()

    for name in sorted(os.listdir(CORPUS)):
        if name.endswith(".gif"):
            expected(os.path.join(CORPUS, name))


if __name__ == "__main__":
    main()
