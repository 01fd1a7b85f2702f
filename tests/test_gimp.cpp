// GIMP as a real client of the cels: its cel loader shows cels written with --palette in
// the GIF's colours at the GIF's place and a 32-bit cel of --truecolor in every colour and
// alpha of its picture, and the GIF that --to-gif writes from a cel GIMP
// saved shows what GIMP shows of it. One gimp-console run serves every check; without
// gimp-console the test is skipped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "agif.h"
#include "set_support.h"
#include "support.h"
#include "write_support.h"

using testing_support::RunInChild;
using testing_support::RunZoraven;
using testing_support::TempDir;

namespace fs = std::filesystem;

namespace {

// Loads each cel with GIMP's cel loader and writes what GIMP shows of it to dump.txt: a line
// "NAME width height x y" for its layer, then "p x y red green blue alpha" per pixel, the
// colour -1 -1 -1 where alpha is 0. GIMP also saves draw.gif as a 4-bit and a 32-bit cel.
constexpr const char* kScript = R"scm(
(define out (open-output-file "dump.txt"))
(define (put . items)
  (for-each (lambda (x) (display x out) (display " " out)) items)
  (newline out))
(define (dump-cel name cel kcf)
  (let* ((image (car (file-cel-load 1 cel cel kcf)))
         (layer (car (gimp-image-get-active-layer image)))
         (w (car (gimp-drawable-width layer)))
         (h (car (gimp-drawable-height layer)))
         (offsets (gimp-drawable-offsets layer))
         (indexed (= (car (gimp-image-base-type image)) 2))
         (alpha (= (car (gimp-drawable-has-alpha layer)) 1))
         (cmap (cadr (gimp-image-get-colormap image))))
    (put name w h (car offsets) (cadr offsets))
    (do ((y 0 (+ y 1))) ((= y h))
      (do ((x 0 (+ x 1))) ((= x w))
        (let* ((px (cadr (gimp-drawable-get-pixel layer x y)))
               (a (if indexed (if alpha (aref px 1) 255) (if alpha (aref px 3) 255))))
          (cond ((= a 0) (put "p" x y -1 -1 -1 0))
                (indexed (let ((i (* 3 (aref px 0))))
                           (put "p" x y (aref cmap i) (aref cmap (+ i 1)) (aref cmap (+ i 2)) a)))
                (else (put "p" x y (aref px 0) (aref px 1) (aref px 2) a))))))
    (gimp-image-delete image)))
(dump-cel "art" "art.cel" "set.kcf")
(dump-cel "art8" "art8.cel" "set8.kcf")
(let* ((image (car (file-gif-load 1 "draw.gif" "draw.gif")))
       (layer (car (gimp-image-get-active-layer image))))
  (file-cel-save 1 image layer "gimp4.cel" "gimp4.cel" "")
  (gimp-image-convert-rgb image)
  (set! layer (car (gimp-image-get-active-layer image)))
  (if (= (car (gimp-drawable-has-alpha layer)) 0) (gimp-layer-add-alpha layer))
  (file-cel-save 1 image layer "gimp32.cel" "gimp32.cel" "")
  (gimp-image-delete image))
(dump-cel "gimp4" "gimp4.cel" "draw.kcf")
(dump-cel "gimp32" "gimp32.cel" "")
(close-output-port out)
(gimp-quit 0)
)scm";

// Screen place -> colour of every pixel shown (alpha not 0).
using Shown = std::map<std::pair<int, int>, uint32_t>;

uint32_t Packed(int red, int green, int blue) {
  return static_cast<uint32_t>(red) << 16 | static_cast<uint32_t>(green) << 8 |
         static_cast<uint32_t>(blue);
}

std::string GimpConsole() {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path == nullptr ? "" : path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const fs::path candidate = fs::path(dir) / "gimp-console";
    if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return "";
}

constexpr RGBtype kColors[] = {{0, 0, 0},       {255, 0, 0},   {0, 160, 0},   {0, 0, 255},
                               {255, 255, 0},   {0, 255, 255}, {255, 0, 255}, {128, 64, 32},
                               {250, 250, 250}, {17, 34, 51},  {90, 90, 90}};

