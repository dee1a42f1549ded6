// DecodePngImage and DecodeImageData on PNG files built in the test.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <typeinfo>
#include <vector>

#include <zlib.h>

#include "base/failure.h"
#include "png_builder.h"
#include "tiles/tiles.h"
#include "tiles/whole_stream_decoder.h"

namespace fenvista {

// Pixels in failure messages as (blue, green, red, alpha).
void PrintTo(const TBGRAPixel& p, std::ostream* os) {
  *os << "(" << int(p.blue) << "," << int(p.green) << "," << int(p.red) << "," << int(p.alpha) << ")";
}

namespace {

using pngtest::Bytes;
using pngtest::Cat;
using pngtest::Chunk;
using pngtest::Ihdr;
using pngtest::Png;
using pngtest::RawChunk;
using pngtest::Zlib;

// A 3 × 2 RGBA picture with every pixel different, one of them transparent
// with a colour that must not survive.
const Bytes kRgbaPixels = {
    10, 20, 30, 40,   200, 0, 0, 255,  0, 200, 0, 128,  //
    0, 0, 200, 1,     99, 98, 97, 0,   255, 255, 255, 255};

// Channels are in blue, green, red, alpha order, so the input bytes 10, 20, 30, 40 appear here as
// 30, 20, 10, 40. The fifth pixel enters as 99, 98, 97 with alpha 0 and has to come out as four
// zeros.
const std::vector<TBGRAPixel> kRgbaExpected = {
    {30, 20, 10, 40}, {0, 0, 200, 255}, {0, 200, 0, 128},
    {200, 0, 0, 1},   {0, 0, 0, 0},     {255, 255, 255, 255}};

// The bare zlib stream, not yet a chunk, so that callers can split or damage it before wrapping
// it. It inflates to 26 bytes: two rows of one filter byte and 12 sample bytes.
Bytes RgbaIdat() { return Zlib(pngtest::Unfiltered(kRgbaPixels, 3 * 4)); }

// The sound baseline file: 8 bits per sample, colour type 6 and a single IDAT. The damage tests
// start from it or from its parts.
Bytes ValidPng() { return Png({Ihdr(3, 2, 8, 6), Chunk("IDAT", RgbaIdat()), Chunk("IEND")}); }

// Copies the pixels out, so the result stays usable after the image is gone. Callers rely on this
// when they pass the temporary that a decode returns.
std::vector<TBGRAPixel> Pixels(const TBGRABitmap& image) {
  return std::vector<TBGRAPixel>(image.Data(), image.Data() + image.PixelCount());
}

// Both fields are strings, so comparing with the literals of the case tables compares text and not
// pointers. The defaulted equality lets Outcome below compare whole results.
struct Failure {
  std::string className;
  std::string message;
  bool operator==(const Failure&) const = default;
};

// Catches Exception and nothing wider: anything else that is thrown leaves the function and fails
// the calling test. A decode that succeeds gives the two bracketed marks, which match no expected
// class or message.
Failure DecodeFailure(const Bytes& data, const std::function<TBGRABitmap(std::span<const std::uint8_t>)>& decode) {
  try {
    decode(data);
  } catch (const Exception& e) {
    return {e.ClassName(), e.Message()};
  }
  return {"(none)", "(decoded)"};
}

Failure PngFailure(const Bytes& data) { return DecodeFailure(data, DecodePngImage); }

TEST(DecodePng, ValidRgbaFileGivesStraightBgraAndClearsTransparentPixels) {
  const TBGRABitmap image = DecodePngImage(ValidPng());
  EXPECT_EQ(image.Width(), 3);
  EXPECT_EQ(image.Height(), 2);
  EXPECT_EQ(Pixels(image), kRgbaExpected);
  // The entry point that looks at the signature first must give the same pixels as the PNG decoder
  // called directly.
  EXPECT_EQ(Pixels(DecodeImageData(ValidPng())), kRgbaExpected);
}

// One broken file per failure row; each is the valid file above with one
// thing changed.
struct BrokenCase {
  const char* what;
  // A complete file, owned by the row, so rows do not depend on the local chunks they were built
  // from.
  Bytes data;
  const char* className;
  const char* message;
};

// Builds the table that both the streaming and the whole-stream decoder are tested with, so a row
// added here binds both to the same class and message.
std::vector<BrokenCase> BrokenCases() {
  const Bytes ihdr = Ihdr(3, 2, 8, 6);
  const Bytes idat = Chunk("IDAT", RgbaIdat());
  const Bytes iend = Chunk("IEND");
  const Bytes ihdrData = pngtest::IhdrData(3, 2, 8, 6);
  // Length, type and data stay right and one bit of the CRC is flipped, so nothing but the
  // checksum comparison can refuse the chunk.
  auto badCrc = [](std::string_view type, const Bytes& data) {
    return RawChunk(static_cast<std::uint32_t>(data.size()), type, data, pngtest::Crc(type, data) ^ 1u);
  };
  // Takes a finished header chunk, not just its data, so a row can also pass one with a wrong
  // length or CRC.
  auto withIhdr = [&](Bytes header) { return Png({header, idat, iend}); };
  // Here at is an offset into the 13 bytes of IHDR data: 8 is the bit depth, 9 the colour type, 10
  // the compression, 11 the filter method and 12 the interlace method. Chunk computes a fresh CRC,
  // so the file is refused for the value and not for the checksum.
  auto ihdrField = [&](std::size_t at, std::uint8_t value) {
    Bytes d = ihdrData;
    d[at] = value;
    return withIhdr(Chunk("IHDR", d));
  };
  const Bytes valid = ValidPng();
  const Bytes idatData = RgbaIdat();

  // Several rows fix the order of the checks. The IDAT of length 2^31 also runs past the end of
  // the data, yet the maximum is what gets reported. Unlisted types appear as Unkn in length and
  // CRC messages, while the message for an unrecognized critical chunk gives the real name, ABCD.
  // A capital first letter is what marks a type as critical.
  std::vector<BrokenCase> cases = {
      {"signature only", pngtest::Signature(), "FPImageException", "Wrong image format"},
      {"too short for a header", Bytes(valid.begin(), valid.begin() + 20), "FPImageException",
       "Wrong image format"},
      {"width 0", withIhdr(Ihdr(0, 2, 8, 6)), "FPImageException", "Wrong image format"},
      {"height 0", withIhdr(Ihdr(3, 0, 8, 6)), "FPImageException", "Wrong image format"},
      {"width 2^31", withIhdr(Ihdr(0x80000000u, 1, 8, 6)), "FPImageException", "Wrong image format"},
      {"compression 1", ihdrField(10, 1), "FPImageException", "Wrong image format"},
      {"filter method 1", ihdrField(11, 1), "FPImageException", "Wrong image format"},
      {"interlace 2", ihdrField(12, 2), "FPImageException", "Wrong image format"},
      {"colour type 5", ihdrField(9, 5), "FPImageException", "Wrong image format"},
      {"bit depth 4 for RGBA", ihdrField(8, 4), "FPImageException", "Wrong image format"},
      {"IHDR CRC wrong", withIhdr(badCrc("IHDR", ihdrData)), "FPImageException", "Wrong image format"},
      {"IHDR length 12", withIhdr(Chunk("IHDR", Bytes(ihdrData.begin(), ihdrData.end() - 1))),
       "FPImageException", "Wrong image format"},
      {"first chunk not IHDR", Png({Chunk("gAMA", {0, 0, 0xB1, 0x8F}), ihdr, idat, iend}), "FPImageException",
       "Wrong image format"},

      {"cut between chunks", Png({ihdr, idat}), "PNGImageException",
       "Unexpected end of stream when reading next chunk"},
      {"cut inside the next chunk's header", Cat({Png({ihdr, idat}), Bytes{0, 0, 0}}), "PNGImageException",
       "Unexpected end of stream when reading next chunk"},

      {"IDAT length 2^31", Cat({Png({ihdr}), RawChunk(0x80000000u, "IDAT", {}, 0)}), "PNGImageException",
       "Length exceed maximum for IDAT chunk"},
      {"unlisted type of length 2^32-1", Cat({Png({ihdr}), RawChunk(0xFFFFFFFFu, "quUx", {}, 0)}),
       "PNGImageException", "Length exceed maximum for Unkn chunk"},
      {"IDAT length past the end", Cat({Png({ihdr}), RawChunk(1000, "IDAT", idatData, 0)}), "PNGImageException",
       "Length exceeds stream length for IDAT chunk"},
      {"IEND without its CRC", Cat({Png({ihdr, idat}), Bytes{0, 0, 0, 0, 'I', 'E', 'N', 'D'}}),
       "PNGImageException", "Length exceeds stream length for IEND chunk"},

      {"IDAT CRC wrong", Png({ihdr, badCrc("IDAT", idatData), iend}), "PNGImageException",
       "CRC check failed for IDAT chunk"},
      {"IEND CRC wrong", Png({ihdr, idat, badCrc("IEND", {})}), "PNGImageException",
       "CRC check failed for IEND chunk"},
      {"unknown critical chunk with a wrong CRC", Png({ihdr, badCrc("ABCD", {1}), idat, iend}),
       "PNGImageException", "CRC check failed for Unkn chunk"},

      {"second IHDR", Png({ihdr, idat, ihdr, iend}), "PNGImageException", "Second IHDR chunk found"},
      {"unknown critical chunk", Png({ihdr, Chunk("ABCD", {1, 2}), idat, iend}), "PNGImageException",
       "Critical chunk ABCD not recognized"},
      {"pHYs of length 8", Png({ihdr, Chunk("pHYs", Bytes(8, 1)), idat, iend}), "PNGImageException",
       "Invalid length for pHYs chunk"},
      {"no IDAT", Png({ihdr, Chunk("tEXt", {'a', 0, 'b'}), iend}), "PNGImageException", "Missing image data"},
  };

  // Damaged zlib data: the inflate library's own texts.
  Bytes header = idatData;
  // The two zlib header bytes, read as one big-endian number, must be a multiple of 31. Flipping
  // this bit changes that number by 256, which leaves 8 when divided by 31, so the check fails
  // whatever the compression level was.
  header[0] ^= 0x01;
  cases.push_back({"zlib header check", Png({ihdr, Chunk("IDAT", header), iend}), "Edecompressionerror",
                   "incorrect header check"});
  Bytes blockType = idatData;
  // Index 2 is the first deflate byte, right after the two header bytes. Its bit 0 is the
  // final-block flag and bits 1 and 2 are the block type, so OR with 0x06 gives type 3, which
  // deflate reserves.
  blockType[2] |= 0x06;  // BTYPE 3 in the first block header
  cases.push_back({"deflate block type 3", Png({ihdr, Chunk("IDAT", blockType), iend}), "Edecompressionerror",
                   "invalid block type"});
  Bytes adler = idatData;
  // The last byte belongs to the four-byte check value at the end of the stream. All the pixel
  // data still inflates correctly before the mismatch shows.
  adler.back() ^= 0xFF;
  cases.push_back({"Adler-32 wrong", Png({ihdr, Chunk("IDAT", adler), iend}), "Edecompressionerror",
                   "incorrect data check"});
  // The chunk made from this half has a correct length and CRC, so the fault appears when the
  // inflater runs out of input and not in the chunk reader.
  const Bytes half(idatData.begin(), idatData.begin() + static_cast<std::ptrdiff_t>(idatData.size() / 2));
  cases.push_back({"zlib stream cut in half", Png({ihdr, Chunk("IDAT", half), iend}), "Edecompressionerror",
                   "buffer error"});
  // A whole zlib stream holding only the first scanline.
  const Bytes oneRow = Zlib(pngtest::Unfiltered(Bytes(kRgbaPixels.begin(), kRgbaPixels.begin() + 12), 12));
  // This stream is complete and its check value is right, but it gives 13 bytes where the header
  // calls for 26. The decoder must notice the shortage itself, and reports it with the same text
  // as a cut stream.
  cases.push_back({"stream ends after one of two rows", Png({ihdr, Chunk("IDAT", oneRow), iend}),
                   "Edecompressionerror", "buffer error"});
  Bytes badFilter = pngtest::Unfiltered(kRgbaPixels, 12);
  // Row 0 takes bytes 0 to 12, so byte 13 is the filter type of row 1. Valid types are 0 to 4. The
  // change is made before compressing, which keeps the zlib stream itself sound.
  badFilter[13] = 5;
  cases.push_back({"filter type 5", Png({ihdr, Chunk("IDAT", Zlib(badFilter)), iend}), "Edecompressionerror",
                   "data error"});

  // Sizes beyond the raster limit are refused before anything is allocated.
  cases.push_back({"2^31 pixels", Png({Ihdr(65536, 32768, 8, 6), idat, iend}), "EOutOfMemory", "Image too big"});
  // 46341 squared is 2147488281, just above 2^31 = 2147483648, while the row before hits 2^31
  // exactly. The 40000 x 40000 row below has 1.6 billion pixels, stays under the limit and fails
  // later, for lack of data.
  cases.push_back(
      {"46341 x 46341 pixels", Png({Ihdr(46341, 46341, 8, 0), idat, iend}), "EOutOfMemory", "Image too big"});
  // Within the limit, but far more pixels than a few bytes can inflate to.
  cases.push_back({"huge image, tiny stream", Png({Ihdr(40000, 40000, 16, 6), idat, iend}), "Edecompressionerror",
                   "buffer error"});
  // A palette image needs its palette.
  cases.push_back({"palette image without PLTE", Png({Ihdr(3, 2, 8, 3), idat, iend}), "FPImageException",
                   "Wrong image format"});
  return cases;
}

TEST(DecodePng, EachBrokenFileFailsWithItsClassAndMessage) {
  for (const BrokenCase& c : BrokenCases()) {
    // The file goes straight to the PNG decoder, which is why even the rows without a usable
    // header expect its own exception class and not the unknown-format one.
    const Failure f = PngFailure(c.data);
    EXPECT_EQ(f.className, c.className) << c.what;
    EXPECT_EQ(f.message, c.message) << c.what;
  }
}

TEST(DecodeImageData, DataWithoutThePngSignatureIsAnUnknownFormat) {
  const Bytes valid = ValidPng();
  Bytes wrongSignature = valid;
  wrongSignature[1] = 'Q';
  // In turn: no data at all, one byte short of the eight-byte signature, a full-length file with
  // one signature byte changed, and the start of another image format. The first two also check
  // that short input is not read past its end.
  const Bytes cases[] = {{}, Bytes(valid.begin(), valid.begin() + 7), wrongSignature,
                         Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0}};
  for (const Bytes& data : cases) {
    const Failure f = DecodeFailure(data, DecodeImageData);
    EXPECT_EQ(f.className, "Exception") << data.size();
    EXPECT_EQ(f.message, "The image format is unknown.") << data.size();
  }
  // The PNG decoder itself calls the same data a wrong image format.
  const Failure f = PngFailure(wrongSignature);
  EXPECT_EQ(f.className, "FPImageException");
  EXPECT_EQ(f.message, "Wrong image format");
}

TEST(DecodePng, AncillaryChunksChangeNothingAndDamagedOnesAreSkipped) {
  const Bytes ihdr = Ihdr(3, 2, 8, 6);
  const Bytes idat = Chunk("IDAT", RgbaIdat());
  const Bytes iend = Chunk("IEND");
  // Flips the top bit of the CRC. The types passed to it start with a small letter, which marks
  // them as ancillary, so the decoder drops the chunk where a critical one would make it fail.
  auto badCrc = [](std::string_view type, const Bytes& data) {
    return RawChunk(static_cast<std::uint32_t>(data.size()), type, data, pngtest::Crc(type, data) ^ 0x80000000u);
  };
  // The pHYs row with eight bytes and a bad CRC has its counterpart in BrokenCases, where the same
  // length under a good CRC is an error. The PLTE and tRNS row shows that neither touches the
  // pixels of an RGBA image.
  const Bytes cases[] = {
      Png({ihdr, badCrc("tEXt", {'k', 0, 'v'}), idat, iend}),
      // The CRC is looked at before the length: a damaged short pHYs is skipped.
      Png({ihdr, badCrc("pHYs", Bytes(8, 0)), idat, iend}),
      Png({ihdr, Chunk("pHYs", Bytes(9, 0)), idat, iend}),
      Png({ihdr, Chunk("gAMA", {0, 0, 0xB1, 0x8F}), Chunk("sRGB", {0}), idat, iend}),
      Png({ihdr, Chunk("gAMA", {0, 1, 0, 0}), Chunk("cHRM", Bytes(32, 7)), Chunk("bKGD", Bytes(6, 0)), idat, iend}),
      Png({ihdr, Chunk("PLTE", {1, 2, 3}), Chunk("tRNS", {0, 0, 0, 0, 0, 0}), idat, iend}),
      Png({ihdr, Chunk("prIv", {1, 2, 3}), Chunk("fcTL", Bytes(26, 0)), idat, iend}),
      // Anything after IEND is not read.
      Cat({Png({ihdr, idat, iend}), Bytes{1, 2, 3}}),
  };
  for (const Bytes& data : cases) EXPECT_EQ(Pixels(DecodePngImage(data)), kRgbaExpected);
}

TEST(DecodePng, IdatDataIsJoinedAcrossChunks) {
  const Bytes z = RgbaIdat();
  // Cuts the half-open range from..to out of the stream and gives it a length and CRC of its own,
  // so each piece is a valid chunk.
  auto part = [&](std::size_t from, std::size_t to) {
    return Chunk("IDAT", Bytes(z.begin() + static_cast<std::ptrdiff_t>(from), z.begin() + static_cast<std::ptrdiff_t>(to)));
  };
  const std::size_t mid = z.size() / 2;
  // The tEXt chunk stands between the two halves, so the inflater's state must survive a chunk
  // that is not IDAT.
  const Bytes aroundAncillary =
      Png({Ihdr(3, 2, 8, 6), part(0, mid), Chunk("tEXt", {'a', 0, 'b'}), part(mid, z.size()), Chunk("IEND")});
  EXPECT_EQ(Pixels(DecodePngImage(aroundAncillary)), kRgbaExpected);

  // The first IDAT is empty. It must count neither as the end of the stream nor as missing image
  // data. IEND is left out here because it has to follow the single-byte chunks appended below.
  Bytes bytewise = Png({Ihdr(3, 2, 8, 6), Chunk("IDAT")});
  for (std::size_t i = 0; i < z.size(); ++i) {
    const Bytes c = part(i, i + 1);
    bytewise.insert(bytewise.end(), c.begin(), c.end());
  }
  const Bytes iend = Chunk("IEND");
  bytewise.insert(bytewise.end(), iend.begin(), iend.end());
  EXPECT_EQ(Pixels(DecodePngImage(bytewise)), kRgbaExpected);
}

// One pixel of each colour type of the tiles, alone in a 1 × 1 image.
struct PixelCase {
  const char* what;
  std::uint8_t colourType;
  // The sample bytes in file order, without the filter byte; the test puts that in front.
  Bytes samples;
  Bytes trns;  // empty: no tRNS chunk
  // In blue, green, red, alpha order, so the colour samples look reversed next to the samples
  // field.
  TBGRAPixel expected;
};

TEST(DecodePng, PixelConversionOfTheTileColourTypes) {
  // A tRNS key holds two bytes per sample, high byte first. The key 1, 10, 0, 20, 0, 30 therefore
  // asks for red 266, which no 8-bit sample can equal; comparing the low bytes alone would wrongly
  // make that pixel transparent.
  const PixelCase cases[] = {
      {"RGBA", 6, {10, 20, 30, 40}, {}, {30, 20, 10, 40}},
      {"RGBA, alpha 0", 6, {10, 20, 30, 0}, {}, {0, 0, 0, 0}},
      {"RGBA, opaque", 6, {1, 2, 3, 255}, {}, {3, 2, 1, 255}},
      {"grey + alpha", 4, {77, 200}, {}, {77, 77, 77, 200}},
      {"grey + alpha, alpha 0", 4, {77, 0}, {}, {0, 0, 0, 0}},
      {"RGB", 2, {10, 20, 30}, {}, {30, 20, 10, 255}},
      {"RGB matching the key", 2, {10, 20, 30}, {0, 10, 0, 20, 0, 30}, {0, 0, 0, 0}},
      {"black matching a black key", 2, {0, 0, 0}, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0}},
      {"RGB, blue differs from the key", 2, {10, 20, 31}, {0, 10, 0, 20, 0, 30}, {31, 20, 10, 255}},
      {"RGB, red differs from the key", 2, {11, 20, 30}, {0, 10, 0, 20, 0, 30}, {30, 20, 11, 255}},
      {"RGB, key with high bytes set", 2, {10, 20, 30}, {1, 10, 0, 20, 0, 30}, {30, 20, 10, 255}},
      {"grey matching a grey key", 0, {9}, {0, 9}, {0, 0, 0, 0}},
      {"grey", 0, {9}, {}, {9, 9, 9, 255}},
  };
  for (const PixelCase& c : cases) {
    // Filter type 0 for the single scanline, so the samples reach the conversion unchanged.
    Bytes raw = {0};
    raw.insert(raw.end(), c.samples.begin(), c.samples.end());
    // With an empty trns the chunk is left out altogether, since a tRNS chunk of length zero would
    // be a different file. When present it stands before IDAT, as PNG requires.
    const Bytes data = c.trns.empty()
                           ? Png({Ihdr(1, 1, 8, c.colourType), Chunk("IDAT", Zlib(raw)), Chunk("IEND")})
                           : Png({Ihdr(1, 1, 8, c.colourType), Chunk("tRNS", c.trns), Chunk("IDAT", Zlib(raw)),
                                  Chunk("IEND")});
    EXPECT_EQ(DecodePngImage(data).GetPixel(0, 0), c.expected) << c.what;
  }
}

