// libimagequant behind the Reduction: opened by its SONAME the first time a set needs it, so
// that a run that reduces nothing never loads it; its palette entries taken back to the
// set's order, the transparent entry as colour 0.
#include "reduce.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#ifdef ZORAVEN_HAVE_LIQ
#include <libimagequant.h>
#endif
#ifdef ZORAVEN_LIQ_SONAME
#include "shared_library.h"
#endif

namespace zoraven {

#ifndef ZORAVEN_HAVE_LIQ

struct Reduction::State {};

bool ReductionBuiltIn() {
  return false;
}

std::string ReductionMissing() {
  return "this build has no colour reduction (libimagequant)";
}

const char* ReductionLicence() {
  return "";
}

Reduction::Reduction() = default;
Reduction::~Reduction() = default;
// Without the library each operation just reports failure and leaves its arguments untouched;
// ReductionMissing has the reason in words.
bool Reduction::Add(const RgbaRows& /*rows*/) {
  return false;
}
bool Reduction::Quantize(size_t /*max_visible*/, bool /*dither*/,
                         std::vector<RGBtype>& /*colors*/) {
  return false;
}
bool Reduction::Fix(const std::vector<RGBtype>& /*colors*/, bool /*dither*/) {
  return false;
}
bool Reduction::Remap(const RgbaRows& /*rows*/, uint8_t* const* /*out*/, double& /*mse*/) {
  return false;
}

#else

namespace {

constexpr uint8_t kOpaque = 255;
// The transparent entry counts among these, which leaves at most 255 visible colours.
constexpr int kMaxEntries = 256;

// The calls below reach the library through this table, whether it was opened at run time or
// linked in. Taking the types from the library's header keeps each call checked against its
// declaration.
struct LiqApi {
  decltype(&liq_attr_create) attr_create;
  decltype(&liq_attr_destroy) attr_destroy;
  decltype(&liq_set_max_colors) set_max_colors;
  decltype(&liq_histogram_create) histogram_create;
  decltype(&liq_histogram_add_image) histogram_add_image;
  decltype(&liq_histogram_add_fixed_color) histogram_add_fixed_color;
  decltype(&liq_histogram_destroy) histogram_destroy;
  decltype(&liq_histogram_quantize) histogram_quantize;
  decltype(&liq_image_create_rgba_rows) image_create_rgba_rows;
  decltype(&liq_image_destroy) image_destroy;
  decltype(&liq_set_dithering_level) set_dithering_level;
  decltype(&liq_get_palette) get_palette;
  decltype(&liq_write_remapped_image_rows) write_remapped_image_rows;
  decltype(&liq_result_destroy) result_destroy;
};

#ifdef ZORAVEN_LIQ_SONAME

class LiqLibrary {
 public:
  // Never closed: the library's worker threads (OpenMP) outlive the run's last call, and
  // unloading their code under them ended the process with a fault at exit.
  LiqLibrary() : library_(ZORAVEN_LIQ_SONAME, true) { loaded_ = Load(); }
  LiqLibrary(const LiqLibrary&) = delete;
  LiqLibrary& operator=(const LiqLibrary&) = delete;

  // One null test covers the whole table: it is handed out only when each function was found.
  [[nodiscard]] const LiqApi* api() const { return loaded_ ? &api_ : nullptr; }

 private:
  template <typename Function>
  bool Resolve(const char* name, Function& function) {
    return library_.Resolve(name, function);
  }
  // Stops at the first name that is not found, leaving the table partly filled, which api() then
  // hides. The symbols are looked up by text, so the compiler cannot tell when a name is paired
  // with the wrong field.
  bool Load() {
    return Resolve("liq_attr_create", api_.attr_create) &&
           Resolve("liq_attr_destroy", api_.attr_destroy) &&
           Resolve("liq_set_max_colors", api_.set_max_colors) &&
           Resolve("liq_histogram_create", api_.histogram_create) &&
           Resolve("liq_histogram_add_image", api_.histogram_add_image) &&
           Resolve("liq_histogram_add_fixed_color", api_.histogram_add_fixed_color) &&
           Resolve("liq_histogram_destroy", api_.histogram_destroy) &&
           Resolve("liq_histogram_quantize", api_.histogram_quantize) &&
           Resolve("liq_image_create_rgba_rows", api_.image_create_rgba_rows) &&
           Resolve("liq_image_destroy", api_.image_destroy) &&
           Resolve("liq_set_dithering_level", api_.set_dithering_level) &&
           Resolve("liq_get_palette", api_.get_palette) &&
           Resolve("liq_write_remapped_image_rows", api_.write_remapped_image_rows) &&
           Resolve("liq_result_destroy", api_.result_destroy);
  }