// A GIF of a 16- or 32-colour table starting with the colours `order` names, its drawing
// 7 x 3 at (4, 2) inside a border of colour 0, on a 20 x 9 screen, colour 0 transparent
// when asked.
void WriteDrawing(const fs::path& path, const std::vector<int>& order, int16_t transparent,
                  int16_t colors = 16) {
  gifglbltype* global = AllocateGlobal();
  global->width = 20;
  global->height = 9;
  global->palette = AllocatePalette();
  global->palette->totalcolors = colors;
  for (size_t n = 0; n < order.size(); ++n) global->palette->color[n] = kColors[order[n]];
  testing_support::ImagePtr image =
      testing_support::MakeImage(9, 5, [&](uint32_t x, uint32_t y) -> uint8_t {
        if (x == 0 || y == 0 || x == 8 || y == 4) return 0;
        const int color = 1 + static_cast<int>((x * 3 + y) % 10);  // colours 1 to 10
        for (size_t n = 0; n < order.size(); ++n)
          if (order[n] == color) return static_cast<uint8_t>(n);
        return 0;
      });
  image->xoff = 3;
  image->yoff = 1;
  image->palette = global->palette;
  image->transparent = transparent;
  FILE* out = std::fopen(path.c_str(), "wb");
  WriteGlobal(global, out);
  WriteImage(global, image.get(), out);
  EndGIF(out);
  DeallocateGlobal(global);
}

// What the GIF's first image shows: colour 0 and the transparent colour left out when asked.
Shown ShownInGif(const fs::path& path, bool skip_zero) {
  Shown shown;
  gifglbltype* global = nullptr;
  FILE* in = ReadGIF(&global, path.c_str());
  if (in == nullptr) return shown;
  gifimgtype* image = ReadImage(global, in);
  std::fclose(in);
  if (image != nullptr) {
    for (int x = 0; x < image->width; ++x) {
      for (int y = 0; y < image->height; ++y) {
        const uint8_t v = image->pixels[x][y];
        if (v == image->transparent || (skip_zero && v == 0)) continue;
        const RGBtype c = image->palette->color[v];
        shown[{image->xoff + x, image->yoff + y}] = Packed(c.red, c.green, c.blue);
      }
    }
    DeallocateImage(image);
  }
  DeallocateGlobal(global);
  return shown;
}

#if defined(ZORAVEN_HAVE_SPNG)
// soft.png, 12 x 10: a disc whose alpha falls from 255 to 0 over three pixels, its colour
// changing across it, as red, green, blue and alpha packed high to low.
constexpr int kSoftWidth = 12;
constexpr int kSoftHeight = 10;

uint32_t SoftPixel(int x, int y) {
  const int dx = 2 * x + 1 - kSoftWidth;
  const int dy = 2 * y + 1 - kSoftHeight;
  const int d2 = dx * dx + dy * dy;  // four times the squared distance from the centre
  const int alpha = d2 >= 100 ? 0 : (d2 <= 36 ? 255 : 255 * (100 - d2) / 64);
  return static_cast<uint32_t>(20 * x) << 24 | static_cast<uint32_t>(25 * y) << 16 |
         uint32_t{150} << 8 | static_cast<uint32_t>(alpha);
}
#endif

