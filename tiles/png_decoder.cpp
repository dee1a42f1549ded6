// PNG decoder.
//
// File layout read here:
//   signature  8 bytes  137 80 78 71 13 10 26 10
//   chunks     length u32 big-endian (< 2^31), type 4 bytes, data, CRC-32 u32
//              over type and data; IHDR first, IEND last
//   IHDR data  width u32, height u32, bit depth u8, colour type u8,
//              compression u8 (0), filter u8 (0), interlace u8 (0 or 1)
//
// The chunk loop runs to IEND before any pixel work, collecting the IDAT
// data in place (no copy). DecodePngImage then inflates the zlib stream a
// batch of scanlines at a time into one buffer; each scanline is
// unfiltered against the one above and converted straight into the
// raster, and the whole inflated image never exists in memory. The
// built-in tiles' decoder (WholeStreamPngDecoder) inflates the stream in
// one libdeflate call instead and unfilters in that buffer, and takes the
// batch path whenever that call fails.
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/failure.h"
#include "tiles/tiles.h"
#include "tiles/whole_stream_decoder.h"

namespace fenvista {
namespace {

constexpr std::uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
constexpr std::uint32_t kMaxChunkLength = 0x7FFFFFFFu;
constexpr std::uint32_t kMaxDimension = 0x7FFFFFFFu;
// Deflate cannot expand one compressed byte into more than 1032 bytes; a
// stream too short to hold the image at that ratio is refused up front,
// before the raster is allocated.
constexpr std::uint64_t kMaxInflateRatio = 1032;
constexpr std::uint64_t kInflateSlack = 4096;
// Inflated bytes handled per inflate call: a whole 200 × 200 tile (160,200
// bytes) in one call, since zlib copies up to 32 KiB of each call's output
// into its window, and still within the second-level cache.
constexpr std::uint64_t kBatchBytes = 262144;

std::uint32_t Be32(const std::uint8_t* p) noexcept {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}
std::uint16_t Be16(const std::uint8_t* p) noexcept {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

using ChunkType = std::array<char, 4>;

constexpr ChunkType Type(const char (&s)[5]) noexcept { return {s[0], s[1], s[2], s[3]}; }

// The name that length, CRC and invalid-length messages give a chunk type.
std::string TypeName(const ChunkType& type) {
  static constexpr const char* kKnown[] = {"IHDR", "cHRM", "gAMA", "sBIT", "PLTE", "bKGD",
                                           "hIST", "tRNS", "oFFs", "pHYs", "IDAT", "tIME",
                                           "sCAL", "tEXt", "zTXt", "IEND", "sRGB", "iCCP",
                                           "iTXt", "sPLT", "acTL", "fcTL", "fdAT"};
  for (const char* known : kKnown) {
    if (std::memcmp(known, type.data(), 4) == 0) return std::string(known, 4);
  }
  return "Unkn";
}

[[noreturn]] void WrongFormat() { throw FPImageException("Wrong image format"); }

// The zlib text for "the input ran out before the output was complete".
[[noreturn]] void TooLittleData() { throw Edecompressionerror(zError(Z_BUF_ERROR)); }

struct Header {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t bitDepth = 0;
  std::uint8_t colourType = 0;
  std::uint8_t interlace = 0;
};

int Channels(std::uint8_t colourType) noexcept {
  switch (colourType) {
    case 0: return 1;
    case 2: return 3;
    case 3: return 1;
    case 4: return 2;
    case 6: return 4;
    default: return 0;
  }
}

bool ValidDepth(std::uint8_t colourType, std::uint8_t depth) noexcept {
  switch (colourType) {
    case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6: return depth == 8 || depth == 16;
    default: return false;
  }
}

bool CrcMatches(const std::uint8_t* typeAndData, std::uint32_t length, std::uint32_t stored) noexcept {
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, typeAndData, static_cast<uInt>(length + 4));
  return static_cast<std::uint32_t>(crc) == stored;
}

// Signature and IHDR. Every fault here is the one "Wrong image format".
Header ReadHeader(std::span<const std::uint8_t> data) {
  constexpr std::size_t kHeaderEnd = 8 + 8 + 13 + 4;
  if (data.size() < kHeaderEnd || !std::equal(std::begin(kSignature), std::end(kSignature), data.begin()))
    WrongFormat();
  const std::uint8_t* p = data.data() + 8;
  if (Be32(p) != 13 || std::memcmp(p + 4, "IHDR", 4) != 0) WrongFormat();
  if (!CrcMatches(p + 4, 13, Be32(p + 8 + 13))) WrongFormat();
  const std::uint8_t* d = p + 8;
  Header h;
  h.width = Be32(d);
  h.height = Be32(d + 4);
  h.bitDepth = d[8];
  h.colourType = d[9];
  h.interlace = d[12];
  if (h.width == 0 || h.height == 0 || h.width > kMaxDimension || h.height > kMaxDimension) WrongFormat();
  if (d[10] != 0 || d[11] != 0 || h.interlace > 1) WrongFormat();
  if (!ValidDepth(h.colourType, h.bitDepth)) WrongFormat();
  return h;
}

// What the chunk loop gathers for the pixel work.
struct Chunks {
  std::vector<std::span<const std::uint8_t>> idat;
  std::uint64_t idatBytes = 0;
  bool sawIdat = false;
  std::span<const std::uint8_t> plte;
  bool havePlte = false;
  std::span<const std::uint8_t> trns;
  bool haveTrns = false;
};

Chunks ReadChunks(std::span<const std::uint8_t> data) {
  Chunks out;
  std::size_t pos = 8 + 8 + 13 + 4;
  for (;;) {
    if (data.size() - pos < 8) throw PNGImageException("Unexpected end of stream when reading next chunk");
    const std::uint8_t* start = data.data() + pos;
    const std::uint32_t length = Be32(start);
    const ChunkType type{static_cast<char>(start[4]), static_cast<char>(start[5]), static_cast<char>(start[6]),
                         static_cast<char>(start[7])};
    pos += 8;
    if (length > kMaxChunkLength)
      throw PNGImageException("Length exceed maximum for " + TypeName(type) + " chunk");
    // The chunk's data and its CRC must both lie within the stream.
    const std::size_t left = data.size() - pos;
    if (length > left || left - length < 4)
      throw PNGImageException("Length exceeds stream length for " + TypeName(type) + " chunk");
    const std::span<const std::uint8_t> body = data.subspan(pos, length);
    const bool critical = type[0] >= 'A' && type[0] <= 'Z';
    const bool crcOk = CrcMatches(start + 4, length, Be32(start + 8 + length));
    pos += std::size_t{length} + 4;
    if (!crcOk) {
      if (critical) throw PNGImageException("CRC check failed for " + TypeName(type) + " chunk");
      continue;  // a damaged ancillary chunk is skipped
    }

    if (type == Type("IDAT")) {
      out.sawIdat = true;
      if (length > 0) out.idat.push_back(body);
      out.idatBytes += length;
    } else if (type == Type("IEND")) {
      break;
    } else if (type == Type("IHDR")) {
      throw PNGImageException("Second IHDR chunk found");
    } else if (type == Type("PLTE")) {
      out.plte = body;
      out.havePlte = true;
    } else if (critical) {
      throw PNGImageException("Critical chunk " + std::string(type.data(), 4) + " not recognized");
    } else if (type == Type("tRNS")) {
      out.trns = body;
      out.haveTrns = true;
    } else if (type == Type("pHYs")) {
      if (length != 9) throw PNGImageException("Invalid length for " + TypeName(type) + " chunk");
      // The resolution is recorded by the format only; nothing uses it.
    }
    // gAMA, sRGB, iCCP and every other ancillary chunk change no pixel.
  }
  if (!out.sawIdat) throw PNGImageException("Missing image data");
  return out;
}

// Adler-32 of n bytes continued from adler, as zlib's adler32 computes it.
// Sixteen bytes at a time where SSE2 is there: per lane the plain sums,
// their running total and the sums weighted by position, combined at the
// end of each block while nothing can overflow 32 bits.
std::uint32_t Adler32(std::uint32_t adler, const std::uint8_t* p, std::size_t n) noexcept {
  constexpr std::uint32_t kMod = 65521;
  constexpr std::size_t kMaxRun = 5552;  // longest run the scalar sums stay exact in 32 bits
  std::uint32_t a = adler & 0xFFFFu;
  std::uint32_t b = adler >> 16;
#if defined(__SSE2__)
  constexpr std::size_t kBlock = kMaxRun / 16 * 16;
  const __m128i zero = _mm_setzero_si128();
  const __m128i weightsLow = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
  const __m128i weightsHigh = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
  while (n >= 16) {
    const std::size_t len = std::min(n, kBlock) / 16 * 16;
    __m128i sums = zero, totals = zero, weighted = zero;
    for (std::size_t k = 0; k < len; k += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
      totals = _mm_add_epi32(totals, sums);
      sums = _mm_add_epi32(sums, _mm_sad_epu8(v, zero));
      weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(v, zero), weightsLow));
      weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), weightsHigh));
    }
    alignas(16) std::uint32_t s[4], t[4], w[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(s), sums);
    _mm_store_si128(reinterpret_cast<__m128i*>(t), totals);
    _mm_store_si128(reinterpret_cast<__m128i*>(w), weighted);
    // A byte at position i of the block counts len - i times into b.
    const std::uint64_t sum = std::uint64_t{s[0]} + s[2];
    const std::uint64_t total = std::uint64_t{t[0]} + t[2];
    const std::uint64_t byWeight = std::uint64_t{w[0]} + w[1] + w[2] + w[3];
    b = static_cast<std::uint32_t>((b + std::uint64_t{len} * a + 16 * total + byWeight) % kMod);
    a = static_cast<std::uint32_t>((a + sum) % kMod);
    p += len;
    n -= len;
  }
