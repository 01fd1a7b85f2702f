// Hostile sizes, cut-short data and failing output: huge descriptors, an exhausted heap,
// data that end early, full file systems.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "agif.h"
#include "agif_internal.h"
#include "console.h"
#include "gifcode.h"
#include "lzw_streams.h"
#include "run.h"
#include "support.h"
#include "write_support.h"

using lzw_streams::PackCodes;
// clang-tidy 14 sees no use of an operator brought in by a using-declaration.
using lzw_streams::operator+;  // NOLINT(misc-unused-using-decls)
using lzw_streams::SubBlocks;
using testing_support::Bytes;
using testing_support::kAddressSanitizer;
using testing_support::ListDir;
using testing_support::MakeImage;
using testing_support::MakePalette;
using testing_support::ReadFile;
using testing_support::RunInChild;
using testing_support::RunZoraven;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// A GIF with a 4-colour global table, colour n being (n, 255 - n, 0), and one image of
// width x height (descriptor packed byte `packed`) whose LZW data are `data`, then the
// trailer; `extensions` stand before the image.
Bytes GifWithData(uint16_t width, uint16_t height, uint8_t packed, const Bytes& data,
                  const Bytes& extensions = {}) {
  const Bytes header = Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0,   1, 0, 0x81, 0, 0,
                             0,   255, 0,   1,   254, 0,   2, 253, 0, 3, 252,  0} +
                       extensions;
  const Bytes descriptor = {0x2C,
                            0,
                            0,
                            0,
                            0,
                            static_cast<uint8_t>(width),
                            static_cast<uint8_t>(width >> 8),
                            static_cast<uint8_t>(height),
                            static_cast<uint8_t>(height >> 8),
                            packed};
  return header + descriptor + data + Bytes{0x3B};
}

// A GIF whose one image claims width x height and whose data hold a single pixel of
// value 1 followed by the end code: the matrix is as large as the descriptor says.
Bytes ClaimingGif(uint16_t width, uint16_t height) {
  // Code size 2; 3-bit codes clear (4), 1, end (5).
  return GifWithData(width, height, 0, {0x02, 0x02, 0x4C, 0x01, 0x00});
}

// Writes a GIF with the library's own writer.
void WriteGif(const std::filesystem::path& path, gifimgtype* image, gifpaltype* palette) {
  gifglbltype global{};
  global.width = image->width;
  global.height = image->height;
  global.resolution = 7;
  global.palette = palette;
  image->palette = palette;
  FILE* fp = std::fopen(path.c_str(), "wb");
  ASSERT_NE(fp, nullptr);
  WriteGlobal(&global, fp);
  ASSERT_TRUE(WriteImage(&global, image, fp));
  ASSERT_EQ(EndGIF(fp), 0);
}

uint16_t Word(const Bytes& b, size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

// A graphic control extension naming colour 2 transparent, for -z.
const Bytes kTransparent2 = {0x21, 0xF9, 4, 1, 0, 0, 2, 0};

// A set's palette file for -p that holds the GIF's four colours at their own indices (after
// -z has made colour 2 colour 0, colours 1 and 3 keep theirs), black after them.
Bytes SetPaletteFile() {
  Bytes kcf = {'K', 'i', 'S', 'S', 0x10, 24, 0, 0, 16, 0, 1, 0};
  kcf.resize(32, 0);
  for (int n = 0; n < 16; ++n) {
    const auto v = static_cast<uint8_t>(n < 4 ? n : 0);
    kcf.insert(kcf.end(), {v, static_cast<uint8_t>(n < 4 ? 255 - n : 0), 0});
  }
  return kcf;
}

// The option sets of the runs that rewrite pixels before the cel.
const std::vector<std::vector<std::string>> kRewritingOptions = {
    {"-z"}, {"-p", "SET.kcf"}, {"-z", "-p", "SET.kcf"}};

// The claims below are past the default picture limit, which these runs lift.
const std::vector<std::string> kNoPixelLimit = {"--max-pixels", "0"};

std::string Joined(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& arg : args) text += " " + arg;
  return text;
}

}  // namespace

