#!/usr/bin/env python3
"""Makes the benchmark's real pictures: photographs quantized to 256 and 16 colours, with and
without dithering, one of them interlaced, written as GIFs into a directory; and pictures whose
streams come from Pillow's encoder, not ours: small photographs of a few thousand pixels, one
of few colours in long, varied strings, and noise, almost all literals, which Pillow's encoder
clears when its table fills.

Usage: make_real_pictures.py SOURCE_DIR OUT_DIR
SOURCE_DIR holds the photographs (the data folder of scikit-image, e.g. unpacked from the
python3-skimage package with dpkg -x). Pictures whose photograph is missing are left out.
Needs Pillow.
"""
import os
import random
import sys

from PIL import Image

# name: (photograph, colours, dithered, interlaced, most frequent colour first). The median
# cut leaves a rare colour at index 0; writers that order their palette by frequency put the
# commonest there (the dark ground of retina and hubble), so that pixel 0 after pixel 0 keeps
# coming back.
PICTURES = {
    "astro256": ("astronaut.png", 256, False, False, False),
    "astro256d": ("astronaut.png", 256, True, False, False),
    "retina256f": ("retina.jpg", 256, False, False, True),
    "hubble256df": ("hubble_deep_field.jpg", 256, True, False, True),
    "coffee16": ("coffee.png", 16, False, False, False),
    "coffee16d": ("coffee.png", 16, True, False, False),
    "chelsea256i": ("chelsea.png", 256, True, True, False),
}

# name: (photograph, colours, dithered, size); written as Pillow writes them.
SMALL_AND_FEW = {
    "bricks160": ("brick.png", 256, False, (160, 120)),
    "bricks160d": ("brick.png", 16, True, (160, 120)),
    "camera8": ("camera.png", 8, False, None),
}
NOISE_SIDE = 2048


def write_pillow_pictures(source, out):
    for name, (photo, colours, dithered, size) in SMALL_AND_FEW.items():
        path = os.path.join(source, photo)
        if not os.path.exists(path):
            continue
        image = Image.open(path).convert("RGB")
        if size is not None:
            image = image.resize(size, Image.Resampling.LANCZOS)
        dither = Image.Dither.FLOYDSTEINBERG if dithered else Image.Dither.NONE
        image.quantize(colours, dither=dither).save(os.path.join(out, name + ".gif"))
    # Random indices of 256 grey colours, the same on every run.
    rng = random.Random(30)
    noise = Image.frombytes("P", (NOISE_SIDE, NOISE_SIDE), rng.randbytes(NOISE_SIDE * NOISE_SIDE))
    noise.putpalette([v for i in range(256) for v in (i, i, i)])
    noise.save(os.path.join(out, "noise2048p.gif"), optimize=False)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    source, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    for name, (photo, colours, dithered, interlaced, frequent_first) in PICTURES.items():
        path = os.path.join(source, photo)
        if not os.path.exists(path):
            continue
        image = Image.open(path).convert("RGB")
        # The palette of the median cut, then the photograph mapped onto it.
        palette = image.quantize(colours)
        palette.putpalette(palette.getpalette()[: 3 * colours])  # only its `colours` entries
        dither = Image.Dither.FLOYDSTEINBERG if dithered else Image.Dither.NONE
        quantized = image.quantize(palette=palette, dither=dither)
        if frequent_first:
            counts = quantized.histogram()[:colours]
            order = sorted(range(colours), key=lambda i: -counts[i])
            quantized = quantized.remap_palette(order)
        quantized.save(os.path.join(out, name + ".gif"), interlace=interlaced)
    write_pillow_pictures(source, out)


if __name__ == "__main__":
    main()