#endif
  while (n > 0) {
    const std::size_t len = std::min(n, kMaxRun);
    for (std::size_t i = 0; i < len; ++i) {
      a += p[i];
      b += a;
    }
    a %= kMod;
    b %= kMod;
    p += len;
    n -= len;
  }
  return (b << 16) | a;
}

// The IDAT data as one zlib stream, inflated on demand. zlib checks the
// stream's header; the Adler-32 of the inflated bytes is computed here,
// faster than zlib does it, and compared with the stream's trailer just as
// zlib would, with zlib's text.
class Inflater {
 public:
  explicit Inflater(const std::vector<std::span<const std::uint8_t>>& parts) : parts_(parts) {
    stream_.zalloc = Z_NULL;
    stream_.zfree = Z_NULL;
    stream_.opaque = Z_NULL;
    stream_.next_in = Z_NULL;
    stream_.avail_in = 0;
    const int ret = inflateInit(&stream_);
    if (ret == Z_MEM_ERROR) throw EOutOfMemory("Out of memory");
    if (ret != Z_OK) Fail(ret);
    inflateValidate(&stream_, 0);
  }
  ~Inflater() { inflateEnd(&stream_); }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Fills out[0, n) with the next n inflated bytes.
  void Read(std::uint8_t* out, std::size_t n) {
    while (n > 0) {
      const uInt chunk = static_cast<uInt>(std::min<std::size_t>(n, UINT_MAX));
      stream_.next_out = out;
      stream_.avail_out = chunk;
      while (stream_.avail_out > 0) {
        if (!Step()) TooLittleData();
      }
      out += chunk;
      n -= chunk;
    }
  }

