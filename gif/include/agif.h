/* AGIF: a GIF stream held in memory (logical screen, images, palettes), its reader,
 * its GIF89a writer, and palette and image utilities.
 *
 * The model (its records and their storage are declared in agif_types.h, which this header
 * includes):
 *   - A palette holds 256 RGB entries, of which the first `totalcolors` are in use.
 *   - An image holds a column-major pixel matrix: `pixels[x][y]` is the colour index of
 *     column x, row y; `pixels` has `width` entries, each a block of `height` bytes
 *     (a column of height 0 may be null; an image of width 0 has no column array). The
 *     columns lie one after another in one block that only the resizing operations and
 *     DeallocateImage make and release; its memory is taken up only as pixels are written.
 *   - A logical screen (global record) owns its palette. An image owns its matrix and never
 *     its palette.
 *
 * Streams are standard I/O files opened in binary mode by the caller, except that ReadGIF
 * opens and EndGIF closes. Every 16-bit number in a GIF is little-endian.
 *
 * Checking writes: the writers do not report failed writes one by one. A caller tests
 * `ferror(fp)` after writing, and the result of EndGIF, which is non-zero when the stream
 * had an error or could not be closed.
 *
 * What may run at once: calls on different records and streams may run on different threads
 * at the same time, as may calls that only read the same records (two threads writing one
 * image to streams of their own, say). Calls that share a stream, or a record that one of
 * them changes (an image being read into, a palette being edited), must not overlap. The
 * library keeps no state between calls outside the records but the codec's per-thread state
 * (gifcode.h) and a failure seam for its own tests of exhausted memory, which no public call
 * sets and every allocation only reads. FatalError ends the whole process, on any thread.
 */
#ifndef ZORAVEN_AGIF_H
#define ZORAVEN_AGIF_H

#include <stdint.h>
#include <stdio.h>

#include "agif_types.h"

