#!/usr/bin/python3
"""Makes the animated GIF fixtures and the frames a GIF viewer shows of them.

Each GIF is written byte by byte (its graphic control values, offsets, local colour tables
and looping extension as each case needs), then read back by Pillow, which composes the
frames as browsers do: NAME.frames holds every frame Pillow shows, as RGBA. Run with
/usr/bin/python3 from any directory; it rewrites tests/data/anim/.
"""
import os
import struct

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "anim")

RED, GREEN, BLUE, WHITE, BLACK = (220, 30, 40), (30, 170, 60), (40, 60, 210), (255, 255, 255), (0, 0, 0)
YELLOW, PINK, GREY = (240, 220, 20), (250, 150, 190), (128, 128, 128)


def lzw(indices, bits):
    """Image data that a decoder reads as `indices`: literal codes only, the table cleared
    before it would widen the codes."""
    m = max(2, bits)
    clear, end = 1 << m, (1 << m) + 1
    width = m + 1
    run = (1 << m) - 3
    codes = []
    for n, index in enumerate(indices):
        if n % run == 0:
            codes.append(clear)
        codes.append(index)
    codes.append(end)
    acc = nbits = 0
    data = bytearray()
    for code in codes:
        acc |= code << nbits
        nbits += width
        while nbits >= 8:
            data.append(acc & 255)
            acc >>= 8
            nbits -= 8
    if nbits:
        data.append(acc & 255)
    out = bytearray([m])
    for i in range(0, len(data), 255):
        chunk = data[i:i + 255]
        out += bytes([len(chunk)]) + chunk
    return bytes(out + b"\0")


def table(colors):
    bits = 1
    while (2 << (bits - 1)) < len(colors):
        bits += 1
    size = 2 << (bits - 1)
    padded = list(colors) + [BLACK] * (size - len(colors))
    return bits, b"".join(bytes(c) for c in padded)


def gif(width, height, colors, frames, loop=None):
    """frames: dicts of x, y, w, h, pixels (rows of indices), and optionally delay,
    disposal, transparent, colors (a local table), control (False: no control block)."""
    bits, gtable = table(colors)
    out = bytearray(b"GIF89a" + struct.pack("<HHBBB", width, height, 0x80 | (bits - 1), 0, 0))
    out += gtable
    if loop is not None:
        out += b"\x21\xff\x0bNETSCAPE2.0\x03\x01" + struct.pack("<H", loop) + b"\0"
    for f in frames:
        if f.get("control", True):
            t = f.get("transparent")
            packed = (f.get("disposal", 0) << 2) | (1 if t is not None else 0)
            out += b"\x21\xf9\x04" + struct.pack("<BHB", packed, f.get("delay", 0), t or 0) + b"\0"
        local = f.get("colors")
        packed, data_bits = 0, bits
        ltable = b""
        if local:
            data_bits, ltable = table(local)
            packed = 0x80 | (data_bits - 1)
        out += b"\x2c" + struct.pack("<HHHHB", f["x"], f["y"], f["w"], f["h"], packed) + ltable
        flat = [index for row in f["pixels"] for index in row]
        assert len(flat) == f["w"] * f["h"]
        out += lzw(flat, data_bits)
    return bytes(out + b"\x3b")


def rect(w, h, fill, border=None):
    return [[border if border is not None and (x in (0, w - 1) or y in (0, h - 1)) else fill
             for x in range(w)] for y in range(h)]


def frame(x, y, pixels, **more):
    return dict(x=x, y=y, w=len(pixels[0]), h=len(pixels), pixels=pixels, **more)


# An eye on a 12 x 8 screen: index 0 transparent, the later frames cover only what changes.
EYE = [WHITE, BLUE, BLACK, RED]
OPEN = [[0] * 12] + [[0, 0] + [1] * 8 + [0, 0] for _ in range(6)] + [[0] * 12]
OPEN[3][5] = OPEN[3][6] = OPEN[4][5] = OPEN[4][6] = 2
LID = rect(8, 3, 3)