  // Called once the image is complete: checks the stream's end and its
  // Adler-32 when they follow directly. Bytes beyond the image are ignored,
  // and so is a stream cut off after the last image byte.
  void Finish() {
    if (ended_) return;
    std::uint8_t scratch[64];
    stream_.next_out = scratch;
    stream_.avail_out = sizeof scratch;
    while (!ended_ && stream_.avail_out == sizeof scratch) {
      if (!Step()) return;
    }
  }

 private:
  // One inflate call. False when no input is left to make progress with;
  // a zlib error throws.
  bool Step() {
    if (ended_) return false;
    if (stream_.avail_in == 0) {
      if (next_ == parts_.size()) return false;
      stream_.next_in = const_cast<Bytef*>(parts_[next_].data());
      stream_.avail_in = static_cast<uInt>(parts_[next_].size());
      ++next_;
    }
    const Bytef* const out = stream_.next_out;
    const int ret = inflate(&stream_, Z_NO_FLUSH);
    adler_ = Adler32(adler_, out, static_cast<std::size_t>(stream_.next_out - out));
    if (ret == Z_STREAM_END) {
      ended_ = true;
      if (Trailer() != adler_) throw Edecompressionerror("incorrect data check");
      return stream_.avail_out == 0;
    }
    if (ret == Z_OK) return true;
    if (ret == Z_BUF_ERROR) return stream_.avail_in == 0 && next_ != parts_.size();
    if (ret == Z_MEM_ERROR) throw EOutOfMemory("Out of memory");
    Fail(ret);
  }

