// PNG pictures written through libspng's encoder into memory, 8-bit RGBA, with an oFFs chunk
// for a trimmed picture. libspng is opened by its SONAME the first time a PNG is written,
// where the build knows the name, as the reader opens it.
#include "png_writer.h"

#include <cstdint>
#include <cstdlib>
#include <string>

#include "agif.h"

#ifdef ZORAVEN_HAVE_SPNG
#include <spng.h>
#endif
#ifdef ZORAVEN_SPNG_SONAME
#include "shared_library.h"
#endif

namespace zoraven {

// Makes zeroed RGBA pictures and encodes them to PNG bytes held in memory. A caller fills the
// pixels AllocateRGBA returns and passes them to EncodePNG, which takes libspng's functions from
// LoadEncoder, sets up a context, encodes and hands the finished buffer to PNGBytes. The function
// table is built once and shared by later calls. Running out of memory ends the process through
// FatalError, while other failures return false with a reason.
RGBAPixels AllocateRGBA(uint32_t width, uint32_t height) {
  RGBAPixels pixels;
  // Widened before multiplying: 40000 x 40000 x 4 is 6,400,000,000, which a 32-bit product would
  // wrap.
  const size_t bytes = size_t{width} * height * 4;
  // An empty picture asks for one byte, as calloc may return null for zero bytes and that would
  // pass for a lack of memory.
  pixels.bytes.reset(static_cast<uint8_t*>(std::calloc(bytes == 0 ? 1 : bytes, 1)));
  if (!pixels.bytes) FatalError("Can't Allocate Picture");
  pixels.width = width;
  pixels.height = height;
  return pixels;
}

#ifndef ZORAVEN_HAVE_SPNG

bool PNGWritingSupported(std::string& why) {
  why = "this build writes no PNG: it was built without libspng";
  return false;
}

bool EncodePNG(const RGBAPixels& /*pixels*/, const PNGOffset& /*offset*/, PNGBytes& /*png*/,
               std::string& why) {
  why = "this build writes no PNG";
  return false;
}

#else

namespace {

constexpr uint8_t kBitDepth = 8;

// The encoder's entry points.
struct SpngEncoderApi {
  decltype(&spng_ctx_new) ctx_new;
  decltype(&spng_ctx_free) ctx_free;
  decltype(&spng_set_option) set_option;
  decltype(&spng_set_ihdr) set_ihdr;
  decltype(&spng_set_offs) set_offs;
  decltype(&spng_encode_image) encode_image;
  decltype(&spng_get_png_buffer) get_png_buffer;
  decltype(&spng_strerror) strerror;
};

#ifdef ZORAVEN_SPNG_SONAME

class SpngEncoderLibrary {
 public:
  // Load runs in the body, once the members' default initialisers are done, so they cannot wipe
  // what it fills in.
  SpngEncoderLibrary() : library_(ZORAVEN_SPNG_SONAME, false) { loaded_ = Load(); }
  SpngEncoderLibrary(const SpngEncoderLibrary&) = delete;
  SpngEncoderLibrary& operator=(const SpngEncoderLibrary&) = delete;

  [[nodiscard]] const SpngEncoderApi* api() const { return loaded_ ? &api_ : nullptr; }

 private:
  template <typename Function>
  bool Resolve(const char* name, Function& function) {
    return library_.Resolve(name, function);
  }
  // Stops at the first name that does not resolve; api() then gives null, so a partly filled table
  // is never handed out.
  bool Load() {
    return Resolve("spng_ctx_new", api_.ctx_new) && Resolve("spng_ctx_free", api_.ctx_free) &&
           Resolve("spng_set_option", api_.set_option) && Resolve("spng_set_ihdr", api_.set_ihdr) &&
           Resolve("spng_set_offs", api_.set_offs) &&
           Resolve("spng_encode_image", api_.encode_image) &&
           Resolve("spng_get_png_buffer", api_.get_png_buffer) &&
           Resolve("spng_strerror", api_.strerror);
  }

  SharedLibrary library_;
  SpngEncoderApi api_{};
  bool loaded_ = false;
};

const SpngEncoderApi* LoadEncoder() {
  // A failed load is kept as well: later calls get null without another try.
  static const SpngEncoderLibrary library;
  return library.api();
}

#else

const SpngEncoderApi* LoadEncoder() {
  // The values are matched to the fields by position, so both lists must keep the same order.
  static const SpngEncoderApi api{spng_ctx_new,        spng_ctx_free, spng_set_option,
                                  spng_set_ihdr,       spng_set_offs, spng_encode_image,
                                  spng_get_png_buffer, spng_strerror};
  return &api;
}

#endif

struct ContextFree {
  // A context exists only after LoadEncoder has returned a table, so the pointer is not null here.
  void operator()(spng_ctx* ctx) const { LoadEncoder()->ctx_free(ctx); }
};

}  // namespace

bool PNGWritingSupported(std::string& why) {
  if (LoadEncoder() != nullptr) return true;
#ifdef ZORAVEN_SPNG_SONAME
  why = std::string("this build writes PNG through ") + ZORAVEN_SPNG_SONAME +
        ", which cannot be loaded";
#endif
  return false;
}

bool EncodePNG(const RGBAPixels& pixels, const PNGOffset& offset, PNGBytes& png, std::string& why) {
  const SpngEncoderApi* api = LoadEncoder();
  if (api == nullptr) {
    why = "cannot be written: libspng cannot be loaded";
    return false;
  }
  const std::unique_ptr<spng_ctx, ContextFree> ctx(api->ctx_new(SPNG_CTX_ENCODER));
  if (!ctx) FatalError("Can't Allocate PNG Encoder");
  // Without this option there is no buffer to fetch at the end. Each later step runs only while
  // `error` is 0, so the first failure is the one reported.
  int error = api->set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  // The fields left at zero select PNG's standard compression and filter methods and no
  // interlacing.
  spng_ihdr ihdr{};
  ihdr.width = pixels.width;
  ihdr.height = pixels.height;
  ihdr.bit_depth = kBitDepth;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  if (error == 0) error = api->set_ihdr(ctx.get(), &ihdr);
  if (error == 0 && offset.given) {
    spng_offs offs{offset.x, offset.y, 0};  // unit 0: pixels
    error = api->set_offs(ctx.get(), &offs);
  }
  // The length must match the header: 2 x 3 pixels make 24 bytes. SPNG_FMT_PNG takes the pixels in
  // the header's own format, and finalizing writes the IEND chunk.
  const size_t bytes = size_t{pixels.width} * pixels.height * 4;
  if (error == 0) {
    error =
        api->encode_image(ctx.get(), pixels.bytes.get(), bytes, SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  }
  size_t size = 0;
  // The buffer passes to the caller here and outlives the context.
  void* buffer = error == 0 ? api->get_png_buffer(ctx.get(), &size, &error) : nullptr;
  if (error != 0 || buffer == nullptr) {
    std::free(buffer);
    if (error == SPNG_EMEM) FatalError("Can't Allocate PNG Encoder");
    why = std::string("cannot be encoded: ") + api->strerror(error);
    return false;
  }
  // `png` is changed only on success; a buffer it held before is released.
  png.data.reset(buffer);
  png.size = size;
  return true;
}

#endif

}  // namespace zoraven
