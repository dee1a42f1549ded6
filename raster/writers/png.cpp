// The PNG writer: signature, IHDR, an optional tRNS key, one IDAT holding
// the whole zlib stream, IEND. SaveImageFile's rows are unfiltered (filter
// byte 0).
//
// SaveImageFile's stream is the smaller of zlib's and libdeflate's at
// level 6, each made over the whole scanlines in one call; on the largest
// pictures libdeflate's alone, which is smaller there.
// The fast deflate writes an opaque image whose every pixel is grey (red =
// green = blue, as every book diagram is) as 8-bit greyscale, a third of
// the samples, through libdeflate at level 6: the same pixels, and on
// diagrams of 100 to 2000 px a file between a half and three quarters of
// zlib's truecolour one in about a fifth of the time. Its other opaque
// images are truecolour through libdeflate, unfiltered at level 8 up to
// 1 MiB of scanlines and Up-filtered at level 6 above (see
// kColourUpFrom); translucent ones keep zlib at level 6.
#include <libdeflate.h>
#include <sys/mman.h>
#include <zlib.h>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include "base/cpu.h"
#include "base/failure.h"
#include "raster/writers/crc32.h"
#include "raster/writers/format_table.h"
#include "raster/writers/writers.h"

namespace fenvista::writers {
namespace {

constexpr std::array<std::uint8_t, 8> kSignature{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::uint8_t kGreyscale = 0;
constexpr std::uint8_t kTruecolour = 2;
constexpr std::uint8_t kTruecolourAlpha = 6;
// A chunk's data length is a 31-bit number.
constexpr std::size_t kMaxChunkData = 0x7FFFFFFFu;
// Scanline bytes handed to deflate per call.
constexpr std::size_t kBatchBytes = 256u << 10;

void PutU32(Bytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 24));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

void StoreU32(std::uint8_t* at, std::uint32_t v) {
  at[0] = static_cast<std::uint8_t>(v >> 24);
  at[1] = static_cast<std::uint8_t>(v >> 16);
  at[2] = static_cast<std::uint8_t>(v >> 8);
  at[3] = static_cast<std::uint8_t>(v);
}

// Opens a chunk: a length placeholder and the type. Returns the offset of
// the length field, for CloseChunk.
std::size_t OpenChunk(Bytes& out, const char (&type)[5]) {
  const std::size_t at = out.size();
  PutU32(out, 0);
  out.insert(out.end(), type, type + 4);
  return at;
}

// Fills in the length and appends the CRC over type and data.
void CloseChunk(Bytes& out, std::size_t at) {
  const std::size_t length = out.size() - at - 8;
  if (length > kMaxChunkData) throw Exception("Image is too big to be saved as PNG");
  StoreU32(out.data() + at, static_cast<std::uint32_t>(length));
  PutU32(out, Crc32(out.data() + at + 4, length + 4));
}

struct ColourChoice {
  std::uint8_t colourType = kTruecolour;
  std::optional<TBGRAPixel> key;  // the tRNS colour, alpha ignored
};

// Alpha analysis. Any alpha from 1 to 254 needs the alpha channel. When
// every pixel is either clear or opaque and all clear pixels share one
// colour that no opaque pixel has, that colour becomes the tRNS key.
// Without clear pixels the image is plain truecolour.
ColourChoice AnalyseAlpha(const TBGRABitmap& image) {
  const TBGRAPixel* p = image.Data();
  const std::size_t n = image.PixelCount();
  std::optional<TBGRAPixel> key;
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i].alpha == 0) {
      const TBGRAPixel colour{p[i].blue, p[i].green, p[i].red, 0};
      if (!key) {
        key = colour;
      } else if (*key != colour) {
        return {kTruecolourAlpha, std::nullopt};
      }
    } else if (p[i].alpha != 255) {
      return {kTruecolourAlpha, std::nullopt};
    }
  }
  if (!key) return {};
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i].alpha == 255 && p[i].red == key->red && p[i].green == key->green && p[i].blue == key->blue) {
      return {kTruecolourAlpha, std::nullopt};
    }
  }
  return {kTruecolour, key};
}

