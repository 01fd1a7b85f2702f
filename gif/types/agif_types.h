/* AGIF's model: the records of a logical screen, an image and a palette. The LZW codec
 * sees only these; agif.h adds the operations on them.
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
} gifimgtype;

/* The logical screen. `resolution` is 8 in a new record, else the stream's 3-bit field. */
typedef struct GIFGlobalStruct {
  uint16_t width;
  uint16_t height;
  uint8_t bgcolor;
  uint8_t resolution;
  gifpaltype* palette; /* owned by this record; null when the stream has none */
} gifglbltype;

#endif /* ZORAVEN_AGIF_TYPES_H */