// The heap giving out while the rows of a 65535 x 65535 image are made ends through the
// library's matrix messages with status 1, whichever allocation fails.
TEST(HugeDimensions, ExhaustedHeapEndsWithTheMatrixMessage) {
  TempDir dir;
  WriteFile(dir / "PIC.gif", ClaimingGif(65535, 65535));
  struct Case {
    long successes;  // global record, its palette, image record, row table, pixels
    const char* message;
  };
  for (const Case& c : {Case{3, "Can't Set Height1"}, Case{4, "Can't Set Height2"}}) {
    const auto result = RunInChild([&] {
      zoraven::RunOptions options;
      options.basename = (dir / "PIC").string();
      options.KCFname = options.basename;
      options.max_pixels = 0;  // the claim is past the default limit
      agif::InjectAllocationFailure(c.successes);
      std::_Exit(zoraven::Run(options) == zoraven::kStatusDone ? 0 : 99);
    });
    EXPECT_EQ(result.out, (dir / "PIC.gif").string() + "... " + c.message + "\n");
    EXPECT_EQ(result.status, 1) << c.message;
  }
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"PIC.gif"});
}

// A descriptor claiming 65535 x 65535 with next to no data behind it costs what its data
// cost: the matrix's memory is taken up only where pixels are stored, and the bounding box
// looks at those pixels only.
TEST(HugeDimensions, ClaimBeyondTheDataCostsWhatTheDataCost) {
  const std::string claim = std::to_string(65535u * 65535u);
  // Three pixels 1, 2, 3: clear (4), the literals, end (5).
  const Bytes three = SubBlocks(2, PackCodes({{4, 3}, {1, 3}, {2, 3}, {3, 3}, {5, 3}}));
  const std::string warning =
      "zoraven: warning: PIC.gif: the image data end after 3 of " + claim + " pixels\n";
  struct Case {
    const char* what;
    Bytes gif;
    std::string line;
    std::string err;
  };
  const std::string none = "PIC.gif... GIF image has no pixels other than colour 0\n";
  const std::string done = "PIC.gif... PIC.cel... PIC.kcf... done.\n";
  const Case cases[] = {
      {"no sub-blocks", GifWithData(65535, 65535, 0, {0x02, 0x00}, kTransparent2), none, ""},
      {"the file ends after the descriptor",
       [] {
         Bytes gif = GifWithData(65535, 65535, 0, {}, kTransparent2);
         gif.pop_back();
         return gif;
       }(),
       none, ""},
      {"three pixels", GifWithData(65535, 65535, 0, three, kTransparent2), done, warning},
      {"three pixels interlaced", GifWithData(65535, 65535, 0x40, three, kTransparent2), done,
       warning},
  };
  for (const Case& c : cases) {
    TempDir dir;
    WriteFile(dir / "PIC.gif", c.gif);
    // -z swaps, -p counts and remaps only the pixels the data stored.
    WriteFile(dir / "SET.kcf", SetPaletteFile());
    for (const auto& options : kRewritingOptions) {
      std::vector<std::string> args = kNoPixelLimit;
      args.insert(args.end(), options.begin(), options.end());
      args.emplace_back("PIC");
      const auto result = RunZoraven(args, dir.path());
      const std::string what = std::string(c.what) + " with" + Joined(options);
      // They end as the plain run does: data without a code store no pixel to swap. -p
      // without -z first hints at the GIF's transparent colour.
      const std::string hint = options.front() == "-p"
                                   ? "zoraven: hint: PIC.gif marks colour 2 (#02FD00) transparent; "
                                     "-z makes it colour 0, the one a cel leaves out\n"
                                   : "";
      EXPECT_EQ(result.err, hint + c.err) << what;
      EXPECT_EQ(result.status, 1) << what;
      EXPECT_EQ(std::filesystem::exists(dir / "PIC.cel"), c.line == done) << what;
      if (!kAddressSanitizer) {
        EXPECT_LT(result.max_rss_kib, 64 * 1024) << what;
      }
      std::filesystem::remove(dir / "PIC.cel");
    }
    const auto result = RunZoraven({"--max-pixels", "0", "PIC"}, dir.path());
    EXPECT_EQ(result.out, c.line) << c.what;
    EXPECT_EQ(result.err, c.err) << c.what;
    EXPECT_EQ(result.status, 1) << c.what;
    // The sanitizer's shadow memory and quarantine follow the claim, not the data.
    if (!kAddressSanitizer) {
      EXPECT_LT(result.max_rss_kib, 64 * 1024) << c.what;
    }
    if (c.line == done) {
      // A 3 x 1 cel at 4 bits per pixel: 1 and 2, then 3 and the pad pixel.
      const Bytes cel = ReadFile(dir / "PIC.cel");
      ASSERT_EQ(cel.size(), 34u) << c.what;
      EXPECT_EQ(Word(cel, 8), 3);
      EXPECT_EQ(Word(cel, 10), 1);
      EXPECT_EQ(cel[32], 0x12);
      EXPECT_EQ(cel[33], 0x30);
    }
  }
}

