// The workflow through the built zoraven: GIF -> cel and palette file -> --to-gif -> GIF
// round trips, --palette, --transparent and the refusals, each in a scratch directory with
// the console line, the warnings on standard error, the status and every file afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#if defined(ZORAVEN_HAVE_GIFLIB)
#include <gif_lib.h>
#endif

#include "agif.h"
#include "kiss.h"
#include "support.h"
#include "write_support.h"

using testing_support::Bytes;
using testing_support::ListDir;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace fs = std::filesystem;

namespace {

// The status starts at -1, which matches neither of the exit codes the tests expect, 0 and 1.
struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the built zoraven in `cwd`, keeping its standard error apart.
Result Zoraven(const std::vector<std::string>& args, const fs::path& cwd) {
  const auto child = testing_support::RunZoraven(args, cwd);
  return {child.status, child.out, child.err};
}

// The cases fill this in by position, so the order of the fields matters: screen size, offset,
// image size, colours, transparent colour, pixel function. Swapping two fields of the same type
// would still compile and quietly change the pictures.
struct Gif {
  uint16_t screen_width = 0, screen_height = 0;
  uint16_t xoff = 0, yoff = 0, width = 0, height = 0;
  std::vector<RGBtype> colors;  // the colour table, 2 to 256 entries
  int16_t transparent = -1;
  std::function<uint8_t(uint32_t, uint32_t)> pixel;
};

// Writes the GIF through the library's writing road.
void WriteGif(const fs::path& path, const Gif& g) {
  // A failed ASSERT returns from this function only, not from the test that called it, so the test
  // goes on and fails again at its own checks.
  gifglbltype* global = AllocateGlobal();
  ASSERT_NE(global, nullptr);
  global->width = g.screen_width;
  global->height = g.screen_height;
  global->palette = AllocatePalette();
  global->palette->totalcolors = static_cast<int16_t>(g.colors.size());
  for (size_t n = 0; n < g.colors.size(); ++n) global->palette->color[n] = g.colors[n];
  testing_support::ImagePtr image = testing_support::MakeImage(g.width, g.height, g.pixel);
  image->xoff = g.xoff;
  image->yoff = g.yoff;
  image->transparent = g.transparent;
  // The image points at the global palette rather than at a copy, the same sharing that
  // ShownByLibrary looks for after reading.
  image->palette = global->palette;
  FILE* out = std::fopen(path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  WriteGlobal(global, out);
  ASSERT_TRUE(WriteImage(global, image.get(), out));
  ASSERT_EQ(EndGIF(out), 0);
  DeallocateGlobal(global);
}

// What a viewer shows of a GIF's first image: screen place -> colour, leaving out the
// transparent pixels and, for a GIF a cel came from, the colour 0 that the cel trims away.
using Shown = std::map<std::pair<uint32_t, uint32_t>, uint32_t>;

// Gives 0xRRGGBB, so {255, 128, 128} becomes 0xFF8080. Both readers below use this form, which
// lets their maps be compared with each other and with literals.
uint32_t Packed(const RGBtype& c) {
  return uint32_t{c.red} << 16 | uint32_t{c.green} << 8 | c.blue;
}

Shown ShownByLibrary(const fs::path& path, bool skip_zero) {
  Shown shown;
  gifglbltype* global = nullptr;
  FILE* in = ReadGIF(&global, path.c_str());
  // ASSERT cannot be used in a function that returns a value, so the failure is recorded with
  // EXPECT and the null case is then left by hand with an empty map.
  EXPECT_NE(in, nullptr) << path;
  if (in == nullptr) return shown;
  gifimgtype* image = ReadImage(global, in);
  std::fclose(in);
  EXPECT_NE(image, nullptr) << path;
  if (image != nullptr) {
    for (uint32_t x = 0; x < image->width; ++x) {
      for (uint32_t y = 0; y < image->height; ++y) {
        const uint8_t v = image->pixels[x][y];
        // `transparent` is -1 when there is none, and no pixel value from 0 to 255 equals that, so
        // nothing is skipped on that account.
        if (v == image->transparent || (skip_zero && v == 0)) continue;
        shown[{image->xoff + x, image->yoff + y}] = Packed(image->palette->color[v]);
      }
    }
    // Only a palette of the image's own is released here; one shared with the global record is
    // left to that record.
    if (image->palette != global->palette) DeallocatePalette(image->palette);
    DeallocateImage(image);
  }
  DeallocateGlobal(global);
  return shown;
}

#if defined(ZORAVEN_HAVE_GIFLIB)
// Reads the first image with giflib, an independent decoder, so that an error made alike by the
// library's writer and its reader does not go unnoticed.
Shown ShownByGiflib(const fs::path& path) {
  Shown shown;
  int error = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
  EXPECT_NE(gif, nullptr) << path;
  if (gif == nullptr) return shown;
  EXPECT_EQ(DGifSlurp(gif), GIF_OK) << path;
  if (gif->ImageCount > 0) {
    const SavedImage& image = gif->SavedImages[0];
    GraphicsControlBlock gcb{};
    // Value-initialising the block leaves this field at 0, which would hide colour 0. It is set to
    // "none" first, and the call after it fills in the real value if the image has a graphics
    // control extension. The result is ignored because an image without one is valid.
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    DGifSavedExtensionToGCB(gif, 0, &gcb);
    // A table of the image's own takes precedence over the one of the screen.
    const ColorMapObject* map =
        image.ImageDesc.ColorMap != nullptr ? image.ImageDesc.ColorMap : gif->SColorMap;
    const GifImageDesc& d = image.ImageDesc;
    for (int y = 0; y < d.Height; ++y) {
      for (int x = 0; x < d.Width; ++x) {
        const int v = image.RasterBits[static_cast<size_t>(y) * d.Width + x];
        if (v == gcb.TransparentColor) continue;
        const GifColorType& c = map->Colors[v];
        shown[{static_cast<uint32_t>(d.Left + x), static_cast<uint32_t>(d.Top + y)}] =
            uint32_t{c.Red} << 16 | uint32_t{c.Green} << 8 | c.Blue;
      }
    }
  }
  DGifCloseFile(gif, &error);
  return shown;
}
#endif

Shown Moved(const Shown& shown, int dx, int dy) {
  Shown moved;
  // A negative shift is converted to unsigned and wraps around, which still gives the right place
  // as long as the true result is not negative: 2 + (-2) is 0.
  for (const auto& [at, color] : shown) moved[{at.first + dx, at.second + dy}] = color;
  return moved;
}

// Green is 255 - n, so up to 256 colours no two are equal and a wrong index shows as a wrong
// colour. Red and blue wrap at 256: entry 7 has red 259 - 256 = 3.
std::vector<RGBtype> Colors(int count) {
  std::vector<RGBtype> colors;
  colors.reserve(count);
  for (int n = 0; n < count; ++n)
    colors.push_back({static_cast<uint8_t>(n * 37), static_cast<uint8_t>(255 - n),
                      static_cast<uint8_t>(n * 11 + 5)});
  return colors;
}

// The cel rewritten in the layout without a header (4 bits, no offsets).
void ToOldLayout(const fs::path& cel) {
  const Bytes file = ReadFile(cel);
  // Byte 5 holds the bits per pixel. On any other depth the function returns here and leaves the
  // cel as it was.
  ASSERT_EQ(file[5], 4);
  Bytes old;
  // Copies bytes 8 to 11, the width and height, then jumps from 11 to 32, where the pixels start.
  // The first eight bytes, the offsets and the rest of the header are dropped.
  for (size_t i = 8; i < file.size(); i = i == 11 ? 32 : i + 1) old.push_back(file[i]);
  WriteFile(cel, old);
}

}  // namespace

// GIF -> cel and palette file -> --to-gif -> GIF shows the same pixels at the same place.
TEST(WorkflowCommand, CelsTurnBackIntoTheSameGif) {
  struct Case {
    const char* what;
    Gif gif;
    std::vector<std::string> args;  // of the first run, before the name
    bool old_layout;
  };
  // Colour 0 all round the drawing, which has colour 0 inside too.
  const auto drawing = [](uint32_t w, uint32_t h, int colors) {
    // The size and colour count are captured by value, because the returned function is called
    // after these parameters are gone.
    return [=](uint32_t x, uint32_t y) -> uint8_t {
      // Leaves two columns free on the left, one row at the top, one column on the right and three
      // rows at the bottom. The four margins are not all alike, so an offset taken from the wrong
      // side shows. The top left corner of what is drawn lies at (2, 1), which the expected shift
      // further down relies on.
      if (x < 2 || y < 1 || x + 1 >= w || y + 3 >= h) return 0;
      // Colour 0 turns up inside as well: with 16 colours, x 2 and y 2 give 16 % 16 = 0. The
      // corner (2, 1) gives 13, so trimming stops there.
      return static_cast<uint8_t>((x * 5 + y * 3) % colors);
    };
  };
  for (const Case& c : {
           Case{"4 bits, odd width, offsets kept with /t",
                {40, 30, 3, 4, 11, 9, Colors(16), -1, drawing(11, 9, 16)},
                {"/t"},
                false},
           Case{"8 bits, offsets kept with -t",
                {300, 20, 17, 2, 260, 12, Colors(256), -1, drawing(260, 12, 256)},
                {"-t"},
                false},
           Case{"8 bits from 32 colours, odd width",
                {9, 9, 0, 0, 9, 9, Colors(32), -1, drawing(9, 9, 32)},
                {"-t"},
                false},
           Case{"2 colours, 1 pixel wide",
                {5, 5, 1, 1, 1, 1, Colors(2), -1, [](uint32_t, uint32_t) { return uint8_t{1}; }},
                {"-t"},
                false},
           Case{"4 bits in the old layout, at the origin",
                {13, 10, 0, 0, 13, 10, Colors(16), -1, drawing(13, 10, 16)},
                {},
                true},
       }) {
    TempDir dir;
    WriteGif(dir / "pic.gif", c.gif);
    std::vector<std::string> args = c.args;
    args.emplace_back("pic");
    ASSERT_EQ(Zoraven(args, dir.path()).status, 0) << c.what;
    if (c.old_layout) ToOldLayout(dir / "pic.cel");
    // The result goes to another name, which keeps pic.gif for the comparison and avoids the
    // refusal to replace an existing file.
    const Result back = Zoraven({"--to-gif", "pic", "-o", "back.gif"}, dir.path());
    EXPECT_EQ(back.out, "pic.cel... pic.kcf... back.gif... done.\n") << c.what;
    EXPECT_EQ(back.err, "") << c.what;
    EXPECT_EQ(back.status, 0) << c.what;

    // pic.gif has no transparent colour, so its colour 0 has to be left out by hand. For back.gif
    // nothing is left out: its colour 0 must already be marked transparent, or extra pixels appear
    // in the map.
    Shown drawn = ShownByLibrary(dir / "pic.gif", true);
    // Having no options is what marks the case whose cel loses its offset.
    if (c.args.empty()) {
      // Without /t the cel sits at the origin: its box's corner moved there.
      drawn = Moved(drawn, -int{c.gif.xoff} - 2, -int{c.gif.yoff} - 1);
    }
    // Guards against a comparison of two empty maps, which would pass without showing anything.
    ASSERT_FALSE(drawn.empty()) << c.what;
    EXPECT_EQ(ShownByLibrary(dir / "back.gif", false), drawn) << c.what;
#if defined(ZORAVEN_HAVE_GIFLIB)
    EXPECT_EQ(ShownByGiflib(dir / "back.gif"), drawn) << c.what << " (giflib)";
#endif
  }
}

namespace {

// A palette file of the given colours, padded with black to 16 or 256.
Bytes PaletteFile(const std::vector<RGBtype>& colors, uint16_t count) {
  // The header takes 32 bytes and each colour 3 more, so 16 colours make a file of 80 bytes and
  // 256 colours one of 800. Tests compare written palette files with this byte for byte.
  Bytes file(32, 0);
  const Bytes start{'K', 'i', 'S', 'S', 0x10, 24};
  std::copy(start.begin(), start.end(), file.begin());
  zoraven::PutWord(file.data() + 8, count);
  zoraven::PutWord(file.data() + 10, 1);
  for (uint16_t n = 0; n < count; ++n) {
    const RGBtype c = n < colors.size() ? colors[n] : RGBtype{0, 0, 0};
    file.insert(file.end(), {c.red, c.green, c.blue});
  }
  return file;
}

// The cel's pixels, row by row, at 4 or 8 bits.
std::vector<uint8_t> CelPixels(const Bytes& cel) {
  const uint16_t width = zoraven::GetWord(cel.data() + 8);
  const uint16_t height = zoraven::GetWord(cel.data() + 10);
  std::vector<uint8_t> pixels;
  // At 4 bits two pixels share a byte and each row starts on a new one, so an odd width is rounded
  // up: 3 pixels take 2 bytes, and the low half of the second is not read.
  const size_t row = cel[5] == 4 ? (width + 1) / 2 : width;
  for (size_t y = 0; y < height; ++y) {
    for (size_t x = 0; x < width; ++x) {
      const uint8_t byte = cel[32 + y * row + (cel[5] == 4 ? x / 2 : x)];
      // The even pixel is in the high four bits and the odd one in the low four, so the byte 0x43
      // gives 4 and then 3.
      pixels.push_back(cel[5] == 8 ? byte : x % 2 == 0 ? byte >> 4 : byte & 0x0F);
    }
  }
  return pixels;
}

constexpr RGBtype kBlack{0, 0, 0}, kWhite{255, 255, 255}, kRed{255, 0, 0}, kGreen{0, 255, 0},
    kBlue{0, 0, 255}, kGrey{128, 128, 128}, kPink{255, 128, 128};

// A 4 x 1 drawing of colours 1 to 4 inside a border of colour 0, in a 6 x 3 image.
Gif Drawn(std::vector<RGBtype> colors, int16_t transparent = -1) {
  // In the middle row the pixel value equals x, so trimming the border leaves a 4 x 1 cel of 1 2 3
  // 4. After mapping, the entry at place n is simply where colour n + 1 went.
  return {6, 3, 0, 0, 6, 3, std::move(colors), transparent, [](uint32_t x, uint32_t y) {
            return static_cast<uint8_t>(y == 1 && x >= 1 && x <= 4 ? x : 0);
          }};
}

}  // namespace

TEST(WorkflowCommand, PaletteMapsOntoTheSetsFile) {
  // White is 1, blue 2, green 3, red 4 and grey 5; entries 6 to 15 are black filler.
  const Bytes set = PaletteFile({kBlack, kWhite, kBlue, kGreen, kRed, kGrey}, 16);
  struct Case {
    const char* what;
    Gif gif;
    Bytes kcf;
    std::string err;
    std::vector<uint8_t> pixels;
    uint8_t bits;
  };
  // There is no header: 16 colours of two bytes each fill the 32 bytes. Entry 1 is bytes 2 and 3,
  // and entry 2 is bytes 4 and 5, the second of which stays 0.
  Bytes old_layout(32, 0);  // white at 1, red at 2 in 12-bit colours
  old_layout[2] = 0xFF;
  old_layout[3] = 0x0F;
  old_layout[4] = 0xF0;
  // In the reported case pink {255, 128, 128} differs from grey in red alone, by 127, while white
  // and red are both farther off, so it takes 5. The near-white takes white at a distance of about
  // 8.7. The message gives the largest distance as a plain distance, 127.0, not as its square.
  // Pixels 1 to 4 become 4, 5, 2, 1.
  for (const Case& c : {
           Case{"a reordered palette is mapped back",
                Drawn({kBlack, kRed, kGreen, kBlue, kWhite}),
                set,
                "",
                {4, 3, 2, 1},
                4},
           Case{"a colour missing from the file takes its nearest and is reported",
                Drawn({kBlack, kRed, kPink, kBlue, {250, 250, 250}}),
                set,
                "zoraven: pic.gif: 2 colours (2 pixels) not in set.kcf took the nearest colour; "
                "the largest distance is 127.0\n"
                "zoraven:   #FF8080 (1 pixel) took colour 5, #808080\n"
                "zoraven:   #FAFAFA (1 pixel) took colour 1, #FFFFFF\n",
                {4, 5, 2, 1},
                4},
           Case{"a 16-colour file gives 4 bits from a 256-colour GIF",
                Drawn([] {
                  // The GIF's colour 0 is grey while the file's is black, yet no warning is
                  // expected, as colour 0 is not matched by colour. The depth of the cel follows
                  // the size of the palette file, not the 256 colours here.
                  std::vector<RGBtype> colors(256, kGrey);
                  colors[1] = kWhite;
                  colors[2] = kBlue;
                  colors[3] = kGreen;
                  colors[4] = kRed;
                  return colors;
                }()),
                set,
                "",
                {1, 2, 3, 4},
                4},
           Case{"a 256-colour file gives 8 bits",
                Drawn({kBlack, kRed, kGreen, kBlue, kWhite}),
                PaletteFile({kBlack, kWhite, kBlue, kGreen, kRed, kGrey}, 256),
                "",
                {4, 3, 2, 1},
                8},
           Case{"the old layout",
                Drawn({kBlack, kRed, kWhite, kRed, kWhite}),
                old_layout,
                "",
                {2, 1, 2, 1},
                4},
       }) {
    TempDir dir;
    WriteGif(dir / "pic.gif", c.gif);
    WriteFile(dir / "set.kcf", c.kcf);
    // The option comes after the name here; other tests put options first, and both orders have to
    // work.
    const Result run = Zoraven({"pic", "-p", "set.kcf"}, dir.path());
    EXPECT_EQ(run.out, "pic.gif... set.kcf... pic.cel... done.\n") << c.what;
    // The whole of standard error is compared, so cases with an empty string also check that exact
    // matches give no warning.
    EXPECT_EQ(run.err, c.err) << c.what;
    EXPECT_EQ(run.status, 0) << c.what;
    EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"pic.cel", "pic.gif", "set.kcf"}))
        << c.what << ": no palette file is written";
    EXPECT_EQ(ReadFile(dir / "set.kcf"), c.kcf) << c.what << ": the set's file is unchanged";
    const Bytes cel = ReadFile(dir / "pic.cel");
    EXPECT_EQ(cel[5], c.bits) << c.what;
    EXPECT_EQ(CelPixels(cel), c.pixels) << c.what;
  }
}

