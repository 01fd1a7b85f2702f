/* GIFCODE: the variable-width LZW codec of GIF image data.
 * The decoder reads the minimum code size byte and the data sub-blocks and stores the colour
 * indices into an image's pixel matrix; the encoder writes them from one. Every call works in
 * a context of its own, so calls on different streams and images may run on different threads
 * at once (calls that only read an image may share it); what LWZPixelsStored reports is the
 * last decoding of the calling thread. A thread that has encoded keeps the encoder's tables,
 * emptied, for its next call until it ends (a few MiB of address space, taken up as used).
 * Both move pixels between the column-major matrix and rows with GatherRows and ScatterRows,
 * which other users of the matrix may call too, with the interlaced pass table.
 */
#ifndef ZORAVEN_GIFCODE_H
#define ZORAVEN_GIFCODE_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "agif_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Decodes one image's LZW data from `fd`, which stands at the minimum code size byte, into
 * the already sized matrix of `image`, in sequential or interlaced row order. Pixels the data
 * do not reach keep their values. The stream is left after the data's terminator. Data with
 * a code size above 11, and the data of an image without pixels, are passed over unread;
 * corrupt codes (a code above the next free code, a first code that is no pixel) end the
 * image where they stand. A sub-block cut by the end of the file gives the bytes it holds.
 * A stream that ftello can place is read many sub-blocks ahead and put back with fseeko to
 * where the decoding leaves it; any other stream is read one sub-block at a time.
 * Each call decodes in state of its own: about 530 KiB from the heap, or should that fail,
 * the per-value reader's 64 KiB on the stack, which stores the same pixels. */
void ReadLWZImage(gifimgtype* image, FILE* fd);

/* The row road: decodes one image's LZW data from `fd`, which stands at the minimum code size
 * byte, into `rows`, width x height bytes of rows in the order the data carry them: row after
 * row, and in an interlaced image pass after pass (GIFDataRowOrder tells which image row each
 * is). `room` is the number of bytes of `rows`, at least width x height; bytes past the
 * image's may be overwritten. `rows` is zeroed by the caller, and every byte past the pixels
 * stored reads 0 afterwards. Returns the pixels stored, as LWZPixelsStored then reports; the
 * checks, the pixels and where the stream is left are those of ReadLWZImage. A room below
 * width x height stores nothing and passes the data over. Each call decodes in state of its
 * own, as ReadLWZImage does: calls on other streams may run at once in other threads. */
uint32_t ReadLWZRows(FILE* fd, uint16_t width, uint16_t height, uint8_t* rows, size_t room);
/* With this many bytes of room behind the image's, ReadLWZRows copies every string whole at
 * speed; with less, it places the strings near the end of the room with a slower step. */
#define GIF_ROWS_ROOM (4096u + 16u)

/* How much of its image the last ReadLWZImage or ReadLWZRows call of the calling thread
 * filled (ReadImage makes that call for the image it returns): the number of pixels it
 * stored, counted in the order the data fill them, row after row and, in an interlaced image,
 * pass after pass. It is width x height when the data reached the last pixel and less when
 * they ended early; pixels past it were not written. 0 before any call on the thread. */
uint32_t LWZPixelsStored(void);

/* Encodes the pixels of `image` as LZW data: the code size byte, data sub-blocks of at most
 * 254 bytes and the terminator; the code size follows the palette's colour count, so an image
 * without a palette writes nothing. Test ferror(fp) afterwards. */
void WriteLWZImage(const gifimgtype* image, FILE* fp);

/* The same for an image held as rows: row y at `rows` + y * stride, its `width` pixels left to
 * right, taken in sequential or (with `interlace` nonzero) interlaced order; `colors` is the
 * palette's colour count, which sizes the codes. Writes the bytes WriteLWZImage writes for an
 * image of these pixels, size, interlace flag and colour count. The rows are read in place;
 * stride is at least width. */
void WriteLWZRows(const uint8_t* rows, size_t stride, uint16_t width, uint16_t height,
                  int interlace, int colors, FILE* fp);
/* The same with row y's `width` pixels at row[y], wherever each row lies. */
void WriteLWZRowTable(const uint8_t* const* row, uint16_t width, uint16_t height, int interlace,
                      int colors, FILE* fp);

/* ---- Rows and columns ------------------------------------------------------------------
 * The LZW data carry an image row by row while the matrix holds it column by column. These
 * move pixels between the matrix and blocks of rows in a buffer of the caller's, a block at a
 * time, through squares of 8 x 8 bytes. */

/* The interlaced row order: pass p takes every step-th row from first_row, pass 0 first. */
typedef struct GIFPassStruct {
  uint8_t first_row;
  uint8_t step;
} gifpasstype;

#define GIF_INTERLACE_PASSES 4
extern const gifpasstype GIFInterlacePasses[GIF_INTERLACE_PASSES]; /* {0,8} {4,8} {2,4} {1,2} */

/* order[k] = the image row that the data carry k-th, for k from 0 to height - 1: k itself in a
 * sequential image, pass after pass in an interlaced one. */
void GIFDataRowOrder(uint16_t height, int interlace, uint16_t* order);

/* Rows first_row + k * step of the matrix, for k from 0 to rows - 1, each from column x0 to
 * x0 + width - 1. */
typedef struct GIFRowBlockStruct {
  uint32_t x0;
  uint32_t width;
  uint32_t first_row;
  uint32_t step;
  uint32_t rows;
} gifrowblocktype;

/* A buffer of this many bytes holds one block of rows of any width up to 65535. */
#define GIF_ROW_BLOCK_BYTES (256u * 1024u)
#define GIF_MAX_BLOCK_ROWS 64u
/* How many rows of `width` pixels a block takes: as many as fit GIF_ROW_BLOCK_BYTES, at
 * least 1 and at most GIF_MAX_BLOCK_ROWS (a block's rows then stay in the caches while it is
 * moved). */
uint32_t RowsPerBlock(uint32_t width);

/* Copies the block's pixels out of the matrix of `image`: row k of the block goes to `rows`
 * + k * stride, its pixels left to right. Returns 1, or 0 without copying anything when the
 * block does not lie within the image (or has step 0) or `stride` is below its width. */
int GatherRows(const gifimgtype* image, const gifrowblocktype* block, uint8_t* rows, size_t stride);

/* The opposite way: row k of the block is taken from `rows` + k * stride and stored into the
 * matrix; the matrix's other pixels keep their values. Returns 1, or 0 as GatherRows does. */
int ScatterRows(gifimgtype* image, const gifrowblocktype* block, const uint8_t* rows,
                size_t stride);

#ifdef __cplusplus
}
#endif

#endif /* ZORAVEN_GIFCODE_H */