// The samples of row y behind a filter byte 0, from to on: three bytes a
// pixel (RGB) or four (RGBA). Returns the end.
std::uint8_t* PutScanline(const TBGRABitmap& image, std::int32_t y, std::size_t bytesPerPixel, std::uint8_t* to) {
  const TBGRAPixel* source = image.Row(y);
  const std::size_t width = static_cast<std::size_t>(image.Width());
  *to++ = 0;  // filter type None
  if (bytesPerPixel == 4) {
    for (std::size_t x = 0; x < width; ++x, to += 4) {
      to[0] = source[x].red;
      to[1] = source[x].green;
      to[2] = source[x].blue;
      to[3] = source[x].alpha;
    }
  } else {
    for (std::size_t x = 0; x < width; ++x, to += 3) {
      to[0] = source[x].red;
      to[1] = source[x].green;
      to[2] = source[x].blue;
    }
  }
  return to;
}

// One zlib deflate stream that appends its output to a byte vector.
class Deflater {
 public:
  explicit Deflater(Bytes& out) : out_(out) {
    std::memset(&stream_, 0, sizeof stream_);
    const int rc = deflateInit2(&stream_, 6, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
    if (rc == Z_MEM_ERROR) throw EOutOfMemory("Out of memory");
    if (rc != Z_OK) throw Exception("Compression error");
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  ~Deflater() { deflateEnd(&stream_); }

  void Feed(const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
      const std::size_t piece = std::min<std::size_t>(size, 1u << 30);
      stream_.next_in = const_cast<Bytef*>(data);
      stream_.avail_in = static_cast<uInt>(piece);
      Run(Z_NO_FLUSH);
      data += piece;
      size -= piece;
    }
  }

  void Finish() {
    stream_.next_in = nullptr;
    stream_.avail_in = 0;
    Run(Z_FINISH);
  }

 private:
  // Runs deflate until it has taken all input (or, finishing, has ended
  // the stream), growing the output as it goes.
  void Run(int flush) {
    for (;;) {
      if (out_.size() == used_) out_.resize(used_ + std::max<std::size_t>(used_ / 2, 1u << 16));
      const std::size_t room = std::min<std::size_t>(out_.size() - used_, 1u << 30);
      stream_.next_out = out_.data() + used_;
      stream_.avail_out = static_cast<uInt>(room);
      const int rc = deflate(&stream_, flush);
      used_ += room - stream_.avail_out;
      if (rc == Z_STREAM_END) break;
      if (rc != Z_OK && rc != Z_BUF_ERROR) throw Exception("Compression error");
      if (flush == Z_NO_FLUSH && stream_.avail_in == 0 && stream_.avail_out != 0) break;
    }
    out_.resize(used_);
  }

  Bytes& out_;
  std::size_t used_ = out_.size();
  z_stream stream_;
};

// libdeflate's compressor at level (1-9), one a thread and level, made on
// first use and kept: making one costs more than compressing a small
// picture.
libdeflate_compressor& ThreadCompressor(int level) {
  struct Free {
    void operator()(libdeflate_compressor* c) const noexcept { libdeflate_free_compressor(c); }
  };
  thread_local std::array<std::unique_ptr<libdeflate_compressor, Free>, 10> compressors;
  auto& compressor = compressors[static_cast<std::size_t>(level)];
  if (!compressor) {
    compressor.reset(libdeflate_alloc_compressor(level));
    if (!compressor) throw EOutOfMemory("Out of memory");
  }
  return *compressor;
}

libdeflate_compressor& FastCompressor() { return ThreadCompressor(6); }

// Appends the zlib stream of the scanlines through zlib, a batch of rows
// at a time: deflate's output does not depend on how its input is split,
// and few large calls cost less than two small ones a row.
void DeflateZlib(const TBGRABitmap& image, std::size_t bytesPerPixel, Bytes& out) {
  Deflater deflater(out);
  const std::size_t stride = 1 + bytesPerPixel * static_cast<std::size_t>(image.Width());
  const std::size_t rowsPerBatch = std::max<std::size_t>(1, kBatchBytes / stride);
  Bytes batch(stride * std::min<std::size_t>(rowsPerBatch, static_cast<std::size_t>(image.Height())));
  for (std::int32_t y = 0; y < image.Height();) {
    std::uint8_t* to = batch.data();
    const std::int32_t end = static_cast<std::int32_t>(
        std::min<std::size_t>(static_cast<std::size_t>(image.Height()), static_cast<std::size_t>(y) + rowsPerBatch));
    for (; y < end; ++y) to = PutScanline(image, y, bytesPerPixel, to);
    deflater.Feed(batch.data(), static_cast<std::size_t>(to - batch.data()));
  }
  deflater.Finish();
}

// The scanlines of image as 8-bit grey (a filter byte 0, then one byte a
// pixel) when every pixel is opaque and grey; nothing otherwise. One pass
// checks and packs, and stops at the first pixel that is not.
std::optional<Bytes> OpaqueGreyScanlines(const TBGRABitmap& image) {
  const std::size_t width = static_cast<std::size_t>(image.Width());
  Bytes scanlines;
  try {
    scanlines.resize((1 + width) * static_cast<std::size_t>(image.Height()));
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory("Out of memory");
  }
  std::uint8_t* to = scanlines.data();
  for (std::int32_t y = 0; y < image.Height(); ++y) {
    const TBGRAPixel* source = image.Row(y);
    *to++ = 0;  // filter type None
    // A row at a time without a branch a pixel (which the compiler turns
    // into vector code): a pixel is opaque grey when its word equals the
    // word made of its blue byte thrice and alpha 255.
    std::uint32_t stray = 0;
    for (std::size_t x = 0; x < width; ++x) {
      std::uint32_t word;
      std::memcpy(&word, source + x, sizeof word);
      const std::uint32_t grey = word & 0xFFu;
      stray |= word ^ (grey | grey << 8 | grey << 16 | 0xFF000000u);
      to[x] = static_cast<std::uint8_t>(grey);
    }
    if (stray != 0) return std::nullopt;
    to += width;
  }
  return scanlines;
}

// Where libdeflate writes a stream before it is copied into the file's
// bytes: one mapping a thread, as large as the largest bound met so far,
// reused for every picture. libdeflate writes it from the start, so only
// the pages the stream reaches are ever touched; up to kKeptRoom of them
// stay for the next picture, and those beyond go back at once. A heap
// block of the bound each picture (12 MB at 2000 px) went through the
// allocator's arenas instead, which keep what is freed in them, among the
// longer-lived blocks of other threads (the encoded pictures a server
// keeps).
class DeflateRoom {
 public:
  DeflateRoom() = default;
  DeflateRoom(const DeflateRoom&) = delete;
  DeflateRoom& operator=(const DeflateRoom&) = delete;
  ~DeflateRoom() {
    if (base_ != nullptr) ::munmap(base_, size_);
  }

