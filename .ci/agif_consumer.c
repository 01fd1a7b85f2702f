/* A C program built against the installed library through pkg-config: it reads a GIF's
 * first image, prints its sizes, and writes it again as a GIF89a.
 *   agif_consumer IN.gif OUT.gif */
#include <stdio.h>
#include <zoraven/agif.h>
#include <zoraven/gifcode.h> /* unused: shows that it compiles as C beside agif.h */

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: agif_consumer IN.gif OUT.gif\n");
    return 2;
  }
  gifglbltype* global = NULL;
  FILE* in = ReadGIF(&global, argv[1]);
  if (in == NULL) return 1;
  gifimgtype* image = ReadImage(global, in);
  fclose(in);
  int status = 1;
  if (image != NULL && image->palette != NULL) {
    printf("screen %ux%u, image %ux%u at %u,%u, %d colours (size code %u)\n", global->width,
           global->height, image->width, image->height, image->xoff, image->yoff,
           image->palette->totalcolors, CountPaletteBits(image->palette));
    FILE* out = fopen(argv[2], "wb");
    if (out != NULL) {
      WriteGlobal(global, out);
      const bool written = WriteImage(global, image, out);
      status = EndGIF(out) == 0 && written ? 0 : 1;
    }
  }
  if (image != NULL && image->palette != global->palette) DeallocatePalette(image->palette);
  DeallocateImage(image);
  DeallocateGlobal(global);
  return status;
}
