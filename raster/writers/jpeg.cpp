// JPEG through libjpeg: baseline (sequential Huffman) coding of RGB input,
// libjpeg's default 2 × 2 chroma subsampling, compressed to memory.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <jpeglib.h>
#include <jerror.h>

#include "base/failure.h"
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

// The compressed bytes, in a malloc'ed buffer whose address is always the
// one held here, so the caller frees it exactly once however compression
// ends. (libjpeg's jpeg_mem_dest frees a buffer it has outgrown while the
// caller's pointer still names it: after a failure half way, freeing that
// pointer would free it a second time and leak the live buffer.)
struct JpegOutput {
  jpeg_destination_mgr manager;  // first, so that cinfo->dest leads back here
  unsigned char* buffer;
  std::size_t capacity;
  std::size_t size;  // bytes written, once compression has finished
};

constexpr std::size_t kFirstOutputBytes = 64 << 10;

JpegOutput& OutputOf(j_compress_ptr cinfo) { return *reinterpret_cast<JpegOutput*>(cinfo->dest); }

// Enlarges the buffer to capacity bytes, keeping its contents, and leaves
// the room from filled bytes on to libjpeg. When memory runs out the old
// buffer stays where the caller frees it.
void GrowOutput(j_compress_ptr cinfo, std::size_t filled, std::size_t capacity) {
  JpegOutput& out = OutputOf(cinfo);
  void* grown = std::realloc(out.buffer, capacity);
  if (grown == nullptr) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
  out.buffer = static_cast<unsigned char*>(grown);
  out.capacity = capacity;
  out.manager.next_output_byte = out.buffer + filled;
  out.manager.free_in_buffer = capacity - filled;
}

extern "C" void StartJpegOutput(j_compress_ptr cinfo) { GrowOutput(cinfo, 0, kFirstOutputBytes); }

// Called when the whole buffer is full.
extern "C" boolean GrowJpegOutput(j_compress_ptr cinfo) {
  const std::size_t filled = OutputOf(cinfo).capacity;
  GrowOutput(cinfo, filled, 2 * filled);
  return TRUE;
}

extern "C" void FinishJpegOutput(j_compress_ptr cinfo) {
  JpegOutput& out = OutputOf(cinfo);
  out.size = out.capacity - out.manager.free_in_buffer;
}

// Only trivially destructible objects live in this frame, since longjmp
// skips destructors.
bool Compress(const TBGRABitmap& image, int quality, JSAMPLE* row, JpegErrors& errors, JpegOutput& output) {
  jpeg_compress_struct cinfo;
  cinfo.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = OnJpegError;
  errors.manager.output_message = IgnoreJpegMessage;
  if (setjmp(errors.jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  output.manager.init_destination = StartJpegOutput;
  output.manager.empty_output_buffer = GrowJpegOutput;
  output.manager.term_destination = FinishJpegOutput;
  cinfo.dest = &output.manager;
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
  JpegOutput output{};
  const bool done = Compress(image, quality, row.data(), errors, output);
  Bytes file;
  if (done) file.assign(output.buffer, output.buffer + output.size);
  std::free(output.buffer);
  if (!done) throw Exception(errors.message);
  return file;
}

}  // namespace fenvista::writers