  // At least bytes of room, uninitialised.
  std::uint8_t* Take(std::size_t bytes) {
    if (bytes > size_) {
      if (base_ != nullptr) ::munmap(base_, size_);
      base_ = nullptr;
      size_ = 0;
      const std::size_t size = (bytes + kGrain - 1) / kGrain * kGrain;
      void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
      if (mapped == MAP_FAILED) throw EOutOfMemory("Out of memory");
      base_ = static_cast<std::uint8_t*>(mapped);
      size_ = size;
    }
    return base_;
  }

  // The first written bytes were touched: the pages past kKeptRoom go back.
  void Done(std::size_t written) noexcept {
    const std::size_t touched = std::min((written + kPage - 1) / kPage * kPage, size_);
    if (touched > kKeptRoom) ::madvise(base_ + kKeptRoom, touched - kKeptRoom, MADV_DONTNEED);
  }

 private:
  static constexpr std::size_t kPage = 4096;
  static constexpr std::size_t kGrain = std::size_t{1} << 20;
  // Diagrams' streams stay well under it (a full board at 2000 px makes
  // about 130 KB).
  static constexpr std::size_t kKeptRoom = std::size_t{512} << 10;
  std::uint8_t* base_ = nullptr;
  std::size_t size_ = 0;
};

// Appends the zlib stream of scanlines made by compressor (at level 6 its
// header is 0x78 0x9C, as zlib's at that level), in the thread's
// DeflateRoom. out grows once, to hold the stream and what a PNG closes
// with after it (the chunk's CRC and IEND), so that a finished file holds
// no spare capacity and is never copied to shed it.
void DeflateWith(libdeflate_compressor& compressor, const std::uint8_t* scanlines, std::size_t size, Bytes& out) {
  constexpr std::size_t kPngTail = 4 + 12;
  thread_local DeflateRoom room;
  const std::size_t bound = libdeflate_zlib_compress_bound(&compressor, size);
  std::uint8_t* at = room.Take(bound);
  const std::size_t written = libdeflate_zlib_compress(&compressor, scanlines, size, at, bound);
  if (written == 0) {
    room.Done(bound);
    throw Exception("Compression error");
  }
  try {
    out.reserve(out.size() + written + kPngTail);
  } catch (const std::bad_alloc&) {
    room.Done(written);
    throw EOutOfMemory("Out of memory");
  }
  out.insert(out.end(), at, at + written);
  room.Done(written);
}

void DeflateLibdeflateOnly(const std::uint8_t* scanlines, std::size_t size, Bytes& out) {
  DeflateWith(FastCompressor(), scanlines, size, out);
}

// Appends the zlib stream of scanlines through libdeflate, which takes the
// whole input at once. Below kSmallInput bytes zlib does it: it costs next
// to nothing there, and libdeflate stores inputs of a few dozen bytes
// uncompressed, larger than zlib's stream.
constexpr std::size_t kSmallInput = 4096;

void DeflateFast(const std::uint8_t* scanlines, std::size_t size, Bytes& out) {
  if (size < kSmallInput) {
    Deflater deflater(out);
    deflater.Feed(scanlines, size);
    deflater.Finish();
    return;
  }
  DeflateLibdeflateOnly(scanlines, size, out);
}

void DeflateFast(const Bytes& scanlines, Bytes& out) { DeflateFast(scanlines.data(), scanlines.size(), out); }

// The scanlines of image behind filter bytes 0, whole: three bytes a pixel
// (RGB) or four (RGBA).
Bytes Scanlines(const TBGRABitmap& image, std::size_t bytesPerPixel) {
  const std::size_t stride = 1 + bytesPerPixel * static_cast<std::size_t>(image.Width());
  Bytes scanlines;
  try {
    scanlines.resize(stride * static_cast<std::size_t>(image.Height()));
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory("Out of memory");
  }
  std::uint8_t* to = scanlines.data();
  for (std::int32_t y = 0; y < image.Height(); ++y) to = PutScanline(image, y, bytesPerPixel, to);
  return scanlines;
}

// Appends the smaller of two level-6 zlib streams of the scanlines, zlib's
// and libdeflate's (zlib's where they tie), up to kPngBothStreamsUpTo bytes of
// scanlines; above, libdeflate's alone. On diagrams libdeflate's level 6
// is larger than zlib's at most sizes (by 4 % at 400 px, 12 % at 200 px,
// 2 to 9 % from 600 to 1500 px: its matches are shorter, not its blocks
// worse), and smaller by 1 to 2 % around 1000 px and at 2000 px. Both are made so that no file is larger than zlib's; the
// bound keeps the largest pictures, where libdeflate wins and zlib would
// triple the time and add to the peak memory, on libdeflate alone.
void DeflateLibdeflate(const std::uint8_t* scanlines, std::size_t size, Bytes& out) {
  const std::size_t at = out.size();
  if (size > kPngBothStreamsUpTo) {
    DeflateLibdeflateOnly(scanlines, size, out);
    return;
  }
  {
    Deflater deflater(out);
    deflater.Feed(scanlines, size);
    deflater.Finish();
  }
  const std::size_t zlibSize = out.size() - at;
  Bytes fast;
  DeflateLibdeflateOnly(scanlines, size, fast);
  if (zlibSize <= fast.size()) return;
  out.resize(at);
  out.insert(out.end(), fast.begin(), fast.end());
}

void DeflateLibdeflate(const Bytes& scanlines, Bytes& out) { DeflateLibdeflate(scanlines.data(), scanlines.size(), out); }

// The signature, IHDR and, with a key, tRNS.
Bytes PngHead(const TBGRABitmap& image, const ColourChoice& choice) {
  Bytes out(kSignature.begin(), kSignature.end());
  std::size_t chunk = OpenChunk(out, "IHDR");
  PutU32(out, static_cast<std::uint32_t>(image.Width()));
  PutU32(out, static_cast<std::uint32_t>(image.Height()));
  out.push_back(8);                  // bit depth
  out.push_back(choice.colourType);  // 0 grey, 2 truecolour, 6 truecolour with alpha
  out.push_back(0);                  // compression method
  out.push_back(0);                  // filter method
  out.push_back(0);                  // interlace method
  CloseChunk(out, chunk);

  if (choice.key) {
    chunk = OpenChunk(out, "tRNS");
    for (std::uint8_t sample : {choice.key->red, choice.key->green, choice.key->blue}) {
      out.push_back(0);
      out.push_back(sample);
    }
    CloseChunk(out, chunk);
  }
  return out;
}

// The fast deflate's opaque colour pictures. Up to kColourUpFrom bytes of
// scanlines the rows stay unfiltered and libdeflate's level 8 compresses
// them: on diagrams of 100 to 590 px its files are 2 to 15 % smaller than
// zlib's level 6 in the same time (level 6 misses the long matches one row
// up that make most of them, and comes out 5 to 20 % larger). From there on
// rows 1 and below carry the Up filter (type 2: each byte less the byte
// above it), so that rows repeated from the row above, which are most of a
// large diagram, become runs of zeros, and libdeflate's level 6 compresses
// them in less than half zlib's time, into files that are on sparse
// positions half to four fifths of zlib's and on full boards within a few
// per cent of it (from 5 % larger at 700 px to 15 % smaller at 1000). Row 0
// has no row above and stays unfiltered. Below kSmallInput bytes zlib
// writes the stream, as for grey pictures.
constexpr std::size_t kColourUpFrom = std::size_t{1} << 20;
constexpr int kColourUnfilteredLevel = 8;

// The red, green and blue bytes of width pixels from source, to to.
void PackRgb(const TBGRAPixel* source, std::size_t width, std::uint8_t* to) {
  for (std::size_t x = 0; x < width; ++x) {
    to[3 * x] = source[x].red;
    to[3 * x + 1] = source[x].green;
    to[3 * x + 2] = source[x].blue;
  }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The same with one byte shuffle for four pixels (SSSE3, which nearly every
// x86-64 processor has and the baseline does not promise; the compiler
// makes a byte at a time of the loop above). Each store writes 16 bytes,
// the last 4 of them zero, so to must have room for 4 bytes beyond the
// 3 × width.
__attribute__((target("ssse3"))) void PackRgbShuffled(const TBGRAPixel* source, std::size_t width,
                                                      std::uint8_t* to) {
  const __m128i pick = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  std::size_t x = 0;
  for (; x + 4 <= width; x += 4) {
    const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 3 * x), _mm_shuffle_epi8(pixels, pick));
  }
  PackRgb(source + x, width - x, to + 3 * x);
}
// Before main, so before any thread reads it.
const bool kShuffles = CpuHasSsse3();
#endif

// Writes the RGB scanlines of image from to on, Up-filtered from row 1
// when up. Row y is read whole before scanline y is written, and scanline
// y (1 + 3w bytes from (1 + 3w) y) ends at or before pixel row y + 1 (4w
// bytes a row), so to may be the image's own pixel store.
void PutColourScanlines(const TBGRABitmap& image, bool up, std::uint8_t* to) {
  const std::size_t width = static_cast<std::size_t>(image.Width());
  const std::size_t rowBytes = 3 * width;
  constexpr std::size_t kSlack = 16;  // for PackRgbShuffled's last store
  Bytes rows(2 * (rowBytes + kSlack));
  std::uint8_t* current = rows.data();
  std::uint8_t* above = rows.data() + rowBytes + kSlack;
  for (std::int32_t y = 0; y < image.Height(); ++y) {
    const TBGRAPixel* source = image.Row(y);
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    if (kShuffles) {
      PackRgbShuffled(source, width, current);
    } else {
      PackRgb(source, width, current);
    }
#else
    PackRgb(source, width, current);
#endif
    if (up && y > 0) {
      *to++ = 2;  // filter type Up
      for (std::size_t i = 0; i < rowBytes; ++i) to[i] = static_cast<std::uint8_t>(current[i] - above[i]);
    } else {
      *to++ = 0;  // filter type None
      std::memcpy(to, current, rowBytes);
    }
    to += rowBytes;
    std::swap(current, above);
  }
}

void DeflateColour(const std::uint8_t* scanlines, std::size_t size, Bytes& out) {
  if (size >= kSmallInput && size < kColourUpFrom) {
    DeflateWith(ThreadCompressor(kColourUnfilteredLevel), scanlines, size, out);
  } else {
    DeflateFast(scanlines, size, out);
  }
}

// The fast deflate's PNG of an opaque picture that is not all grey, from
// its scanlines (made by PutColourScanlines).
Bytes ColourPng(const TBGRABitmap& image, const std::uint8_t* scanlines, std::size_t size) {
  Bytes out = PngHead(image, ColourChoice{});
  const std::size_t chunk = OpenChunk(out, "IDAT");
  DeflateColour(scanlines, size, out);
  CloseChunk(out, chunk);
  CloseChunk(out, OpenChunk(out, "IEND"));
  return out;
}

std::size_t ColourScanlineBytes(const TBGRABitmap& image) {
  return (1 + 3 * static_cast<std::size_t>(image.Width())) * static_cast<std::size_t>(image.Height());
}

Bytes EncodeColourFast(const TBGRABitmap& image) {
  const std::size_t size = ColourScanlineBytes(image);
  Bytes scanlines;
  try {
    scanlines.resize(size);
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory("Out of memory");
  }
  PutColourScanlines(image, size >= kColourUpFrom, scanlines.data());
  return ColourPng(image, scanlines.data(), size);
}

Bytes EncodeColourFastInPlace(TBGRABitmap& image) {
  const std::size_t size = ColourScanlineBytes(image);
  auto* store = reinterpret_cast<std::uint8_t*>(image.Data());
  PutColourScanlines(image, size >= kColourUpFrom, store);
  return ColourPng(image, store, size);
}

}  // namespace