TEST(WorkflowCommand, TransparentColourBecomesColourZero) {
  // Colour 5 is transparent and fills the border; colour 0 is drawn in the middle.
  const auto pixel = [](uint32_t x, uint32_t y) -> uint8_t {
    // The middle row reads 5 5 1 0 1 5 5 and the other two rows are all 5. Only after 5 and 0
    // change places is the border made of colour 0, which is what trimming removes, leaving 3 x 1
    // pixels.
    if (x < 2 || x > 4 || y != 1) return 5;
    return x == 3 ? 0 : 1;
  };
  std::vector<RGBtype> colors = Colors(16);
  TempDir dir;
  WriteGif(dir / "pic.gif", {7, 3, 0, 0, 7, 3, colors, 5, pixel});
  const Result run = Zoraven({"-z", "pic"}, dir.path());
  EXPECT_EQ(run.out, "pic.gif... pic.cel... pic.kcf... done.\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  const Bytes cel = ReadFile(dir / "pic.cel");
  EXPECT_EQ(zoraven::GetWord(cel.data() + 8), 3) << "trimmed around the transparent colour";
  EXPECT_EQ(zoraven::GetWord(cel.data() + 10), 1);
  // The drawn 0 in the middle is now 5, so it stays visible in the cel instead of turning
  // transparent.
  EXPECT_EQ(CelPixels(cel), (std::vector<uint8_t>{1, 5, 1}));
  // The expected palette file is the original table with entries 0 and 5 exchanged, which matches
  // the exchanged pixels.
  std::swap(colors[0], colors[5]);
  EXPECT_EQ(ReadFile(dir / "pic.kcf"), PaletteFile(colors, 16));

  // With the set's palette, the transparent colour takes index 0 and the drawn colour 0
  // (black here, like the file's colour 0) avoids it.
  colors = Colors(16);
  // Once 0 and 5 are swapped, the black middle pixel has index 5 and the green border index 0.
  // Black stands at 0 and 3 in the set's file, and since 0 is reserved for transparent pixels the
  // middle pixel takes 3. Red is 1 in both, which gives 1 3 1.
  colors[0] = kBlack;
  colors[1] = kRed;
  colors[5] = kGreen;
  WriteGif(dir / "pic.gif", {7, 3, 0, 0, 7, 3, colors, 5, pixel});
  WriteFile(dir / "set.kcf", PaletteFile({kBlack, kRed, kGreen, kBlack}, 16));
  // Uses the long forms of both options and a palette name without its extension, which the
  // console line shows completed to set.kcf.
  const Result mapped = Zoraven({"--transparent", "--palette=set", "pic"}, dir.path());
  EXPECT_EQ(mapped.out, "pic.gif... set.kcf... pic.cel... done.\n");
  EXPECT_EQ(mapped.status, 0);
  EXPECT_EQ(CelPixels(ReadFile(dir / "pic.cel")), (std::vector<uint8_t>{1, 3, 1}));
}

TEST(WorkflowCommand, TransparentWithoutATransparentColourChangesNothing) {
  TempDir plain;
  TempDir with;
  // Both directories hold the same picture, and only one run gets -z. The run without it supplies
  // the expected bytes, so the cel and the palette file must be identical and not merely look
  // alike.
  for (const fs::path& dir : {plain.path(), with.path()})
    WriteGif(dir / "pic.gif", Drawn({kBlack, kRed, kGreen, kBlue, kWhite}));
  ASSERT_EQ(Zoraven({"pic"}, plain.path()).status, 0);
  const Result run = Zoraven({"pic", "-z"}, with.path());
  EXPECT_EQ(run.out, "pic.gif... pic.cel... pic.kcf... done.\n");
  EXPECT_EQ(run.err, "zoraven: pic.gif has no transparent colour; --transparent changes nothing\n");
  EXPECT_EQ(run.status, 0);
  for (const char* name : {"pic.cel", "pic.kcf"})
    EXPECT_EQ(ReadFile(with / name), ReadFile(plain / name)) << name;
}

// Every refusal names the file, ends with status 1 and leaves the directory as it was.
TEST(WorkflowCommand, RefusalsWriteNothing) {
  // A valid 2 x 1 cel of 8 bits per pixel: 32 bytes of header and 2 pixels make 34 bytes. Its
  // second pixel is colour 20, which a palette file of 16 colours cannot supply.
  const Bytes cel8 = [] {
    Bytes cel(32, 0);
    const Bytes start{'K', 'i', 'S', 'S', 0x20, 8};
    std::copy(start.begin(), start.end(), cel.begin());
    zoraven::PutWord(cel.data() + 8, 2);
    zoraven::PutWord(cel.data() + 10, 1);
    cel.insert(cel.end(), {1, 20});
    return cel;
  }();
  const Bytes kcf16 = PaletteFile({kBlack, kRed}, 16);
  // One pixel byte is missing, so the file has the 33 bytes named in the expected message.
  Bytes short_cel = cel8;
  short_cel.pop_back();
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, Bytes>> files;
    std::vector<std::string> args;
    std::string out;
  };
  // The cases with an existing GIF use a palette file of 256 colours, so that colour 20 is covered
  // and the existing file is the only ground for refusal. Their output does not start with the
  // cel's name, which shows that the target is checked before any input is read.
  for (const Case& c : {
           Case{"a malformed palette file",
                {{"set.kcf", Bytes(33, 1)}},
                {"pic", "-p", "set.kcf"},
                "pic.gif... set.kcf... set.kcf is not a KiSS palette file\n"},
           Case{"a GIF without a colour table",
                {{"set.kcf", kcf16},
                 {"pic.gif", ReadFile(fs::path(ZORAVEN_TEST_DATA) / "e2e" / "notable.gif")}},
                {"pic", "-p", "set.kcf"},
                "pic.gif... GIF file contains no colour table\n"},
           Case{"a missing palette file",
                {},
                {"pic", "-p", "set"},
                "pic.gif... set.kcf... Unable to read file set.kcf\n"},
           Case{"the GIF exists",
                {{"c.cel", cel8}, {"c.kcf", PaletteFile({}, 256)}, {"c.gif", {1}}},
                {"--to-gif", "c"},
                "c.gif exists; give --force to replace it\n"},
           Case{"the GIF named with -o exists",
                {{"c.cel", cel8}, {"c.kcf", PaletteFile({}, 256)}, {"x.gif", {1}}},
                {"--to-gif", "c", "-o", "x.gif"},
                "x.gif exists; give --force to replace it\n"},
           Case{"a cel one byte short",
                {{"c.cel", short_cel}, {"c.kcf", kcf16}},
                {"--to-gif", "c"},
                "c.cel... c.cel is 33 bytes long; a 2 x 1 cel of 8 bits per pixel takes 34\n"},
           Case{"a cel of colours the palette file lacks",
                {{"c.cel", cel8}, {"c.kcf", kcf16}},
                {"--to-gif", "c"},
                "c.cel... c.kcf... c.cel uses colour 20, but c.kcf holds 16 colours\n"},
           Case{"a palette file given for the cel that is a cel",
                {{"c.cel", cel8}},
                {"--to-gif", "c", "c.cel"},
                "c.cel... c.cel... c.cel is a KiSS cel, not a palette file\n"},
           Case{"a missing cel", {}, {"--to-gif", "c"}, "c.cel... Unable to read file c.cel\n"},
       }) {
    TempDir dir;
    WriteGif(dir / "pic.gif", Drawn({kBlack, kRed, kGreen, kBlue, kWhite}));
    // The case's files are written after the default picture, so a case that brings its own
    // pic.gif replaces it.
    for (const auto& [name, bytes] : c.files) WriteFile(dir / name, bytes);
    // The listing is taken once everything is in place and holds names only; the contents of the
    // case's files are compared separately at the end.
    const std::vector<std::string> before = ListDir(dir.path());
    const Result run = Zoraven(c.args, dir.path());
    EXPECT_EQ(run.out, c.out) << c.what;
    EXPECT_EQ(run.status, 1) << c.what;
    EXPECT_EQ(ListDir(dir.path()), before) << c.what;
    for (const auto& [name, bytes] : c.files) EXPECT_EQ(ReadFile(dir / name), bytes) << c.what;
  }
}