// Whole RGB rows with a tRNS key: each pixel by itself, whatever its
// neighbours; a key sample beyond 8 bits matches no pixel.
TEST(DecodePng, RgbRowsAgainstTheirKeyPixelByPixel) {
  // Seven pixels. The key 10, 20, 30 matches pixels 0, 3 and 4, the black key matches pixel 2, and
  // pixels 1 and 5 miss the first key by one in a single sample. Matches next to misses would
  // expose a decoder that handles neighbouring pixels together and mixes them up.
  const Bytes samples = {10, 20, 30, 10, 20, 31, 0, 0, 0, 10, 20, 30, 10, 20, 30, 11, 20, 30, 255, 255, 255};
  const std::size_t width = samples.size() / 3;
  Bytes raw;
  // Two identical rows, so the second shows that the key still applies after the first scanline.
  for (int row = 0; row < 2; ++row) {
    raw.push_back(0);
    raw.insert(raw.end(), samples.begin(), samples.end());
  }
  for (const Bytes& key : {Bytes{0, 10, 0, 20, 0, 30}, Bytes{1, 10, 0, 20, 0, 30}, Bytes{0, 0, 0, 0, 0, 0}}) {
    // False when the high byte of a key sample is set. The second key has the same low bytes as
    // the first, so without this the expectation would mark pixels 0, 3 and 4 as transparent there
    // too.
    const bool narrow = key[0] == 0 && key[2] == 0 && key[4] == 0;
    const TBGRABitmap image = DecodePngImage(Png({Ihdr(static_cast<std::uint32_t>(width), 2, 8, 2), Chunk("tRNS", key),
                                                  Chunk("IDAT", Zlib(raw)), Chunk("IEND")}));
    for (std::size_t x = 0; x < width; ++x) {
      const std::uint8_t* p = samples.data() + 3 * x;
      const bool keyed = narrow && p[0] == key[1] && p[1] == key[3] && p[2] == key[5];
      const TBGRAPixel want = keyed ? kTransparent : TBGRAPixel{p[2], p[1], p[0], 255};
      for (std::int32_t y = 0; y < 2; ++y)
        EXPECT_EQ(image.GetPixel(static_cast<std::int32_t>(x), y), want) << "pixel " << x << ", key " << int(key[1]);
    }
  }
}

