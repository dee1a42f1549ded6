// JPEG through libjpeg: baseline (sequential Huffman) coding of RGB input,
// libjpeg's default 2 × 2 chroma subsampling, compressed to memory.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <jpeglib.h>

#include "app/failure.h"
#include "raster/writers/writers.h"

namespace fenvista::writers {
namespace {

// libjpeg reports fatal errors through error_exit, which must not return.
// It is C code, so a C++ exception may not cross it: jump back instead.
struct JpegErrors {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

extern "C" void OnJpegError(j_common_ptr cinfo) {
  auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, errors->message);
  std::longjmp(errors->jump, 1);
}

// Warnings would go to stderr; the program writes only to stdout.
extern "C" void IgnoreJpegMessage(j_common_ptr) {}

// Only trivially destructible objects live in this frame, since longjmp
// skips destructors. The output buffer is malloc'ed by libjpeg, also when
// compression fails half way; the caller frees it.
bool Compress(const TBGRABitmap& image, int quality, JSAMPLE* row, JpegErrors& errors,
              unsigned char** output, unsigned long* outputSize) {
  jpeg_compress_struct cinfo;
  cinfo.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = OnJpegError;
  errors.manager.output_message = IgnoreJpegMessage;
  if (setjmp(errors.jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, output, outputSize);
  cinfo.image_width = static_cast<JDIMENSION>(image.Width());
  cinfo.image_height = static_cast<JDIMENSION>(image.Height());
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    const TBGRAPixel* source = image.Row(static_cast<std::int32_t>(cinfo.next_scanline));
    for (std::int32_t x = 0; x < image.Width(); ++x) {
      row[3 * x] = source[x].red;
      row[3 * x + 1] = source[x].green;
      row[3 * x + 2] = source[x].blue;
    }
    JSAMPROW rows[1] = {row};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

}  // namespace

Bytes EncodeJpeg(const TBGRABitmap& image, int quality) {
  Bytes row(3 * static_cast<std::size_t>(image.Width()) + 1);
  JpegErrors errors{};
  unsigned char* output = nullptr;
  unsigned long outputSize = 0;
  const bool done = Compress(image, quality, row.data(), errors, &output, &outputSize);
  Bytes file;
  if (done) file.assign(output, output + outputSize);
  std::free(output);
  if (!done) throw Exception(errors.message);
  return file;
}

}  // namespace fenvista::writers