class GimpClient : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string gimp = GimpConsole();
    if (gimp.empty()) {
      skip_ = "gimp-console is not installed (Debian package gimp)";
      return;
    }
    dir_ = std::make_unique<TempDir>();
    const fs::path& dir = dir_->path();
    // art.gif's colours in one order, the set's palette file in another.
    WriteDrawing(dir / "art.gif", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, -1);
    WriteDrawing(dir / "set.gif", {0, 9, 3, 10, 1, 7, 5, 2, 8, 6, 4}, -1);
    WriteDrawing(dir / "draw.gif", {0, 5, 6, 7, 8, 9, 10, 1, 2, 3, 4}, 0);
    WriteDrawing(dir / "art8.gif", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, -1);
    WriteDrawing(dir / "set8.gif", {0, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, -1, 32);
    zoraven_ok_ = RunZoraven({"set"}, dir).status == 0 && RunZoraven({"set8"}, dir).status == 0 &&
                  RunZoraven({"-t", "art", "-p", "set.kcf"}, dir).status == 0 &&
                  RunZoraven({"-t", "art8", "-p", "set8.kcf"}, dir).status == 0 &&
                  RunZoraven({"draw"}, dir).status == 0;
    if (!zoraven_ok_) return;
    std::string script = kScript;
#if defined(ZORAVEN_HAVE_SPNG)
    // A drawing of soft alpha as the 32-bit cel of a set.
    std::vector<uint8_t> rgba;
    for (int y = 0; y < kSoftHeight; ++y) {
      for (int x = 0; x < kSoftWidth; ++x) {
        const uint32_t pixel = SoftPixel(x, y);
        rgba.insert(rgba.end(),
                    {static_cast<uint8_t>(pixel >> 24), static_cast<uint8_t>(pixel >> 16),
                     static_cast<uint8_t>(pixel >> 8), static_cast<uint8_t>(pixel)});
      }
    }
    zoraven_ok_ = set_support::WritePng(dir / "soft.png", kSoftWidth, kSoftHeight, {}, {}, rgba) &&
                  RunZoraven({"--set", "soft", "--truecolor", "soft.png"}, dir).status == 0;
    if (!zoraven_ok_) return;
    const std::string close = "(close-output-port out)";
    script.insert(script.find(close), "(dump-cel \"soft32\" \"soft.cel\" \"\")\n");
#endif

    std::ofstream(dir / "script.scm") << script;
    fs::create_directory(dir / "profile");
    const auto run = RunInChild([&] {
      const int script = open((dir / "script.scm").c_str(), O_RDONLY);
      const int log = open((dir / "gimp.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (script < 0 || log < 0 || chdir(dir.c_str()) != 0) _exit(127);
      dup2(script, STDIN_FILENO);
      dup2(log, STDOUT_FILENO);
      dup2(log, STDERR_FILENO);
      // A profile of its own: the user's GIMP settings play no part and stay untouched.
      setenv("GIMP2_DIRECTORY", (dir / "profile").c_str(), 1);
      execl(gimp.c_str(), "gimp-console", "-i", "-d", "-f", "--batch-interpreter",
            "plug-in-script-fu-eval", "-b", "-", static_cast<char*>(nullptr));
      _exit(127);
    });
    gimp_status_ = run.status;
    ReadDump(dir / "dump.txt");
  }

  static void TearDownTestSuite() {
    dir_.reset();
  }

  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    ASSERT_TRUE(zoraven_ok_);
    ASSERT_EQ(gimp_status_, 0) << "gimp-console failed; see " << (dir_->path() / "gimp.log");
  }

  static void ReadDump(const fs::path& path) {
    std::ifstream in(path);
    std::string word;
    std::string name;
    while (in >> word) {
      if (word == "p") {
        int x;
        int y;
        int r;
        int g;
        int b;
        int a;
        in >> x >> y >> r >> g >> b >> a;
        Layer& layer = layers_[name];
        if (a != 0) layer.shown[{layer.x + x, layer.y + y}] = Packed(r, g, b);
        if (a != 0) layer.alpha[{layer.x + x, layer.y + y}] = a;
        if (a != 0 && a != 255) ++layer.partly;
      } else {
        name = word;
        Layer& layer = layers_[name];
        in >> layer.width >> layer.height >> layer.x >> layer.y;
      }
    }
  }

  // The GIF that --to-gif writes from `cel` (and `kcf`).
  static Shown ToGif(const std::string& cel, const std::string& kcf) {
    std::vector<std::string> args{"--to-gif", cel};
    if (!kcf.empty()) args.push_back(kcf);
    const auto run = RunZoraven(args, dir_->path());
    EXPECT_EQ(run.status, 0) << run.out;
    return ShownInGif(dir_->path() / (cel + ".gif"), false);
  }

  struct Layer {
    int width = 0, height = 0, x = 0, y = 0;
    int partly = 0;
    Shown shown;
    std::map<std::pair<int, int>, int> alpha;  // of the pixels shown
  };
  static inline std::unique_ptr<TempDir> dir_;
  static inline std::string skip_;
  static inline bool zoraven_ok_ = false;
  static inline int gimp_status_ = -1;
  static inline std::map<std::string, Layer> layers_;
};