// Filters one scanline as an encoder would; prev is the raw scanline above.
Bytes FilterRow(std::uint8_t type, const Bytes& row, const Bytes& prev, std::size_t bpp) {
  // The filter type leads the scanline, so the result is one byte longer than the row.
  Bytes out = {type};
  for (std::size_t i = 0; i < row.size(); ++i) {
    // The names follow the PNG filters: a is the byte one pixel to the left, b the one above, c
    // the one above a. Left of the first pixel a and c count as 0. They are ints because a + b can
    // reach 510 and the Paeth estimate can be negative.
    const int a = i >= bpp ? row[i - bpp] : 0;
    const int b = prev[i];
    const int c = i >= bpp ? prev[i - bpp] : 0;
    int predictor = 0;
    switch (type) {
      case 1: predictor = a; break;
      case 2: predictor = b; break;
      case 3: predictor = (a + b) / 2; break;
      case 4: {
        // Ties go to a, then b, then c, and the decoder has to break them the same way. With a =
        // 0, b = 150, c = 100 the estimate is 50, pa and pc are both 50 and pb is 100, so a wins;
        // preferring c would predict 100 and shift the byte.
        const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        predictor = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
        break;
      }
      default: break;
    }
    // The difference wraps modulo 256. A byte of 10 with predictor 200 gives -190, stored as 66,
    // and the decoder's 66 + 200 = 266 wraps back to 10.
    out.push_back(static_cast<std::uint8_t>(row[i] - predictor));
  }
  return out;
}