TEST(WorkflowCommand, ForceReplacesTheGif) {
  TempDir dir;
  WriteGif(dir / "pic.gif", Drawn({kBlack, kRed, kGreen, kBlue, kWhite}));
  // With -t the cel keeps its place in the picture, (1, 1). Without it the new GIF would show the
  // drawing at the origin and the comparison would fail.
  ASSERT_EQ(Zoraven({"-t", "pic"}, dir.path()).status, 0);
  // This must be read before the next run, which overwrites this very file.
  const Shown drawn = ShownByLibrary(dir / "pic.gif", true);
  const Result run = Zoraven({"--force", "--to-gif", "pic.cel", "pic.kcf"}, dir.path());
  EXPECT_EQ(run.out, "pic.cel... pic.kcf... pic.gif... done.\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(ShownByLibrary(dir / "pic.gif", false), drawn);
  EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"pic.cel", "pic.gif", "pic.kcf"}));
}

// A 32-bit cel carries its own colours: no palette file is read, alpha 0 is transparent, and
// partly transparent pixels are shown opaque with a warning.
TEST(WorkflowCommand, TrueColorCelBecomesAGifOfItsColours) {
  Bytes cel(32, 0);
  const Bytes start{'K', 'i', 'S', 'S', 0x20, 32};
  std::copy(start.begin(), start.end(), cel.begin());
  zoraven::PutWord(cel.data() + 8, 3);
  zoraven::PutWord(cel.data() + 10, 1);
  // The words at 12 and 14 are the cel's offset, so its three pixels appear at x 5, 6 and 7 in row
  // 2.
  zoraven::PutWord(cel.data() + 12, 5);
  zoraven::PutWord(cel.data() + 14, 2);
  cel.insert(cel.end(), {0, 0, 255, 255, /**/ 7, 7, 7, 0, /**/ 255, 0, 0, 100});  // B, G, R, A
  TempDir dir;
  WriteFile(dir / "c.cel", cel);
  // No pal.kcf exists in the directory. The run must succeed all the same, with a note that the
  // name is ignored.
  const Result run = Zoraven({"--to-gif", "c", "pal"}, dir.path());
  EXPECT_EQ(run.out, "c.cel... c.gif... done.\n");
  EXPECT_EQ(run.err,
            "zoraven: c.cel holds its own colours; pal.kcf is not read\n"
            "zoraven: c.cel: 1 partly transparent pixel is shown opaque\n");
  EXPECT_EQ(run.status, 0);
  // The first pixel is opaque red. The second has alpha 0, so (6, 2) is absent from the map. The
  // third is blue with alpha 100 and appears as full blue, the one pixel the warning counts.
  EXPECT_EQ(ShownByLibrary(dir / "c.gif", false), (Shown{{{5, 2}, 0xFF0000}, {{7, 2}, 0x0000FF}}));
#if defined(ZORAVEN_HAVE_GIFLIB)
  EXPECT_EQ(ShownByGiflib(dir / "c.gif"), (Shown{{{5, 2}, 0xFF0000}, {{7, 2}, 0x0000FF}}));
#endif
}

