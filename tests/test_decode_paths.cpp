// The decoding paths side by side: the row road (ReadLWZRows) and ReadLWZImage, which fills
// its matrix from the rows, against the per-value reference, on the corpus, hostile streams and
// random streams. Every observable result must agree: the pixels, where the stream is left, and
// what the decoder hands out when it is called on afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "agif.h"
#include "decode_harness.h"
#include "first_image.h"
#include "gifcode.h"
#include "gifcode_internal.h"
#include "lzw_streams.h"
#include "support.h"

using lzw_streams::Code;
using lzw_streams::Encode;
using lzw_streams::PackCodes;
using lzw_streams::RandomRuns;
using testing_support::Bytes;

namespace {

using decode_harness::Outcome;
using decode_harness::Shape;

Outcome Run(decode_harness::DecodePath path, const Bytes& data, long start, const Shape& shape) {
  FILE* fp = testing_support::MemoryStream(data);
  Outcome out = decode_harness::Run(path, fp, start, shape);
  std::fclose(fp);
  return out;
}

// A stream that can be put back but has no file under it (fmemopen): its large reads go
// through stdio.
Outcome RunWithoutFile(decode_harness::DecodePath path, const Bytes& data, long start,
                       const Shape& shape) {
  Bytes copy = data;
  FILE* fp = fmemopen(copy.data(), copy.size(), "rb");
  Outcome out = decode_harness::Run(path, fp, start, shape);
  std::fclose(fp);
  return out;
}

// A stream that cannot be put back, as a pipe: bytes from `start` on, read without a buffer
// of the stream's own, so that what it has handed out is where it stands.
struct Unseekable {
  const Bytes* data;
  size_t at;
};
Unseekable* unseekable = nullptr;

long UnseekablePosition(FILE* /*fp*/) {
  return static_cast<long>(unseekable->at);
}

Outcome RunUnseekable(decode_harness::DecodePath path, const Bytes& data, long start,
                      const Shape& shape) {
  Unseekable source{&data, static_cast<size_t>(start)};
  unseekable = &source;
  cookie_io_functions_t io{};
  io.read = [](void* cookie, char* buf, size_t size) -> ssize_t {
    auto* s = static_cast<Unseekable*>(cookie);
    const size_t n = std::min(size, s->data->size() - std::min(s->at, s->data->size()));
    if (n > 0) std::memcpy(buf, s->data->data() + s->at, n);
    s->at += n;
    return static_cast<ssize_t>(n);
  };
  FILE* fp = fopencookie(&source, "rb", io);
  std::setvbuf(fp, nullptr, _IONBF, 0);
  Outcome out = decode_harness::Run(path, fp, -1, shape, nullptr, UnseekablePosition);
  std::fclose(fp);
  unseekable = nullptr;
  return out;
}

// The paths on the same data; a failure names the case and the path.
void ExpectSamePaths(const Bytes& data, const Shape& shape, const std::string& what,
                     long start = 0) {
  const Outcome values = Run(decode_harness::ReadLWZImageByValues, data, start, shape);
  const std::pair<decode_harness::DecodePath, const char*> paths[] = {
      {gifcode::ReadLWZImage, "matrix"},
      {decode_harness::ReadLWZImageByRows, "rows"},
      {decode_harness::ReadLWZImageByRowValues, "rows by values"}};
  for (const auto& [path, road] : paths) {
    const Outcome got = Run(path, data, start, shape);
    // Read from a pipe, the fast paths take a sub-block at a time; nothing else changes.
    EXPECT_EQ(RunUnseekable(path, data, start, shape), got) << what << " (" << road << ", pipe)";
    if (!data.empty()) {
      EXPECT_EQ(RunWithoutFile(path, data, start, shape), got)
          << what << " (" << road << ", no file)";
    }
    EXPECT_EQ(got.offset, values.offset) << what << " (" << road << ")";
    EXPECT_EQ(got.after, values.after) << what << " (" << road << ")";
    EXPECT_EQ(got.stored, values.stored) << what << " (" << road << ")";
    if (got.pixels != values.pixels) {
      size_t at = 0;
      while (got.pixels[at] == values.pixels[at]) ++at;
      ADD_FAILURE() << what << " (" << road << "): first differing pixel (" << at % shape.width
                    << ", " << at / shape.width << "): " << int{got.pixels[at]} << " against "
                    << int{values.pixels[at]};
    }
  }
}

std::string Describe(const std::string& name, const Shape& s) {
  return name + " on " + std::to_string(s.width) + "x" + std::to_string(s.height) +
         (s.interlace ? " interlaced" : "");
}

// Shapes that end the data early, exactly, or late, in both row orders.
const Shape kSmallShapes[] = {{1, 1, false},   {3, 1, false}, {2, 2, false},  {5, 3, true},
                              {16, 16, false}, {7, 13, true}, {64, 9, false}, {1, 70, true}};

// The LZW data of the first image of a GIF file: descriptor shape and where the data start
// (0 when there is no image).
long FirstImageData(const Bytes& file, Shape& shape) {
  const testing_support::FirstImage image =
      testing_support::FindFirstImage(file.data(), file.size());
  if (!image.complete) return 0;
  shape.width = image.width;
  shape.height = image.height;
  shape.interlace = image.interlace;
  return static_cast<long>(image.data_offset);
}

// Codes for a decoder of initial code size `code_size`, at the widths it reads them: mostly
// strings made or being made, with clear codes and, at `wild` per mille, codes not yet made,
// control codes as first codes, and end codes.
Bytes RandomCodes(std::mt19937& rng, int code_size, int count, unsigned wild) {
  const int clear = 1 << code_size;
  std::vector<Code> codes;
  int bits = code_size + 1;
  int next = clear + 2;
  int grow_at = 2 * clear;
  bool first = true;
  auto emit = [&](int value) { codes.push_back({value, bits}); };
  emit(clear);
  for (int n = 0; n < count; ++n) {
    const bool odd = rng() % 1000 < wild;
    if (!first && rng() % 400 == 0) {
      emit(clear);
      bits = code_size + 1;
      next = clear + 2;
      grow_at = 2 * clear;
      first = true;
      continue;
    }
    int value;
    if (first) {
      value = odd ? clear + static_cast<int>(rng() % (4096 - clear)) % (1 << bits)
                  : static_cast<int>(rng() % clear);
    } else if (odd) {
      value = static_cast<int>(rng() % (1u << bits));  // anything the width can carry
    } else {
      value = static_cast<int>(rng() % (next + 1 - 2));
      if (value >= clear) value += 2;  // no control codes
    }
    emit(value);
    if (!first && value != clear && value != clear + 1 && next < 4096 && ++next >= grow_at &&
        grow_at < 4096) {
      grow_at *= 2;
      ++bits;
    }
    first = value == clear;
  }
  if (rng() % 4 != 0) emit(clear + 1);
  return PackCodes(codes);
}

// Sub-blocks of random lengths; sometimes cut short or without a terminator.
Bytes RandomSubBlocks(std::mt19937& rng, int code_size, const Bytes& packed) {
  Bytes out{static_cast<uint8_t>(code_size)};
  const bool small = rng() % 4 == 0;
  for (size_t at = 0; at < packed.size();) {
    const size_t n = std::min<size_t>(packed.size() - at, small ? 1 + rng() % 4 : 1 + rng() % 255);
    out.push_back(static_cast<uint8_t>(n));
    out.insert(out.end(), packed.begin() + static_cast<long>(at),
               packed.begin() + static_cast<long>(at + n));
    at += n;
  }
  switch (rng() % 6) {
    case 0:
      break;  // no terminator
    case 1:
      out.resize(out.size() - rng() % std::min<size_t>(out.size(), 40));  // cut short
      break;
    default:
      out.push_back(0);
  }
  out.insert(out.end(), {0x01, 0x55, 0x00, 0x3B});  // more data after the image's
  return out;
}

Shape RandomShape(std::mt19937& rng) {
  return {static_cast<uint16_t>(1 + rng() % 300), static_cast<uint16_t>(1 + rng() % 80),
          rng() % 3 == 0};
}

}  // namespace

