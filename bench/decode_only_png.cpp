// The benchmark's yardstick for a whole zoraven run on a PNG: a process that only decodes the
// picture with libspng, as the converter asks for it (an indexed picture's indices, any other
// as RGBA with its transparency), into one buffer, and exits. The buffer is mapped in pages of
// 2 MiB where the system grants them, as the converter's pixels are, so that the runs differ
// by what the converter does beyond decoding and not by the page faults of a large buffer.
// Usage: zoraven_decode_only_png FILE
#include <spng.h>
#include <sys/mman.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  FILE* fp = std::fopen(argv[1], "rb");
  if (fp == nullptr) return 1;
  spng_ctx* ctx = spng_ctx_new(0);
  int status = 1;
  spng_ihdr ihdr{};
  if (ctx != nullptr && spng_set_png_file(ctx, fp) == 0 && spng_get_ihdr(ctx, &ihdr) == 0) {
    const bool indexed = ihdr.color_type == SPNG_COLOR_TYPE_INDEXED;
    const int format = indexed ? SPNG_FMT_PNG : SPNG_FMT_RGBA8;
    const int flags = indexed ? 0 : SPNG_DECODE_TRNS;
    size_t size = 0;
    if (spng_decoded_image_size(ctx, format, &size) == 0 && size > 0) {
      void* image = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (image != MAP_FAILED) {
        madvise(image, size, MADV_HUGEPAGE);  // advice: else small pages
        if (spng_decode_image(ctx, image, size, format, flags) == 0) status = 0;
        munmap(image, size);
      }
    }
  }
  spng_ctx_free(ctx);
  std::fclose(fp);
  return status;
}