  // The stream's check value: its last four bytes, just consumed (they
  // may lie in up to four IDAT parts).
  std::uint32_t Trailer() const noexcept {
    std::uint32_t value = 0;
    std::size_t part = next_ - 1;
    auto offset = static_cast<std::size_t>(stream_.next_in - parts_[part].data());
    for (int shift = 0; shift < 32; shift += 8) {
      while (offset == 0) offset = parts_[--part].size();
      value |= std::uint32_t{parts_[part][--offset]} << shift;
    }
    return value;
  }

  [[noreturn]] void Fail(int ret) const {
    throw Edecompressionerror(stream_.msg != nullptr ? stream_.msg : zError(ret));
  }

  const std::vector<std::span<const std::uint8_t>>& parts_;
  std::size_t next_ = 0;
  bool ended_ = false;
  std::uint32_t adler_ = 1;  // of everything inflated so far
  z_stream stream_{};
};

std::uint8_t Paeth(int a, int b, int c) noexcept {
  const int p = a + b - c;
  const int pa = p > a ? p - a : a - p;
  const int pb = p > b ? p - b : b - p;
  const int pc = p > c ? p - c : c - p;
  if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
  if (pb <= pc) return static_cast<std::uint8_t>(b);
  return static_cast<std::uint8_t>(c);
}

// Undoes the filter of one scanline in place. prev is the unfiltered
// scanline above (all zero for the first scanline of a pass).
template <std::size_t Bpp>
void UnfilterRow(std::uint8_t filter, std::uint8_t* cur, const std::uint8_t* prev, std::size_t n) {
  switch (filter) {
    case 0:
      return;
    case 1:
      for (std::size_t i = Bpp; i < n; ++i) cur[i] = static_cast<std::uint8_t>(cur[i] + cur[i - Bpp]);
      return;
    case 2:
      for (std::size_t i = 0; i < n; ++i) cur[i] = static_cast<std::uint8_t>(cur[i] + prev[i]);
      return;
    case 3: {
      const std::size_t head = std::min(Bpp, n);
      for (std::size_t i = 0; i < head; ++i) cur[i] = static_cast<std::uint8_t>(cur[i] + (prev[i] >> 1));
      for (std::size_t i = Bpp; i < n; ++i)
        cur[i] = static_cast<std::uint8_t>(cur[i] + ((cur[i - Bpp] + prev[i]) >> 1));
      return;
    }
    case 4: {
      const std::size_t head = std::min(Bpp, n);
      for (std::size_t i = 0; i < head; ++i) cur[i] = static_cast<std::uint8_t>(cur[i] + prev[i]);
      for (std::size_t i = Bpp; i < n; ++i)
        cur[i] = static_cast<std::uint8_t>(cur[i] + Paeth(cur[i - Bpp], prev[i], prev[i - Bpp]));
      return;
    }
    default:
      // Not a filter of the format: the inflated data is damaged.
      throw Edecompressionerror(zError(Z_DATA_ERROR));
  }
}

void Unfilter(std::size_t bpp, std::uint8_t filter, std::uint8_t* cur, const std::uint8_t* prev, std::size_t n) {
  switch (bpp) {
    case 1: return UnfilterRow<1>(filter, cur, prev, n);
    case 2: return UnfilterRow<2>(filter, cur, prev, n);
    case 3: return UnfilterRow<3>(filter, cur, prev, n);
    case 4: return UnfilterRow<4>(filter, cur, prev, n);
    case 6: return UnfilterRow<6>(filter, cur, prev, n);
    default: return UnfilterRow<8>(filter, cur, prev, n);
  }
}

// Everything the per-pixel conversion needs besides the samples.
struct Conversion {
  std::uint8_t colourType = 0;
  std::uint8_t bitDepth = 0;
  bool hasKey = false;
  std::uint16_t key[3] = {0, 0, 0};  // grey, or red, green, blue
  TBGRAPixel palette[256];           // alpha-0 entries already all zero
};