struct FilterFormat {
  std::uint8_t colourType;
  std::uint8_t depth;
  // Channels times bytes per sample, for example 4 x 2 = 8 for 16-bit RGBA. It sets the row length
  // and also how far back the filters look for the left neighbour.
  std::size_t bytesPerPixel;
};

TEST(DecodePng, AllFiveFiltersAndTheirMixDecodeLikeUnfilteredRows) {
  const FilterFormat formats[] = {{6, 8, 4}, {2, 8, 3}, {0, 8, 1}, {4, 8, 2}, {6, 16, 8}, {2, 16, 6}};
  const std::uint32_t width = 7, height = 10;
  // The fixed seed makes every run filter the same rows, so a failure can be repeated.
  std::mt19937 random(12345);
  for (const FilterFormat& f : formats) {
    const std::size_t rowBytes = width * f.bytesPerPixel;
    std::vector<Bytes> rows(height, Bytes(rowBytes));
    // Two rows in three draw from five evenly spaced values, so that rows follow
    // each other whose Paeth distances tie often.
    for (std::size_t y = 0; y < rows.size(); ++y)
      for (auto& byte : rows[y])
        byte = static_cast<std::uint8_t>(y % 3 ? (random() % 5) * 50 : random());
    Bytes plain, filtered;
    // Stands in for the row above the first one, which the filters treat as all zeros.
    const Bytes zero(rowBytes, 0);
    for (std::uint32_t y = 0; y < height; ++y) {
      // Rows 0-4 use filters 0-4 in turn (row 0 also shows filters against
      // the zero row above), then the types repeat in a different order.
      const std::uint8_t type = static_cast<std::uint8_t>(y < 5 ? y : (y * 3) % 5);
      // For rows 5 to 9 the type works out as 0, 3, 1, 4, 2. The row above is passed as raw
      // samples and not in filtered form, because the decoder predicts from bytes it has already
      // restored.
      const Bytes a = FilterRow(0, rows[y], y ? rows[y - 1] : zero, f.bytesPerPixel);
      const Bytes b = FilterRow(type, rows[y], y ? rows[y - 1] : zero, f.bytesPerPixel);
      plain.insert(plain.end(), a.begin(), a.end());
      filtered.insert(filtered.end(), b.begin(), b.end());
    }
    // Both variants go through the same header and compression, so any difference in the pixels
    // comes from undoing the filters.
    auto decode = [&](const Bytes& raw) {
      return Pixels(DecodePngImage(
          Png({Ihdr(width, height, f.depth, f.colourType), Chunk("IDAT", Zlib(raw)), Chunk("IEND")})));
    };
    const auto expected = decode(plain);
    EXPECT_EQ(decode(filtered), expected) << "colour type " << int(f.colourType) << ", depth " << int(f.depth);
    // Each filter now runs over the whole picture, so it also follows itself from row to row,
    // which the mix above does not show.
    for (std::uint8_t type = 1; type <= 4; ++type) {
      Bytes single;
      for (std::uint32_t y = 0; y < height; ++y) {
        const Bytes b = FilterRow(type, rows[y], y ? rows[y - 1] : zero, f.bytesPerPixel);
        single.insert(single.end(), b.begin(), b.end());
      }
      EXPECT_EQ(decode(single), expected) << "filter " << int(type) << ", colour type " << int(f.colourType);
    }
    // The other formats are compared with their own unfiltered decode. An error common to both
    // sides would go unseen there, so this format is also checked against the raw samples.
    if (f.colourType == 6 && f.depth == 8) {
      // Straight from the samples, to tie the reference itself down.
      for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
          const std::uint8_t* s = &rows[y][x * 4];
          const TBGRAPixel want = s[3] ? TBGRAPixel{s[2], s[1], s[0], s[3]} : TBGRAPixel{0, 0, 0, 0};
          EXPECT_EQ(expected[y * width + x], want);
        }
      }
    }
  }
}

