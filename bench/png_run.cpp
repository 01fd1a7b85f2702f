// PNGs of the generated pictures through libspng's encoder (indexed, grey and true colour, the
// last two with and without alpha), and the whole runs on them.
#include "png_run.h"

#include <spng.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "pictures.h"

namespace bench {
namespace {

enum class Kind : uint8_t { kIndexed, kGrey, kGreyAlpha, kTrueColour, kTrueColourAlpha };

// Pairs a pixel layout with the prefix that keeps its files apart from the other layouts' files of
// the same picture.
struct PngKind {
  Kind kind;
  const char* prefix;  // of the file's name, before the picture's
};
// The child that writes and the parent that measures both walk this table, so a new entry is
// written and timed alike. Its order is the order of the results.
constexpr PngKind kKinds[] = {{Kind::kIndexed, "png-"},
                              {Kind::kGrey, "grey-"},
                              {Kind::kGreyAlpha, "greya-"},
                              {Kind::kTrueColour, "rgb-"},
                              {Kind::kTrueColourAlpha, "rgba-"}};
// The pictures of 256 colours or fewer whose PNGs are timed: noise, and the largest of the
// flat and of the photographs.
constexpr const char* kPictures[] = {"noise", "cartoon", "photo"};

// Needs at most 256 colours and every index below their count. `written` gathers the outcome:
// after one failure the later library calls are skipped, but control still reaches the clean-up at
// the end.
bool WritePng(const Picture& p, Kind kind, const std::string& path) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  if (ctx == nullptr) return false;
  FILE* fp = std::fopen(path.c_str(), "wb");
  bool written = fp != nullptr && spng_set_png_file(ctx, fp) == 0;
  spng_ihdr ihdr{};
  ihdr.width = p.width;
  ihdr.height = p.height;
  ihdr.bit_depth = 8;
  std::vector<uint8_t> pixels;
  if (kind == Kind::kIndexed) {
    ihdr.color_type = SPNG_COLOR_TYPE_INDEXED;
    spng_plte plte{};
    plte.n_entries = static_cast<uint32_t>(p.colors.size());
    for (size_t n = 0; n < p.colors.size(); ++n) {
      plte.entries[n] = {p.colors[n].red, p.colors[n].green, p.colors[n].blue, 255};
    }
    written = written && spng_set_ihdr(ctx, &ihdr) == 0 && spng_set_plte(ctx, &plte) == 0;
    // One byte a pixel in plain row order, also for an interlaced picture: the header's interlace
    // field stays zero.
    pixels = p.rows;
  } else if (kind == Kind::kGrey || kind == Kind::kGreyAlpha) {
    // The indices as grey levels: as many colours as the picture has; with alpha, colour 0
    // transparent and the others opaque.
    const bool alpha = kind == Kind::kGreyAlpha;
    ihdr.color_type = alpha ? SPNG_COLOR_TYPE_GRAYSCALE_ALPHA : SPNG_COLOR_TYPE_GRAYSCALE;
    written = written && spng_set_ihdr(ctx, &ihdr) == 0;
    if (!alpha) {
      pixels = p.rows;
    } else {
      pixels.reserve(p.rows.size() * 2);
      for (const uint8_t index : p.rows) {
        // Index 5 becomes the bytes 5, 255 and index 0 becomes 0, 0.
        pixels.insert(pixels.end(), {index, static_cast<uint8_t>(index == 0 ? 0 : 255)});
      }
    }
  } else {
    const bool alpha = kind == Kind::kTrueColourAlpha;
    ihdr.color_type = alpha ? SPNG_COLOR_TYPE_TRUECOLOR_ALPHA : SPNG_COLOR_TYPE_TRUECOLOR;
    written = written && spng_set_ihdr(ctx, &ihdr) == 0;
    pixels.reserve(p.rows.size() * (alpha ? 4 : 3));
    for (const uint8_t index : p.rows) {
      const RGBtype& c = p.colors[index];
      pixels.insert(pixels.end(), {c.red, c.green, c.blue});
      // Transparent pixels keep the red, green and blue of colour 0; only their alpha is zero.
      if (alpha) pixels.push_back(index == 0 ? 0 : 255);
    }
  }
  // SPNG_FMT_PNG means the bytes are already laid out as the header declares, so the buffer must
  // hold exactly width * height * channels bytes. Finalizing also writes the closing chunk.
  written = written && spng_encode_image(ctx, pixels.data(), pixels.size(), SPNG_FMT_PNG,
                                         SPNG_ENCODE_FINALIZE) == 0;
  spng_ctx_free(ctx);
  // fclose stands first so that the file is closed even after a failure. Its result counts because
  // buffered data may fail to reach the disk only here.
  if (fp != nullptr) written = std::fclose(fp) == 0 && written;
  return written;
}

std::string PngName(const PngKind& kind, const std::string& picture) {
  return kind.prefix + picture;
}

// The five pictures take about 43 million bytes of indices, and the pixel buffers come on top; all
// of it goes when the child exits.
bool WritePngsInChild(const std::string& dir) {
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    for (const Picture& p : MakePictures()) {
      for (const char* name : kPictures) {
        if (p.name != name) continue;
        for (const PngKind& kind : kKinds) {
          // _exit, unlike exit, neither runs the parent's exit handlers nor flushes output buffers
          // copied by the fork, which could print text twice. The PNG itself is already closed by
          // WritePng.
          if (!WritePng(p, kind.kind, dir + "/" + PngName(kind, name) + ".png")) _exit(1);
        }
      }
    }
    _exit(0);
  }
  int status = 0;
  // A child ended by a signal counts as a failure, just like one that exits with 1.
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The pixels of a PNG, from its header chunk.
uint64_t PngPixels(const std::string& path) {
  // The signature takes 8 bytes, and the header chunk's length and type 8 more, so the width
  // starts at byte 16 and the height at 20.
  uint8_t head[24] = {};
  if (FILE* fp = std::fopen(path.c_str(), "rb")) {
    if (std::fread(head, 1, sizeof head, fp) != sizeof head) head[16] = 0;
    std::fclose(fp);
  }
  // PNG stores numbers with the high byte first: 0, 0, 8, 0 is 2048.
  const auto word = [&](int at) {
    return (uint32_t{head[at]} << 24) | (uint32_t{head[at + 1]} << 16) |
           (uint32_t{head[at + 2]} << 8) | head[at + 3];
  };
  // Widened before multiplying, as the product of two 32-bit sizes may not fit in 32 bits.
  return uint64_t{word(16)} * word(20);
}

}  // namespace

std::vector<WholeRun> MeasurePngRuns(const std::string& dir, int runs) {
  std::vector<WholeRun> measured;
  // Returns only once the child has ended, so every file is complete and the writing does not
  // overlap the timed runs.
  if (!WritePngsInChild(dir)) return measured;
  for (const PngKind& kind : kKinds) {
    for (const char* picture : kPictures) {
      const std::string name = PngName(kind, picture);
      std::string path = dir;
      path.append("/").append(name).append(".png");
      // The pixel count is read back from the file, which spares this process from generating the
      // pictures itself.
      measured.push_back(
          MeasureWholeRunOf(dir, name, ".png", ZORAVEN_DECODE_ONLY_PNG_EXE, PngPixels(path), runs));
    }
  }
  return measured;
}

}  // namespace bench