// --to-gif finds its files as the single-file run finds the GIF: the lower-case extension, the
// name as typed, the extension in capitals.
TEST(WorkflowCommand, ToGifFindsNamesAsTyped) {
  struct Case {
    const char* cel;
    const char* kcf;
    std::vector<std::string> args;
    std::string out;
  };
  // The GIF's name comes from the cel's name with a lower-case extension, so PIC gives PIC.gif. In
  // my.doll the part after the dot is not taken for an extension, and .cel is added to the whole
  // name. The palette file called plain "set" is found just as typed.
  for (const Case& c : {
           Case{"PIC.CEL",
                "PIC.KCF",
                {"--to-gif", "PIC"},
                "PIC.CEL... PIC.KCF... PIC.gif... done.\n"},
           Case{"pic.Cel",
                "pal.Kcf",
                {"--to-gif", "pic.Cel", "pal.Kcf"},
                "pic.Cel... pal.Kcf... pic.gif... done.\n"},
           Case{"my.doll.cel",
                "set",
                {"--to-gif", "my.doll", "set", "-o", "out.gif"},
                "my.doll.cel... set... out.gif... done.\n"},
       }) {
    TempDir dir;
    WriteGif(dir / "pic.gif", Drawn({kBlack, kRed, kGreen, kBlue, kWhite}));
    ASSERT_EQ(Zoraven({"pic"}, dir.path()).status, 0);
    // A normal run makes a matching pair first, and only the names change afterwards, so a failure
    // here comes from looking up the files and not from their contents.
    fs::rename(dir / "pic.kcf", dir / c.kcf);
    fs::rename(dir / "pic.cel", dir / c.cel);
    // The second case writes pic.gif again, and without --force it would be refused if the old one
    // were still there.
    fs::remove(dir / "pic.gif");
    const Result run = Zoraven(c.args, dir.path());
    EXPECT_EQ(run.out, c.out) << c.cel;
    EXPECT_EQ(run.status, 0) << c.cel;
  }
}