// A pixel of alpha 0 keeps no colour. Branch-free, so that the row loops
// vectorise.
constexpr TBGRAPixel Visible(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) noexcept {
  const auto keep = static_cast<std::uint8_t>(a == 0 ? 0 : 0xFF);
  return TBGRAPixel{static_cast<std::uint8_t>(b & keep), static_cast<std::uint8_t>(g & keep),
                    static_cast<std::uint8_t>(r & keep), a};
}

// Converts count pixels of an unfiltered scanline into dst, dst[0],
// dst[step], dst[2 * step], ... Step is std::size_t, or a constant 1 for
// whole rows.
template <typename Step>
void ConvertPixels(const Conversion& c, const std::uint8_t* src, std::size_t count, TBGRAPixel* dst, Step step) {
  const bool deep = c.bitDepth == 16;
  switch (c.colourType) {
    case 6:
      if (!deep) {
        for (std::size_t i = 0; i < count; ++i, src += 4, dst += step) *dst = Visible(src[0], src[1], src[2], src[3]);
      } else {
        for (std::size_t i = 0; i < count; ++i, src += 8, dst += step) *dst = Visible(src[0], src[2], src[4], src[6]);
      }
      return;
    case 4:
      if (!deep) {
        for (std::size_t i = 0; i < count; ++i, src += 2, dst += step) *dst = Visible(src[0], src[0], src[0], src[1]);
      } else {
        for (std::size_t i = 0; i < count; ++i, src += 4, dst += step) *dst = Visible(src[0], src[0], src[0], src[2]);
      }
      return;
    case 2:
      if (!deep) {
        for (std::size_t i = 0; i < count; ++i, src += 3, dst += step) {
          const bool keyed = c.hasKey && src[0] == c.key[0] && src[1] == c.key[1] && src[2] == c.key[2];
          *dst = keyed ? TBGRAPixel{0, 0, 0, 0} : TBGRAPixel{src[2], src[1], src[0], 255};
        }
      } else {
        for (std::size_t i = 0; i < count; ++i, src += 6, dst += step) {
          const bool keyed = c.hasKey && Be16(src) == c.key[0] && Be16(src + 2) == c.key[1] && Be16(src + 4) == c.key[2];
          *dst = keyed ? TBGRAPixel{0, 0, 0, 0} : TBGRAPixel{src[4], src[2], src[0], 255};
        }
      }
      return;
    case 0:
      if (deep) {
        for (std::size_t i = 0; i < count; ++i, src += 2, dst += step) {
          const bool keyed = c.hasKey && Be16(src) == c.key[0];
          *dst = keyed ? TBGRAPixel{0, 0, 0, 0} : TBGRAPixel{src[0], src[0], src[0], 255};
        }
        return;
      }
      [[fallthrough]];
    default: {
      // Grey or palette indices of 1, 2, 4 or 8 bits, packed from the high bit.
      const unsigned depth = c.bitDepth;
      const unsigned mask = (1u << depth) - 1;
      const unsigned scale = 255 / mask;
      const bool grey = c.colourType == 0;
      for (std::size_t i = 0; i < count; ++i, dst += step) {
        const std::size_t bit = i * depth;
        const unsigned sample = (src[bit >> 3] >> (8 - depth - (bit & 7))) & mask;
        if (!grey) {
          *dst = c.palette[sample];
        } else if (c.hasKey && sample == c.key[0]) {
          *dst = TBGRAPixel{0, 0, 0, 0};
        } else {
          const auto y = static_cast<std::uint8_t>(sample * scale);
          *dst = TBGRAPixel{y, y, y, 255};
        }
      }
      return;
    }
  }
}