  SharedLibrary library_;
  LiqApi api_{};
  bool loaded_ = false;
};

// The static is built on the first call, which is what delays the loading. A failed attempt is
// kept too: later calls return null again without another try.
const LiqApi* LoadLiq() {
  static const LiqLibrary library;
  return library.api();
}

#else

const LiqApi* LoadLiq() {
  // Filled by position, so this list has to follow the order of the fields in LiqApi.
  static const LiqApi api{liq_attr_create,
                          liq_attr_destroy,
                          liq_set_max_colors,
                          liq_histogram_create,
                          liq_histogram_add_image,
                          liq_histogram_add_fixed_color,
                          liq_histogram_destroy,
                          liq_histogram_quantize,
                          liq_image_create_rgba_rows,
                          liq_image_destroy,
                          liq_set_dithering_level,
                          liq_get_palette,
                          liq_write_remapped_image_rows,
                          liq_result_destroy};
  return &api;
}

#endif

// A picture's pixels as the library reads them: visible ones opaque, the others transparent
// black, so that every transparent pixel takes the one transparent entry.
class LiqPixels {
 public:
  // Width is widened to size_t before multiplying, so the product is not formed in 32 bits. The
  // extra four bytes and the extra pointer keep both arrays non-empty for a picture without
  // pixels; a 2 by 3 picture takes 28 bytes and 4 pointers.
  explicit LiqPixels(const RgbaRows& rows)
      : bytes_(new (std::nothrow) uint8_t[size_t{rows.width} * rows.height * 4 + 4]),
        pointers_(new (std::nothrow) void*[rows.height + 1]) {
    if (!bytes_ || !pointers_) FatalError("Can't Allocate Image");
    const size_t stride = size_t{rows.width} * 4;
    for (uint32_t y = 0; y < rows.height; ++y) {
      uint8_t* row = bytes_.get() + stride * y;
      rows.row(y, row);
      for (size_t x = 0; x < stride; x += 4) {
        // Alpha becomes all or nothing: (10, 20, 30, 0) turns into (0, 0, 0, 0), while (10, 20,
        // 30, 1) turns into (10, 20, 30, 255).
        if (row[x + 3] == 0) {
          std::memset(row + x, 0, 4);
        } else {
          row[x + 3] = kOpaque;
        }
      }
      // The pointers lead into bytes_, so this object has to outlive a library image created from
      // rows().
      pointers_[y] = row;
    }
  }
  [[nodiscard]] void* const* rows() const { return pointers_.get(); }

 private:
  std::unique_ptr<uint8_t[]> bytes_;
  std::unique_ptr<void*[]> pointers_;
};

}  // namespace

// Holds the library's handles, which ~Reduction releases. A null `result` means pictures and
// colours are still being collected; Quantize or Fix sets it once, after which only Remap is
// accepted.
struct Reduction::State {
  const LiqApi* api = nullptr;
  liq_attr* attr = nullptr;
  liq_histogram* histogram = nullptr;
  liq_result* result = nullptr;
  uint8_t to_set[kMaxEntries] = {};  // each entry of the library's palette as the set's index
  // Stays set once an operation fails, so that later ones fail as well instead of working on a
  // half-built result.
  bool failed = false;

