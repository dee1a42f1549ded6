// The image encoders behind SaveImageFile. Each turns a whole image into
// the bytes of one file, in memory; none touches the file system.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "raster/raster.h"

namespace fenvista::writers {

using Bytes = std::vector<std::uint8_t>;

// PNG: 8-bit truecolour, one IDAT. With alphaAnalysis the colour type and a
// tRNS key follow the alpha content of the image. The zlib stream is the
// smaller of zlib's and libdeflate's at level 6 (zlib's when they tie) up
// to kPngBothStreamsUpTo bytes of scanlines, libdeflate's above.
Bytes EncodePng(const TBGRABitmap& image, bool alphaAnalysis);
inline constexpr std::size_t kPngBothStreamsUpTo = std::size_t{8} << 20;
// EncodePng with the alpha analysis on, whose opaque truecolour scanlines
// are written over the image's own pixel store (which is left holding
// them) instead of into a copy: at 2000 px that is 12 MB less.
Bytes EncodePngInPlace(TBGRABitmap& image);
// EncodePngInPlace's bytes of a picture told of band by band while it is
// drawn: each band's scanlines are made as it is told of, and zlib deflates
// them on a thread of its own meanwhile; at Finish libdeflate makes its
// stream of the whole while zlib ends its own. Only the stream's own
// scanline store is read on that thread, never the picture. A translucent
// or empty picture, one of more than kPngBothStreamsUpTo bytes of
// scanlines, or a picture given up (fewer rows told than before, another
// size or store) is encoded at Finish by EncodePngInPlace itself. The
// destructor stops and joins the thread.
class PngRowStream {
 public:
  PngRowStream();
  ~PngRowStream();
  PngRowStream(const PngRowStream&) = delete;
  PngRowStream& operator=(const PngRowStream&) = delete;

  // Rows 0 .. rows - 1 of picture are final.
  void RowsFinal(const TBGRABitmap& picture, std::int32_t rows);
  // The file of picture, whose every row is now final. Throws what
  // EncodePngInPlace throws.
  Bytes Finish(TBGRABitmap& picture);

 private:
  struct State;
  std::unique_ptr<State> state_;
};
// The same picture with the stream made by zlib at level 6, fed a batch of
// rows at a time.
Bytes EncodePngZlib(const TBGRABitmap& image, bool alphaAnalysis);
// The fast deflate's PNG (the same pixels, a smaller stream, other bytes):
// an opaque, all-grey image as 8-bit greyscale compressed by libdeflate;
// any other opaque image as 8-bit truecolour compressed by libdeflate,
// its rows unfiltered below 1 MiB of scanlines and from there on with
// filter type Up from row 1 (row 0 unfiltered); an image with a
// translucent pixel as EncodePngZlib writes it, with the alpha analysis on.
Bytes EncodePngFast(const TBGRABitmap& image);
// The same bytes, an opaque image's scanlines written over its own pixel
// store (which is left holding them) instead of into a copy.
Bytes EncodePngFastInPlace(TBGRABitmap& image);

// --- The other formats. All take the image as it is and return the whole
// file; alpha is dropped unless a format says otherwise.

// JPEG through libjpeg: baseline, RGB, the given quality (the table's 75).
// Throws Exception with libjpeg's message when it refuses the image (an
// empty image, a side above 65500).
Bytes EncodeJpeg(const TBGRABitmap& image, int quality);

// BMP, uncompressed, bottom-up. withAlpha false: 24 bits a pixel, BGR,
// rows padded to 4 bytes, 40-byte BITMAPINFOHEADER. withAlpha true: 32 bits
// BGRA with a 108-byte BITMAPV4HEADER, BI_BITFIELDS and an alpha mask, which
// is what readers take as a real alpha channel (32-bit BI_RGB files have
// their fourth byte ignored by most of them).
Bytes EncodeBmp(const TBGRABitmap& image, bool withAlpha);

// PCX version 5: 8 bits, three planes (red, green, blue) a line, run-length
// coded, even bytes per line.
Bytes EncodePcx(const TBGRABitmap& image);

// Targa type 2: true colour, 24 bits, uncompressed, top-left origin.
Bytes EncodeTga(const TBGRABitmap& image);

// TIFF: little-endian baseline RGB, 8 bits a sample, uncompressed, one strip.
Bytes EncodeTiff(const TBGRABitmap& image);

// XPM3 text, colours as "#RRGGBB" ("None" for alpha 0), as few characters
// a pixel as the number of colours allows. No size limit here: SaveImageFile
// refuses large images.
Bytes EncodeXpm(const TBGRABitmap& image);

// Binary portable anymaps. Grey is Rec. 601 luma,
// (299 R + 587 G + 114 B + 500) / 1000 in integers; a bitmap pixel is black
// when that grey is below 128, white otherwise.
enum class AnymapKind { Bitmap, Graymap, Pixmap };  // P4, P5, P6
Bytes EncodePnm(const TBGRABitmap& image, AnymapKind kind);
std::uint8_t AnymapGrey(TBGRAPixel pixel) noexcept;

// LazPaint image: 48-byte header, one flat RLE image with red, green and
// blue streams, no thumbnail, no layer structure.
Bytes EncodeLzp(const TBGRABitmap& image);
// One channel's stream instructions, ending in E0, without the count P.
Bytes EncodeLzpStream(const Bytes& channel);

// The system libraries below are opened by name at run time, the first of
// libraryNames that loads; it stays loaded for the rest of the process.
// When none loads, or the one that loads lacks the functions (it is then
// unloaded again): Exception "Cannot find libwebp library (<first name>)"
// resp. "Cannot find libavif library (<first name>)".

// WebP lossless through libwebp's WebPEncodeLosslessBGRA. Throws Exception
// "Error encoding WebP" when the encoder gives nothing (e.g. an empty image).
std::span<const char* const> WebpLibraryNames() noexcept;  // libwebp.so.6, libwebp.so.7
Bytes EncodeWebp(const TBGRABitmap& image, std::span<const char* const> libraryNames);

// AVIF lossless through libavif: quantizer 0, YUV 4:4:4, identity matrix,
// full range, 8 bits; an alpha plane only when some pixel is not opaque.
// The soname is the one whose interface matches the libavif headers of the
// build (libavif.so.15 for 0.11); a build without those headers always
// fails as if the library were missing. Throws Exception "Error encoding Avif".
std::span<const char* const> AvifLibraryNames() noexcept;
Bytes EncodeAvif(const TBGRABitmap& image, std::span<const char* const> libraryNames);

}  // namespace fenvista::writers