// One whole row of data under the widest claim: the rows hold the pixels once, so the run
// costs that row and not a page of every column, in both row orders and with -z and -p.
TEST(HugeDimensions, OneRowOfTheWidestClaimCostsThatRow) {
  std::vector<uint8_t> row(65535);
  for (size_t x = 0; x < row.size(); ++x) row[x] = static_cast<uint8_t>(x % 7 == 0 ? 0 : x % 4);
  const Bytes data = lzw_streams::Encode(row, 2);
  const std::string warning = "zoraven: warning: PIC.gif: the image data end after 65535 of " +
                              std::to_string(65535u * 65535u) + " pixels\n";
  for (const uint8_t packed : {uint8_t{0}, uint8_t{0x40}}) {
    TempDir dir;
    WriteFile(dir / "PIC.gif", GifWithData(65535, 65535, packed, data, kTransparent2));
    WriteFile(dir / "SET.kcf", SetPaletteFile());
    std::vector<std::vector<std::string>> runs = {{}};
    runs.insert(runs.end(), kRewritingOptions.begin(), kRewritingOptions.end());
    for (const auto& options : runs) {
      std::vector<std::string> args = kNoPixelLimit;
      args.insert(args.end(), options.begin(), options.end());
      args.emplace_back("PIC");
      const auto result = RunZoraven(args, dir.path());
      const std::string what = std::string(packed ? "interlaced" : "sequential") + Joined(options);
      EXPECT_EQ(result.err.substr(result.err.size() - std::min(result.err.size(), warning.size())),
                warning)
          << what;
      EXPECT_EQ(result.status, 1) << what;
      if (!kAddressSanitizer) {
        EXPECT_LT(result.max_rss_kib, 64 * 1024) << what;
      }
      const Bytes cel = ReadFile(dir / "PIC.cel");
      ASSERT_GE(cel.size(), 32u) << what;
      EXPECT_EQ(Word(cel, 10), 1) << what;
      if (options.empty()) {
        // The cel is the row less its first and last pixels, which are colour 0.
        EXPECT_EQ(cel.size(), 32u + (65533u + 1) / 2) << what;
        EXPECT_EQ(Word(cel, 8), 65533) << what;
      }
    }
  }
}

// The same with a real limit on the address space, on the built command.
TEST(HugeDimensions, AddressSpaceLimitEndsTheCommandWithStatusOne) {
  if (kAddressSanitizer) GTEST_SKIP() << "the address sanitizer needs more address space";
  TempDir dir;
  WriteFile(dir / "PIC.gif", ClaimingGif(65535, 65535));
  const testing_support::ChildResult result =
      RunZoraven({"--max-pixels", "0", "PIC"}, dir.path(), [] {
        const rlimit limit{512u << 20, 512u << 20};  // 512 MiB of a 4 GiB matrix
        setrlimit(RLIMIT_AS, &limit);
      });
  ASSERT_EQ(result.signal, 0);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "PIC.gif... Can't Set Height2\n");
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"PIC.gif"});
}

// Rows and columns of the largest size convert whole.
TEST(HugeDimensions, LongestRowsAndColumnsConvert) {
  struct Case {
    uint16_t width, height;
  };
  for (const Case& c : {Case{65535, 2}, Case{2, 65535}}) {
    TempDir dir;
    auto palette = MakePalette(4);
    const uint32_t last_x = c.width - 1u;
    const uint32_t last_y = c.height - 1u;
    auto image = MakeImage(c.width, c.height, [&](uint32_t x, uint32_t y) -> uint8_t {
      if (x == 0 && y == 0) return 1;
      if (x == last_x && y == last_y) return 2;
      return 0;
    });
    WriteGif(dir / "BIG.gif", image.get(), palette.get());
    const auto result = RunZoraven({"BIG"}, dir.path());
    ASSERT_EQ(result.out, "BIG.gif... BIG.cel... BIG.kcf... done.\n");
    const Bytes cel = ReadFile(dir / "BIG.cel");
    ASSERT_EQ(Word(cel, 8), c.width);
    ASSERT_EQ(Word(cel, 10), c.height);
    const size_t row = (c.width + 1u) / 2;
    ASSERT_EQ(cel.size(), 32 + row * c.height);
    EXPECT_EQ(cel[32], 0x10);  // pixel 1 in the high nibble of the first byte
    const size_t last = 32 + row * c.height - 1;
    EXPECT_EQ(cel[last], c.width % 2 ? 0x20 : 0x02);  // pixel 2, then the pad when odd
  }
}

