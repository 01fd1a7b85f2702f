// Counting a GIF stream's codes, and the benchmark's second LZW encoder.
#include "stream_kinds.h"

#include <cstdio>
#include <memory>

#include "first_image.h"

namespace bench {
namespace {

// Writes palette pictures as GIF files with a plain LZW encoder, and walks a GIF's LZW codes to
// tally them without producing pixels. The two halves mirror each other: the encoder packs its
// codes through CodeWriter into sub-blocks, and the counter joins the sub-blocks with Deframe and
// reads the codes back. Both number new entries from two above the clear code and stop widening at
// 12 bits, so a change to the numbering or the widths on one side has to be matched on the other.
constexpr int kMaxBits = 12;
constexpr int kTableSize = 1 << kMaxBits;

// The image data's bytes without their sub-block lengths, from the code size byte at `at`.
std::vector<uint8_t> Deframe(const std::vector<uint8_t>& file, size_t at) {
  // A length that runs past the end of the file yields the bytes that are there, so truncated data
  // can still be counted.
  std::vector<uint8_t> data;
  ++at;
  while (at < file.size() && file[at] != 0) {
    const size_t length = file[at++];
    for (size_t i = 0; i < length && at < file.size(); ++i) data.push_back(file[at++]);
  }
  return data;
}

// Codes packed least significant bit first, in sub-blocks of 255 bytes.
class CodeWriter {
 public:
  explicit CodeWriter(FILE* fp) : fp_(fp) {}
  void Put(uint32_t code, int bits) {
    // Fewer than 8 bits stay held between calls, so a 12-bit code brings the total to 19 at most.
    held_ |= uint64_t{code} << count_;
    count_ += bits;
    while (count_ >= 8) {
      Byte(static_cast<uint8_t>(held_));
      held_ >>= 8;
      count_ -= 8;
    }
  }
  void Finish() {
    // The last byte is padded with zero bits. An empty block is not flushed, as its length of 0
    // would itself be the terminator.
    if (count_ > 0) Byte(static_cast<uint8_t>(held_));
    if (used_ > 0) Flush();
    std::fputc(0, fp_);
  }