// An Adam7 file of an RGBA picture, each pass's scanlines unfiltered.
Bytes InterlacedRgba(const Bytes& pixels, std::uint32_t width, std::uint32_t height) {
  // Each pass is given as first column, first row, column step and row step.
  static constexpr std::uint32_t kPass[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                                {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  Bytes raw;
  for (const auto& p : kPass) {
    // A pass without pixels writes nothing, not even a filter byte. A 1 x 1 picture keeps just the
    // first pass, 5 bytes in all, and in the 5 x 4 picture the third pass drops out because it
    // starts at row 4.
    if (p[0] >= width || p[1] >= height) continue;
    for (std::uint32_t y = p[1]; y < height; y += p[3]) {
      // Each reduced row of a pass is a scanline of its own and needs its own filter byte.
      raw.push_back(0);
      for (std::uint32_t x = p[0]; x < width; x += p[2]) {
        // Offset of the pixel in the full picture: with width 5, column 4 of row 2 gives (2 * 5 +
        // 4) * 4 = 56.
        const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 4;
        raw.insert(raw.end(), pixels.begin() + static_cast<std::ptrdiff_t>(at),
                   pixels.begin() + static_cast<std::ptrdiff_t>(at + 4));
      }
    }
  }
  return Png({Ihdr(width, height, 8, 6, 1), Chunk("IDAT", Zlib(raw)), Chunk("IEND")});
}

TEST(DecodePng, Adam7GivesTheSamePictureAsNonInterlaced) {
  std::mt19937 random(7);
  // Small and uneven sizes, so that passes come out empty or with partly filled rows.
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{1, 1}, {2, 1}, {3, 3}, {5, 9}, {9, 5}, {17, 8}};
  for (const auto& [w, h] : sizes) {
    Bytes pixels(static_cast<std::size_t>(w) * h * 4);
    // Setting the low bit keeps alpha above 0. Transparent pixels lose their colour when decoded,
    // which would hide a pixel put in the wrong place.
    for (auto& b : pixels) b = static_cast<std::uint8_t>(random() | 1);  // no alpha 0
    const Bytes plain = Png({Ihdr(w, h, 8, 6), Chunk("IDAT", Zlib(pngtest::Unfiltered(pixels, w * 4))), Chunk("IEND")});
    EXPECT_EQ(Pixels(DecodePngImage(InterlacedRgba(pixels, w, h))), Pixels(DecodePngImage(plain))) << w << "x" << h;
  }
}

// A 5 × 4 Adam7 RGBA file whose pixels all differ.
Bytes SmallInterlaced() {
  Bytes pixels(5 * 4 * 4);
  // As 37 is odd, the 80 values are all different modulo 256. The first zero would come at i = 83,
  // past the end, so no pixel has alpha 0 and none is cleared.
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 37 + 1);
  return InterlacedRgba(pixels, 5, 4);
}