namespace {

// A run of the built command on `gif` as PIC.gif in a fresh directory, and what it left.
struct Conversion {
  testing_support::ChildResult result;
  std::vector<std::string> files;
  Bytes cel;
  Bytes kcf;
};

Conversion Convert(const Bytes& gif) {
  TempDir dir;
  WriteFile(dir / "PIC.gif", gif);
  Conversion c{RunZoraven({"PIC"}, dir.path()), ListDir(dir.path()), {}, {}};
  if (std::filesystem::exists(dir / "PIC.cel")) c.cel = ReadFile(dir / "PIC.cel");
  if (std::filesystem::exists(dir / "PIC.kcf")) c.kcf = ReadFile(dir / "PIC.kcf");
  return c;
}

// What the library's reader makes of `gif`: how many pixels it stored, and a complete GIF
// of the image it decoded (the pixels past the data's reach colour 0), written by the
// library's writer.
struct Decoded {
  uint32_t stored = 0;
  Bytes complete;
};

Decoded DecodeWithTheLibrary(const Bytes& gif) {
  TempDir dir;
  WriteFile(dir / "IN.gif", gif);
  gifglbltype* global = nullptr;
  FILE* fp = ReadGIF(&global, (dir / "IN.gif").c_str());
  if (fp == nullptr) return {};
  gifimgtype* image = ReadImage(global, fp);
  std::fclose(fp);
  Decoded decoded;
  if (image != nullptr) {
    decoded.stored = LWZPixelsStored();
    WriteGif(dir / "OUT.gif", image, global->palette);
    decoded.complete = ReadFile(dir / "OUT.gif");
  }
  DeallocateImage(image);
  DeallocateGlobal(global);
  return decoded;
}

constexpr uint16_t kCutWidth = 40;
constexpr uint16_t kCutHeight = 30;
constexpr uint32_t kCutPixels = uint32_t{kCutWidth} * kCutHeight;

// Four colours in runs, no row wholly colour 0; in the order the data hold them.
std::vector<uint8_t> CutPicture() {
  std::vector<uint8_t> pixels(kCutPixels);
  for (uint32_t i = 0; i < kCutPixels; ++i) pixels[i] = static_cast<uint8_t>((i / 7 + i / 91) % 4);
  return pixels;
}

// The LZW data of `pixels` without the end code: they stop right after the last pixel given.
Bytes DataWithoutEndCode(const std::vector<uint8_t>& pixels) {
  std::vector<lzw_streams::Code> codes = lzw_streams::EncodeCodes(pixels, 2);
  codes.pop_back();
  return SubBlocks(2, PackCodes(codes));
}

}  // namespace