#ifdef __cplusplus
extern "C" {
#else
#include <stdbool.h>
#endif

/* ---- Reading ---------------------------------------------------------------------------- */

/* Opens `filename`, checks the "GIF" signature and reads the logical screen descriptor and
 * the global colour table. Returns the open stream, positioned after the header, with a new
 * record stored in *globalp; the caller owns both. Returns null when the file cannot be
 * opened (*globalp untouched), does not start with "GIF" (the record is released), or memory
 * runs out (*globalp is null). */
FILE* ReadGIF(gifglbltype** globalp, const char* filename);

/* Reads a colour table of 2 << size entries (size 0-7). Returns a new palette owned by the
 * caller, or null when memory runs out. */
gifpaltype* ReadPalette(uint8_t size, FILE* fp);

/* Reads the stream up to its first image and decodes that image. Returns a new image owned
 * by the caller, or null when the stream holds no image (or memory runs out).
 * The image's palette is the global record's palette, unless the image descriptor carries a
 * local colour table: then the image carries a palette of its own, which the caller owns
 * and releases with DeallocatePalette (test: image->palette != global->palette).
 * LWZPixelsStored (gifcode.h) then tells how much of the image its data filled; the pixels
 * past that hold 0. */
gifimgtype* ReadImage(gifglbltype* global, FILE* fp);

/* The images after the first. Called on the stream that ReadImage (or an earlier
 * ReadNextImage) left, it reads the next image as ReadImage reads the first: a new record
 * with the graphic control values of the extensions met since the image before it only, its
 * palette the global one or its own local table (the caller's to release), and
 * LWZPixelsStored telling how much of it the data filled. Returns null at the trailer or the
 * end of the stream (or when memory runs out). The stream must not be moved in between. */
gifimgtype* ReadNextImage(gifglbltype* global, FILE* fp);

/* Passes over the images left in the stream, up to the trailer or the end of the stream,
 * without decoding them, and returns how many image descriptors it met. It reads the stream
 * to its end; an image cut short by the end of the stream is not counted. */
uint32_t CountNextImages(FILE* fp);

/* ---- Reading as rows --------------------------------------------------------------------
 * The pixels of an image in rows, as the data carry them, instead of the column-major
 * matrix: row[y] points to the `width` pixels of image row y. The rows lie one after another
 * in `block` in the order the data fill them (pass after pass in an interlaced image), so
 * the first `stored` bytes of the block are the pixels the data filled, and every other
 * pixel reads 0. A row of an image of width 0 is null. */
typedef struct GIFRowsStruct {
  uint16_t width;
  uint16_t height;
  int8_t interlace;
  uint32_t stored; /* as LWZPixelsStored counts them */
  uint8_t* block;  /* width x height bytes (and a little room behind them); null for none */
  uint8_t** row;   /* height pointers into block; null for height 0 */
} gifrowstype;

/* ReadImage with the pixels read as rows into *rows, never into a matrix: the same scan and
 * checks, the same record (its graphic control values, position, interlace flag and palette,
 * a local table included), the same pixels, stored count and stream position. The record's
 * own matrix stays empty (width and height 0, no pixels): the size is in *rows. The block
 * takes up memory only as pixels are stored. Where memory for the rows runs out the process
 * ends through FatalError ("Can't Set Height1" for the row table, "Can't Set Height2" for
 * the block). Returns null as ReadImage does, with *rows then empty. The caller releases the
 * rows with DeallocateRows and the record as ReadImage's. */
gifimgtype* ReadImageRows(gifglbltype* global, FILE* fp, gifrowstype* rows);

/* ReadNextImage with the pixels read as rows into *rows, as ReadImageRows reads the first
 * image: the same record, pixels, stored count and stream position as ReadNextImage's. Returns
 * null as ReadNextImage does, with *rows then empty. */
gifimgtype* ReadNextImageRows(gifglbltype* global, FILE* fp, gifrowstype* rows);

/* ReadImageRows and ReadNextImageRows with a bound on the pixels an image may claim: an image
 * whose descriptor claims more than max_pixels (0: no limit) is returned at once, with its
 * position read and nothing after it (its palette the global one), and *rows holding only the
 * claimed width and height: no block, no row table, stored 0. The stream then stands inside
 * the image's descriptor, so the image and the stream are done with. */
gifimgtype* ReadImageRowsWithin(gifglbltype* global, FILE* fp, gifrowstype* rows,
                                uint64_t max_pixels);
gifimgtype* ReadNextImageRowsWithin(gifglbltype* global, FILE* fp, gifrowstype* rows,
                                    uint64_t max_pixels);

/* Rows of its own for an image of width x height, row after row in image order (interlace 0):
 * a zeroed block and its row table. Where memory runs out the process ends through FatalError
 * as for ReadImageRows. Released with DeallocateRows. */
void AllocateRows(gifrowstype* rows, uint16_t width, uint16_t height);

/* Releases the row table and the block and empties *rows; null does nothing. The block's
 * size is taken from width and height, which stay as ReadImageRows or AllocateRows set them.
 * A block of 2 MiB or more is mapped on its own, in 2 MiB pages where the system grants them. */
void DeallocateRows(gifrowstype* rows);

/* ---- Writing (GIF89a) ------------------------------------------------------------------- */

/* Header, logical screen descriptor and global colour table. */
void WriteGlobal(const gifglbltype* global, FILE* fp);
/* The NETSCAPE2.0 looping extension with repeat count `loop`. */
void WriteNSLoop(uint16_t loop, FILE* fp);
/* Graphic control extension, image descriptor, local colour table (when the image's palette
 * is not the global's palette object) and image data. A disposal method above 7 is cut to its
 * three bits. Writes nothing and returns false when the image has no palette; returns true
 * otherwise. */
bool WriteImage(const gifglbltype* global, const gifimgtype* image, FILE* fp);
/* WriteImage with the pixels taken from `rows` (row y at rows->row[y]) and the size from
 * rows->width and rows->height; every other field, the interlace flag that orders the rows
 * written included, from the record, whose own matrix is not read. The bytes are WriteImage's
 * for a record of that size holding those pixels. */
bool WriteImageRows(const gifglbltype* global, const gifimgtype* image, const gifrowstype* rows,
                    FILE* fp);
/* One colour table of 2 << CountPaletteBits(palette) entries. */
void WritePalette(const gifpaltype* palette, FILE* fp);
/* Writes the trailer and closes the stream. Returns 0, or EOF when the stream had a write
 * error or could not be closed. */
int EndGIF(FILE* fp);

/* ---- Palette utilities ------------------------------------------------------------------ */

/* Copies the entries in use (at most 256), `totalcolors` and `sorted`. */
void CopyPalette(gifpaltype* dest, const gifpaltype* src);
/* Index (0-255) of the entry nearest to the colour among all 256, passing over `ignore`. */
int16_t ClosestColor(const gifpaltype* palette, uint8_t red, uint8_t green, uint8_t blue,
                     int16_t ignore);
/* Lowest index in use that holds exactly the colour, or -1. */
int16_t ExactColor(const gifpaltype* palette, uint8_t red, uint8_t green, uint8_t blue);
/* Size code n (0-7) of the smallest GIF colour table (2 << n entries) that holds the
 * palette's colours in use. */
uint8_t CountPaletteBits(const gifpaltype* palette);

/* ---- Image utilities -------------------------------------------------------------------- */

/* Exchange two colour indices throughout the image. */
void SwapColors(gifimgtype* image, int16_t first, int16_t second);
/* Replace colour index `oldc` by the low 8 bits of `newc`. */
void RemapColors(gifimgtype* image, int16_t oldc, int16_t newc);
/* Copy the rectangle (xlow, ylow)-(xhigh, yhigh) of src, corners included, to (xoff, yoff)
 * in dest, clipped to both images. */
void CopyImage(gifimgtype* dest, const gifimgtype* src, uint16_t xoff, uint16_t yoff, uint16_t xlow,
               uint16_t ylow, uint16_t xhigh, uint16_t yhigh);
/* Draw src onto dest at src's own offset, passing over src's transparent colour. */
void DrawImage(gifimgtype* dest, const gifimgtype* src);

#ifdef __cplusplus
}
#endif

#endif /* ZORAVEN_AGIF_H */