// Every cut and every single-byte change of a small file either decodes or
// fails with one of the decoder's failures; run under the sanitizers this
// also shows that no read leaves the data.
TEST(DecodePng, CutOrAlteredFilesNeverEscapeTheFailureClasses) {
  const Bytes interlaced = SmallInterlaced();
  for (const Bytes& valid : {ValidPng(), interlaced}) {
    // The loop stops before the full length. Even the longest cut lacks the last CRC byte of IEND,
    // so every cut has to be refused.
    for (std::size_t n = 0; n < valid.size(); ++n) {
      const Bytes cut(valid.begin(), valid.begin() + static_cast<std::ptrdiff_t>(n));
      EXPECT_THROW(DecodeImageData(cut), Exception) << "cut at " << n;
    }
    for (std::size_t i = 0; i < valid.size(); ++i) {
      for (std::uint8_t flip : {0x01, 0x80, 0xFF}) {
        Bytes altered = valid;
        altered[i] ^= flip;
        // An altered byte may still leave a readable file, so both outcomes are accepted. An
        // exception of another type passes the handler and fails the test.
        try {
          const TBGRABitmap image = DecodeImageData(altered);
          EXPECT_GT(image.PixelCount(), 0u);
        } catch (const Exception&) {
          // refused: fine
        }
      }
    }
  }
}