TEST(DecodePaths, AgreeOnTheCorpus) {
  const auto dir = std::filesystem::path(ZORAVEN_TEST_DATA) / "corpus";
  int files = 0;
  for (const std::string& name : testing_support::ListDir(dir)) {
    if (!name.ends_with(".gif")) continue;
    const Bytes file = testing_support::ReadFile(dir / name);
    Shape shape{};
    const long start = FirstImageData(file, shape);
    ASSERT_GT(start, 0) << name;
    ++files;
    ExpectSamePaths(file, shape, name, start);
    // Cut short at every few bytes of the data, and with one byte changed.
    const size_t stride = std::max<size_t>(1, (file.size() - start) / 64);
    std::mt19937 rng(static_cast<unsigned>(file.size()));
    for (size_t cut = start; cut < file.size(); cut += stride) {
      const Bytes shorter(file.begin(), file.begin() + static_cast<long>(cut));
      ExpectSamePaths(shorter, shape, name + " cut at " + std::to_string(cut), start);
      Bytes changed = file;
      changed[cut] ^= static_cast<uint8_t>(1 + rng() % 255);
      ExpectSamePaths(changed, shape, name + " changed at " + std::to_string(cut), start);
    }
  }
  EXPECT_GT(files, 0);
}

TEST(DecodePaths, AgreeOnHostileStreams) {
  for (const lzw_streams::NamedStream& s : lzw_streams::EdgeStreams())
    for (const Shape& shape : kSmallShapes) ExpectSamePaths(s.data, shape, Describe(s.name, shape));
  // Shapes without pixels read the data through on both paths.
  for (const Shape shape : {Shape{0, 3, false}, Shape{3, 0, true}})
    ExpectSamePaths(lzw_streams::EdgeStream("OnePixel"), shape, Describe("no pixels", shape));
}