Bytes EncodePng(const TBGRABitmap& image, bool alphaAnalysis) {
  const ColourChoice choice = alphaAnalysis ? AnalyseAlpha(image) : ColourChoice{};
  const Bytes scanlines = Scanlines(image, choice.colourType == kTruecolourAlpha ? 4 : 3);
  Bytes out = PngHead(image, choice);
  const std::size_t chunk = OpenChunk(out, "IDAT");
  DeflateLibdeflate(scanlines, out);
  CloseChunk(out, chunk);
  CloseChunk(out, OpenChunk(out, "IEND"));
  return out;
}

namespace {

// Writes the opaque truecolour scanlines of image over its own pixel store
// and returns their size. Scanline y (1 + 3w bytes) ends at or before the
// start of pixel row y + 1 (4w bytes a row), so writing the scanlines from
// the top over the pixel store only ever overwrites rows already read;
// each row is read whole into row before its scanline is written, as the
// first ones overlap their own row.
std::size_t ScanlinesInPlace(TBGRABitmap& image) {
  const auto width = static_cast<std::size_t>(image.Width());
  std::vector<TBGRAPixel> row(width);
  auto* to = reinterpret_cast<std::uint8_t*>(image.Data());
  for (std::int32_t y = 0; y < image.Height(); ++y) {
    std::memcpy(row.data(), image.Row(y), width * sizeof(TBGRAPixel));
    *to++ = 0;  // filter type None
    for (std::size_t x = 0; x < width; ++x, to += 3) {
      to[0] = row[x].red;
      to[1] = row[x].green;
      to[2] = row[x].blue;
    }
  }
  return static_cast<std::size_t>(to - reinterpret_cast<std::uint8_t*>(image.Data()));
}

// The file of an opaque truecolour picture from its zlib stream.
Bytes PngFile(const TBGRABitmap& image, const Bytes& stream) {
  Bytes out = PngHead(image, ColourChoice{});
  const std::size_t chunk = OpenChunk(out, "IDAT");
  out.insert(out.end(), stream.begin(), stream.end());
  CloseChunk(out, chunk);
  CloseChunk(out, OpenChunk(out, "IEND"));
  return out;
}

}  // namespace