// Sound chunks around unsound contents: every byte of the zlib data
// altered, and the same data read under every header the format allows.
TEST(DecodePng, AlteredImageDataUnderValidCrcsNeverEscapesTheFailureClasses) {
  Bytes pixels(6 * 5 * 4);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 91 + 3);
  const Bytes z = Zlib(pngtest::Unfiltered(pixels, 6 * 4));
  // Either the header's size comes out, or a failure of the decoder.
  int decoded = 0;
  // Counts a decode once it has returned without throwing. The size comparison catches a damaged
  // stream that changes the image's dimensions instead of just its pixels.
  auto attempt = [&decoded](const Bytes& data, std::uint32_t width, std::uint32_t height) {
    try {
      const TBGRABitmap image = DecodeImageData(data);
      EXPECT_EQ(image.Width(), static_cast<std::int32_t>(width));
      EXPECT_EQ(image.Height(), static_cast<std::int32_t>(height));
      ++decoded;
    } catch (const Exception&) {
      // refused: fine
    }
  };
  attempt(Png({Ihdr(6, 5, 8, 6), Chunk("IDAT", z), Chunk("IEND")}), 6, 5);
  // Without this the loops below could pass with every file refused, since attempt accepts
  // failures silently.
  ASSERT_EQ(decoded, 1) << "the unaltered file must decode";
  for (std::size_t i = 0; i < z.size(); ++i) {
    for (std::uint8_t flip : {0x01, 0x10, 0xFF}) {
      Bytes altered = z;
      altered[i] ^= flip;
      attempt(Png({Ihdr(6, 5, 8, 6), Chunk("IDAT", altered), Chunk("IEND")}), 6, 5);
    }
  }
  // Pairs of colour type and bit depth.
  const std::pair<std::uint8_t, std::uint8_t> formats[] = {
      {0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1}, {3, 2},
      {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};
  // The palette has two entries, so with colour type 3 the data may hold indices beyond it. Both
  // chunks go into every format's file, also where they have no meaning or an unsuitable length.
  const Bytes plte = Chunk("PLTE", {1, 2, 3, 4, 5, 6});
  const Bytes trns = Chunk("tRNS", {0, 1, 0, 2, 0, 3});
  for (const auto& [colourType, depth] : formats) {
    for (std::uint8_t interlace : {0, 1}) {
      for (std::uint32_t width : {1u, 3u, 6u, 11u, 64u}) {
        for (std::uint32_t height : {1u, 5u, 9u}) {
          const int before = decoded;
          // The stream inflates to 5 x 25 = 125 bytes. Large combinations need far more, such as 9
          // x 513 = 4617 for 64 x 9 in 16-bit RGBA, and must end in a failure. A 1 x 1 image needs
          // at most 9.
          attempt(Png({Ihdr(width, height, depth, colourType, interlace), plte, trns, Chunk("IDAT", z),
                       Chunk("IEND")}),
                  width, height);
          // One pixel needs one scanline, and the stream begins with filter
          // type 0: every format decodes it.
          if (width == 1 && height == 1) {
            EXPECT_EQ(decoded, before + 1) << "1 x 1, colour type " << int(colourType) << ", depth " << int(depth);
          }
        }
      }
    }
  }
}

// ---- the built-in tiles' decoder: inflating whole, falling back to zlib ----

// What a decode gives: the pixels, or the failure's class and message.
struct Outcome {
  // Stays empty when the decode fails, so two failures are equal when class and message agree.
  std::vector<TBGRAPixel> pixels;
  Failure failure{"(none)", "(decoded)"};
  bool operator==(const Outcome&) const = default;
};

// A template, so that it takes both the plain function and the lambda around a decoder object.
template <typename Decode>
Outcome OutcomeOf(const Bytes& data, Decode decode) {
  Outcome o;
  try {
    o.pixels = Pixels(decode(data));
  } catch (const Exception& e) {
    o.failure = {e.ClassName(), e.Message()};
  }
  return o;
}

Outcome Streamed(const Bytes& data) { return OutcomeOf(data, DecodePngImage); }
// The decoder comes by reference, so the caller can ask afterwards whether zlib was used, or run
// further files through the same object.
Outcome Whole(const Bytes& data, detail::WholeStreamPngDecoder& decoder) {
  return OutcomeOf(data, [&decoder](std::span<const std::uint8_t> d) { return decoder.Decode(d); });
}

TEST(WholeStreamDecode, EachBrokenFileFailsAsTheStreamingDecoderDoes) {
  for (const BrokenCase& c : BrokenCases()) {
    // A new decoder for each row, so no state from an earlier file can influence the result or the
    // Streamed answer.
    detail::WholeStreamPngDecoder decoder;
    const Outcome o = Whole(c.data, decoder);
    EXPECT_EQ(o.failure.className, c.className) << c.what;
    EXPECT_EQ(o.failure.message, c.message) << c.what;
    // Damaged compressed data is read again by zlib, whose texts these are;
    // a bad filter type comes from a stream that inflates whole.
    const std::string what = c.what;
    // These texts must equal the row names in BrokenCases. A row renamed there alone would drop
    // out of this check without any test failing.
    if (what == "zlib header check" || what == "deflate block type 3" || what == "Adler-32 wrong" ||
        what == "zlib stream cut in half" || what == "stream ends after one of two rows") {
      EXPECT_TRUE(decoder.Streamed()) << what;
    } else if (what == "filter type 5") {
      EXPECT_FALSE(decoder.Streamed()) << what;
    }
  }
}

