// The stream header reader: signature, logical screen descriptor, global colour table.
#include <gtest/gtest.h>

#include "agif.h"
#include "agif_internal.h"
#include "support.h"

using testing_support::Bytes;
using testing_support::operator+;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// Header of a 0x0102 by 0x0304 screen with the given packed byte, background 9, aspect 0x31.
Bytes Header(uint8_t packed, const char* signature = "GIF89a") {
  // Takes exactly six characters and drops the terminating zero, so a signature passed here needs
  // at least six. With the seven bytes pushed below, the header is 13 bytes long, the base of the
  // stream offsets the tests expect.
  Bytes b(signature, signature + 6);
  // Both sizes go low byte first, and all four bytes differ, so swapped bytes or fields would
  // show.
  for (uint8_t v : {0x02, 0x01, 0x04, 0x03}) b.push_back(v);
  b.push_back(packed);
  b.push_back(9);
  b.push_back(0x31);
  return b;
}

// A colour table of `entries` entries where entry n is (n, n+1, n+2).
Bytes Table(int entries) {
  return testing_support::ColourTable(entries, [](int n) {
    // The sums wrap at a byte: entry 255 is (255, 0, 1).
    return testing_support::Rgb{static_cast<uint8_t>(n), static_cast<uint8_t>(n + 1),
                                static_cast<uint8_t>(n + 2)};
  });
}

// What ReadGIF handed back. The test that receives it closes fp and releases global, each on its
// own.
struct Opened {
  FILE* fp = nullptr;
  gifglbltype* global = nullptr;
};

Opened Open(const TempDir& dir, const Bytes& bytes) {
  WriteFile(dir / "t.gif", bytes);
  Opened o;
  o.fp = ReadGIF(&o.global, (dir / "t.gif").c_str());
  return o;
}

}  // namespace

struct PackedCase {
  uint8_t packed;
  uint8_t resolution;
  int totalcolors;  // 0: no table
  // The sort flag as it stands in the packed byte, bit 3 unshifted: a set flag is 8, not 1.
  uint8_t sorted;
  long offset;  // where the stream is left
};

class HeaderPacked : public ::testing::TestWithParam<PackedCase> {};

TEST_P(HeaderPacked, DecodesTheFieldsAndLeavesTheStreamAfterTheTable) {
  const PackedCase& c = GetParam();
  TempDir dir;
  // All 256 entries follow whatever the packed byte announces, so a reader that takes too many
  // finds bytes to take and gives itself away in the offset.
  Opened o = Open(dir, Header(c.packed) + Table(256) + Bytes{0x3B});
  ASSERT_NE(o.fp, nullptr);
  EXPECT_EQ(o.global->width, 0x0102);
  EXPECT_EQ(o.global->height, 0x0304);
  EXPECT_EQ(o.global->bgcolor, 9);
  EXPECT_EQ(o.global->resolution, c.resolution);
  EXPECT_EQ(std::ftell(o.fp), c.offset);
  if (c.totalcolors == 0) {
    EXPECT_EQ(o.global->palette, nullptr);
  } else {
    ASSERT_NE(o.global->palette, nullptr);
    EXPECT_EQ(o.global->palette->totalcolors, c.totalcolors);
    EXPECT_EQ(o.global->palette->sorted, c.sorted);
    const RGBtype& last = o.global->palette->color[c.totalcolors - 1];
    EXPECT_EQ(last.red, static_cast<uint8_t>(c.totalcolors - 1));
    // Blue is n + 2 for n = totalcolors - 1; with 256 colours, 257 wraps to 1.
    EXPECT_EQ(last.blue, static_cast<uint8_t>(c.totalcolors + 1));
    // The stream's next entry has red equal to totalcolors, so 0 means it was not copied. With 256
    // colours no unused entry is left to check.
    if (c.totalcolors < 256) {
      EXPECT_EQ(o.global->palette->color[c.totalcolors].red, 0);
    }
  }
  std::fclose(o.fp);
  DeallocateGlobal(o.global);
}

// 0xF7 has the table flag, resolution 7 and size 7: 256 entries, so 13 + 3 * 256 = 781. 0x88 has
// the sort bit and size 0: 13 + 3 * 2 = 19. 0x7F lacks the top bit, so its size bits count for
// nothing and the stream stays at 13. 0xB3 has resolution 3 and 16 entries: 13 + 48 = 61.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeaderPacked,
    ::testing::Values(PackedCase{0xF7, 7, 256, 0, 781}, PackedCase{0x88, 0, 2, 8, 19},
                      PackedCase{0x7F, 7, 0, 0, 13}, PackedCase{0xB3, 3, 16, 0, 61}),
    [](const auto& info) { return "Packed" + std::to_string(info.param.packed); });

