#!/usr/bin/python3
"""Makes the end-to-end GIF fixtures and the cel and palette files they must give.

The GIFs are written by Pillow (a few by hand, where Pillow cannot write the case), and
then decoded by Pillow again: the expected cel and palette files are composed from Pillow's
decoded colour indices and from the colour table and image descriptor read out of the GIF
bytes, by the KiSS format rules alone. Run with /usr/bin/python3 from any directory; it
rewrites tests/data/e2e/ and tests/data/expected/.
"""
import os
import random
import struct

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
GIFS = os.path.join(HERE, "e2e")
EXPECTED = os.path.join(HERE, "expected")


# ---- Reading the GIF's structure -----------------------------------------------------------

def skip_sub_blocks(data, pos):
    while data[pos] != 0:
        pos += data[pos] + 1
    return pos + 1


def read_structure(data):
    """Global table, and the first image's place, size and table (local, else global)."""
    assert data[:3] == b"GIF"
    packed = data[10]
    pos = 13
    global_table = None
    if packed & 0x80:
        size = 2 << (packed & 7)
        global_table = data[pos:pos + 3 * size]
        pos += 3 * size
    while data[pos] != 0x2C:
        assert data[pos] == 0x21, "unexpected block"
        pos = skip_sub_blocks(data, pos + 2)
    xoff, yoff, width, height, ipacked = struct.unpack("<HHHHB", data[pos + 1:pos + 10])
    table = global_table
    if ipacked & 0x80:
        size = 2 << (ipacked & 7)
        table = data[pos + 10:pos + 10 + 3 * size]
    return {"descriptor": pos, "global": global_table, "xoff": xoff, "yoff": yoff,
            "width": width, "height": height, "table": table}


def decoded_indices(path, s):
    """The first image's colour indices as rows, decoded by Pillow."""
    with Image.open(path) as im:
        im.seek(0)
        im.load()
        assert im.mode == "P"
        box = (s["xoff"], s["yoff"], s["xoff"] + s["width"], s["yoff"] + s["height"])
        frame = im.crop(box) if box != (0, 0) + im.size else im
        pixels = list(frame.getdata())
    w = s["width"]
    return [pixels[y * w:(y + 1) * w] for y in range(s["height"])]


# ---- Composing the KiSS files --------------------------------------------------------------

def compose_cel(rows, s, notrim):
    marked = [(x, y) for y, row in enumerate(rows) for x, v in enumerate(row) if v != 0]
    lowx = min(x for x, _ in marked)
    hix = max(x for x, _ in marked)
    lowy = min(y for _, y in marked)
    hiy = max(y for _, y in marked)
    colors = len(s["table"]) // 3
    bits = 4 if colors <= 16 else 8
    width, height = hix - lowx + 1, hiy - lowy + 1
    xoff = (lowx + s["xoff"]) % 65536 if notrim else 0
    yoff = (lowy + s["yoff"]) % 65536 if notrim else 0
    out = bytearray(b"KiSS" + bytes([0x20, bits, 0, 0]))
    out += struct.pack("<HHHH", width, height, xoff, yoff) + bytes(16)
    for y in range(lowy, hiy + 1):
        row = list(rows[y][lowx:hix + 1])
        if bits == 8:
            out += bytes(row)
            continue
        if len(row) % 2:
            row.append(0)
        out += bytes(((row[i] & 15) << 4) | (row[i + 1] & 15) for i in range(0, len(row), 2))
    return bytes(out)


def compose_kcf(s):
    table = s["table"]
    count = 16 if len(table) // 3 <= 16 else 256
    out = bytearray(b"KiSS" + bytes([0x10, 24, 0, 0]) + struct.pack("<HH", count, 1) + bytes(20))
    out += table + bytes(3 * count - len(table))
    return bytes(out)


def write_expected(gif_path, base, with_t=False):
    data = open(gif_path, "rb").read()
    s = read_structure(data)
    rows = decoded_indices(gif_path, s)
    outputs = {base + ".cel": compose_cel(rows, s, False), base + ".kcf": compose_kcf(s)}
    if with_t:
        outputs[base + "-t.cel"] = compose_cel(rows, s, True)
    for name, content in outputs.items():
        with open(os.path.join(EXPECTED, name), "wb") as f:
            f.write(content)


# ---- Making the GIFs -----------------------------------------------------------------------

def palette_bytes(count, seed):
    rng = random.Random(seed)
    return bytes(rng.randrange(256) for _ in range(3 * count))


def save_indexed(name, rows, colors, seed):
    height, width = len(rows), len(rows[0])
    im = Image.new("P", (width, height))
    im.putpalette(palette_bytes(colors, seed))
    im.putdata([v for row in rows for v in row])
    path = os.path.join(GIFS, name + ".gif")
    im.save(path, optimize=False)
    s = read_structure(open(path, "rb").read())
    assert len(s["table"]) == 3 * colors, (name, len(s["table"]))
    return path


