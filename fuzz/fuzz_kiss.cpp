// Fuzz target: the input read as a palette file and as a cel. What either reader accepts is
// well formed, and an accepted cel turned into a GIF reads back with the same pixels, place
// and colours.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "agif.h"
#include "fuzz_common.h"
#include "holders.h"
#include "kiss.h"
#include "kiss_reader.h"
#include "to_gif.h"

namespace {

// Aborts instead of returning an error, so that the fuzzer stops on the input, and first prints
// which property broke.
void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "KiSS fuzz: %s\n", what);
  std::abort();
}

using zoraven::File;

// An accepted file must give 16 or 256 colours. A refused one must give a reason and leave the
// caller's palette as it was.
void CheckPaletteFile(const std::string& path) {
  File in(std::fopen(path.c_str(), "rb"));
  zoraven::PaletteHolder palette(AllocatePalette());
  // Since 7 is a count no accepted file may have, a reader that sets the count and then refuses
  // the file is caught.
  palette->totalcolors = 7;
  zoraven::KissLayout layout{};
  std::string why;
  if (!zoraven::ReadKCF(in.get(), palette.get(), layout, why)) {
    Check(!why.empty(), "a refused palette file without a reason");
    Check(palette->totalcolors == 7, "a refused palette file changed the palette");
    return;
  }
  Check(palette->totalcolors == 16 || palette->totalcolors == 256, "colour count");
  // With 16 colours this goes through entries 16 to 255; with 256 it has nothing to do.
  for (int n = palette->totalcolors; n < 256; ++n) {
    const RGBtype c = palette->color[n];
    Check(c.red == 0 && c.green == 0 && c.blue == 0, "entries past the colours not black");
  }
}

void CheckCel(const std::string& path) {
  File in(std::fopen(path.c_str(), "rb"));
  zoraven::CelFile cel;
  std::string why;
  if (!zoraven::ReadCEL(in.get(), cel, why)) {
    Check(!why.empty(), "a refused cel without a reason");
    Check(!cel.image, "a refused cel left an image");
    return;
  }
  // Both only borrow from cel, which has to outlive every use below.
  const gifimgtype* image = cel.image.get();
  const gifrowstype& rows = cel.pixels.rows;
  Check(rows.width == cel.header.width && rows.height == cel.header.height, "size");
  Check(rows.width > 0 && rows.height > 0, "a cel without pixels");
  const uint8_t highest = zoraven::HighestColor(rows);
  zoraven::PaletteHolder indexed(AllocatePalette());
  const gifpaltype* palette = cel.colors.get();
  // A 32-bit cel must bring the colours its pixels index, while an indexed one must bring none and
  // gets a made-up palette here. After this branch palette is never null.
  if (cel.header.bits_per_pixel == zoraven::kTrueColorBitsPerPixel) {
    Check(palette != nullptr && palette->totalcolors >= 1 && palette->totalcolors <= 256,
          "32-bit colours");
    Check(highest < palette->totalcolors, "a 32-bit pixel beyond its colours");
  } else {
    Check(palette == nullptr, "colours of an indexed cel");
    Check(cel.header.bits_per_pixel == 8 || highest < 16, "a 4-bit pixel above 15");
    indexed->totalcolors = 256;
    // Red alone makes every entry different, so a shifted or swapped index shows up as a wrong
    // colour. The cast wraps n * 3: entry 100 becomes 100, 44, 155.
    for (int n = 0; n < 256; ++n)
      indexed->color[n] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n * 3),
                           static_cast<uint8_t>(255 - n)};
    palette = indexed.get();
  }
  // An accepted cel may still not fit a GIF screen. That is no failure, and only the round trip is
  // skipped.
  if (!zoraven::FitsOnScreen(image, rows)) return;

  zoraven::MemoryBlock gif;
  Check(zoraven::EncodeCelGIF(image, rows, palette, cel.transparent, gif), "encoding");
  fuzz::MemoryFile file(reinterpret_cast<const uint8_t*>(gif.data.get()), gif.size);
  gifglbltype* global = nullptr;
  File back(ReadGIF(&global, file.path().c_str()));
  Check(back != nullptr, "the GIF cannot be read");
  gifimgtype* read = ReadImage(global, back.get());
  Check(read != nullptr, "the GIF holds no image");
  // The screen must end exactly where the cel does: a 10 x 5 cel at offset 3, 2 needs 13 x 7.
  Check(global->width == image->xoff + rows.width && global->height == image->yoff + rows.height,
        "screen size");
  Check(read->xoff == image->xoff && read->yoff == image->yoff && read->width == rows.width &&
            read->height == rows.height,
        "place");
  Check(read->transparent == cel.transparent, "transparent colour");
  for (uint32_t x = 0; x < rows.width; ++x) {
    for (uint32_t y = 0; y < rows.height; ++y) {
      // The cel's pixels are indexed row first, the GIF reader's matrix column first.
      const uint8_t v = rows.row[y][x];
      Check(read->pixels[x][y] == v, "pixels");
      // Colours are compared only through indices the pixels use, so the two tables may differ in
      // length.
      const RGBtype a = read->palette->color[v];
      const RGBtype b = palette->color[v];
      Check(a.red == b.red && a.green == b.green && a.blue == b.blue, "colours");
    }
  }
  DeallocateImage(read);
  DeallocateGlobal(global);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The same bytes go to both readers, and each check opens the path anew, so it starts at the
  // first byte.
  const fuzz::MemoryFile file(data, size);
  if (!file.ok()) return 0;
  CheckPaletteFile(file.path());
  CheckCel(file.path());
  return 0;
}
