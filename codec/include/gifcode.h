/* GIFCODE: the variable-width LZW codec of GIF image data.
 * The decoder reads the minimum code size byte and the data sub-blocks and stores the colour
 * indices into an image's pixel matrix; the encoder writes them from one. Neither half is
 * reentrant: each keeps its state in module storage that every call initialises anew.
 */
#ifndef ZORAVEN_GIFCODE_H
#define ZORAVEN_GIFCODE_H

#include <stdio.h>

#include "agif_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Decodes one image's LZW data from `fd`, which stands at the minimum code size byte, into
 * the already sized matrix of `image`, in sequential or interlaced row order. Pixels the data
 * do not reach keep their values. The stream is left after the data's terminator. Data with
 * a code size above 11, and the data of an image without pixels, are passed over unread;
 * corrupt codes end the image where they stand. */
void ReadLWZImage(gifimgtype* image, FILE* fd);

/* Encodes the pixels of `image` as LZW data: the code size byte, data sub-blocks of at most
 * 254 bytes and the terminator; the code size follows the palette's colour count, so an image
 * without a palette writes nothing. Test ferror(fp) afterwards. */
void WriteLWZImage(const gifimgtype* image, FILE* fp);

#ifdef __cplusplus
}
#endif

#endif /* ZORAVEN_GIFCODE_H */