TEST(WholeStreamDecode, ValidFilesGiveTheStreamingPixelsWholeWhereTheStreamFitsTheImage) {
  const Bytes ihdr = Ihdr(3, 2, 8, 6);
  const Bytes iend = Chunk("IEND");
  const Bytes z = RgbaIdat();
  const std::size_t mid = z.size() / 2;
  auto part = [&](std::size_t from, std::size_t to) {
    return Chunk("IDAT", Bytes(z.begin() + static_cast<std::ptrdiff_t>(from), z.begin() + static_cast<std::ptrdiff_t>(to)));
  };
  // A third scanline after the image's two: zlib's path ignores it.
  Bytes threeRows = pngtest::Unfiltered(kRgbaPixels, 12);
  threeRows.insert(threeRows.end(), threeRows.begin(), threeRows.begin() + 13);
  // The 512-byte window that zlib writes for windowBits 9.
  const Bytes smallWindow = [] {
    const Bytes raw = pngtest::Unfiltered(kRgbaPixels, 12);
    // The zeroed structure makes zlib use its default allocator.
    z_stream s{};
    // The window of 2^9 bytes is recorded in the stream's first byte, which becomes 0x18, where
    // the usual 32 KiB window gives 0x78.
    deflateInit2(&s, 9, Z_DEFLATED, 9, 8, Z_DEFAULT_STRATEGY);
    // Room for the worst case, so a single deflate call with Z_FINISH can write the entire stream.
    Bytes out(deflateBound(&s, static_cast<uLong>(raw.size())));
    // zlib declares its input pointer without const, though deflate does not write through it.
    s.next_in = const_cast<Bytef*>(raw.data());
    s.avail_in = static_cast<uInt>(raw.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    deflate(&s, Z_FINISH);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
  }();
  // Confirms that the header really announces another window size; otherwise the last case below
  // would repeat the ordinary one.
  ASSERT_NE(smallWindow[0], 0x78);

  struct ValidCase {
    const char* what;
    Bytes data;
    // Whether the decoder is expected to have fallen back to zlib for this file.
    bool streamed;
  };
  const Bytes interlaced = SmallInterlaced();
  // Extra bytes behind the zlib stream do not cause a fallback, while a stream that inflates to
  // more than the image needs does: three scanlines are 39 bytes against 26. In the tRNS case the
  // first pixel, 1, 2, 3, equals the key and the second does not.
  const ValidCase cases[] = {
      {"one IDAT", ValidPng(), false},
      {"IDAT split around an ancillary chunk", Png({ihdr, part(0, mid), Chunk("tEXt", {'a', 0, 'b'}), part(mid, z.size()), iend}), false},
      {"Adam7", interlaced, false},
      {"tRNS key on RGB", Png({Ihdr(2, 1, 8, 2), Chunk("tRNS", {0, 1, 0, 2, 0, 3}), Chunk("IDAT", Zlib({0, 1, 2, 3, 4, 5, 6})), iend}), false},
      {"bytes after the zlib stream", Png({ihdr, Chunk("IDAT", Cat({z, Bytes{9, 9, 9}})), iend}), false},
      {"more scanlines than the image", Png({ihdr, Chunk("IDAT", Zlib(threeRows)), iend}), true},
      {"a 512-byte window", Png({ihdr, Chunk("IDAT", smallWindow), iend}), true},
  };
  for (const ValidCase& c : cases) {
    detail::WholeStreamPngDecoder decoder;
    const Outcome streamed = Streamed(c.data);
    // Needed before the comparison below, because two decoders failing alike would otherwise count
    // as equal.
    ASSERT_EQ(streamed.failure.className, "(none)") << c.what;
    EXPECT_EQ(Whole(c.data, decoder), streamed) << c.what;
    EXPECT_EQ(decoder.Streamed(), c.streamed) << c.what;
  }
}

// One decoder over many files of different sizes and formats keeps
// nothing of one file in the next.
TEST(WholeStreamDecode, CutOrAlteredFilesGiveWhatTheStreamingDecoderGives) {
  const Bytes interlaced = SmallInterlaced();
  // Declared outside the loops on purpose, so buffers and flags left over from a refused file
  // would show up in the next comparison.
  detail::WholeStreamPngDecoder decoder;
  int fellBack = 0;
  for (const Bytes& valid : {ValidPng(), interlaced}) {
    for (std::size_t n = 0; n < valid.size(); ++n) {
      const Bytes cut(valid.begin(), valid.begin() + static_cast<std::ptrdiff_t>(n));
      // Equality covers the pixels as well as the failure's class and message, so refusing a file
      // for a different reason is also an error.
      EXPECT_EQ(Whole(cut, decoder), Streamed(cut)) << "cut at " << n;
    }
    for (std::size_t i = 0; i < valid.size(); ++i) {
      for (std::uint8_t flip : {0x01, 0x80, 0xFF}) {
        Bytes altered = valid;
        altered[i] ^= flip;
        EXPECT_EQ(Whole(altered, decoder), Streamed(altered)) << "byte " << i << " ^ " << int(flip);
      }
    }
  }
  // Sound chunks around altered image data, so that the inflating is what
  // fails.
  Bytes pixels(6 * 5 * 4);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 91 + 3);
  const Bytes z = Zlib(pngtest::Unfiltered(pixels, 6 * 4));
  for (std::size_t i = 0; i < z.size(); ++i) {
    for (std::uint8_t flip : {0x01, 0x10, 0xFF}) {
      Bytes altered = z;
      altered[i] ^= flip;
      const Bytes png = Png({Ihdr(6, 5, 8, 6), Chunk("IDAT", altered), Chunk("IEND")});
      EXPECT_EQ(Whole(png, decoder), Streamed(png)) << "zlib byte " << i << " ^ " << int(flip);
      // Streamed refers to the file just decoded, so it has to be read before the next one goes
      // through.
      if (decoder.Streamed()) ++fellBack;
    }
  }
  // Shows that at least one altered stream took the zlib path; without it the test could pass with
  // the fallback untried.
  EXPECT_GT(fellBack, 0);
}

}  // namespace
}  // namespace fenvista
