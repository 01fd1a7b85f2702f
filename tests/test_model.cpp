// The image model: record defaults, release and ownership, the fatal exit, matrix resizing.
#include <gtest/gtest.h>

#include <vector>

#include "agif.h"
#include "agif_internal.h"
#include "support.h"

using testing_support::RunInChild;

// The records' field widths are part of the model.
static_assert(sizeof(RGBtype) == 3);
// The colour count goes up to 256, one more than a single byte can hold.
static_assert(sizeof(gifpaltype::totalcolors) == 2 && sizeof(gifpaltype::sorted) == 1);
// The transparent index needs two bytes because it holds -1 for none besides the indices 0 to 255.
static_assert(sizeof(gifimgtype::interlace) == 1 && sizeof(gifimgtype::transparent) == 2);
static_assert(sizeof(gifimgtype::delay) == 2 && sizeof(gifimgtype::disposal) == 1);
static_assert(sizeof(gifglbltype::resolution) == 1 && sizeof(gifglbltype::width) == 2);

namespace {

// Fills column x, row y with a value that tells where it came from.
uint8_t Mark(uint32_t x, uint32_t y) {
  // Starts at 1 so that a filled cell is never mistaken for a cleared one, within the small sizes
  // used here. Mark(2, 3) is 36; values stay distinct while x is below 15 and y below 16.
  return static_cast<uint8_t>(1 + x * 16 + y);
}

// Setting the width of a new image gives a table of null columns, and setting the height then
// allocates each column, so the pixels can be filled only after both calls. The caller releases
// the image.
gifimgtype* MakeImage(uint16_t width, uint16_t height) {
  gifimgtype* image = AllocateImage();
  SetImageWidth(image, width);
  SetImageHeight(image, height);
  for (uint32_t x = 0; x < width; ++x)
    for (uint32_t y = 0; y < height; ++y) image->pixels[x][y] = Mark(x, y);
  return image;
}

}  // namespace

// The defaults that are not 0 matter most: -1 stands for no transparent colour and for no loop,
// and the delay starts at 1000. Palette and pixels start out null, so a new record can be released
// at once.
TEST(Records, NewRecordsHaveTheirInitialValues) {
  gifimgtype* image = AllocateImage();
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->xoff, 0);
  EXPECT_EQ(image->yoff, 0);
  EXPECT_EQ(image->width, 0);
  EXPECT_EQ(image->height, 0);
  EXPECT_EQ(image->interlace, 0);
  EXPECT_EQ(image->disposal, 0);
  EXPECT_EQ(image->transparent, -1);
  EXPECT_EQ(image->delay, 1000);
  EXPECT_EQ(image->palette, nullptr);
  EXPECT_EQ(image->pixels, nullptr);
  EXPECT_EQ(image->control, 0);
  DeallocateImage(image);

  gifglbltype* global = AllocateGlobal();
  ASSERT_NE(global, nullptr);
  EXPECT_EQ(global->width, 0);
  EXPECT_EQ(global->height, 0);
  EXPECT_EQ(global->bgcolor, 0);
  EXPECT_EQ(global->resolution, 8);
  EXPECT_EQ(global->palette, nullptr);
  EXPECT_EQ(global->loop, -1);
  DeallocateGlobal(global);

  gifpaltype* palette = AllocatePalette();
  ASSERT_NE(palette, nullptr);
  EXPECT_EQ(palette->totalcolors, 0);
  EXPECT_EQ(palette->sorted, 0);
  // Goes through the whole colour table, not just the first totalcolors entries, which would be
  // none here.
  for (const RGBtype& c : palette->color) {
    EXPECT_EQ(c.red | c.green | c.blue, 0);
  }
  DeallocatePalette(palette);
}

// An image only borrows its palette, while the global record owns the one set in it. If
// DeallocateImage released it too, the read below would touch freed memory and DeallocateGlobal
// would free it a second time.
TEST(Records, ReleasingAnImageLeavesItsPaletteToTheGlobal) {
  gifglbltype* global = AllocateGlobal();
  global->palette = AllocatePalette();
  global->palette->totalcolors = 4;
  gifimgtype* image = MakeImage(3, 2);
  image->palette = global->palette;
  DeallocateImage(image);
  EXPECT_EQ(global->palette->totalcolors, 4);  // still usable; released once below
  DeallocateGlobal(global);
  // Both releases must accept null and do nothing.
  DeallocateImage(nullptr);
  DeallocatePalette(nullptr);
}

// With the height still 0 the column table exists but every entry in it is null, and the release
// has to cope with that.
TEST(Records, ImageWithEmptyColumnsIsReleased) {
  gifimgtype* image = AllocateImage();
  SetImageWidth(image, 5);
  ASSERT_NE(image->pixels, nullptr);
  for (int x = 0; x < 5; ++x) EXPECT_EQ(image->pixels[x], nullptr);
  DeallocateImage(image);
}

TEST(Records, AllocationFailureGivesNull) {
  // The argument is the number of allocations that still succeed, so 0 makes the very next one
  // fail; -1 turns the failures off. The setting outlives the test, so it must be reset, and the
  // checks between are EXPECT so that the reset is always reached.
  agif::InjectAllocationFailure(0);
  EXPECT_EQ(AllocateGlobal(), nullptr);
  EXPECT_EQ(AllocateImage(), nullptr);
  EXPECT_EQ(AllocatePalette(), nullptr);
  agif::InjectAllocationFailure(-1);
}

