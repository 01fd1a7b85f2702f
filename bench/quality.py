#!/usr/bin/env python3
"""The quality and speed of zoraven's true-colour sets, against libimagequant, ImageMagick and
Pillow reducing the same pictures together.

Usage: quality.py ZORAVEN SOURCE_DIR [RUNS]
SOURCE_DIR holds scikit-image's photographs (its data folder, as bench/quality.sh unpacks
it); RUNS is the number of timed runs of each whole reduction (3 by default). Needs Pillow
and ImageMagick's convert; libimagequant (libimagequant.so.0) for its own column.

Two sets are made: photographs cut into doll-sized pieces, and anti-aliased drawings with
soft alpha drawn with Pillow. A dress-up set is dragged apart, so each cel is shown alone at
its place over the play area's colour 0 and held to its picture cut at alpha 128 over that
colour (white): the PSNR of all the set's pictures side by side. Each peer reduces the same
cut pictures together, stacked into one image, to 255 colours beside the transparent one,
and is shown the same way. Prints the tables in Markdown.
"""
import ctypes
import math
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from PIL import Image, ImageDraw

THRESHOLD = 128
WHITE = (255, 255, 255)
SOFT_BOUND = 48  # summed over red, green and blue
PIECE = (160, 120)


# ---- The pictures ------------------------------------------------------------------------