TEST(DecodePaths, AgreeOnRandomCodes) {
  std::mt19937 rng(7);
  for (int n = 0; n < 600; ++n) {
    const int code_size =
        n % 9 == 0 ? static_cast<int>(rng() % 12) : 2 + static_cast<int>(rng() % 7);
    const unsigned wild = n % 3 == 0 ? 0 : n % 3 == 1 ? 2 : 30;
    const Bytes data = RandomSubBlocks(
        rng, code_size, RandomCodes(rng, code_size, static_cast<int>(50 + rng() % 6000), wild));
    const Shape shape = RandomShape(rng);
    ExpectSamePaths(data, shape, Describe("random codes #" + std::to_string(n), shape));
  }
}

TEST(DecodePaths, AgreeOnRandomBytes) {
  std::mt19937 rng(11);
  for (int n = 0; n < 400; ++n) {
    Bytes packed(1 + rng() % 3000);
    for (uint8_t& b : packed) b = static_cast<uint8_t>(rng());
    const int code_size = static_cast<int>(rng() % 13);
    const Shape shape = RandomShape(rng);
    ExpectSamePaths(RandomSubBlocks(rng, code_size, packed), shape,
                    Describe("random bytes #" + std::to_string(n), shape));
  }
}

// Encoded pictures, whole and mutated, on shapes that the matrix road's block of rows holds
// whole and on larger ones that take several blocks and put strings across their ends.
TEST(DecodePaths, AgreeOnEncodedPicturesAndTheirMutations) {
  std::mt19937 rng(13);
  // Blocks of rows hold 64 rows of up to 4096 pixels, and fewer of wider rows.
  const Shape shapes[] = {{300, 150, false},  {4097, 66, true},  {640, 130, true},
                          {1000, 140, false}, {65535, 5, false}, {9, 600, true}};
  for (int n = 0; n < 24; ++n) {
    const Shape shape = shapes[n % 6];
    const size_t count = size_t{shape.width} * shape.height;
    const int code_size = 2 + n % 7;
    const unsigned longest = n % 4 == 0 ? 1 : n % 4 == 1 ? 4 : n % 4 == 2 ? 60 : 3000;
    Bytes data =
        Encode(RandomRuns(rng, count + (n % 5 == 0 ? 0 : rng() % 9), 1 << code_size, longest),
               code_size, 1 + rng() % 255, n % 3 != 0);
    const std::string name = "picture #" + std::to_string(n);
    ExpectSamePaths(data, shape, Describe(name, shape));
    for (int m = 0; m < 3; ++m) {
      Bytes changed = data;
      for (int k = 0; k < 1 + m; ++k)
        changed[1 + rng() % (changed.size() - 1)] ^= 1u << (rng() % 8);
      ExpectSamePaths(changed, shape, Describe(name + " mutation " + std::to_string(m), shape));
    }
    // A smaller shape than the data: the image completes inside a string.
    const Shape smaller{static_cast<uint16_t>(shape.width / 3 + 1), shape.height, shape.interlace};
    ExpectSamePaths(data, smaller, Describe(name, smaller));
  }
}