// Whole rows of the tiles' own formats, a 32-bit word a pixel: on a
// little-endian machine a TBGRAPixel reads as A<<24 | R<<16 | G<<8 | B.
bool ConvertWordwise(const Conversion& c, const std::uint8_t* src, std::size_t count, TBGRAPixel* dst) {
  if constexpr (std::endian::native != std::endian::little) return false;
  if (c.bitDepth != 8 || (c.colourType != 6 && c.colourType != 4 && c.colourType != 2)) return false;
  if (c.colourType == 2) {
    // The key as the word R | G<<8 | B<<16 of the samples, or one that no
    // pixel makes when a key sample exceeds 8 bits.
    const bool keyed = c.hasKey && c.key[0] <= 0xFF && c.key[1] <= 0xFF && c.key[2] <= 0xFF;
    const std::uint32_t key =
        keyed ? std::uint32_t{c.key[0]} | std::uint32_t{c.key[1]} << 8 | std::uint32_t{c.key[2]} << 16 : 0xFFFFFFFFu;
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint32_t r = src[3 * i], g = src[3 * i + 1], b = src[3 * i + 2];
      const std::uint32_t out = (r | g << 8 | b << 16) == key ? 0 : 0xFF000000u | r << 16 | g << 8 | b;
      std::memcpy(dst + i, &out, 4);
    }
  } else if (c.colourType == 6) {
    for (std::size_t i = 0; i < count; ++i) {
      std::uint32_t v;  // A<<24 | B<<16 | G<<8 | R
      std::memcpy(&v, src + 4 * i, 4);
      const std::uint32_t keep = v > 0x00FFFFFFu ? 0xFFFFFFFFu : 0;
      const std::uint32_t out = ((v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16)) & keep;
      std::memcpy(dst + i, &out, 4);
    }
  } else {
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint32_t y = src[2 * i];
      const std::uint32_t a = src[2 * i + 1];
      const std::uint32_t keep = a != 0 ? 0xFFFFFFFFu : 0;
      const std::uint32_t out = ((a << 24) | (y * 0x010101u)) & keep;
      std::memcpy(dst + i, &out, 4);
    }
  }
  return true;
}

void ConvertRow(const Conversion& c, const std::uint8_t* src, std::size_t count, TBGRAPixel* dst,
                std::size_t step) {
  if (step == 1) {
    if (ConvertWordwise(c, src, count, dst)) return;
    ConvertPixels(c, src, count, dst, std::integral_constant<std::size_t, 1>{});
  } else {
    ConvertPixels(c, src, count, dst, step);
  }
}

Conversion MakeConversion(const Header& h, const Chunks& chunks) {
  Conversion c;
  c.colourType = h.colourType;
  c.bitDepth = h.bitDepth;
  if (h.colourType == 3) {
    // A palette image cannot be shown without a sound palette.
    const std::size_t size = chunks.plte.size();
    if (!chunks.havePlte || size == 0 || size % 3 != 0 || size > 256 * 3) WrongFormat();
    // Indices past the palette show as opaque black.
    std::fill(std::begin(c.palette), std::end(c.palette), TBGRAPixel{0, 0, 0, 255});
    for (std::size_t i = 0; i < size / 3; ++i) {
      const std::uint8_t* e = chunks.plte.data() + 3 * i;
      const std::uint8_t alpha = (chunks.haveTrns && i < chunks.trns.size()) ? chunks.trns[i] : 255;
      c.palette[i] = Visible(e[0], e[1], e[2], alpha);
    }
  } else if (chunks.haveTrns && h.colourType == 0 && chunks.trns.size() == 2) {
    c.hasKey = true;
    c.key[0] = Be16(chunks.trns.data());
  } else if (chunks.haveTrns && h.colourType == 2 && chunks.trns.size() == 6) {
    c.hasKey = true;
    for (int i = 0; i < 3; ++i) c.key[i] = Be16(chunks.trns.data() + 2 * i);
  }
  return c;
}