Bytes EncodePngInPlace(TBGRABitmap& image) {
  const ColourChoice choice = AnalyseAlpha(image);
  if (choice.colourType != kTruecolour || choice.key || image.PixelCount() == 0) {
    return EncodePng(image, choice.colourType != kTruecolour || choice.key);
  }
  const std::size_t size = ScanlinesInPlace(image);
  Bytes out = PngHead(image, choice);
  const std::size_t chunk = OpenChunk(out, "IDAT");
  DeflateLibdeflate(reinterpret_cast<const std::uint8_t*>(image.Data()), size, out);
  CloseChunk(out, chunk);
  CloseChunk(out, OpenChunk(out, "IEND"));
  return out;
}

// Up to this many bytes of scanlines a picture's rows are made and
// deflated as they are told final, in a store of the stream's own; a
// larger picture's are made over its own pixel store once it is finished,
// as EncodePngInPlace makes them, so that no second store of its size is
// ever held (a 1672 px picture has 8 MiB of scanlines).
constexpr std::size_t kStreamedUpTo = std::size_t{2} << 20;

// The drawing thread owns the picture and the writing of the scanlines;
// the deflating thread reads only the scanline bytes handed to it, which
// are never written again while it runs.
struct PngRowStream::State {
  std::mutex lock;
  std::condition_variable told;
  // Under lock: where the scanlines are, how many of their bytes the
  // deflating thread may read, of how many in all, and whether it is to
  // stop.
  const std::uint8_t* rowsAt = nullptr;
  std::size_t handed = 0;
  std::size_t total = 0;
  bool stop = false;

