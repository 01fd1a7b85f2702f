// The LZW decoder: sub-blocks, the bit reader, the string table, row order, hostile data.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "agif.h"
#include "gifcode.h"
#include "gifcode_internal.h"
#include "lzw_streams.h"
#include "support.h"

using lzw_streams::EdgeStream;
using lzw_streams::Encode;
using lzw_streams::PackCodes;
using lzw_streams::RandomRuns;
using testing_support::Bytes;
using testing_support::MemoryStream;

namespace {

constexpr uint8_t kUntouched = 0xAA;  // what the matrix holds before decoding

// An image of the given size whose pixels all hold kUntouched.
struct TestImage {
  gifimgtype* image;
  TestImage(uint16_t width, uint16_t height, bool interlace = false) : image(AllocateImage()) {
    SetImageWidth(image, width);
    SetImageHeight(image, height);
    image->interlace = interlace ? 1 : 0;
    for (int x = 0; x < width; ++x)
      for (int y = 0; y < height; ++y) image->pixels[x][y] = kUntouched;
  }
  ~TestImage() { DeallocateImage(image); }
  TestImage(const TestImage&) = delete;
  TestImage& operator=(const TestImage&) = delete;

  // Pixels in row order.
  [[nodiscard]] std::vector<uint8_t> Rows() const {
    std::vector<uint8_t> out;
    for (int y = 0; y < image->height; ++y)
      for (int x = 0; x < image->width; ++x) out.push_back(image->pixels[x][y]);
    return out;
  }
};

using DecodePath = void (*)(gifcode::Decoder&, gifimgtype*, FILE*);

void ReadByValues(gifcode::Decoder& d, gifimgtype* image, FILE* fp) {
  gifcode::ReadLWZImageReference(d.values, image, fp);
}

// The matrix road and the per-value path.
struct NamedPath {
  const char* name;
  DecodePath decode;
};
constexpr NamedPath kPaths[] = {{"matrix", gifcode::ReadLWZImage}, {"values", ReadByValues}};

// Decodes `data` into `image` in a context of its own; returns where the stream was left, and
// in *then what the decoder hands out when called on.
long Decode(const TestImage& target, const Bytes& data, DecodePath path = gifcode::ReadLWZImage,
            int* then = nullptr) {
  const std::unique_ptr<gifcode::Decoder> d(new gifcode::Decoder);
  FILE* fp = MemoryStream(data);
  path(*d, target.image, fp);
  const long at = std::ftell(fp);
  if (then != nullptr) *then = gifcode::LWZReadByte(d->values, fp, 0, 0);
  std::fclose(fp);
  return at;
}

std::vector<uint8_t> Repeat(uint8_t v, size_t n) {
  std::vector<uint8_t> values(n, v);
  return values;
}

constexpr long kBeforeTrailer = -1;  // the stream is left just before the final byte

}  // namespace

// ---- Byte-level streams ------------------------------------------------------------------

constexpr int kAnything = 1000;  // what the decoder hands out afterwards is not checked

struct ByteCase {
  const char* name;
  Bytes data;
  uint16_t width;
  uint16_t height;
  std::vector<uint8_t> pixels;  // row order
  long offset;                  // where the stream is left
  int then;                     // the decoder's next result, or kAnything
  uint32_t stored;              // what LWZPixelsStored reports
};

class DecoderBytes : public ::testing::TestWithParam<ByteCase> {};