def photo_pieces(source):
    """Doll-sized pieces of scikit-image's colour photographs, opaque."""
    pieces = []
    for name in ("astronaut.png", "coffee.png", "chelsea.png", "rocket.jpg"):
        path = os.path.join(source, name)
        if not os.path.exists(path):
            continue
        image = Image.open(path).convert("RGB")
        w, h = PIECE
        for n, (x, y) in enumerate(((0, 0), (image.width // 2, image.height // 3))):
            box = (x, y, min(x + w, image.width), min(y + h, image.height))
            pieces.append((f"{name.split('.')[0][:5]}{n}", image.crop(box).convert("RGBA")))
    return pieces


def drawings():
    """Anti-aliased drawings on a clear ground: drawn at four times the size, scaled down, so
    that their edges hold soft alpha."""
    pictures = []
    outlines = [
        ("body", [("ellipse", (60, 40, 580, 440), (230, 190, 160), (90, 50, 20))]),
        ("shirt", [("polygon", [(80, 60), (560, 60), (620, 300), (400, 440), (20, 300)],
                    (40, 60, 200), (10, 20, 90))]),
        ("hat", [("ellipse", (100, 260, 540, 420), (250, 220, 30), (120, 80, 0)),
                 ("rectangle", (220, 60, 420, 330), (200, 40, 40), (80, 0, 0))]),
        ("bow", [("polygon", [(40, 80), (320, 240), (40, 400)], (255, 0, 160), (120, 0, 60)),
                 ("polygon", [(600, 80), (320, 240), (600, 400)], (0, 200, 200), (0, 80, 80)),
                 ("ellipse", (260, 180, 380, 300), (255, 255, 255), (0, 0, 0))]),
    ]
    for name, shapes in outlines:
        big = Image.new("RGBA", (640, 480), (0, 0, 0, 0))
        draw = ImageDraw.Draw(big)
        for kind, where, fill, outline in shapes:
            getattr(draw, kind)(where, fill=fill + (255,), outline=outline + (255,), width=16)
        pictures.append((name, big.resize(PIECE, Image.LANCZOS)))
    return pictures


def cut(image):
    """The picture cut at the threshold: visible pixels opaque in their colour, the others
    clear."""
    out = Image.new("RGBA", image.size)
    out.putdata([(r, g, b, 255) if a >= THRESHOLD else (0, 0, 0, 0)
                 for r, g, b, a in image.getdata()])
    return out


def over(rgba_pixels, ground=WHITE):
    """Straight alpha blended over the ground, rounded."""
    shown = []
    for r, g, b, a in rgba_pixels:
        shown.append(tuple((c * a + k * (255 - a) + 127) // 255 for c, k in zip((r, g, b), ground)))
    return shown


def psnr(pairs):
    squared = 0
    count = 0
    for got, want in pairs:
        for g, w in zip(got, want):
            squared += (g - w) ** 2
        count += 3
    if squared == 0:
        return float("inf")
    return 10 * math.log10(255 * 255 / (squared / count))


# ---- The set as a viewer shows each cel ------------------------------------------------------

def read_palette(path):
    data = open(path, "rb").read()
    count = data[8] | data[9] << 8
    return [tuple(data[32 + 3 * n: 35 + 3 * n]) for n in range(count)]


def read_cel(path):
    data = open(path, "rb").read()
    bits = data[5]
    w, h, x0, y0 = (int.from_bytes(data[8 + 2 * i: 10 + 2 * i], "little") for i in range(4))
    return bits, w, h, x0, y0, data[32:]


def shown_cel(directory, cel, palettes, palette, size):
    """What a viewer shows of the cel alone over the play area's colour 0, as rows of RGB."""
    ground = palettes[0][0] if palettes else WHITE
    shown = [ground] * (size[0] * size[1])
    bits, w, h, x0, y0, body = read_cel(os.path.join(directory, cel))
    if bits == 32:
        for y in range(h):
            for x in range(w):
                b, g, r, a = body[4 * (y * w + x): 4 * (y * w + x) + 4]
                shown[(y0 + y) * size[0] + x0 + x] = over([(r, g, b, a)], ground)[0]
        return shown
    colours = palettes[palette]
    row = (w + 1) // 2 if bits == 4 else w
    for y in range(h):
        for x in range(w):
            byte = body[y * row + (x // 2 if bits == 4 else x)]
            index = (byte >> 4 if x % 2 == 0 else byte & 15) if bits == 4 else byte
            if index != 0:
                shown[(y0 + y) * size[0] + x0 + x] = colours[index]
    return shown


def read_set(directory, name):
    """Each cel's name and palette number as the configuration lists them."""
    palettes = []
    cels = {}
    for line in open(os.path.join(directory, name + ".cnf")):
        if line.startswith("%"):
            palettes.append(read_palette(os.path.join(directory, line[1:].strip())))
        elif line.startswith("#"):
            words = line.split()
            star = [w for w in words if w.startswith("*")]
            cels[words[1]] = int(star[0][1:]) if star else -1
    return palettes, cels


# ---- The peers, each on the cut pictures stacked into one ------------------------------------

def stacked(pictures):
    width = max(p.width for _, p in pictures)
    height = sum(p.height for _, p in pictures)
    stack = Image.new("RGBA", (width, height), (0, 0, 0, 0))
    y = 0
    for _, picture in pictures:
        stack.paste(cut(picture), (0, y))
        y += picture.height
    return stack


def unstacked(stack_rgba, pictures):
    """Each picture's part of the reduced stack, over white."""
    out = []
    y = 0
    for _, picture in pictures:
        part = stack_rgba.crop((0, y, picture.width, y + picture.height))
        out.append(over(list(part.getdata())))
        y += picture.height
    return out


def liq_reduce(stack):
    """libimagequant on the stack: 256 entries, one of them the transparent one."""
    try:
        liq = ctypes.CDLL("libimagequant.so.0")
    except OSError:
        return None
    liq.liq_attr_create.restype = ctypes.c_void_p
    liq.liq_image_create_rgba.restype = ctypes.c_void_p
    liq.liq_image_create_rgba.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int,
                                         ctypes.c_int, ctypes.c_double]
    liq.liq_quantize_image.restype = ctypes.c_void_p
    liq.liq_quantize_image.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
    liq.liq_set_max_colors.argtypes = [ctypes.c_void_p, ctypes.c_int]
    liq.liq_set_dithering_level.argtypes = [ctypes.c_void_p, ctypes.c_float]
    liq.liq_write_remapped_image.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_char_p,
                                            ctypes.c_size_t]
    liq.liq_get_palette.restype = ctypes.POINTER(ctypes.c_uint * 1025)
    liq.liq_get_palette.argtypes = [ctypes.c_void_p]
    attr = liq.liq_attr_create()
    liq.liq_set_max_colors(attr, 256)
    raw = stack.tobytes()
    image = liq.liq_image_create_rgba(attr, raw, stack.width, stack.height, 0)
    result = liq.liq_quantize_image(attr, image)
    liq.liq_set_dithering_level(result, 0.0)
    out = ctypes.create_string_buffer(stack.width * stack.height)
    liq.liq_write_remapped_image(result, image, out, stack.width * stack.height)
    words = liq.liq_get_palette(result).contents
    count = words[0]
    entries = ctypes.string_at(ctypes.addressof(words) + 4, 4 * count)
    palette = [tuple(entries[4 * n: 4 * n + 4]) for n in range(count)]
    pixels = [palette[i] for i in out.raw]
    reduced = Image.new("RGBA", stack.size)
    reduced.putdata(pixels)
    return reduced


def imagemagick_reduce(stack, work):
    source = os.path.join(work, "stack.png")
    target = os.path.join(work, "stack-im.png")
    stack.save(source)
    subprocess.run(["convert", source, "-colors", "255", "PNG32:" + target], check=True)
    return Image.open(target).convert("RGBA")


def pillow_reduce(stack):
    """Pillow's median cut works on RGB: the clear pixels go over white first."""
    flat = Image.new("RGB", stack.size, WHITE)
    flat.paste(stack, mask=stack.split()[3])
    return flat.quantize(255, method=Image.Quantize.MEDIANCUT, dither=Image.Dither.NONE).convert(
        "RGBA")


# ---- The tables ------------------------------------------------------------------------------

def run_set(zoraven, directory, name, pictures, options=()):
    files = []
    for picture_name, picture in pictures:
        path = os.path.join(directory, picture_name + ".png")
        picture.save(path)
        files.append(path)
    start = time.perf_counter()
    done = subprocess.run([zoraven, "--set", os.path.join(directory, name), "--force", *options,
                           *files], capture_output=True, text=True)
    elapsed = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit(f"zoraven --set {name} failed ({done.returncode}): {done.stdout}{done.stderr}")
    return elapsed, done.stderr


def zoraven_shown(directory, name, pictures):
    palettes, cels = read_set(directory, name)
    shown = []
    for picture_name, picture in pictures:
        cel = picture_name + ".cel"
        shown.append(shown_cel(directory, cel, palettes, cels[cel], picture.size))
    return shown, palettes, cels


def median_time(command, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        command()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    zoraven, source = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) == 4 else 3
    work = tempfile.mkdtemp()
    try:
        sets = [("photos", photo_pieces(source)), ("drawings", drawings())]
        print("| set | pictures | zoraven | libimagequant | ImageMagick -colors 255 "
              "| Pillow median cut | exact cels, pixels off |")
        print("|---|---|---|---|---|---|---|")
        speed = []
        for name, pictures in sets:
            if not pictures:
                continue
            directory = os.path.join(work, name)
            os.makedirs(directory)
            wanted = [over(list(cut(p).getdata())) for _, p in pictures]
            run_set(zoraven, directory, name, pictures)
            shown, palettes, cels = zoraven_shown(directory, name, pictures)
            ours = psnr(pair for s, w in zip(shown, wanted) for pair in zip(s, w))
            # Cels whose palette file holds its colours exactly (not the reduced one).
            exact_off = []
            _, stderr = run_set(zoraven, directory, name, pictures)
            for (picture_name, _), s, w in zip(pictures, shown, wanted):
                said = [line for line in stderr.splitlines() if picture_name + ".png: " in line]
                if any("reduced" in line for line in said):
                    continue
                exact_off.append(sum(a != b for a, b in zip(s, w)))
            stack = stacked(pictures)
            columns = []
            for reduce in (liq_reduce, lambda st: imagemagick_reduce(st, work), pillow_reduce):
                reduced = reduce(stack)
                if reduced is None:
                    columns.append("-")
                    continue
                parts = unstacked(reduced, pictures)
                columns.append("%.2f dB" % psnr(pair for s, w in zip(parts, wanted)
                                                 for pair in zip(s, w)))
            exact = (f"{len(exact_off)}, {sum(exact_off)} off" if exact_off else "none")
            print(f"| {name} | {len(pictures)} | {ours:.2f} dB | " + " | ".join(columns) +
                  f" | {exact} |")
            ours_time = median_time(lambda: run_set(zoraven, directory, name, pictures), runs)
            stack_path = os.path.join(work, name + "-stack.png")
            stack.save(stack_path)
            files = [os.path.join(directory, n + ".png") for n, _ in pictures]
            im_time = median_time(lambda: subprocess.run(
                ["convert", *files, "-colors", "255", "+remap",
                 os.path.join(work, "im-%d.png")], check=True), runs)
            speed.append((name, len(pictures), ours_time, im_time))
        print()
        print("| set | pictures | zoraven --set (whole run) | ImageMagick -colors 255 +remap |")
        print("|---|---|---|---|")
        for name, count, ours_time, im_time in speed:
            print(f"| {name} | {count} | {ours_time * 1000:.1f} ms | {im_time * 1000:.1f} ms |")

        # Soft edges: each drawing's cel against its picture blended over white, as it was
        # drawn, in palette cels and in 32-bit cels.
        print()
        print(f"| drawings | pixels more than {SOFT_BOUND} off the soft composite | "
              "of them soft (cut by the threshold) | pixels |")
        print("|---|---|---|---|")
        pictures = drawings()
        for label, options in (("palette cels", ()), ("32-bit cels", ("--truecolor",))):
            directory = os.path.join(work, "soft-" + label.split()[0])
            os.makedirs(directory)
            run_set(zoraven, directory, "soft", pictures, options)
            shown, _, _ = zoraven_shown(directory, "soft", pictures)
            off = soft = total = 0
            for (_, picture), s in zip(pictures, shown):
                pixels = list(picture.getdata())
                for got, want, (_, _, _, a) in zip(s, over(pixels), pixels):
                    total += 1
                    if sum(abs(g - w) for g, w in zip(got, want)) > SOFT_BOUND:
                        off += 1
                        soft += 0 < a < 248
            print(f"| {label} | {off} | {soft} | {total} |")
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