TEST(FatalErrorTest, PrintsTheLineAndEndsWithStatusOne) {
  // FatalError ends the process, so it runs in a child; here it would end the whole test program.
  const auto result = RunInChild([] { FatalError("Can't Set Width1"); });
  EXPECT_EQ(result.out, "Can't Set Width1\n");
  EXPECT_EQ(result.status, 1);
}

struct ResizeCase {
  const char* name;
  uint16_t width, height;          // starting size, filled with Mark
  uint16_t new_width, new_height;  // width is set first, then height
};

class Resize : public ::testing::TestWithParam<ResizeCase> {};

// A cell inside both the old and the new size keeps its value, and any other cell must be 0. Going
// from 4 x 3 to 4 x 5, rows 0 to 2 keep their marks and rows 3 and 4 are zero.
TEST_P(Resize, KeepsTheOverlapAndZeroesTheRest) {
  const ResizeCase& c = GetParam();
  gifimgtype* image = MakeImage(c.width, c.height);
  // The width changes while the old height still holds. From 3 x 4 to 6 x 2, columns 3 to 5 are
  // added first and then all six are cut to two rows.
  SetImageWidth(image, c.new_width);
  SetImageHeight(image, c.new_height);
  ASSERT_EQ(image->width, c.new_width);
  ASSERT_EQ(image->height, c.new_height);
  // Width 0 leaves no column table at all, even when a height is set afterwards.
  if (c.new_width == 0) {
    EXPECT_EQ(image->pixels, nullptr);
  }
  for (uint32_t x = 0; x < c.new_width; ++x) {
    // With height 0 there are no cells to compare, and nothing is asked of the column pointers.
    if (c.new_height == 0) continue;
    ASSERT_NE(image->pixels[x], nullptr);
    for (uint32_t y = 0; y < c.new_height; ++y) {
      const bool kept = x < c.width && y < c.height;
      EXPECT_EQ(image->pixels[x][y], kept ? Mark(x, y) : 0) << "x " << x << " y " << y;
    }
  }
  DeallocateImage(image);
}

INSTANTIATE_TEST_SUITE_P(Cases, Resize,
                         ::testing::Values(ResizeCase{"NewImage", 0, 0, 5, 3},
                                           ResizeCase{"TallerKeepsRows", 4, 3, 4, 5},
                                           ResizeCase{"ShorterKeepsTopRows", 4, 5, 4, 2},
                                           ResizeCase{"WiderZeroesNewColumns", 5, 3, 7, 3},
                                           ResizeCase{"NarrowerKeepsLeftColumns", 7, 3, 4, 3},
                                           ResizeCase{"HeightZero", 5, 3, 5, 0},
                                           ResizeCase{"WidthZero", 5, 3, 0, 3},
                                           ResizeCase{"WidthZeroThenHeight", 0, 0, 0, 9},
                                           ResizeCase{"BothWays", 3, 4, 6, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// Setting the size an image already has must not allocate or move anything, so pointers into its
// pixels stay valid. An attempt to allocate would fail and end the program with a fatal error.
TEST(Resize, SameSizeKeepsTheSameBlocks) {
  gifimgtype* image = MakeImage(5, 3);
  uint8_t** columns = image->pixels;
  uint8_t* first = image->pixels[0];
  agif::InjectAllocationFailure(0);  // any allocation would now fail
  SetImageWidth(image, 5);
  SetImageHeight(image, 3);
  agif::InjectAllocationFailure(-1);
  EXPECT_EQ(image->pixels, columns);
  EXPECT_EQ(image->pixels[0], first);
  DeallocateImage(image);
}

struct FatalCase {
  const char* message;
  bool width;            // SetImageWidth, else SetImageHeight
  // The digit in the message tells which allocation failed: with 0 successes it is the first, with
  // 1 the second.
  long successes;        // allocations that still succeed
  uint16_t start_width;  // the image before the call (height 4)
};

class ResizeOutOfMemory : public ::testing::TestWithParam<FatalCase> {};

TEST_P(ResizeOutOfMemory, EndsWithTheMessageAndStatusOne) {
  const FatalCase& c = GetParam();
  const auto result = RunInChild([&c] {
    // The image is built before the failures are switched on, so only the setter under test runs
    // out of memory. It is never released, as the child ends inside the setter.
    gifimgtype* image = MakeImage(c.start_width, 4);
    agif::InjectAllocationFailure(c.successes);
    if (c.width) {
      // 9 differs from the starting width 3 and height 4; an unchanged size would allocate nothing
      // and never fail.
      SetImageWidth(image, 9);
    } else {
      SetImageHeight(image, 9);
    }
  });
  EXPECT_EQ(result.out, std::string(c.message) + "\n");
  EXPECT_EQ(result.status, 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, ResizeOutOfMemory,
                         ::testing::Values(FatalCase{"Can't Set Width1", true, 0, 3},
                                           FatalCase{"Can't Set Width2", true, 1, 3},
                                           FatalCase{"Can't Set Height1", false, 0, 3},
                                           FatalCase{"Can't Set Height2", false, 1, 3}),
                         [](const auto& info) {
                           // A test name may hold only letters, digits and underscores, so the six
                           // characters with the apostrophe are skipped and the remaining space is
                           // erased: "Can't Set Width1" becomes SetWidth1.
                           std::string name = info.param.message + 6;  // after "Can't "
                           std::erase(name, ' ');
                           return name;
                         });