// One test, so that GIMP starts once: ctest runs every test in a process of its own.
TEST_F(GimpClient, ShowsTheCelsAsZoravenDoes) {
  {
    SCOPED_TRACE("cels of 4 and 8 bits written with --palette, in the GIF's colours");
    const Shown drawn = ShownInGif(dir_->path() / "art.gif", true);
    ASSERT_EQ(drawn.size(), 21u);
    for (const char* name : {"art", "art8"}) {
      const Layer& art = layers_[name];
      EXPECT_EQ(art.width, 7) << name;
      EXPECT_EQ(art.height, 3) << name;
      EXPECT_EQ(art.x, 4) << name << ": the offsets kept with -t";
      EXPECT_EQ(art.y, 2) << name;
      EXPECT_EQ(art.shown, drawn) << name;
    }
    EXPECT_EQ(fs::file_size(dir_->path() / "art.cel"), 32u + 3 * 4);
    EXPECT_EQ(fs::file_size(dir_->path() / "art8.cel"), 32u + 3 * 7);
  }
#if defined(ZORAVEN_HAVE_SPNG)
  {
    SCOPED_TRACE("a 32-bit cel of --truecolor: every colour and alpha at its place");
    const Layer& cel = layers_["soft32"];
    std::map<std::pair<int, int>, uint32_t> drawn;
    int left = kSoftWidth;
    int top = kSoftHeight;
    for (int y = 0; y < kSoftHeight; ++y) {
      for (int x = 0; x < kSoftWidth; ++x) {
        if ((SoftPixel(x, y) & 0xFF) == 0) continue;
        drawn[{x, y}] = SoftPixel(x, y);
        left = std::min(left, x);
        top = std::min(top, y);
      }
    }
    EXPECT_EQ(cel.x, left);
    EXPECT_EQ(cel.y, top);
    std::map<std::pair<int, int>, uint32_t> shown;
    for (const auto& [place, rgb] : cel.shown) {
      shown[place] = rgb << 8 | static_cast<uint32_t>(cel.alpha.at(place));
    }
    EXPECT_EQ(shown, drawn);
    EXPECT_GT(cel.partly, 0);
  }
#endif
  {
    SCOPED_TRACE("the GIF of a 32-bit cel GIMP saved");
    const Layer& cel = layers_["gimp32"];
    ASSERT_EQ(cel.shown.size(), 21u);
    EXPECT_EQ(cel.partly, 0);
    EXPECT_EQ(ToGif("gimp32", ""), cel.shown);
  }
  {
    // GIMP 2.10 writes the rows of a 4-bit cel a byte per pixel wide, half of each row
    // padding, and its own loader then shows the pixels out of place. --to-gif refuses such
    // a cel by its length, writing nothing; a cel of the right length shows what GIMP shows.
    SCOPED_TRACE("the GIF of a 4-bit cel GIMP saved");
    const auto size = fs::file_size(dir_->path() / "gimp4.cel");
    if (size == 32 + uintmax_t{5} * 5) {  // 9 x 5 pixels, 5 bytes a row
      EXPECT_EQ(ToGif("gimp4", "draw.kcf"), layers_["gimp4"].shown);
    } else {
      EXPECT_EQ(size, 32 + uintmax_t{9} * 5) << "rows a byte per pixel wide";
      const auto run = RunZoraven({"--to-gif", "gimp4", "draw.kcf"}, dir_->path());
      EXPECT_EQ(run.out,
                "gimp4.cel... gimp4.cel is 77 bytes long; a 9 x 5 cel of 4 bits per pixel "
                "takes 57\n");
      EXPECT_EQ(run.status, 1);
      EXPECT_FALSE(fs::exists(dir_->path() / "gimp4.gif"));
    }
  }
}

}  // namespace