  // The histogram needs no test here, because the constructor sets `failed` when it could not be
  // created.
  [[nodiscard]] bool Ready() const { return api != nullptr && attr != nullptr && !failed; }
  // Returns false so that callers can record the failure and return it in one expression.
  bool Fail() {
    failed = true;
    return false;
  }
  // The common end of Quantize and Fix. `entries` includes the transparent colour, which is added
  // as a fixed one so that the palette keeps a place for transparent pixels: 15 visible colours
  // ask for 16 entries. It has to be added before quantizing, which reads the histogram.
  bool Quantized(int entries, bool dither) {
    if (api->set_max_colors(attr, entries) != LIQ_OK ||
        api->histogram_add_fixed_color(histogram, liq_color{0, 0, 0, 0}, 0) != LIQ_OK ||
        api->histogram_quantize(histogram, attr, &result) != LIQ_OK) {
      return Fail();
    }
    return api->set_dithering_level(result, dither ? 1.0F : 0.0F) == LIQ_OK || Fail();
  }
};

bool ReductionBuiltIn() {
  return true;
}

std::string ReductionMissing() {
  // Asking is itself what loads the library, if nothing has done so yet; an empty text means that
  // reduction is available.
  if (LoadLiq() != nullptr) return "";
#ifdef ZORAVEN_LIQ_SONAME
  return std::string("the colour reduction library ") + ZORAVEN_LIQ_SONAME +
         " (libimagequant) cannot be loaded";
#else
  return "the colour reduction library (libimagequant) cannot be loaded";
#endif
}

const char* ReductionLicence() {
  return "Colours are reduced through libimagequant (GPL-3.0-or-later): this program as\n"
         "built is distributed under GPL-3 as a whole; its own sources are MIT.";
}

Reduction::Reduction() : state_(new (std::nothrow) State) {
  if (!state_) FatalError("Can't Allocate Image");
  state_->api = LoadLiq();
  // With no library the handles stay null, and Ready() is false through `api` alone.
  if (state_->api == nullptr) return;
  state_->attr = state_->api->attr_create();
  if (state_->attr != nullptr) state_->histogram = state_->api->histogram_create(state_->attr);
  // Covers both failures, since without an attr no histogram is created either.
  if (state_->histogram == nullptr) state_->failed = true;
}

Reduction::~Reduction() {
  State& s = *state_;
  // Without the table no handle was ever created. The others are tested one by one, because
  // construction or quantizing may have stopped partway.
  if (s.api == nullptr) return;
  if (s.result != nullptr) s.api->result_destroy(s.result);
  if (s.histogram != nullptr) s.api->histogram_destroy(s.histogram);
  if (s.attr != nullptr) s.api->attr_destroy(s.attr);
}

// Adds one picture's colours to the histogram and may be called for several before Quantize or
// Fix. A call after either is not just refused: it marks the whole object as failed, so Remap
// stops working too.
bool Reduction::Add(const RgbaRows& rows) {
  State& s = *state_;
  if (!s.Ready() || s.result != nullptr) return s.Fail();
  // Declared before the image and destroyed after it, because the library reads these rows for as
  // long as the image exists.
  const LiqPixels pixels(rows);
  liq_image* image = s.api->image_create_rgba_rows(
      s.attr, pixels.rows(), static_cast<int>(rows.width), static_cast<int>(rows.height), 0);
  if (image == nullptr) return s.Fail();
  const bool added = s.api->histogram_add_image(s.histogram, s.attr, image) == LIQ_OK;
  s.api->image_destroy(image);
  return added || s.Fail();
}

// Chooses up to `max_visible` colours, 1 to 255, for the pictures added so far. `colors` receives
// them without the transparent one, so colors[k] is the set's index k + 1.
bool Reduction::Quantize(size_t max_visible, bool dither, std::vector<RGBtype>& colors) {
  State& s = *state_;
  if (!s.Ready() || s.result != nullptr || max_visible < 1 || max_visible > kMaxEntries - 1) {
    return s.Fail();
  }
  if (!s.Quantized(static_cast<int>(max_visible) + 1, dither)) return false;
  const liq_palette* palette = s.api->get_palette(s.result);
  colors.clear();
  // The transparent entry may stand anywhere in the library's palette. Entries A, transparent, B
  // give `colors` {A, B} and `to_set` 1, 0, 2.
  for (unsigned n = 0; n < palette->count && n < kMaxEntries; ++n) {
    const liq_color& entry = palette->entries[n];
    if (entry.a == 0) {
      s.to_set[n] = 0;
      continue;
    }
    // One entry more was asked for than there is room for visible colours, so a palette without a
    // transparent entry could overfill `colors`; that counts as a failure, not as a colour to
    // drop.
    if (colors.size() == max_visible) return s.Fail();
    colors.push_back(RGBtype{entry.r, entry.g, entry.b});
    // Read after the push, so the first visible colour gets 1 and index 0 stays with transparency.
    s.to_set[n] = static_cast<uint8_t>(colors.size());
  }
  return true;
}

// Takes the place of Quantize when the palette is already given: `colors`, 1 to 255 of them, are
// entered as fixed colours, and colors[i] keeps index i + 1 whatever order the library returns.
bool Reduction::Fix(const std::vector<RGBtype>& colors, bool dither) {
  State& s = *state_;
  if (!s.Ready() || s.result != nullptr || colors.empty() || colors.size() > kMaxEntries - 1) {
    return s.Fail();
  }
  for (const RGBtype& c : colors) {
    if (s.api->histogram_add_fixed_color(s.histogram, liq_color{c.red, c.green, c.blue, kOpaque},
                                         0) != LIQ_OK) {
      return s.Fail();
    }
  }
  if (!s.Quantized(static_cast<int>(colors.size()) + 1, dither)) return false;
  const liq_palette* palette = s.api->get_palette(s.result);
  for (unsigned n = 0; n < palette->count && n < kMaxEntries; ++n) {
    const liq_color& entry = palette->entries[n];
    s.to_set[n] = 0;
    if (entry.a == 0) continue;
    // The lowest index of the entry's colour; a colour the library moved takes the nearest.
    uint32_t nearest = UINT32_MAX;
    // The largest possible distance, 3 * 255 * 255 = 195075, is below the starting value, so the
    // first colour is taken at once and some index is found. For duplicates such as {red, white,
    // red}, a red entry gets 1, as the third colour is no nearer than the first.
    for (size_t i = 0; i < colors.size(); ++i) {
      const int dr = int{colors[i].red} - entry.r;
      const int dg = int{colors[i].green} - entry.g;
      const int db = int{colors[i].blue} - entry.b;
      const auto distance = static_cast<uint32_t>(dr * dr + dg * dg + db * db);
      if (distance < nearest) {
        nearest = distance;
        s.to_set[n] = static_cast<uint8_t>(i + 1);
      }
    }
  }
  return true;
}

// Needs a successful Quantize or Fix first, and can then run for one picture after another. Each
// of the rows.height pointers in `out` must have room for rows.width indices. `mse` is set only on
// success.
bool Reduction::Remap(const RgbaRows& rows, uint8_t* const* out, double& mse) {
  State& s = *state_;
  if (!s.Ready() || s.result == nullptr) return s.Fail();
  const LiqPixels pixels(rows);
  liq_image* image = s.api->image_create_rgba_rows(
      s.attr, pixels.rows(), static_cast<int>(rows.width), static_cast<int>(rows.height), 0);
  if (image == nullptr) return s.Fail();
  // What is written here are indices into the library's own palette; the loop below turns them
  // into the set's in place.
  const bool written =
      s.api->write_remapped_image_rows(s.result, image, const_cast<unsigned char**>(out)) == LIQ_OK;
  s.api->image_destroy(image);
  if (!written) return s.Fail();
  // The library's own figure is the result's, not the picture's: the error is measured here,
  // over the visible pixels, each channel on the scale of 0 to 255.
  const liq_palette* palette = s.api->get_palette(s.result);
  double squared = 0;
  uint64_t visible = 0;
  for (uint32_t y = 0; y < rows.height; ++y) {
    uint8_t* row = out[y];
    const auto* from = static_cast<const uint8_t*>(pixels.rows()[y]);
    for (uint32_t x = 0; x < rows.width; ++x, from += 4) {
      // The colour has to be fetched before the next statement replaces the library's index with
      // the set's. That replacement comes before the alpha test, since transparent pixels need it
      // too.
      const liq_color& taken = palette->entries[row[x]];
      row[x] = s.to_set[row[x]];
      if (from[3] == 0) continue;
      const int dr = int{from[0]} - taken.r;
      const int dg = int{from[1]} - taken.g;
      const int db = int{from[2]} - taken.b;
      squared += dr * dr + dg * dg + db * db;
      ++visible;
    }
  }
  // Averaged over three channels per visible pixel: two pixels, one exact and one off by 3 in red
  // alone, give 9 / 6 = 1.5. A picture with nothing visible gives 0 instead of dividing by zero.
  mse = visible == 0 ? 0.0 : squared / (3.0 * static_cast<double>(visible));
  return true;
}

#endif

}  // namespace zoraven