 private:
  void Byte(uint8_t b) {
    block_[used_++] = b;
    if (used_ == sizeof block_) Flush();
  }
  void Flush() {
    std::fputc(used_, fp_);
    std::fwrite(block_, 1, used_, fp_);
    used_ = 0;
  }
  FILE* fp_;
  uint64_t held_ = 0;
  int count_ = 0;
  uint8_t block_[255] = {};
  int used_ = 0;
};

// Low byte first, as GIF stores its words: 300 goes out as 0x2C, 0x01.
void PutWord(FILE* fp, unsigned word) {
  std::fputc(static_cast<int>(word & 0xFF), fp);
  std::fputc(static_cast<int>(word >> 8), fp);
}

}  // namespace

double StreamKind::PixelsPerCode() const {
  return codes == 0 ? 0 : static_cast<double>(pixels) / static_cast<double>(codes);
}
double StreamKind::LiteralShare() const {
  return codes == 0 ? 0 : static_cast<double>(literals) / static_cast<double>(codes);
}

StreamKind CountCodes(const std::vector<uint8_t>& file) {
  StreamKind kind;
  const testing_support::FirstImage image =
      testing_support::FindFirstImage(file.data(), file.size());
  if (!image.complete || image.data_offset >= file.size()) return kind;
  const int code_size = file[image.data_offset];
  // Codes start one bit wider than the code size, so 11 is the largest that keeps them within 12
  // bits.
  if (code_size < 1 || code_size > kMaxBits - 1) return kind;
  const std::vector<uint8_t> data = Deframe(file, image.data_offset);
  const int clear = 1 << code_size;
  // Each entry's string length, enough to count the values.
  std::vector<uint32_t> length(kTableSize, 1);
  int bits = code_size + 1;
  int next = clear + 2;
  int prev = -1;
  size_t bit = 0;
  const size_t end_bit = 8 * data.size();
  while (bit + static_cast<size_t>(bits) <= end_bit) {
    int code = 0;
    for (int i = 0; i < bits; ++i, ++bit) code |= ((data[bit >> 3] >> (bit & 7)) & 1) << i;
    if (code == clear) {
      // Counts a clear only when codes came since the last one, which leaves out the stream's
      // opening clear and repeated clears.
      if (prev >= 0) ++kind.clears;
      bits = code_size + 1;
      next = clear + 2;
      prev = -1;
      continue;
    }
    // A code equal to next names the entry this very code is about to make, which needs a previous
    // string to extend.
    if (code == clear + 1 || code > next || (code == next && prev < 0)) break;
    uint32_t values = code < clear ? 1 : code < next ? length[code] : length[prev] + 1;
    // The first code after a clear makes no entry. With code size 2, the second and third make
    // entries 6 and 7; next is then 8, so the fourth code is read in 4 bits.
    if (prev >= 0 && next < kTableSize) {
      length[next] = length[prev] + 1;
      if (++next == 1 << bits && bits < kMaxBits) ++bits;
    }
    kind.literals += code < clear ? 1 : 0;
    ++kind.codes;
    kind.pixels += values;
    prev = code;
  }
  return kind;
}

bool WriteSecondEncoderGif(const Picture& p, const std::string& path, uint32_t clear_every) {
  FILE* fp = std::fopen(path.c_str(), "wb");
  if (fp == nullptr) return false;
  // The smallest depth that holds the colours, at least 1: 5 colours give depth 3, a table of 8
  // whose last three entries are filler.
  int depth = 1;
  while ((1u << depth) < p.colors.size()) ++depth;
  std::fwrite("GIF89a", 1, 6, fp);
  PutWord(fp, p.width);
  PutWord(fp, p.height);
  std::fputc(0xF0 | (depth - 1), fp);
  std::fputc(0, fp);
  std::fputc(0, fp);
  for (int i = 0; i < 1 << depth; ++i) {
    const RGBtype c = i < static_cast<int>(p.colors.size()) ? p.colors[i] : RGBtype{};
    std::fputc(c.red, fp);
    std::fputc(c.green, fp);
    std::fputc(c.blue, fp);
  }
  std::fputc(0x2C, fp);
  PutWord(fp, 0);
  PutWord(fp, 0);
  PutWord(fp, p.width);
  PutWord(fp, p.height);
  std::fputc(p.interlace ? 0x40 : 0, fp);
  // GIF's smallest code size is 2, so a two-colour picture still has clear code 4 and end code 5.
  const int code_size = depth < 2 ? 2 : depth;
  std::fputc(code_size, fp);

  // The strings as a table of children: child[code << code_size | pixel], 0 for none.
  const int clear = 1 << code_size;
  const auto child = std::make_unique<uint16_t[]>(size_t{kTableSize} << code_size);
  // The slots filled since the last clear, so that a clear resets those alone and not the whole
  // child table.
  std::vector<uint32_t> made;
  CodeWriter out(fp);
  int bits = code_size + 1;
  int next = clear + 2;
  uint32_t since_clear = 0;
  out.Put(static_cast<uint32_t>(clear), bits);
  const std::vector<int> order = RowOrder(p);
  uint32_t prefix = 0;
  bool started = false;
  for (const int y : order) {
    const uint8_t* row = p.rows.data() + size_t{p.width} * static_cast<size_t>(y);
    for (size_t x = 0; x < p.width; ++x) {
      const uint32_t pixel = row[x];
      if (!started) {
        prefix = pixel;
        started = true;
        continue;
      }
      // Each prefix owns 1 << code_size slots, so a pixel must be below the clear code: at code
      // size 2, prefix 6 and pixel 3 share slot 27.
      const uint32_t slot = prefix << code_size | pixel;
      if (child[slot] != 0) {
        prefix = child[slot];
        continue;
      }
      out.Put(prefix, bits);
      ++since_clear;
      // The decoder makes each entry a code later, and grows the width as it does.
      if (next >= 1 << bits && bits < kMaxBits) ++bits;
      // Once the table is full, strings are still matched against it but no longer added.
      if (next < kTableSize) {
        child[slot] = static_cast<uint16_t>(next++);
        made.push_back(slot);
      }
      if (clear_every != 0 && (since_clear >= clear_every || next == kTableSize)) {
        out.Put(static_cast<uint32_t>(clear), bits);
        for (const uint32_t s : made) child[s] = 0;
        made.clear();
        bits = code_size + 1;
        next = clear + 2;
        since_clear = 0;
      }
      // The pixel that ended the string starts the next one, after a clear too.
      prefix = pixel;
    }
  }
  // The string being matched when the pixels run out has not been written yet; a picture without
  // pixels has none.
  if (started) out.Put(prefix, bits);
  out.Put(static_cast<uint32_t>(clear + 1), bits);
  out.Finish();
  std::fputc(0x3B, fp);
  return std::fclose(fp) == 0;
}

const std::vector<SecondEncoderPicture>& SecondEncoderPictures() {
  static const std::vector<SecondEncoderPicture> pictures = {
      {"noise", "noise_kept", 0},      // the full table kept: 12-bit literals, no entries
      {"noise", "noise_c1k", 1000},    // cleared early: 9- and 10-bit codes
      {"photo", "photo_c2k", 2000},    // strings cut short by early clears
      {"cartoon", "cartoon_kept", 0},  // long strings of a table kept to the end
  };
  return pictures;
}

}  // namespace bench
