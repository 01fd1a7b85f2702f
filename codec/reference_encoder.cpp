// The per-value LZW encoder: pixel source in sequential or interlaced row order, string matcher
// on the open-addressed 5003-slot hash table, code packer and data sub-block writer, one pixel
// and one code at a time. Built only into the tests, the fuzz targets and the benchmark.
#include "reference_encoder.h"

#include <cstdint>
#include <cstdio>

#include "agif_types.h"
#include "gifcode.h"

namespace {

using code_int = int16_t;   // an LZW code, at most 4096
using count_int = int32_t;  // a hash key: pixel * 4096 + prefix code, never negative

constexpr int kMaxBits = 12;            // widest code
constexpr code_int kMaxMaxCode = 4096;  // 1 << kMaxBits: codes in a full table
constexpr int32_t kHashSize = 5003;     // a prime comfortably above 4096
constexpr count_int kFreeSlot = -1;
constexpr int kPacketLimit = 254;  // a data sub-block is written when it holds this many
constexpr int kPacketRoom = 256;

// masks[n] keeps the n low bits of the accumulator.
constexpr uint32_t masks[17] = {0x0000, 0x0001, 0x0003, 0x0007, 0x000F, 0x001F,
                                0x003F, 0x007F, 0x00FF, 0x01FF, 0x03FF, 0x07FF,
                                0x0FFF, 0x1FFF, 0x3FFF, 0x7FFF, 0xFFFF};

// ---- Module state; every WriteLWZImage call starts from init_statics. ----

// Pixel source. Positions are 32 bits wide so that images of up to 65535 pixels in either
// direction are served; CountDown holds up to 65535 * 65535.
int32_t Width = 0;
int32_t Height = 0;
int Interlace = 0;
int32_t curx = 0;
int32_t cury = 0;
int Pass = 0;
int64_t CountDown = 0;

// String matcher and code packer.
int g_init_bits = 0;
FILE* g_outfile = nullptr;
code_int ClearCode = 0;
code_int EOFCode = 0;
code_int free_ent = 0;
int clear_flg = 0;
int n_bits = 0;
code_int maxcode = 0;
int maxbits = kMaxBits;
code_int maxmaxcode = kMaxMaxCode;
int32_t hsize = kHashSize;
count_int htab[kHashSize];
uint16_t codetab[kHashSize];
uint32_t cur_accum = 0;
int cur_bits = 0;

// Packet writer.
uint8_t accum[kPacketRoom];
int a_count = 0;

code_int MaxCodeFor(int bits) {
  return static_cast<code_int>((1 << bits) - 1);
}

void init_statics() {
  Width = 0;
  Height = 0;
  curx = 0;
  cury = 0;
  CountDown = 0;
  Pass = 0;
  Interlace = 0;
  a_count = 0;
  cur_accum = 0;
  cur_bits = 0;
  g_init_bits = 0;
  ClearCode = 0;
  EOFCode = 0;
  free_ent = 0;
  clear_flg = 0;
  n_bits = 0;
  maxcode = 0;
  g_outfile = nullptr;
  hsize = kHashSize;
  maxbits = kMaxBits;
  maxmaxcode = kMaxMaxCode;
}

// Bits per pixel for a palette of `colors` entries; 0 when it holds more than 256.
int colorstobpp(int colors) {
  for (int bpp = 1; bpp <= 8; ++bpp) {
    if (colors <= (1 << bpp)) return bpp;
  }
  return 0;
}

// ---- Packets: data sub-blocks of up to 254 bytes. ----

void char_init() {
  a_count = 0;
}

void flush_char() {
  if (a_count <= 0) return;
  std::fputc(a_count, g_outfile);
  std::fwrite(accum, 1, static_cast<size_t>(a_count), g_outfile);
  a_count = 0;
}

void char_out(uint8_t c) {
  accum[a_count++] = c;
  if (a_count >= kPacketLimit) flush_char();
}

// ---- Code packing, least significant bit first. ----

void output(code_int code) {
  cur_accum &= masks[cur_bits];
  if (cur_bits > 0) {
    cur_accum |= static_cast<uint32_t>(code) << cur_bits;
  } else {
    cur_accum = static_cast<uint32_t>(code);
  }
  cur_bits += n_bits;
  while (cur_bits >= 8) {
    char_out(static_cast<uint8_t>(cur_accum & 0xFF));
    cur_accum >>= 8;
    cur_bits -= 8;
  }

  // The code just packed kept the old width; the next one gets the new width.
  if (free_ent > maxcode || clear_flg) {
    if (clear_flg) {
      n_bits = g_init_bits;
      maxcode = MaxCodeFor(n_bits);
      clear_flg = 0;
    } else {
      ++n_bits;
      maxcode = n_bits == maxbits ? maxmaxcode : MaxCodeFor(n_bits);
    }
  }

  if (code == EOFCode) {
    while (cur_bits > 0) {
      char_out(static_cast<uint8_t>(cur_accum & 0xFF));
      cur_accum >>= 8;
      cur_bits -= 8;
    }
    // Nothing is pending now. A pixel whose value is the end code ends up here before the
    // last code, and the codes after it start afresh on a byte of their own.
    cur_bits = 0;
    flush_char();
    std::fflush(g_outfile);
  }
}

// ---- The string table. ----

void cl_hash(int32_t slots) {
  for (int32_t i = 0; i < slots; ++i) htab[i] = kFreeSlot;
}

// The table is full: start it afresh and tell the decoder with a clear code.
void cl_block() {
  cl_hash(hsize);
  free_ent = static_cast<code_int>(ClearCode + 2);
  clear_flg = 1;
  output(ClearCode);
}

// ---- Pixel source. ----

void BumpPixel() {
  ++curx;
  if (curx != Width) return;
  curx = 0;
  if (!Interlace) {
    ++cury;
    return;
  }
  cury += GIFInterlacePasses[Pass].step;
  // Passes whose first row lies below the image are passed over; after the last pass the
  // traversal is over and CountDown is 0.
  while (cury >= Height && Pass < GIF_INTERLACE_PASSES - 1) {
    ++Pass;
    cury = GIFInterlacePasses[Pass].first_row;
  }
}

// The next pixel value, or -1 when every pixel has been handed out.
int GIFNextPixel(const gifimgtype* image) {
  if (CountDown == 0) return -1;
  --CountDown;
  const int r = image->pixels[curx][cury];
  BumpPixel();
  return r;
}

// ---- String matching. ----

// Emits the codes of all pixels, from the first clear code to the end code.
void compress(int init_bits, FILE* outfile, const gifimgtype* image) {
  g_init_bits = init_bits;
  g_outfile = outfile;
  clear_flg = 0;
  n_bits = g_init_bits;
  maxcode = MaxCodeFor(n_bits);
  ClearCode = static_cast<code_int>(1 << (init_bits - 1));
  EOFCode = static_cast<code_int>(ClearCode + 1);
  free_ent = static_cast<code_int>(ClearCode + 2);

  char_init();

  int ent = GIFNextPixel(image);

  int hshift = 0;
  for (int32_t fcode = hsize; fcode < 65536; fcode *= 2) ++hshift;
  hshift = 8 - hshift;

  const int32_t hsize_reg = hsize;
  cl_hash(hsize_reg);

  output(ClearCode);

  // An image without pixels: the clear code and the end code alone.
  if (ent < 0) {
    output(EOFCode);
    return;
  }

  for (int c = GIFNextPixel(image); c >= 0; c = GIFNextPixel(image)) {
    const count_int fcode = (static_cast<count_int>(c) << maxbits) + ent;
    int32_t i = static_cast<uint16_t>((c << hshift) ^ ent);

    if (htab[i] == fcode) {
      ent = codetab[i];
      continue;
    }
    if (htab[i] >= 0) {
      // Probe with a fixed stride from the first slot. A slot holding the key 0 is taken as
      // the first slot, but free when reached here.
      const int32_t disp = i == 0 ? 1 : hsize_reg - i;
      bool found = false;
      do {
        i -= disp;
        if (i < 0) i += hsize_reg;
        if (htab[i] == fcode) {
          found = true;
          break;
        }
      } while (htab[i] > 0);
      if (found) {
        ent = codetab[i];
        continue;
      }
    }

    output(static_cast<code_int>(ent));
    ent = c;
    if (free_ent < maxmaxcode) {
      codetab[i] = static_cast<uint16_t>(free_ent++);
      htab[i] = fcode;
    } else {
      cl_block();
    }
  }

  output(static_cast<code_int>(ent));
  output(EOFCode);
}

// The code size byte, the codes in data sub-blocks and the terminator.
void GIFEncode(const gifimgtype* image, int BitsPerPixel, FILE* fp) {
  Interlace = image->interlace != 0 ? 1 : 0;
  Width = image->width;
  Height = image->height;
  CountDown = static_cast<int64_t>(Width) * Height;
  Pass = 0;
  curx = 0;
  cury = 0;

  const int InitCodeSize = BitsPerPixel <= 1 ? 2 : BitsPerPixel;
  std::fputc(InitCodeSize, fp);
  compress(InitCodeSize + 1, fp, image);
  std::fputc(0, fp);
}

}  // namespace

namespace gifcode {

void WriteLWZImageReference(const gifimgtype* image, FILE* fp) {
  if (image->palette == nullptr) return;  // no colour count to size the codes by
  const int BitsPerPixel = colorstobpp(image->palette->totalcolors);
  init_statics();
  GIFEncode(image, BitsPerPixel, fp);
}

}  // namespace gifcode