def box_image(width, height, box, colors, seed, holes=()):
    """Zero everywhere but the box (x0, y0, x1, y1 inclusive), which holds non-zero values
    except at the holes."""
    rng = random.Random(seed)
    x0, y0, x1, y1 = box
    rows = [[0] * width for _ in range(height)]
    for y in range(y0, y1 + 1):
        for x in range(x0, x1 + 1):
            rows[y][x] = rng.randrange(1, colors)
    for x, y in holes:
        rows[y][x] = 0
    # The box's corners stay set so that it is the bounding box.
    for x, y in ((x0, y0), (x1, y1)):
        rows[y][x] = rows[y][x] or 1
    return rows


def patch_place(path, xoff, yoff):
    """Moves the first image to (xoff, yoff) on a logical screen just large enough."""
    data = bytearray(open(path, "rb").read())
    s = read_structure(data)
    struct.pack_into("<HH", data, 6, xoff + s["width"], yoff + s["height"])
    struct.pack_into("<HH", data, s["descriptor"] + 1, xoff, yoff)
    open(path, "wb").write(data)


def move_table_to_image(path, global_colors, seed):
    """Makes the image's table local and puts a different, smaller global table before it."""
    data = bytes(open(path, "rb").read())
    s = read_structure(data)
    packed = data[10]
    size_code = packed & 7
    table_end = 13 + len(s["global"])
    d = s["descriptor"] - len(s["global"])
    body = bytearray(data[table_end:])
    body[d - 13 + 9] |= 0x80 | size_code
    body[d - 13 + 10:d - 13 + 10] = s["global"]
    small_code = (global_colors.bit_length() - 2)
    header = bytearray(data[:13])
    header[10] = (packed & 0x70) | 0x80 | small_code
    out = header + palette_bytes(global_colors, seed) + body
    open(path, "wb").write(out)


def hand_made():
    """Cases Pillow cannot write: no colour table, no image, an image of width 0."""
    screen = b"GIF89a" + struct.pack("<HH", 4, 4)
    one_pixel_data = bytes([2, 2, 0x4C, 0x01, 0])  # clear, 1, end at 3 bits
    files = {
        "notable": screen + bytes([0x00, 0, 0]) + b"\x2C" + struct.pack("<HHHH", 0, 0, 1, 1)
        + b"\x00" + one_pixel_data + b"\x3B",
        "noimage": screen + bytes([0x80, 0, 0]) + bytes([0, 0, 0, 255, 255, 255]) + b"\x3B",
        "zerowide": screen + bytes([0x80, 0, 0]) + bytes([0, 0, 0, 255, 255, 255]) + b"\x2C"
        + struct.pack("<HHHH", 0, 0, 0, 5) + b"\x00" + one_pixel_data + b"\x3B",
    }
    for name, content in files.items():
        open(os.path.join(GIFS, name + ".gif"), "wb").write(content)


def main():
    os.makedirs(GIFS, exist_ok=True)
    os.makedirs(EXPECTED, exist_ok=True)

    # 16 colours, a box of odd width 5 with zeros inside it.
    odd4 = save_indexed("odd4", box_image(12, 10, (2, 3, 6, 7), 16, 1, [(3, 4), (5, 6)]), 16, 11)
    # 4 colours (the fewest Pillow writes), a box of even width 6.
    even4 = save_indexed("even4", box_image(9, 7, (1, 1, 6, 4), 4, 2), 4, 12)
    # 256 colours, a box of odd width 7.
    odd8 = save_indexed("odd8", box_image(11, 9, (3, 2, 9, 8), 256, 3, [(4, 4)]), 256, 13)
    # 32 colours, a box of even width 4.
    even8 = save_indexed("even8", box_image(6, 6, (0, 1, 3, 5), 32, 4), 32, 14)
    # One pixel at column 3, row 4 of an image placed at (10, 20).
    rows = [[0] * 8 for _ in range(8)]
    rows[4][3] = 9
    dot = save_indexed("dot", rows, 16, 15)
    patch_place(dot, 10, 20)
    # Pixels on all four edges: nothing to trim; placed at (5, 7).
    rows = box_image(7, 5, (0, 0, 6, 4), 64, 5, [(1, 0), (0, 1), (6, 3), (5, 4)])
    full = save_indexed("full", rows, 64, 16)
    patch_place(full, 5, 7)
    # A first image with a local table of 256 colours under a global table of 4.
    local = save_indexed("local", box_image(10, 6, (1, 1, 8, 4), 256, 6), 256, 17)
    move_table_to_image(local, 4, 18)
    # Only colour 0.
    save_indexed("blank", [[0] * 5 for _ in range(4)], 4, 19)
    hand_made()

    for path, base, with_t in ((odd4, "odd4", False), (even4, "even4", False),
                               (odd8, "odd8", False), (even8, "even8", False),
                               (dot, "dot", True), (full, "full", True),
                               (local, "local", False)):
        write_expected(path, base, with_t)
    write_expected(os.path.join(ROOT, "examples", "sample.gif"), "sample")


if __name__ == "__main__":
    main()
