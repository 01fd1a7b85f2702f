// Hostile sizes and failing output: huge descriptors, an exhausted heap, full file systems.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "agif.h"
#include "agif_internal.h"
#include "support.h"
#include "write_support.h"
#include "zoraven.h"

using testing_support::Bytes;
using testing_support::ListDir;
using testing_support::MakeImage;
using testing_support::MakePalette;
using testing_support::ReadFile;
using testing_support::RunInChild;
using testing_support::RunZoraven;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// A GIF whose one image claims width x height and whose data hold a single pixel of
// value 1 followed by the end code: the matrix is as large as the descriptor says.
Bytes ClaimingGif(uint16_t width, uint16_t height) {
  Bytes b = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255};
  const Bytes descriptor = {0x2C,
                            0,
                            0,
                            0,
                            0,
                            static_cast<uint8_t>(width),
                            static_cast<uint8_t>(width >> 8),
                            static_cast<uint8_t>(height),
                            static_cast<uint8_t>(height >> 8),
                            0};
  b.insert(b.end(), descriptor.begin(), descriptor.end());
  // Code size 2; 3-bit codes clear (4), 1, end (5).
  for (uint8_t v : {0x02, 0x02, 0x4C, 0x01, 0x00, 0x3B}) b.push_back(v);
  return b;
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

}  // namespace

// The heap giving out while a 65535 x 65535 matrix is made ends through the library's
// messages with status 1, whichever allocation fails.
TEST(HugeDimensions, ExhaustedHeapEndsWithTheMatrixMessage) {
  TempDir dir;
  WriteFile(dir / "PIC.gif", ClaimingGif(65535, 65535));
  struct Case {
    long successes;  // global record, its palette, image record, column arrays, pixels
    const char* message;
  };
  for (const Case& c :
       {Case{3, "Can't Set Width1"}, Case{4, "Can't Set Height1"}, Case{5, "Can't Set Height2"}}) {
    const auto result = RunInChild([&] {
      zoraven::RunOptions options;
      options.basename = (dir / "PIC").string();
      options.KCFname = options.basename;
      agif::InjectAllocationFailure(c.successes);
      std::_Exit(zoraven::Run(options) == zoraven::kStatusDone ? 0 : 99);
    });
    EXPECT_EQ(result.out, (dir / "PIC.gif").string() + "... " + c.message + "\n");
    EXPECT_EQ(result.status, 1) << c.message;
  }
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"PIC.gif"});
}

// The same with a real limit on the address space, on the built command.
TEST(HugeDimensions, AddressSpaceLimitEndsTheCommandWithStatusOne) {
  if (kAddressSanitizer) GTEST_SKIP() << "the address sanitizer needs more address space";
  TempDir dir;
  WriteFile(dir / "PIC.gif", ClaimingGif(65535, 65535));
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    const rlimit limit{512u << 20, 512u << 20};  // 512 MiB of a 4 GiB matrix
    setrlimit(RLIMIT_AS, &limit);
    if (chdir(dir.path().c_str()) != 0) _exit(127);
    execl(ZORAVEN_EXE, ZORAVEN_EXE, "PIC", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string out;
  char chunk[256];
  for (ssize_t n; (n = read(fds[0], chunk, sizeof chunk)) > 0;) out.append(chunk, n);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(out, "PIC.gif... Can't Set Height2\n");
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
    const uint32_t last_x = c.width - 1u, last_y = c.height - 1u;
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

// A small tmpfs mounted for the length of a test (root only).
class SmallFileSystem {
 public:
  SmallFileSystem(const std::filesystem::path& where, const char* size) : where_(where) {
    std::filesystem::create_directory(where_);
    const std::string options = std::string("size=") + size;
    mounted_ = mount("tmpfs", where_.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallFileSystem() {
    if (mounted_) umount2(where_.c_str(), MNT_DETACH);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;
  bool mounted() const { return mounted_; }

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