// Data that end before the last pixel: both files hold what was decoded, the rest colour 0;
// a warning on standard error names the GIF and how far its data reached; the status is 1.
TEST(CutShortData, WritesTheDecodedPartWarnsAndEndsWithStatusOne) {
  const std::vector<uint8_t> picture = CutPicture();
  const std::string done = "PIC.gif... PIC.cel... PIC.kcf... done.\n";
  struct Case {
    const char* what;
    Bytes gif;
    uint32_t pixels;
    uint32_t at_least;  // pixels the data must reach
  };
  // Short sub-blocks: the file cut in half ends inside one.
  const Bytes whole = GifWithData(kCutWidth, kCutHeight, 0, lzw_streams::Encode(picture, 2, 16));
  const std::vector<uint8_t> half(picture.begin(), picture.begin() + kCutPixels / 2);
  // The sample's one sub-block of about 200 bytes, cut before its last 3 bytes: the bytes
  // there are decoded, not lost with the sub-block.
  const Bytes sample = ReadFile(std::filesystem::path(ZORAVEN_SOURCE_DIR) / "examples/sample.gif");
  const Bytes sample_cut(sample.begin(), sample.end() - 6);
  // Clear, 1, then 7 where the next free code is 6: the data are corrupt after one pixel.
  const Bytes beyond = lzw_streams::EdgeStream("CodeAboveTheNextAfterOneValue");
  const Case cases[] = {
      {"the data of half the pixels",
       GifWithData(kCutWidth, kCutHeight, 0, DataWithoutEndCode(half)), kCutPixels, kCutPixels / 2},
      {"the same interlaced", GifWithData(kCutWidth, kCutHeight, 0x40, DataWithoutEndCode(half)),
       kCutPixels, kCutPixels / 2},
      {"the file cut in half",
       Bytes(whole.begin(), whole.begin() + static_cast<long>(whole.size() / 2)), kCutPixels, 1},
      {"the sample cut inside its sub-block", sample_cut, 1920, 1800},
      {"a code above the next free code",
       GifWithData(3, 1, 0, Bytes(beyond.begin(), beyond.end() - 1)), 3, 1},
  };
  for (const Case& c : cases) {
    const Decoded decoded = DecodeWithTheLibrary(c.gif);
    ASSERT_GE(decoded.stored, c.at_least) << c.what;
    ASSERT_LT(decoded.stored, c.pixels) << c.what;
    const Conversion expected = Convert(decoded.complete);
    ASSERT_EQ(expected.result.status, 0) << c.what;

    const Conversion cut = Convert(c.gif);
    EXPECT_EQ(cut.result.out, done) << c.what;
    EXPECT_EQ(cut.result.err, "zoraven: warning: PIC.gif: the image data end after " +
                                  std::to_string(decoded.stored) + " of " +
                                  std::to_string(c.pixels) + " pixels\n")
        << c.what;
    EXPECT_EQ(cut.result.status, 1) << c.what;
    EXPECT_EQ(cut.files, (std::vector<std::string>{"PIC.cel", "PIC.gif", "PIC.kcf"})) << c.what;
    EXPECT_EQ(cut.cel, expected.cel) << c.what;
    EXPECT_EQ(cut.kcf, expected.kcf) << c.what;
  }
}

// Data that reach the last pixel give a complete run, also without an end code after it.
// Data that end before any pixel other than colour 0 give the message of such an image.
TEST(CutShortData, CompleteDataGiveNoWarning) {
  const std::vector<uint8_t> picture = CutPicture();
  for (const Bytes& data : {lzw_streams::Encode(picture, 2), DataWithoutEndCode(picture)}) {
    const Conversion run = Convert(GifWithData(kCutWidth, kCutHeight, 0, data));
    EXPECT_EQ(run.result.out, "PIC.gif... PIC.cel... PIC.kcf... done.\n");
    EXPECT_EQ(run.result.err, "");
    EXPECT_EQ(run.result.status, 0);
  }
  const std::vector<uint8_t> zeros(kCutPixels / 2, 0);
  const Conversion blank =
      Convert(GifWithData(kCutWidth, kCutHeight, 0, DataWithoutEndCode(zeros)));
  EXPECT_EQ(blank.result.out, "PIC.gif... GIF image has no pixels other than colour 0\n");
  EXPECT_EQ(blank.result.err, "");
  EXPECT_EQ(blank.result.status, 1);
  EXPECT_EQ(blank.files, std::vector<std::string>{"PIC.gif"});
}