struct Pass {
  std::uint32_t x0, y0, dx, dy;
};
constexpr Pass kWholeImage[1] = {{0, 0, 1, 1}};
constexpr Pass kAdam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                            {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

std::uint64_t PassExtent(std::uint32_t size, std::uint32_t start, std::uint32_t step) noexcept {
  return size > start ? (std::uint64_t{size} - start + step - 1) / step : 0;
}

// Everything known about a file once its chunks are read and its sizes
// checked, before any image data is inflated.
struct Layout {
  Header h;
  Chunks chunks;
  Conversion conversion;
  std::span<const Pass> passes;
  std::uint64_t bitsPerPixel = 0;
  std::size_t bpp = 0;
  std::uint64_t inflatedSize = 0;  // every scanline with its filter-type byte
  std::uint64_t widestRow = 0;     // bytes, without the filter-type byte
};

// The checks and failures that come before the image data, the same for
// every way of inflating it.
Layout ReadLayout(std::span<const std::uint8_t> data) {
  Layout l;
  l.h = ReadHeader(data);
  l.chunks = ReadChunks(data);
  const Header& h = l.h;

  if (std::uint64_t{h.width} * h.height > static_cast<std::uint64_t>(kMaxImagePixels))
    throw EOutOfMemory("Image too big");
  l.conversion = MakeConversion(h, l.chunks);

  l.passes = h.interlace ? std::span<const Pass>(kAdam7) : std::span<const Pass>(kWholeImage);
  l.bitsPerPixel = std::uint64_t(Channels(h.colourType)) * h.bitDepth;
  l.bpp = std::max<std::size_t>(1, l.bitsPerPixel / 8);

  // The inflated size, scanline filter bytes included, must be within
  // reach of the compressed data; this also bounds the row buffers. With
  // width × height within kMaxImagePixels none of these sums overflow.
  for (const Pass& pass : l.passes) {
    const std::uint64_t w = PassExtent(h.width, pass.x0, pass.dx);
    const std::uint64_t rows = PassExtent(h.height, pass.y0, pass.dy);
    if (w == 0 || rows == 0) continue;
    const std::uint64_t rowBytes = (w * l.bitsPerPixel + 7) / 8;
    l.widestRow = std::max(l.widestRow, rowBytes);
    l.inflatedSize += rows * (rowBytes + 1);
  }
  if (l.inflatedSize > l.chunks.idatBytes * kMaxInflateRatio + kInflateSlack) TooLittleData();
  return l;
}

TBGRABitmap NewImage(const Layout& l) {
  TBGRABitmap image;
  image.SetSize(static_cast<std::int32_t>(l.h.width), static_cast<std::int32_t>(l.h.height));
  return image;
}

// Unfilters n consecutive scanlines of a pass in place, rows[0] the
// filter-type byte of the first, and converts them into the image from
// pass row r on. above is the unfiltered scanline before the first, its
// filter-type byte included.
void PassRows(const Layout& l, const Pass& pass, std::uint64_t r, std::uint8_t* rows, std::size_t n,
              const std::uint8_t* above, TBGRABitmap& image) {
  const std::uint64_t w = PassExtent(l.h.width, pass.x0, pass.dx);
  const std::size_t rowBytes = static_cast<std::size_t>((w * l.bitsPerPixel + 7) / 8);
  const std::size_t stride = rowBytes + 1;
  for (std::size_t i = 0; i < n; ++i, ++r) {
    std::uint8_t* cur = rows + i * stride;
    const std::uint8_t* prev = i == 0 ? above : cur - stride;
    Unfilter(l.bpp, cur[0], cur + 1, prev + 1, rowBytes);
    const auto y = static_cast<std::int32_t>(pass.y0 + r * pass.dy);
    ConvertRow(l.conversion, cur + 1, static_cast<std::size_t>(w), image.Row(y) + pass.x0, pass.dx);
  }
}

// The image data inflated by zlib a batch of scanlines at a time: the
// decoder's own way, whose failures and texts are the reported ones.
void StreamRows(const Layout& l, TBGRABitmap& image) {
  // Scanlines are inflated a batch at a time, up to kBatchBytes (at least
  // one scanline), each with its filter-type byte in front. bufferBytes
  // holds at least one scanline of every pass: inflatedSize and widestRow
  // are both at least that long.
  const std::size_t bufferBytes = static_cast<std::size_t>(
      std::min(std::max<std::uint64_t>(kBatchBytes, l.widestRow + 1), l.inflatedSize));
  std::vector<std::uint8_t> batch, above;
  try {
    batch.resize(bufferBytes);
    above.resize(static_cast<std::size_t>(l.widestRow) + 1);
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory("Out of memory");
  }

  Inflater inflater(l.chunks.idat);
  for (const Pass& pass : l.passes) {
    const std::uint64_t w = PassExtent(l.h.width, pass.x0, pass.dx);
    const std::uint64_t rows = PassExtent(l.h.height, pass.y0, pass.dy);
    if (w == 0 || rows == 0) continue;
    const std::size_t stride = static_cast<std::size_t>((w * l.bitsPerPixel + 7) / 8) + 1;
    const std::uint64_t perBatch = std::max<std::size_t>(1, bufferBytes / stride);
    // The scanline above the first one of a pass is all zero.
    std::memset(above.data(), 0, stride);
    for (std::uint64_t r = 0; r < rows;) {
      const auto n = static_cast<std::size_t>(std::min(perBatch, rows - r));
      inflater.Read(batch.data(), n * stride);
      PassRows(l, pass, r, batch.data(), n, above.data(), image);
      r += n;
      std::memcpy(above.data(), batch.data() + (n - 1) * stride, stride);
    }
  }
  inflater.Finish();
}

// Streams up to this many inflated bytes are tried whole; larger ones are
// streamed, so that the whole-buffer path never holds more than a
// 2000 × 2000 RGBA image's scanlines.
constexpr std::uint64_t kMaxWholeBytes = std::uint64_t{2000} * (2000 * 4 + 1);
// The least room the whole-buffer path takes for the inflated data.
constexpr std::uint64_t kScanlineRoom = std::uint64_t{1} << 20;

}  // namespace