  // The drawing thread's own.
  bool givenUp = false;
  bool atFinish = false;  // the scanlines are made over the picture at Finish
  const TBGRAPixel* store = nullptr;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t rowsMade = 0;
  std::unique_ptr<std::uint8_t[]> scanlines;

  // The deflating thread's, read once it is joined.
  Bytes zlib;
  std::exception_ptr failure;
  std::thread worker;

  // zlib's stream of the scanlines, fed each band as it is handed over.
  void Deflate() {
    try {
      Deflater deflater(zlib);
      std::size_t fed = 0;
      for (;;) {
        const std::uint8_t* at = nullptr;
        std::size_t upTo = 0;
        std::size_t all = 0;
        {
          std::unique_lock<std::mutex> hold(lock);
          told.wait(hold, [&] { return stop || handed > fed; });
          if (stop) return;
          at = rowsAt;
          upTo = handed;
          all = total;
        }
        deflater.Feed(at + fed, upTo - fed);
        fed = upTo;
        if (fed == all) {
          deflater.Finish();
          return;
        }
      }
    } catch (...) {
      failure = std::current_exception();
    }
  }

  void Hand(const std::uint8_t* at, std::size_t upTo) {
    {
      std::lock_guard<std::mutex> hold(lock);
      rowsAt = at;
      handed = upTo;
    }
    told.notify_one();
  }

