// recolor: moves one colour of a GIF's first image to colour index 0, the colour that KiSS
// shows as transparent, and writes the image back as a looping GIF89a.
//
//   recolor IN.gif OUT.gif [RRGGBB]
//
// The colour is the palette entry nearest to RRGGBB, by default the colour of the top-left
// pixel. It trades places with colour 0 in the pixels and in the palette (and as the
// transparent colour), so the picture looks the same while its colour 0 is now that colour.
#include <zoraven/agif.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

constexpr int kStatusFailed = 1;
constexpr int kStatusUsage = 2;
constexpr uint16_t kLoopForever = 0;  // the looping extension's repeat count 0

// Releases what ReadGIF and ReadImage handed over: a local palette belongs to the caller.
void Release(gifglbltype* global, gifimgtype* image) {
  if (image != nullptr && image->palette != global->palette) DeallocatePalette(image->palette);
  DeallocateImage(image);
  DeallocateGlobal(global);
}

// The index of the colour to move: the entry nearest to the hex colour `rgb`, or the top-left
// pixel's colour when `rgb` is null. -1 when `rgb` is not six hex digits.
int16_t ChooseColor(const gifimgtype* image, const char* rgb) {
  if (rgb == nullptr) {
    return image->width > 0 && image->height > 0 ? image->pixels[0][0] : 0;
  }
  constexpr size_t kHexDigits = 6;
  if (std::strlen(rgb) != kHexDigits || std::strspn(rgb, "0123456789abcdefABCDEF") != kHexDigits) {
    return -1;
  }
  const unsigned long value = std::strtoul(rgb, nullptr, 16);
  const auto component = [value](int shift) { return static_cast<uint8_t>(value >> shift); };
  return ClosestColor(image->palette, component(16), component(8), component(0), -1);
}

// Colour `color` and colour 0 trade places in the pixels, the palette and the transparency.
void MoveToZero(gifimgtype* image, int16_t color) {
  SwapColors(image, 0, color);
  std::swap(image->palette->color[0], image->palette->color[color]);
  if (image->transparent == 0) {
    image->transparent = color;
  } else if (image->transparent == color) {
    image->transparent = 0;
  }
}

bool WriteLooping(const gifglbltype* global, const gifimgtype* image, const char* name) {
  FILE* out = std::fopen(name, "wb");
  if (out == nullptr) return false;
  WriteGlobal(global, out);
  WriteNSLoop(kLoopForever, out);
  const bool written = WriteImage(global, image, out);
  return EndGIF(out) == 0 && written;  // EndGIF closes, and tells of any failed write
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: recolor IN.gif OUT.gif [RRGGBB]\n");
    return kStatusUsage;
  }
  gifglbltype* global = nullptr;
  FILE* in = ReadGIF(&global, argv[1]);
  if (in == nullptr) {
    std::fprintf(stderr, "recolor: cannot read the GIF %s\n", argv[1]);
    return kStatusFailed;  // a failed ReadGIF leaves nothing to release
  }
  gifimgtype* image = ReadImage(global, in);
  std::fclose(in);
  if (image == nullptr || image->palette == nullptr) {
    std::fprintf(stderr, "recolor: %s has no image with a colour table\n", argv[1]);
    Release(global, image);
    return kStatusFailed;
  }

  const char* wanted = argc == 4 ? argv[3] : nullptr;
  const int16_t color = ChooseColor(image, wanted);
  if (color < 0 || color >= image->palette->totalcolors) {
    std::fprintf(stderr, "recolor: no palette colour for %s (six hex digits RRGGBB)\n",
                 wanted != nullptr ? wanted : "the top-left pixel");
    Release(global, image);
    return kStatusFailed;
  }
  const RGBtype rgb = image->palette->color[color];
  MoveToZero(image, color);

  const bool written = WriteLooping(global, image, argv[2]);
  Release(global, image);
  if (!written) {
    std::fprintf(stderr, "recolor: cannot write %s\n", argv[2]);
    return kStatusFailed;
  }
  std::printf("%s: colour %d (%02x%02x%02x) is now colour 0\n", argv[2], color, rgb.red, rgb.green,
              rgb.blue);
  return 0;
}