TEST_P(DecoderBytes, StoresThePixelsAndLeavesTheStream) {
  const ByteCase& c = GetParam();
  for (const NamedPath& path : kPaths) {
    SCOPED_TRACE(path.name);
    TestImage target(c.width, c.height);
    int then = 0;
    EXPECT_EQ(Decode(target, c.data, path.decode, &then), c.offset);
    EXPECT_EQ(target.Rows(), c.pixels);
    if (c.then != kAnything) {
      EXPECT_EQ(then, c.then);
    }
    EXPECT_EQ(LWZPixelsStored(), c.stored);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, DecoderBytes,
    ::testing::Values(
        ByteCase{"OnePixel", EdgeStream("OnePixel"), 1, 1, {0}, 5, -2, 1},
        // Code 6 is the string being made: the previous string and its own first pixel.
        ByteCase{"CodeEqualToMaxCode", EdgeStream("CodeEqualToMaxCode"), 3, 1, {0, 0, 0}, 5, -2, 3},
        // A clear code right after a clear code is passed over, at the start as later.
        ByteCase{"TwoClearCodesAtTheStart",
                 EdgeStream("TwoClearCodesAtTheStart"),
                 2,
                 1,
                 {1, 2},
                 5,
                 -2,
                 2},
        ByteCase{"ThreeClearCodesAtTheStart",
                 EdgeStream("ThreeClearCodesAtTheStart"),
                 2,
                 1,
                 {1, 2},
                 6,
                 -2,
                 2},
        ByteCase{"OneClearCodeInTheMiddle",
                 EdgeStream("OneClearCodeInTheMiddle"),
                 6,
                 1,
                 {1, 2, 3, 3, 3, 3},
                 7,
                 -2,
                 6},
        ByteCase{"TwoClearCodesInTheMiddle",
                 EdgeStream("TwoClearCodesInTheMiddle"),
                 6,
                 1,
                 {1, 2, 3, 3, 3, 3},
                 7,
                 -2,
                 6},
        ByteCase{"ThreeClearCodesInTheMiddle",
                 EdgeStream("ThreeClearCodesInTheMiddle"),
                 6,
                 1,
                 {1, 2, 3, 3, 3, 3},
                 7,
                 -2,
                 6},
        // The end code as the first code ends the image with nothing stored.
        ByteCase{"ClearCodeThenEndCode", EdgeStream("ClearCodeThenEndCode"), 2, 2,
                 Repeat(kUntouched, 4), 4, -2, 0},
        ByteCase{"EndCodeFirstAfterAClearCode",
                 EdgeStream("EndCodeFirstAfterAClearCode"),
                 2,
                 1,
                 {1, kUntouched},
                 5,
                 -2,
                 1},
        // After a clear code, 6 would be the string being made, but there is no string
        // before it: corrupt data. Nothing more is stored, the rest of the sub-blocks is
        // passed over, and the decoder reports the end of its data from then on.
        ByteCase{"CodeAboveTheEndCodeAfterAClearCode",
                 EdgeStream("CodeAboveTheEndCodeAfterAClearCode"),
                 4,
                 1,
                 {1, 2, kUntouched, kUntouched},
                 8,
                 -1,
                 2},
        // A code above the next free code names nothing: it ends the data as corrupt, as a
        // first code above the end code does, mid-stream as well as first after a clear code.
        ByteCase{"CodeAboveTheNextAfterOneValue",
                 EdgeStream("CodeAboveTheNextAfterOneValue"),
                 3,
                 1,
                 {1, kUntouched, kUntouched},
                 5,
                 -1,
                 1},
        ByteCase{"CodeAboveMaxCodeLater",
                 EdgeStream("CodeAboveMaxCodeLater"),
                 8,
                 1,
                 {1, 2, 1, 2, 2, 1, kUntouched, kUntouched},
                 7,
                 -1,
                 6},
        ByteCase{"CodesAboveMaxCode", EdgeStream("CodesAboveMaxCode"), 5, 1, Repeat(kUntouched, 5),
                 5, -1, 0},
        // The bytes of a sub-block cut by the end of the file are decoded; then the data end.
        ByteCase{"SubBlockCutByTheEndOfTheFile",
                 EdgeStream("SubBlockCutByTheEndOfTheFile"),
                 4,
                 1,
                 {1, 2, 3, 3},
                 4,
                 kAnything,
                 4},
        ByteCase{"SubBlockCutShortOfTheLastPixel",
                 EdgeStream("SubBlockCutByTheEndOfTheFile"),
                 3,
                 2,
                 {1, 2, 3, 3, kUntouched, kUntouched},
                 4,
                 -1,
                 4},
        // The end code fills its sub-block to the last bit: the terminator is read with it
        // and nothing after it.
        ByteCase{"EndCodeEndsTheSubBlock",
                 EdgeStream("EndCodeEndsTheSubBlock"),
                 3,
                 1,
                 {1, 2, 3},
                 5,
                 -2,
                 3},
        ByteCase{"DataEndBeforeTheLastPixel",
                 EdgeStream("DataEndBeforeTheLastPixel"),
                 2,
                 2,
                 {1, 2, kUntouched, kUntouched},
                 5,
                 -2,
                 2},
        // The code that the terminator cuts short is still returned, its missing bits 0.
        ByteCase{"TerminatorBeforeTheEndCode",
                 EdgeStream("TerminatorBeforeTheEndCode"),
                 3,
                 1,
                 {3, 0, kUntouched},
                 4,
                 -1,
                 2},
        // The image is full after one value; the last call decodes one more code and the
        // terminator stays unread.
        ByteCase{
            "MoreCodesThanPixels", EdgeStream("MoreCodesThanPixels"), 1, 1, {1}, 4, kAnything, 1},
        ByteCase{
            "NoCodeSizeByte", EdgeStream("NoCodeSizeByte"), 1, 1, {kUntouched}, 0, kAnything, 0}),
    [](const auto& info) { return info.param.name; });

TEST(Decoder, KeepsReturningTheEndUntilInitialisedAgain) {
  // End code in the middle of the sub-block, then another sub-block after the terminator.
  FILE* fp = MemoryStream({0x02, 0x44, 0x01, 0x00, 0x01, 0x07, 0x00});
  const auto v = std::make_unique<gifcode::ValueDecoder>();
  ASSERT_EQ(gifcode::LWZReadByte(*v, fp, 1, 2), 0);
  EXPECT_EQ(gifcode::LWZReadByte(*v, fp, 0, 0), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(gifcode::LWZReadByte(*v, fp, 0, 0), -2);
  EXPECT_EQ(std::ftell(fp), 4);
  std::fclose(fp);
}

TEST(Decoder, SubBlockReaderReportsLengthsAndTheTerminator) {
  FILE* fp = MemoryStream({0x02, 0x11, 0x22, 0x00, 0x03, 0x01});
  const auto v = std::make_unique<gifcode::ValueDecoder>();
  uint8_t buf[255];
  EXPECT_EQ(gifcode::GetDataBlock(*v, fp, buf), 2);
  EXPECT_EQ(buf[0], 0x11);
  EXPECT_EQ(buf[1], 0x22);
  EXPECT_EQ(gifcode::GetDataBlock(*v, fp, buf), 0);
  EXPECT_EQ(gifcode::GetDataBlock(*v, fp, buf), 1);  // 3 bytes announced, the 1 there handed over
  EXPECT_EQ(buf[0], 0x01);
  EXPECT_EQ(gifcode::GetDataBlock(*v, fp, buf), -1);  // end of stream
  std::fclose(fp);
  fp = MemoryStream({0x03});
  EXPECT_EQ(gifcode::GetDataBlock(*v, fp, buf), -1);  // a length and none of its bytes
  std::fclose(fp);
}

struct BitCase {
  const char* name;
  Bytes data;
  std::vector<int> codes;  // 12-bit codes, then -1
};

class DecoderBits : public ::testing::TestWithParam<BitCase> {};

TEST_P(DecoderBits, TakesCodesLowBitsFirstAcrossSubBlocks) {
  FILE* fp = MemoryStream(GetParam().data);
  const auto v = std::make_unique<gifcode::ValueDecoder>();
  gifcode::GetCode(*v, fp, 0, 1);
  std::vector<int> got;
  for (size_t i = 0; i < GetParam().codes.size(); ++i) {
    got.push_back(gifcode::GetCode(*v, fp, 12, 0));
  }
  EXPECT_EQ(got, GetParam().codes);
  std::fclose(fp);
}

namespace {
// The codes 0x5A3 and 0x0C7.
const Bytes kTwoCodes = PackCodes({{0x5A3, 12}, {0x0C7, 12}});
}  // namespace

// A code cut short by the terminator is still returned, its missing bits 0; then -1. Where
// the data end at a code's first bit there is no code: -1 at once.
INSTANTIATE_TEST_SUITE_P(
    Streams, DecoderBits,
    ::testing::Values(
        BitCase{"SpansTwoSubBlocks",
                {0x02, kTwoCodes[0], kTwoCodes[1], 0x01, kTwoCodes[2], 0x00, 0xFF, 0xFF},
                {0x5A3, 0x0C7, -1}},
        // A 12-bit code does not fit a 1-byte sub-block: it is completed from the next ones.
        BitCase{"OneByteSubBlocks",
                {0x01, kTwoCodes[0], 0x01, kTwoCodes[1], 0x01, kTwoCodes[2], 0x00},
                {0x5A3, 0x0C7, -1}},
        BitCase{"CutShort", {0x02, kTwoCodes[0], kTwoCodes[1], 0x00, 0xFF}, {0x5A3, 0x007, -1}},
        // The file ends inside a sub-block: its one byte there gives the code's high bits.
        BitCase{"CutInsideASubBlock",
                {0x02, kTwoCodes[0], kTwoCodes[1], 0x05, 0xFF},
                {0x5A3, 0xFF7, -1}},
        BitCase{"FailedRead", {0x02, kTwoCodes[0], kTwoCodes[1], 0x05}, {0x5A3, 0x007, -1}}),
    [](const auto& info) { return info.param.name; });

// ---- Sub-block lengths, code widths, the full table ---------------------------------------

struct EncodedCase {
  const char* name;
  int code_size;
  size_t block;
  bool clear_when_full;
  uint16_t width;
  uint16_t height;
};

class DecoderEncoded : public ::testing::TestWithParam<EncodedCase> {};

TEST_P(DecoderEncoded, DecodesWhatTheEncoderWrote) {
  const EncodedCase& c = GetParam();
  std::mt19937 rng(c.width * 31 + c.code_size);
  // Runs of random length give both long strings and frequent new entries.
  std::vector<uint8_t> pixels;
  const int colours = std::min(256, 1 << c.code_size);
  while (pixels.size() < size_t{c.width} * c.height) {
    const auto v = static_cast<uint8_t>(rng() % colours);
    for (unsigned n = rng() % 4; n-- > 0 && pixels.size() < size_t{c.width} * c.height;)
      pixels.push_back(v);
  }
  const Bytes data = Encode(pixels, c.code_size, c.block, c.clear_when_full);
  TestImage target(c.width, c.height);
  EXPECT_EQ(Decode(target, data), static_cast<long>(data.size()));
  EXPECT_EQ(target.Rows(), pixels);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, DecoderEncoded,
    ::testing::Values(
        // Single-byte sub-blocks while codes are at most 8 bits wide, then wider codes that
        // are completed from the following sub-blocks.
        EncodedCase{"Block1Narrow", 2, 1, true, 10, 3},
        EncodedCase{"Block1Wide", 8, 1, true, 300, 40}, EncodedCase{"Block2", 8, 2, true, 300, 40},
        EncodedCase{"Block3", 4, 3, true, 100, 50}, EncodedCase{"Block254", 8, 254, true, 300, 40},
        EncodedCase{"Block255", 8, 255, true, 300, 40},
        EncodedCase{"Size11", 11, 255, true, 64, 64},
        // After the table is full the width stays 12 bits and the full table serves.
        EncodedCase{"FullTableKept", 2, 255, false, 400, 100},
        EncodedCase{"FullTableKept8", 8, 17, false, 400, 100}),
    [](const auto& info) { return info.param.name; });

// ---- Row order ---------------------------------------------------------------------------

TEST(Decoder, SequentialRowsFillLeftToRightTopToBottom) {
  TestImage target(2, 3);
  Decode(target, Encode({0, 1, 2, 3, 4, 5}, 3));
  const uint8_t expected[2][3] = {{0, 2, 4}, {1, 3, 5}};  // [x][y]
  for (int x = 0; x < 2; ++x)
    for (int y = 0; y < 3; ++y) EXPECT_EQ(target.image->pixels[x][y], expected[x][y]);
}

struct InterlaceCase {
  uint16_t height;
  std::vector<uint8_t> rows;  // rows in the order they arrive
};

class DecoderInterlace : public ::testing::TestWithParam<InterlaceCase> {};

TEST_P(DecoderInterlace, RowsArriveInPassOrder) {
  const InterlaceCase& c = GetParam();
  // Value n is the n-th row to arrive, in both columns.
  std::vector<uint8_t> values;
  for (uint8_t n = 0; n < c.height; ++n) values.insert(values.end(), {n, n});
  TestImage target(2, c.height, true);
  Decode(target, Encode(values, 4));
  for (size_t n = 0; n < c.rows.size(); ++n) {
    EXPECT_EQ(target.image->pixels[0][c.rows[n]], static_cast<uint8_t>(n))
        << "row " << int{c.rows[n]};
    EXPECT_EQ(target.image->pixels[1][c.rows[n]], n) << "row " << int{c.rows[n]};
  }
}

INSTANTIATE_TEST_SUITE_P(
    Heights, DecoderInterlace,
    ::testing::Values(InterlaceCase{1, {0}}, InterlaceCase{2, {0, 1}}, InterlaceCase{3, {0, 2, 1}},
                      InterlaceCase{4, {0, 2, 1, 3}}, InterlaceCase{5, {0, 4, 2, 1, 3}},
                      InterlaceCase{6, {0, 4, 2, 1, 3, 5}}, InterlaceCase{7, {0, 4, 2, 6, 1, 3, 5}},
                      InterlaceCase{8, {0, 4, 2, 6, 1, 3, 5, 7}},
                      InterlaceCase{9, {0, 8, 4, 2, 6, 1, 3, 5, 7}},
                      InterlaceCase{10, {0, 8, 4, 2, 6, 1, 3, 5, 7, 9}}));

// ---- Hostile data ------------------------------------------------------------------------

struct HostileCase {
  const char* name;
  Bytes data;
  uint16_t width;
  uint16_t height;
  std::vector<uint8_t> pixels;  // row order; empty for an image without pixels
  long offset;
};

class DecoderHostile : public ::testing::TestWithParam<HostileCase> {};

TEST_P(DecoderHostile, EndsTheImageInsideItsTables) {
  const HostileCase& c = GetParam();
  TestImage target(c.width, c.height);
  const long offset = c.offset == kBeforeTrailer ? static_cast<long>(c.data.size()) - 1 : c.offset;
  EXPECT_EQ(Decode(target, c.data), offset);
  EXPECT_EQ(target.Rows(), c.pixels);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, DecoderHostile,
    ::testing::Values(
        // Refused code sizes: nothing stored, the sub-blocks are still passed.
        HostileCase{"CodeSize12", EdgeStream("CodeSize12"), 3, 1, Repeat(kUntouched, 3),
                    kBeforeTrailer},
        HostileCase{"CodeSize255", EdgeStream("CodeSize255"), 3, 1, Repeat(kUntouched, 3), 7},
        HostileCase{"CodeThatWouldMakeAPrefixCycle", EdgeStream("CodeThatWouldMakeAPrefixCycle"),
                    16, 1,
                    [] {
                      auto p = Repeat(kUntouched, 16);
                      p[0] = 0;
                      return p;
                    }(),
                    kBeforeTrailer},
        // A first code above the end code names no string: nothing is stored.
        HostileCase{"TopCodeFirst", EdgeStream("TopCodeFirst"), 5, 1, Repeat(kUntouched, 5), 8},
        HostileCase{"WidthZero", EdgeStream("ThreePixelsThenTheTrailer"), 0, 3, {}, kBeforeTrailer},
        HostileCase{
            "HeightZero", EdgeStream("ThreePixelsThenTheTrailer"), 3, 0, {}, kBeforeTrailer},
        // The one byte of the cut sub-block holds 0 and the low bits of 1, the rest taken as 0.
        HostileCase{"NoTerminator", EdgeStream("NoTerminator"), 2, 1, {0, 1}, 3}),
    [](const auto& info) { return info.param.name; });

// ---- Threads -------------------------------------------------------------------------------

namespace {

// One thread's picture and what the row road gives for it, decoded before any thread starts.
struct ThreadCase {
  Bytes data;
  uint16_t width;
  uint16_t height;
  std::vector<uint8_t> rows;
  uint32_t stored;
};

std::vector<uint8_t> RowsOf(const ThreadCase& c) {
  std::vector<uint8_t> rows(size_t{c.width} * c.height + GIF_ROWS_ROOM);
  FILE* fp = MemoryStream(c.data);
  ReadLWZRows(fp, c.width, c.height, rows.data(), rows.size());
  std::fclose(fp);
  return rows;
}

}  // namespace

// Each call decodes in a context of its own: threads decoding at once get what each gets
// alone, and LWZPixelsStored tells each thread of its own last call. Some pictures' data are
// cut short, so that the threads' counts differ. The matrix road is not run here: the tiles
// that ScatterRows turns are file-scope buffers.
TEST(Decoder, ThreadsDecodeAtOnce) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 30;
  std::vector<ThreadCase> cases;
  for (int t = 0; t < kThreads; ++t) {
    std::mt19937 rng(static_cast<unsigned>(t) * 7919u + 1u);
    ThreadCase c;
    c.width = static_cast<uint16_t>(200 + 40 * t);
    c.height = 60;
    const int code_size = t < 2 ? 8 : 4;
    c.data = Encode(RandomRuns(rng, size_t{c.width} * c.height, 1 << code_size, 12), code_size);
    if (t >= 2) c.data.resize(c.data.size() * static_cast<size_t>(t + 1) / 6);
    c.rows = RowsOf(c);
    c.stored = LWZPixelsStored();
    cases.push_back(std::move(c));
  }
  EXPECT_NE(cases[2].stored, cases[3].stored);

  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&cases, &mismatches, t] {
      const ThreadCase& c = cases[static_cast<size_t>(t)];
      for (int round = 0; round < kRounds; ++round) {
        if (RowsOf(c) != c.rows || LWZPixelsStored() != c.stored) ++mismatches[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}