// -z and -p rewrite only the pixels the data reached: the others stay colour 0, though
// colour 0 and the transparent colour trade places.
TEST(CutShortData, TransparentAndPaletteLeaveUnreachedPixelsColourZero) {
  struct Case {
    const char* what;
    uint16_t width, height;
    uint8_t packed;
    std::vector<uint8_t> reached;  // in data order
    Bytes rows;                    // the cel's rows at 4 bits per pixel
  };
  const Case cases[] = {
      {"interlaced 2 x 9, its first pass",
       2,
       9,
       0x40,
       {1, 3, 3, 1},
       {0x13, 0, 0, 0, 0, 0, 0, 0, 0x31}},
      {"sequential 4 x 2 cut after 5 pixels", 4, 2, 0, {1, 3, 1, 3, 1}, {0x13, 0x13, 0x10, 0x00}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    WriteFile(dir / "PIC.gif", GifWithData(c.width, c.height, c.packed,
                                           DataWithoutEndCode(c.reached), kTransparent2));
    WriteFile(dir / "SET.kcf", SetPaletteFile());
    for (const auto& options : {kRewritingOptions[0], kRewritingOptions[2]}) {
      std::vector<std::string> args = kNoPixelLimit;
      args.insert(args.end(), options.begin(), options.end());
      args.emplace_back("PIC");
      const auto result = RunZoraven(args, dir.path());
      const std::string what = std::string(c.what) + " with" + Joined(options);
      EXPECT_EQ(result.err, "zoraven: warning: PIC.gif: the image data end after " +
                                std::to_string(c.reached.size()) + " of " +
                                std::to_string(c.width * c.height) + " pixels\n")
          << what;
      EXPECT_EQ(result.status, 1) << what;
      const Bytes cel = ReadFile(dir / "PIC.cel");
      ASSERT_EQ(cel.size(), 32 + c.rows.size()) << what;
      EXPECT_EQ(Word(cel, 8), c.width) << what;
      EXPECT_EQ(Word(cel, 10), c.height) << what;
      EXPECT_EQ(Bytes(cel.begin() + 32, cel.end()), c.rows) << what;
    }
  }
}

namespace {

// A small tmpfs mounted for the length of a test (root only).
class SmallFileSystem {
 public:
  SmallFileSystem(std::filesystem::path where, const char* size) : where_(std::move(where)) {
    std::filesystem::create_directory(where_);
    const std::string options = std::string("size=") + size;
    mounted_ = mount("tmpfs", where_.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallFileSystem() {
    if (mounted_) umount2(where_.c_str(), MNT_DETACH);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;
  [[nodiscard]] bool mounted() const { return mounted_; }

 private:
  std::filesystem::path where_;
  bool mounted_ = false;
};

// Fills the file system at `dir` up to its last byte.
void Fill(const std::filesystem::path& dir) {
  FILE* fp = std::fopen((dir / "filler").c_str(), "wb");
  ASSERT_NE(fp, nullptr);
  const std::vector<char> block(4096, 'x');
  while (std::fwrite(block.data(), 1, block.size(), fp) == block.size() && std::fflush(fp) == 0) {
  }
  std::fclose(fp);
}

}  // namespace

TEST(FullFileSystem, CelThatDoesNotFitLeavesTheEarlierCelUnchanged) {
  TempDir dir;
  SmallFileSystem fs(dir / "fs", "64k");
  if (!fs.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
  // 300 x 300 at 8 bits: a 90 KB cel from a GIF of a few hundred bytes.
  auto palette = MakePalette(256);
  auto image = MakeImage(300, 300, [](uint32_t, uint32_t) -> uint8_t { return 200; });
  WriteGif(dir / "fs" / "PIC.gif", image.get(), palette.get());
  const Bytes earlier = {'o', 'l', 'd', ' ', 'c', 'e', 'l'};
  WriteFile(dir / "fs" / "PIC.cel", earlier);

  const auto result = RunZoraven({"fs/PIC"}, dir.path());
  EXPECT_EQ(result.out, "fs/PIC.gif... Unable to write to file fs/PIC.cel\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(ListDir(dir / "fs"), (std::vector<std::string>{"PIC.cel", "PIC.gif"}));
  EXPECT_EQ(ReadFile(dir / "fs" / "PIC.cel"), earlier);
}

TEST(FullFileSystem, PaletteFileThatDoesNotFitKeepsTheCelAndTheEarlierPaletteFile) {
  TempDir dir;
  SmallFileSystem fs(dir / "fs", "16k");
  if (!fs.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
  auto palette = MakePalette(256);
  auto image = MakeImage(20, 10, [](uint32_t x, uint32_t) -> uint8_t { return 1 + x; });
  WriteGif(dir / "PIC.gif", image.get(), palette.get());
  const Bytes earlier = {'o', 'l', 'd', ' ', 'k', 'c', 'f'};
  WriteFile(dir / "fs" / "PAL.kcf", earlier);
  Fill(dir / "fs");

  const auto result = RunZoraven({"PIC", "fs/PAL"}, dir.path());
  EXPECT_EQ(result.out, "PIC.gif... PIC.cel... Unable to write to file fs/PAL.kcf\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(ReadFile(dir / "PIC.cel").size(), 32u + 20 * 10);  // the complete cel stays
  EXPECT_EQ(ListDir(dir / "fs"), (std::vector<std::string>{"PAL.kcf", "filler"}));
  EXPECT_EQ(ReadFile(dir / "fs" / "PAL.kcf"), earlier);
}