// Streams of other encoders than ours: a full table kept to the end, clear codes long before
// the table fills, data almost all literals at 12 bits, few colours in long, varied strings,
// and data whose kind changes while the table stays full, so that the roads change their
// way between clear codes. Whole, on fewer pixels than they carry, cut short inside the data
// and with a bit changed.
TEST(DecodePaths, AgreeOnStreamsOfOtherEncoders) {
  std::mt19937 rng(30);
  // Shapes of more pixels than this take the matrix road's blocks of rows in turn.
  constexpr size_t kPastBlock = GIF_ROW_BLOCK_BYTES + 2000;
  const auto noise = [&](size_t count) { return RandomRuns(rng, count, 256, 1); };
  const auto joined = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    const char* name;
    Shape shape;
    std::vector<uint8_t> pixels;
    int code_size;
    bool clear_when_full;
    size_t clear_every;
  };
  const Case cases[] = {
      {"noise, full table kept", {400, 100, false}, noise(40000), 8, false, 0},
      {"noise, cleared every 1000 codes", {400, 100, true}, noise(40000), 8, true, 1000},
      {"noise, cleared every 37 codes", {300, 50, false}, noise(15000), 8, true, 37},
      {"small picture of literals", {160, 120, false}, RandomRuns(rng, 19200, 256, 2), 8, true, 0},
      {"few colours, long varied strings",
       {312, 200, false},
       RandomRuns(rng, 62400, 8, 40),
       3,
       true,
       0},
      {"runs, then noise, then runs, full table kept",
       {500, 100, false},
       joined(joined(RandomRuns(rng, 15000, 16, 30), noise(20000)), RandomRuns(rng, 15000, 16, 30)),
       8,
       false,
       0},
      {"noise, then runs, full table kept",
       {500, 90, true},
       joined(noise(25000), RandomRuns(rng, 20000, 256, 50)),
       8,
       false,
       0},
      // Larger than the matrix road's block of rows, whose runs then stop at its ends.
      {"noise past a block of rows, full table kept",
       {600, 600, false},
       noise(360000),
       8,
       false,
       0},
      {"noise past a block of rows, cleared every 1000 codes",
       {600, 600, true},
       noise(360000),
       8,
       true,
       1000},
      {"literals and short strings past a block of rows",
       {600, 600, true},
       RandomRuns(rng, 360000, 64, 4),
       8,
       true,
       0},
      {"runs, noise and runs past a block of rows, full table kept",
       {600, 600, false},
       joined(joined(RandomRuns(rng, 100000, 16, 30), noise(160000)),
              RandomRuns(rng, 100000, 16, 30)),
       8,
       false,
       0},
  };
  for (const Case& c : cases) {
    const Bytes data = Encode(c.pixels, c.code_size, 255, c.clear_when_full, c.clear_every);
    ExpectSamePaths(data, c.shape, Describe(c.name, c.shape));
    // Fewer pixels than the data carry, ending at many places: the per-value reader goes on
    // from there with the table the roads made. Data larger than a block of rows keep to
    // shapes larger than one too, of rows narrow enough for several blocks, whose ends fall
    // at many places as well.
    const bool past_block = c.pixels.size() > kPastBlock;
    for (int k = 0; k < (past_block ? 12 : 32); ++k) {
      Shape smaller{static_cast<uint16_t>(1 + rng() % (c.pixels.size() - 1)), 1, false};
      if (past_block) {
        const size_t fewer = kPastBlock + rng() % (c.pixels.size() - kPastBlock);
        smaller.width = static_cast<uint16_t>(300 + rng() % 1200);
        smaller.height = static_cast<uint16_t>(fewer / smaller.width);
        smaller.interlace = k % 2 == 1;
      }
      ExpectSamePaths(data, smaller, Describe(c.name, smaller));
    }
    for (int m = 0; m < 4; ++m) {
      const size_t at = 1 + rng() % (data.size() - 1);
      Bytes changed = data;
      changed[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
      ExpectSamePaths(changed, c.shape,
                      Describe(c.name, c.shape) + " changed at " + std::to_string(at));
      const Bytes shorter(data.begin(), data.begin() + static_cast<long>(at));
      ExpectSamePaths(shorter, c.shape,
                      Describe(c.name, c.shape) + " cut at " + std::to_string(at));
    }
  }
}
