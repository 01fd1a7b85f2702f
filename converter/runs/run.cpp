// The single-file run: the GIF (or PNG) read as rows, then the cel and palette stages.
#include "run.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "alpha.h"
#include "console.h"
#include "gif_picture.h"
#include "holders.h"
#include "input_file.h"
#include "names.h"
#include "perceptual.h"
#include "picture_file.h"
#include "png_picture.h"
#include "set_palettes.h"
#include "set_truecolor.h"
#include "sniff.h"
#include "stages.h"

namespace zoraven {
namespace {

// The status of a run whose files are written: data that end before the last pixel still
// give the files, with the rest colour 0, but the run is not complete.
int CompleteStatus(const gifrowstype& rows, const std::string& gifname) {
  const uint32_t pixels = uint32_t{rows.width} * rows.height;
  const uint32_t stored = rows.stored;
  if (stored >= pixels) return kStatusDone;
  Warn("warning: " + gifname + ": the image data end after " + std::to_string(stored) + " of " +
       std::to_string(pixels) + " pixels");
  return kStatusFailed;
}

// The GIF to read: the first of B.gif, the name as typed and B.GIF that is a file, B being
// the name without a final ".gif"; B.gif, as before, when none is. B.gif comes first so that
// a name that found its GIF before still finds the same one. A PNG is read where no GIF of
// the name is, or when the name typed is the PNG's.
std::string ChooseGifName(const RunOptions& options) {
  const std::string& typed = options.gifname;
  if (typed.size() > 4 &&
      EqualIgnoringCase(std::string_view(typed).substr(typed.size() - 4), ".png") &&
      IsFile(typed)) {
    return typed;
  }
  std::string name = ChooseInputName(typed, options.basename, ".gif");
  if (IsFile(name)) return name;
  for (const char* extension : {".png", ".PNG"}) {
    if (IsFile(options.basename + extension)) return options.basename + extension;
  }
  return name;
}

// The stages after the picture is read, for a GIF's first image and for a PNG alike: `image`
// is the picture's record, and its pixels are in `rows`. An opaque picture (a PNG that shows
// no pixel transparent) keeps every pixel, its colour 0 too.
int ConvertImage(gifimgtype* image, gifrowstype& rows, const RunOptions& options,
                 const std::string& gifname, bool opaque = false) {
  if (options.transparent) TransparentStage(image, rows, gifname);
  if (!options.palette.empty()) {
    // The cel takes the set's indices and depth; the set's palette file stays as it is.
    PaletteHolder set(AllocatePalette());
    if (!set) FatalError("Can't Allocate Palette");
    if (!SetPaletteStage(image, rows, options, gifname, set.get(), opaque)) return kStatusFailed;
    image->palette = set.get();
    if (!CelStage(image, rows, options)) return kStatusFailed;
    std::printf("done.\n");
    return CompleteStatus(rows, gifname);
  }
  if (opaque && !OpaqueStage(image, rows, gifname)) return kStatusFailed;
  if (!CelStage(image, rows, options)) return kStatusFailed;

  // Palette stage.
  if (!PaletteStage(image->palette, options)) return kStatusFailed;
  return CompleteStatus(rows, gifname);
}

// The single-file run on a PNG: the picture's record and its rows, then the same stages.
// The single-file run of a true-colour picture with -p: every pixel, however many colours
// the picture holds, takes its nearest colour of the set's palette file by CIELAB
// difference, as the palette cel shows it; each colour that is not in the file is named.
int RunTrueColorOntoSet(const RunOptions& options, const std::string& pngname, Picture& picture) {
  const AlphaCut cut = PaletteCut(options);
  ApplyAlphaCut(picture, cut);
  WarnSoftPixels(pngname, picture.soft, options);
  PaletteHolder set(AllocatePalette());
  if (!set) FatalError("Can't Allocate Palette");
  std::string name;
  if (!ReadSetPaletteFile(options.palette, set.get(), name)) return kStatusFailed;
  PerceptualNearest nearest(set.get());
  PerceptualCost cost;
  MapPixelsOntoSet(picture, cut, true, nearest, cost);
  if (cost.colors > 0) {
    Warn(pngname + ": " + PerceptualNote(name, cost));
    for (const InexactColor& inexact : cost.each) {
      Warn("  " + Hex(inexact.color) + " (" + Plural(inexact.pixels, "pixel", "pixels") +
           ") took colour " + std::to_string(inexact.took) + ", " + Hex(set->color[inexact.took]));
    }
  }
  PaletteHolder colors;
  ImageHolder image = RecordOfPicture(picture, colors);
  image->palette = set.get();
  if (!CelStage(image.get(), picture.pixels.get(), options)) return kStatusFailed;
  std::printf("done.\n");
  return kStatusDone;
}

int RunPNG(const RunOptions& options, const std::string& pngname) {
  std::vector<Picture> pictures;
  if (!ReadPictureFile(pngname, true, options.max_pixels, pictures)) return kStatusFailed;
  Picture& picture = pictures.front();
  if (picture.IsTrueColor() && !options.palette.empty()) {
    return RunTrueColorOntoSet(options, pngname, picture);
  }
  // A true-colour picture's indices are cut at the alpha threshold; an indexed one keeps its
  // own, as a GIF of the same palette and indices would.
  if (picture.IsTrueColor()) {
    if (!IndexForPalette(picture, PaletteCut(options), kTrueColorHint)) {
      return kStatusFailed;
    }
    WarnSoftPixels(pngname, picture.soft, options);
  } else if (picture.partly_transparent > 0) {
    WarnPartlyTransparent(pngname, picture.partly_transparent);
  }
  // Unlike a GIF, whose colour 0 is transparent when it marks none, a PNG says its own
  // transparency: one that shows no pixel transparent is opaque.
  const bool opaque = std::none_of(std::begin(picture.clear), std::end(picture.clear),
                                   [](bool clear) { return clear; });
  PaletteHolder colors;
  ImageHolder image = RecordOfPicture(picture, colors);
  return ConvertImage(image.get(), picture.pixels.get(), options, pngname, opaque);
}

}  // namespace

int Run(const RunOptions& options) {
  // GIF stage.
  const std::string gifname = ChooseGifName(options);
  Progress(gifname);
  if (options.truecolor != TrueColorCels::kNone) return RunTrueColorCel(options, gifname);
  // A PNG is told by its first bytes once the GIF reader has refused them, so that a GIF is
  // opened once.
  gifglbltype* global_record = nullptr;
  File in(ReadGIF(&global_record, gifname.c_str()));
  if (!in) {
    if (PNGSupported() && SniffPicture(gifname) == PictureKind::kPNG) {
      return RunPNG(options, gifname);
    }
    std::printf("Unable to read file %s\n", gifname.c_str());
    SayWhatItIs(gifname, SniffPicture(gifname));
    return kStatusFailed;
  }
  GlobalHolder global(global_record);

  // Cel stage. The pixels are read as rows, in which the cel's rows already stand.
  RowsHolder read;
  ImageHolder image(ReadImageRowsWithin(global.get(), in.get(), &read.rows, options.max_pixels));
  if (image && !ImageFits(read.rows, options.max_pixels, gifname)) return kStatusFailed;
  if (!image) {
    std::puts("GIF file contains no image data");
    return kStatusFailed;
  }
  const uint32_t more = CountNextImages(in.get());
  in.reset();
  // A local colour table read with the image is the caller's to release.
  PaletteHolder local(image->palette != global->palette ? image->palette : nullptr);
  if (more > 0) {
    Warn(gifname + " holds " + std::to_string(more + 1) +
         " images; only the first was converted (--set converts each)");
  }
  if (!options.palette.empty() && !options.transparent && image->transparent > 0 &&
      image->palette != nullptr && image->transparent < image->palette->totalcolors) {
    const RGBtype& color = image->palette->color[image->transparent];
    Warn("hint: " + gifname + " marks colour " + std::to_string(image->transparent) + " (" +
         Hex(color) + ") transparent; -z makes it colour 0, the one a cel leaves out");
  }
  return ConvertImage(image.get(), read.rows, options, gifname);
}

}  // namespace zoraven