/* AGIF's model: the records of a logical screen, an image and a palette, and their storage
 * (allocation, release, the fatal exit and the resizing of an image's matrix). The LZW codec
 * sees only these; agif.h adds the reader, the writer and the utilities.
 */
#ifndef ZORAVEN_AGIF_TYPES_H
#define ZORAVEN_AGIF_TYPES_H

#include <stdint.h>

/* One colour, in the order of a GIF colour table entry. */
typedef struct RGBStruct {
  uint8_t red;
  uint8_t green;
  uint8_t blue;
} RGBtype;

/* One colour table. `sorted` is non-zero when the table's sort flag is set
 * (the reader stores 8, the flag's bit value). */
typedef struct GIFPaletteStruct {
  RGBtype color[256];
  int16_t totalcolors;
  uint8_t sorted;
} gifpaltype;

/* One image and its place on the logical screen. `transparent` is -1 for none. */
typedef struct GIFImageStruct {
  uint16_t xoff;
  uint16_t yoff;
  uint16_t width;
  uint16_t height;
  int8_t interlace;
  uint8_t disposal;
  int16_t transparent;
  uint16_t delay;
  gifpaltype* palette; /* not owned by the image */
  uint8_t** pixels;    /* column array; null until a width is set */
  uint8_t control;     /* 1 when a graphic control extension came before it, else 0 */
} gifimgtype;

/* The logical screen. `resolution` is 8 in a new record, else the stream's 3-bit field.
 * `loop` is the repeat count of the first NETSCAPE2.0 looping extension the reader has met
 * (0: for ever), -1 while it has met none. */
typedef struct GIFGlobalStruct {
  uint16_t width;
  uint16_t height;
  uint8_t bgcolor;
  uint8_t resolution;
  gifpaltype* palette; /* owned by this record; null when the stream has none */
  int32_t loop;
} gifglbltype;

#ifdef __cplusplus
#define AGIF_NORETURN [[noreturn]]
extern "C" {
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define AGIF_NORETURN _Noreturn
#elif defined(__GNUC__)
#define AGIF_NORETURN __attribute__((noreturn))
#else
#define AGIF_NORETURN
#endif

/* ---- Storage ---------------------------------------------------------------------------- */

/* Each returns a new record with its initial values, or null when memory runs out. */
gifglbltype* AllocateGlobal(void);
gifimgtype* AllocateImage(void);
gifpaltype* AllocatePalette(void);

/* DeallocateGlobal releases the record and its palette (global must not be null).
 * DeallocateImage releases the matrix and the record, never the palette; null does nothing.
 * DeallocatePalette releases the record; null does nothing. */
void DeallocateGlobal(gifglbltype* global);
void DeallocateImage(gifimgtype* image);
void DeallocatePalette(gifpaltype* palette);

/* Prints `msg` and a line break on standard output and ends the process with status 1. */
AGIF_NORETURN void FatalError(const char* msg);

/* Resize one dimension of the pixel matrix, keeping the pixels that lie in both the old and
 * the new matrix; the new ones read as zero. When memory runs out the process ends through
 * FatalError ("Can't Set Width1", "Can't Set Width2", "Can't Set Height1",
 * "Can't Set Height2"). */
void SetImageWidth(gifimgtype* image, uint16_t width);
void SetImageHeight(gifimgtype* image, uint16_t height);

#ifdef __cplusplus
}
#endif

#endif /* ZORAVEN_AGIF_TYPES_H */