TBGRABitmap DecodePngImage(std::span<const std::uint8_t> data) {
  const Layout layout = ReadLayout(data);
  TBGRABitmap image = NewImage(layout);
  StreamRows(layout, image);
  return image;
}

namespace detail {

WholeStreamPngDecoder::WholeStreamPngDecoder() : decompressor_(libdeflate_alloc_decompressor()) {}

WholeStreamPngDecoder::~WholeStreamPngDecoder() {
  if (decompressor_ != nullptr) libdeflate_free_decompressor(decompressor_);
}

bool WholeStreamPngDecoder::InflateWhole(const std::vector<std::span<const std::uint8_t>>& idat,
                                         std::uint64_t inflatedSize) {
  if (decompressor_ == nullptr || idat.empty() || inflatedSize > kMaxWholeBytes) return false;
  // zlib takes the window size from the stream header and may refuse a
  // distance beyond a smaller one; libdeflate always allows 32 KiB. Only
  // streams declaring the 32 KiB window, as every encoder writes them, are
  // inflated here, so that both read them alike.
  const std::uint8_t cmf = idat.front()[0];
  if (cmf != 0x78) return false;
  std::span<const std::uint8_t> stream = idat.front();
  try {
    if (idat.size() > 1) {
      joined_.clear();
      for (const std::span<const std::uint8_t> part : idat) joined_.insert(joined_.end(), part.begin(), part.end());
      stream = joined_;
    }
    if (scanlineRoom_ < inflatedSize) {
      // Not zeroed, and at least kScanlineRoom: only the pages written are
      // ever touched, and the room of the first file serves the next.
      const auto room = static_cast<std::size_t>(std::max(inflatedSize, kScanlineRoom));
      scanlines_.reset(new std::uint8_t[room]);
      scanlineRoom_ = room;
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Without an actual-size argument libdeflate succeeds only when the
  // stream ends, with a correct Adler-32, exactly where the image does.
  return libdeflate_zlib_decompress(decompressor_, stream.data(), stream.size(), scanlines_.get(),
                                    static_cast<std::size_t>(inflatedSize), nullptr) == LIBDEFLATE_SUCCESS;
}

TBGRABitmap WholeStreamPngDecoder::Decode(std::span<const std::uint8_t> data) {
  TBGRABitmap image;
  DecodeInto(data, image);
  return image;
}

void WholeStreamPngDecoder::DecodeInto(std::span<const std::uint8_t> data, TBGRABitmap& image) {
  const Layout layout = ReadLayout(data);
  image.SetSize(static_cast<std::int32_t>(layout.h.width), static_cast<std::int32_t>(layout.h.height));
  streamed_ = !InflateWhole(layout.chunks.idat, layout.inflatedSize);
  if (streamed_) {
    StreamRows(layout, image);
    return;
  }
  if (zeroRow_.size() < layout.widestRow + 1) zeroRow_.assign(static_cast<std::size_t>(layout.widestRow) + 1, 0);
  std::uint8_t* rows = scanlines_.get();
  for (const Pass& pass : layout.passes) {
    const std::uint64_t w = PassExtent(layout.h.width, pass.x0, pass.dx);
    const std::uint64_t n = PassExtent(layout.h.height, pass.y0, pass.dy);
    if (w == 0 || n == 0) continue;
    const std::size_t stride = static_cast<std::size_t>((w * layout.bitsPerPixel + 7) / 8) + 1;
    PassRows(layout, pass, 0, rows, static_cast<std::size_t>(n), zeroRow_.data(), image);
    rows += static_cast<std::size_t>(n) * stride;
  }
}

}  // namespace detail
}  // namespace fenvista