  void StopWorker() {
    if (!worker.joinable()) return;
    {
      std::lock_guard<std::mutex> hold(lock);
      stop = true;
    }
    told.notify_one();
    worker.join();
  }

  void GiveUp() {
    givenUp = true;
    StopWorker();
    scanlines.reset();
    zlib = Bytes();
  }
};

PngRowStream::PngRowStream() : state_(std::make_unique<State>()) {
  State& s = *state_;
  try {
    s.worker = std::thread([&s] { s.Deflate(); });
  } catch (const std::system_error&) {
    s.givenUp = true;  // no thread to be had: Finish encodes it all
  }
}

PngRowStream::~PngRowStream() { state_->StopWorker(); }

void PngRowStream::RowsFinal(const TBGRABitmap& picture, std::int32_t rows) {
  State& s = *state_;
  if (s.givenUp || s.atFinish) return;
  if (s.store == nullptr) {
    const std::size_t total =
        static_cast<std::size_t>(picture.Height()) * (1 + 3 * static_cast<std::size_t>(picture.Width()));
    if (picture.PixelCount() == 0 || total > kPngBothStreamsUpTo) return s.GiveUp();
    {
      std::lock_guard<std::mutex> hold(s.lock);
      s.total = total;
    }
    if (total > kStreamedUpTo) {
      s.atFinish = true;
      return;
    }
    // Left uninitialised: each band's pages are first touched as it is made.
    s.scanlines.reset(new (std::nothrow) std::uint8_t[total]);
    if (!s.scanlines) return s.GiveUp();
    s.store = picture.Data();
    s.width = picture.Width();
    s.height = picture.Height();
  }
  if (picture.Data() != s.store || picture.Width() != s.width || picture.Height() != s.height || rows < s.rowsMade) {
    return s.GiveUp();
  }
  rows = std::min(rows, s.height);
  if (rows == s.rowsMade) return;
  const auto width = static_cast<std::size_t>(s.width);
  const std::size_t stride = 1 + 3 * width;
  for (std::int32_t y = s.rowsMade; y < rows; ++y) {
    const TBGRAPixel* source = picture.Row(y);
    std::uint8_t* to = s.scanlines.get() + static_cast<std::size_t>(y) * stride;
    *to++ = 0;  // filter type None
    std::uint8_t opaque = 255;
    for (std::size_t x = 0; x < width; ++x, to += 3) {
      to[0] = source[x].red;
      to[1] = source[x].green;
      to[2] = source[x].blue;
      opaque &= source[x].alpha;
    }
    // A translucent pixel needs the alpha analysis of the whole picture.
    if (opaque != 255) return s.GiveUp();
  }
  s.rowsMade = rows;
  s.Hand(s.scanlines.get(), static_cast<std::size_t>(rows) * stride);
}