TEST(HeaderSignature, EveryVersionIsAccepted) {
  TempDir dir;
  for (const char* signature : {"GIF89a", "GIF87a", "GIFxyz"}) {
    Opened o = Open(dir, Header(0x00, signature));
    ASSERT_NE(o.fp, nullptr) << signature;
    std::fclose(o.fp);
    DeallocateGlobal(o.global);
  }
}

TEST(HeaderSignature, ForeignShortOrMissingFilesGiveNull) {
  TempDir dir;
  for (const Bytes& bytes :
       {Header(0x00, "gif89a"), Header(0x00, "GIT89a"), Bytes{'G', 'I'}, Bytes{}}) {
    Opened o = Open(dir, bytes);
    EXPECT_EQ(o.fp, nullptr);
    EXPECT_EQ(o.global, nullptr);  // released, and not left dangling
  }
  // The address serves only as a non-null marker and must not be dereferenced: a missing file has
  // to leave the caller's pointer as it was.
  auto* untouched = reinterpret_cast<gifglbltype*>(&dir);
  EXPECT_EQ(ReadGIF(&untouched, (dir / "missing.gif").c_str()), nullptr);
  EXPECT_EQ(untouched, reinterpret_cast<gifglbltype*>(&dir));
}

TEST(HeaderTruncated, MissingBytesKeepTheirInitialValues) {
  TempDir dir;
  const Bytes full = Header(0xF1) + Table(4);
  // Cut after the signature, in the width, before the packed byte, before the background,
  // and inside the colour table.
  struct Cut {
    size_t length;
    uint16_t width, height;
    uint8_t resolution, bgcolor;
    bool table;
  };
  // Resolution 8 is the initial value, which the three bits of the packed byte cannot give. At 11
  // bytes the table exists though none of its entries follow; 17 bytes end after the red of entry
  // 1.
  for (const Cut& c : {Cut{3, 0, 0, 8, 0, false}, Cut{7, 0x02, 0, 8, 0, false},
                       Cut{10, 0x0102, 0x0304, 8, 0, false}, Cut{11, 0x0102, 0x0304, 7, 0, true},
                       Cut{17, 0x0102, 0x0304, 7, 9, true}}) {
    Opened o = Open(dir, Bytes(full.begin(), full.begin() + static_cast<long>(c.length)));
    ASSERT_NE(o.fp, nullptr) << c.length;
    EXPECT_EQ(o.global->width, c.width) << c.length;
    EXPECT_EQ(o.global->height, c.height) << c.length;
    EXPECT_EQ(o.global->resolution, c.resolution) << c.length;
    EXPECT_EQ(o.global->bgcolor, c.bgcolor) << c.length;
    ASSERT_EQ(o.global->palette != nullptr, c.table) << c.length;
    if (c.table) {
      EXPECT_EQ(o.global->palette->totalcolors, 4);
      // Entries the stream does not reach stay black.
      EXPECT_EQ(o.global->palette->color[1].blue, c.length >= 19 ? 3 : 0);
      EXPECT_EQ(o.global->palette->color[3].red, 0);
    }
    std::fclose(o.fp);
    DeallocateGlobal(o.global);
  }
}

TEST(HeaderOutOfMemory, GivesNullWithTheRecordReleased) {
  TempDir dir;
  WriteFile(dir / "t.gif", Header(0x80) + Table(2));
  for (long successes : {0L, 1L}) {  // the global record, then its palette
    // Starting from a real record shows that ReadGIF itself sets the pointer to null. It is
    // allocated before the injection so that it does not use up one of the successes.
    gifglbltype* global = AllocateGlobal();
    gifglbltype* before = global;
    agif::InjectAllocationFailure(successes);
    FILE* fp = ReadGIF(&global, (dir / "t.gif").c_str());
    agif::InjectAllocationFailure(-1);
    EXPECT_EQ(fp, nullptr);
    EXPECT_EQ(global, nullptr);
    // ReadGIF replaced the pointer without releasing this record, so the test still owns it.
    DeallocateGlobal(before);
  }
}

TEST(ReadPaletteTest, SizeThreeHoldsSixteenEntries) {
  // Size 3 means 2^(3 + 1) = 16 entries or 48 bytes; the 0xAA behind them must be the next byte
  // read.
  FILE* fp = testing_support::MemoryStream(Table(16) + Bytes{0xAA});
  gifpaltype* palette = ReadPalette(3, fp);
  ASSERT_NE(palette, nullptr);
  EXPECT_EQ(palette->totalcolors, 16);
  EXPECT_EQ(palette->sorted, 0);
  EXPECT_EQ(palette->color[15].green, 16);
  EXPECT_EQ(palette->color[16].red | palette->color[255].blue, 0);
  EXPECT_EQ(std::fgetc(fp), 0xAA);
  std::fclose(fp);
  DeallocatePalette(palette);
}
