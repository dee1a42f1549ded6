/* Decodes one PNG file with libpng and writes the raster a decoder of this
 * project must make of it:
 *
 *   libpng_raster FILE
 *
 * On success, standard output gets the line "WIDTH HEIGHT" and then the
 * raster: WIDTH x HEIGHT pixels, rows from the top, 4 bytes a pixel in the
 * order blue, green, red, alpha, straight alpha, no padding. When libpng
 * refuses the file, its message goes to standard error and the exit status
 * is 1 (2 for a usage or I/O problem).
 *
 * The conventions are those of the tile decoder, asked of libpng through its
 * transforms only:
 *   - palette, grey below 8 bits and a tRNS chunk are expanded (tRNS keys
 *     compared with the file's own samples, all 16 bits of them);
 *   - 16-bit samples keep their high byte (png_set_strip_16, no rounding);
 *   - grey becomes R = G = B; images without alpha get alpha 255;
 *   - no gamma, colour-space or background transform is asked for, so gAMA,
 *     cHRM, sRGB, iCCP, sBIT and bKGD change no value;
 *   - and, after libpng, every pixel of alpha 0 is stored as 0, 0, 0, 0.
 */
#include <png.h>

#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>

static void on_error(png_structp png, png_const_charp message) {
  fprintf(stderr, "libpng: %s\n", message);
  png_longjmp(png, 1);
}

static void on_warning(png_structp png, png_const_charp message) {
  (void)png;
  (void)message;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  FILE* file = fopen(argv[1], "rb");
  if (file == NULL) {
    perror(argv[1]);
    return 2;
  }
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, NULL, on_error, on_warning);
  png_infop info = png != NULL ? png_create_info_struct(png) : NULL;
  if (info == NULL) {
    fprintf(stderr, "libpng: out of memory\n");
    return 2;
  }
  png_bytep volatile raster = NULL;
  png_bytepp volatile rows = NULL;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, NULL);
    free(rows);
    free(raster);
    fclose(file);
    return 1;
  }
  png_init_io(png, file);
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);

  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_filler(png, 0xFF, PNG_FILLER_AFTER); /* only where there is no alpha */
  png_set_bgr(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const size_t stride = (size_t)width * 4;
  if (png_get_rowbytes(png, info) != stride) png_error(png, "the transforms did not give 4 bytes a pixel");

  raster = malloc(stride * height);
  rows = malloc(sizeof(png_bytep) * height);
  if (raster == NULL || rows == NULL) png_error(png, "out of memory");
  for (png_uint_32 y = 0; y < height; ++y) rows[y] = raster + stride * y;
  png_read_image(png, rows);
  png_read_end(png, NULL); /* the chunks after the image data are checked too */

  for (size_t i = 0; i < stride * height; i += 4) {
    if (raster[i + 3] == 0) raster[i] = raster[i + 1] = raster[i + 2] = 0;
  }
  printf("%lu %lu\n", (unsigned long)width, (unsigned long)height);
  const int written = fwrite(raster, 1, stride * height, stdout) == stride * height && fflush(stdout) == 0;
  png_destroy_read_struct(&png, &info, NULL);
  free(rows);
  free(raster);
  fclose(file);
  return written ? 0 : 2;
}