Bytes PngRowStream::Finish(TBGRABitmap& picture) {
  State& s = *state_;
  RowsFinal(picture, picture.Height());
  const std::uint8_t* rows = s.scanlines.get();
  if (s.atFinish && !s.givenUp) {
    // Nothing was made of the rows told: the picture finished need only
    // have the size that chose this road, and be opaque.
    const ColourChoice choice = AnalyseAlpha(picture);
    const std::size_t total = static_cast<std::size_t>(picture.Height()) * (1 + 3 * static_cast<std::size_t>(picture.Width()));
    if (choice.colourType != kTruecolour || choice.key || total != s.total) {
      s.GiveUp();
    } else {
      ScanlinesInPlace(picture);
      rows = reinterpret_cast<const std::uint8_t*>(picture.Data());
      s.Hand(rows, s.total);
    }
  }
  if (s.givenUp) return EncodePngInPlace(picture);
  // libdeflate's stream here while zlib ends its own; zlib's failure, as
  // the first made, is the one reported when both fail.
  Bytes fast;
  std::exception_ptr fastFailure;
  try {
    DeflateLibdeflateOnly(rows, s.total, fast);
  } catch (...) {
    fastFailure = std::current_exception();
  }
  s.worker.join();
  if (s.failure) std::rethrow_exception(s.failure);
  if (fastFailure) std::rethrow_exception(fastFailure);
  s.scanlines.reset();
  return PngFile(picture, s.zlib.size() <= fast.size() ? s.zlib : fast);
}

Bytes EncodePngZlib(const TBGRABitmap& image, bool alphaAnalysis) {
  const ColourChoice choice = alphaAnalysis ? AnalyseAlpha(image) : ColourChoice{};
  Bytes out = PngHead(image, choice);
  const std::size_t chunk = OpenChunk(out, "IDAT");
  DeflateZlib(image, choice.colourType == kTruecolourAlpha ? 4 : 3, out);
  CloseChunk(out, chunk);
  CloseChunk(out, OpenChunk(out, "IEND"));
  return out;
}

Bytes EncodePngFastInPlace(TBGRABitmap& image) {
  const std::size_t width = static_cast<std::size_t>(image.Width());
  for (std::int32_t y = 0; y < image.Height(); ++y) {
    const TBGRAPixel* row = image.Row(y);
    for (std::size_t x = 0; x < width; ++x) {
      if (row[x].alpha != 255 || row[x].red != row[x].green || row[x].green != row[x].blue) {
        if (HasTranslucentPixel(image)) return EncodePngZlib(image, true);
        return EncodeColourFastInPlace(image);
      }
    }
  }
  // Grey scanline y (1 + w bytes) starts before pixel row y (4w bytes a
  // row) and its byte for pixel x lies before that pixel's red byte, so
  // writing from the top overwrites only bytes already read; only the
  // filter byte of row 0 lands on pixel 0, which is read first.
  auto* to = reinterpret_cast<std::uint8_t*>(image.Data());
  for (std::int32_t y = 0; y < image.Height(); ++y) {
    const auto* from = reinterpret_cast<const std::uint8_t*>(image.Row(y));
    const std::uint8_t grey0 = from[offsetof(TBGRAPixel, red)];
    *to++ = 0;  // filter type None
    *to++ = grey0;
    for (std::size_t x = 1; x < width; ++x) *to++ = from[4 * x + offsetof(TBGRAPixel, red)];
  }
  const auto* scanlines = reinterpret_cast<const std::uint8_t*>(image.Data());
  const auto size = static_cast<std::size_t>(to - scanlines);
  Bytes out = PngHead(image, ColourChoice{kGreyscale, std::nullopt});
  const std::size_t chunk = OpenChunk(out, "IDAT");
  DeflateFast(scanlines, size, out);
  CloseChunk(out, chunk);
  CloseChunk(out, OpenChunk(out, "IEND"));
  return out;
}

Bytes EncodePngFast(const TBGRABitmap& image) {
  const std::optional<Bytes> grey = OpaqueGreyScanlines(image);
  if (!grey) return HasTranslucentPixel(image) ? EncodePngZlib(image, true) : EncodeColourFast(image);
  Bytes out = PngHead(image, ColourChoice{kGreyscale, std::nullopt});
  const std::size_t chunk = OpenChunk(out, "IDAT");
  DeflateFast(*grey, out);
  CloseChunk(out, chunk);
  CloseChunk(out, OpenChunk(out, "IEND"));
  return out;
}

}  // namespace fenvista::writers
