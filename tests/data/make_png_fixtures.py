#!/usr/bin/python3
"""Makes the PNG fixtures and the cel and palette files their single-file runs must give.

ImageMagick writes the PNGs in the forms an artist's program exports (indexed at 8 and 4
bits, grey and true colour at 16 bits, interlaced or not, RGBA with transparent pixels);
Pillow decodes them again, and the expected files are composed from Pillow's pixels by the
KiSS rules alone: an indexed PNG keeps its palette and indices, a grey or true-colour one gets
its colours in the order of first use, row after row, the transparent one first; an opaque
one's colours from 0 up to the first that no pixel takes move up one place, and colour 0 is
white, or the lightest grey that no pixel takes. Run with /usr/bin/python3; it rewrites
tests/data/png/.
"""
import importlib.util
import os
import subprocess
import tempfile

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "png")

fixtures_source = importlib.util.spec_from_file_location("fixtures", os.path.join(HERE, "make_fixtures.py"))
fixtures = importlib.util.module_from_spec(fixtures_source)
fixtures_source.loader.exec_module(fixtures)


def convert(*args):
    subprocess.run(["convert", *args], check=True)


def indexed_expected(path):
    with Image.open(path) as im:
        assert im.mode == "P", path
        table = bytes(im.getpalette()[: 3 * (len(im.getpalette()) // 3)])
        count = len(im.palette.colors) if hasattr(im.palette, "colors") else len(table) // 3
        w, h = im.size
        pixels = list(im.getdata())
    with open(path, "rb") as f:
        data = f.read()
    # The PLTE chunk's own length gives the entries the PNG holds.
    at = data.index(b"PLTE")
    entries = int.from_bytes(data[at - 4:at], "big") // 3
    table = data[at + 4:at + 4 + 3 * entries]
    rows = [pixels[y * w:(y + 1) * w] for y in range(h)]
    if b"tRNS" not in data:
        return free_color_zero(rows, table)
    return rows, {"table": table, "xoff": 0, "yoff": 0}


def free_color_zero(rows, table):
    """The rows and colours of an opaque picture, whose cel shows every pixel."""
    taken = {v for row in rows for v in row}
    free = next(n for n in range(256) if n not in taken)
    rows = [[v + 1 if v < free else v for v in row] for row in rows]
    colors = [bytes(table[3 * n:3 * n + 3]) for n in range(len(table) // 3)]
    colors += [bytes(3)] * (free + 1 - len(colors))
    colors[1:free + 1] = colors[:free]
    shown = {colors[v] for row in rows for v in row}
    level = next(g for g in range(255, -1, -1) if bytes([g] * 3) not in shown)
    colors[0] = bytes([level] * 3)
    return rows, {"table": b"".join(colors), "xoff": 0, "yoff": 0}


def true_color_expected(path):
    with Image.open(path) as im:
        w, h = im.size
        if im.mode.startswith("I"):  # 16-bit grey: its high bytes, as 8-bit colours
            pixels = [(v >> 8, v >> 8, v >> 8, 255) for v in im.getdata()]
        else:
            pixels = list(im.convert("RGBA").getdata())
    index = {}
    if any(p[3] == 0 for p in pixels):
        index["clear"] = 0
    for p in pixels:
        key = "clear" if p[3] == 0 else p[:3]
        if key not in index:
            index[key] = len(index)
    table = bytearray(3 * len(index))
    first_clear = next((p[:3] for p in pixels if p[3] == 0), None)
    for key, n in index.items():
        table[3 * n:3 * n + 3] = bytes(first_clear if key == "clear" else key)
    values = [index["clear" if p[3] == 0 else p[:3]] for p in pixels]
    rows = [values[y * w:(y + 1) * w] for y in range(h)]
    if "clear" not in index:
        return free_color_zero(rows, bytes(table))
    return rows, {"table": bytes(table), "xoff": 0, "yoff": 0}


def write_expected(name, rows, s):
    with open(os.path.join(OUT, name + ".cel"), "wb") as f:
        f.write(fixtures.compose_cel(rows, s, False))
    with open(os.path.join(OUT, name + ".kcf"), "wb") as f:
        f.write(fixtures.compose_kcf(s))


def main():
    os.makedirs(OUT, exist_ok=True)
    for name in os.listdir(OUT):
        os.remove(os.path.join(OUT, name))
    with tempfile.TemporaryDirectory() as tmp:
        base = os.path.join(tmp, "base.png")
        convert("-size", "13x9", "xc:white", "-fill", "red", "-draw", "rectangle 2,1 8,6",
                "-fill", "blue", "-draw", "point 12,8", "-fill", "#202020",
                "-draw", "line 0,8 5,3", base)
        png = lambda name: os.path.join(OUT, name + ".png")
        convert(base, "-define", "png:bit-depth=8", "-define", "png:color-type=3",
                "-interlace", "none", png("indexed8"))
        convert(base, "-define", "png:color-type=3", "-interlace", "PNG", png("indexed4i"))
        convert(base, "-colorspace", "gray", "-define", "png:color-type=0", "-interlace",
                "PNG", png("grey16i"))
        convert(base, "-define", "png:color-type=2", "-interlace", "PNG", png("rgb16i"))
        # Transparent ground, one half-transparent pixel that is shown opaque.
        convert(base, "-transparent", "white", "-fill", "#00FF0080", "-draw", "point 10,2",
                "-define", "png:color-type=6", png("rgba"))
        # 300 colours: one more than a cel's palette holds many times over.
        many = Image.new("RGB", (20, 15))
        many.putdata([(n % 256, n // 256, 7) for n in range(300)])
        many.save(png("many"))
    for name in ("indexed8", "indexed4i"):
        write_expected(name, *indexed_expected(png(name)))
    for name in ("grey16i", "rgb16i", "rgba"):
        write_expected(name, *true_color_expected(png(name)))


if __name__ == "__main__":
    main()