// Without a palette file named or CEL.kcf beside it, --to-gif takes the palette file of the
// configuration that lists the cel, names both on standard error, and of several
// configurations takes the first by name; anything else is refused as before.
TEST(WorkflowCommand, ToGifFindsThePaletteFileThroughAConfiguration) {
  struct Case {
    const char* what;
    // Runs after the set has been made and before the command under test, so each case starts from
    // the same files and changes only what it needs.
    std::function<void(const fs::path&)> edit;  // of the set's directory
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int status;
  };
  const auto text = [](const fs::path& path, const std::string& text) {
    WriteFile(path, Bytes(text.begin(), text.end()));
  };
  const std::string done = "set/out.gif... done.\n";
  const std::vector<std::string> to_gif{"--to-gif", "set/skirt", "-o", "set/out.gif"};
  for (const Case& c : {
           Case{"the set's own configuration", [](const fs::path&) {}, to_gif,
                "set/skirt.cel... set/doll.kcf... " + done,
                "zoraven: set/skirt.kcf does not exist; set/doll.cnf lists set/skirt.cel with "
                "the palette file set/doll.kcf, which is read\n",
                0},
           Case{"names in another case",
                [](const fs::path& set) {
                  fs::rename(set / "skirt.cel", set / "SKIRT.CEL");
                  fs::rename(set / "doll.kcf", set / "Doll.Kcf");
                  fs::rename(set / "doll.cnf", set / "DOLL.CNF");
                },
                {"--to-gif", "set/SKIRT", "-o", "set/out.gif"},
                "set/SKIRT.CEL... set/Doll.Kcf... " + done,
                "zoraven: set/SKIRT.kcf does not exist; set/DOLL.CNF lists set/SKIRT.CEL with "
                "the palette file set/Doll.Kcf, which is read\n",
                0},
           Case{"the first configuration by name that gives a palette file line",
                [&](const fs::path& set) {
                  // This file comes first by name, but it has a single palette line and the cel
                  // asks for number 3, so it gives no palette file. It is passed over and does not
                  // appear in the warning.
                  text(set / "a.cnf", "%other.kcf\n#0 skirt.cel *3 :0\n$0 0,0\n");
                  // Palette lines are counted from 0, so *1 picks the second, DOLL.kcf. Both that
                  // name and SKIRT.cel differ in case from the files on disk and must still be
                  // found, and the messages show the names as they are on disk.
                  text(set / "b.cnf", "%x.kcf\n%DOLL.kcf\n#0 body.cel\n#1 SKIRT.cel *1 :0\n");
                  // This one lists the cel too, but comes after b.cnf. Its palette file does not
                  // exist, which does no harm because it is only mentioned in the second warning.
                  text(set / "c.cnf", "%missing.kcf\n#0 skirt.cel\n");
                },
                to_gif, "set/skirt.cel... set/doll.kcf... " + done,
                "zoraven: set/skirt.kcf does not exist; set/b.cnf lists set/skirt.cel with the "
                "palette file set/doll.kcf, which is read\n"
                "zoraven: set/skirt.cel is also listed in set/c.cnf, set/doll.cnf; set/b.cnf is "
                "taken, the first by name\n",
                0},
           Case{"the palette file it names is missing",
                [](const fs::path& set) { fs::remove(set / "doll.kcf"); }, to_gif,
                "set/skirt.cel... set/doll.kcf... Unable to read file set/doll.kcf\n",
                "zoraven: set/skirt.kcf does not exist; set/doll.cnf lists set/skirt.cel with "
                "the palette file set/doll.kcf, which is read\n",
                1},
           Case{"no configuration lists it",
                [&](const fs::path& set) { text(set / "doll.cnf", "%doll.kcf\n#0 body.cel\n"); },
                to_gif, "set/skirt.cel... set/skirt.kcf... Unable to read file set/skirt.kcf\n", "",
                1},
           Case{"CEL.kcf comes first",
                [](const fs::path& set) { fs::copy_file(set / "doll.kcf", set / "skirt.kcf"); },
                to_gif, "set/skirt.cel... set/skirt.kcf... " + done, "", 0},
           Case{"a palette file named on the command line",
                [](const fs::path&) {},
                {"--to-gif", "set/skirt", "set/body", "-o", "set/out.gif"},
                "set/skirt.cel... set/body.kcf... Unable to read file set/body.kcf\n",
                "",
                1},
       }) {
    TempDir dir;
    fs::create_directory(dir / "set");
    // Two pictures of other colours, so that the skirt's colours in the set's palette file
    // come after the body's.
    WriteGif(dir / "set" / "body.gif", Drawn({kBlack, kRed, kGreen, kBlue, kWhite}));
    // Grey and pink do not occur in the body's picture, so reading the cel with a wrong palette or
    // wrong indices changes the colours shown.
    WriteGif(dir / "set" / "skirt.gif", Drawn({kBlack, kGrey, kPink, kWhite, kRed}));
    // Makes the set with one shared palette file, doll.kcf, and its configuration doll.cnf. No
    // skirt.kcf is written, and that absence is what sends --to-gif to the configurations.
    ASSERT_EQ(Zoraven({"--set", "set/doll", "set/body.gif", "set/skirt.gif"}, dir.path()).status,
              0);
    // Read before the edit, so the expected picture does not depend on what a case does to the
    // directory.
    const Shown skirt = ShownByLibrary(dir / "set" / "skirt.gif", true);
    c.edit(dir / "set");
    const Result run = Zoraven(c.args, dir.path());
    EXPECT_EQ(run.out, c.out) << c.what;
    EXPECT_EQ(run.err, c.err) << c.what;
    EXPECT_EQ(run.status, c.status) << c.what;
    if (c.status == 0) {
      // The place is compared along with the colours, so the cel made by --set has to keep its
      // offset.
      EXPECT_EQ(ShownByLibrary(dir / "set" / "out.gif", false), skirt) << c.what;
    } else {
      // A run that fails while reading the palette file must not leave a GIF behind, not even an
      // incomplete one.
      EXPECT_FALSE(fs::exists(dir / "set" / "out.gif")) << c.what;
    }
  }
}