def cases():
    yield "keep", gif(12, 8, EYE, [
        frame(0, 0, OPEN, delay=10, transparent=0),
        frame(2, 1, LID, delay=20, transparent=0, disposal=1),
        frame(2, 4, rect(8, 3, 3), delay=30, transparent=0),
    ], loop=0)
    yield "restore", gif(12, 8, EYE, [
        frame(0, 0, OPEN, delay=5, transparent=0, disposal=1),
        frame(3, 2, rect(4, 3, 3, border=2), delay=8, transparent=0, disposal=2),
        frame(6, 4, rect(3, 2, 2), delay=8, transparent=0, disposal=2),
    ])
    yield "previous", gif(12, 8, EYE, [
        frame(0, 0, OPEN, delay=10, transparent=0),
        frame(1, 1, rect(5, 3, 3), delay=10, transparent=0, disposal=3),
        frame(6, 3, rect(4, 4, 2, border=0), delay=10, transparent=0, disposal=3),
        frame(0, 6, rect(12, 2, 1), delay=10, transparent=0),
    ], loop=2)
    # A blink whose closed and open frames come back: two cels for four frames; delays of
    # 0 and 1 show for 100 ms.
    yield "blink", gif(12, 8, EYE, [
        frame(0, 0, OPEN, delay=0, transparent=0, disposal=1),
        frame(2, 1, rect(8, 6, 3), delay=1, transparent=0, disposal=2),
        frame(2, 1, rect(8, 6, 0), delay=0, transparent=0),
        frame(2, 1, rect(8, 6, 3), delay=1, transparent=0, disposal=2),
    ], loop=0)
    # A sparkle that vanishes: its second and fourth frames show nothing.
    yield "sparkle", gif(10, 10, [BLACK, YELLOW, WHITE], [
        frame(3, 3, rect(4, 4, 1, border=2), delay=10, transparent=0, disposal=2),
        frame(0, 0, rect(1, 1, 0), delay=10, transparent=0, disposal=2),
        frame(5, 5, rect(3, 3, 2), delay=10, transparent=0, disposal=2),
        frame(9, 9, rect(1, 1, 0), delay=10, transparent=0),
    ], loop=0)
    # Local colour tables of their own, merged into one table; an opaque frame among them.
    yield "tables", gif(10, 6, [BLACK, WHITE], [
        frame(0, 0, rect(10, 6, 1, border=0), delay=10, transparent=0,
              colors=[BLACK, RED, GREEN, BLUE]),
        frame(2, 1, rect(4, 4, 2, border=1), delay=10, transparent=3,
              colors=[YELLOW, PINK, GREY, BLACK]),
        frame(6, 2, rect(3, 3, 1, border=0), delay=10, colors=[BLUE, GREEN]),
    ], loop=1)
    # For the viewer: frames that stay at least 300 ms, one of them empty, disposal 2 and 3.
    yield "turn", gif(12, 8, EYE, [
        frame(0, 0, OPEN, delay=40, transparent=0, disposal=2),
        frame(0, 0, rect(1, 1, 0), delay=30, transparent=0),
        frame(2, 1, LID, delay=40, transparent=0, disposal=3),
        frame(4, 4, rect(4, 3, 2), delay=30, transparent=0, disposal=2),
    ], loop=0)


def rgba_frames(path):
    lines = []
    with Image.open(path) as im:
        lines.append("frames %d screen %d %d loop %s" % (
            im.n_frames, im.size[0], im.size[1], im.info.get("loop", "none")))
        for n in range(im.n_frames):
            im.seek(n)
            rgba = im.convert("RGBA")
            lines.append("frame %d duration %d" % (n, im.info.get("duration", 0)))
            for y in range(im.size[1]):
                lines.append(" ".join("%02x%02x%02x%02x" % rgba.getpixel((x, y))
                                      for x in range(im.size[0])))
    return "\n".join(lines) + "\n"


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, data in cases():
        path = os.path.join(OUT, name + ".gif")
        with open(path, "wb") as f:
            f.write(data)
        with open(os.path.join(OUT, name + ".frames"), "w") as f:
            f.write(rgba_frames(path))


if __name__ == "__main__":
    main()
