// Every extension with a writer, through SaveImageFile, at three sizes: an
// independent reader must give back the picture (exactly, or within the
// stated bound for JPEG, or by the stated grey rule for PGM and PBM), and
// the file's header must say what the format table promises.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <regex>
#include <string>

#include "base/failure.h"
#include "raster/raster.h"
#include "tests/writers/lzp_decoder.h"
#include "tests/writers/test_support.h"

namespace fenvista::writers_test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The readers use at(), so a field beyond the end of a short file throws and fails the test
// instead of reading stray memory.
std::uint32_t Le16(const Bytes& b, std::size_t at) { return b.at(at) | b.at(at + 1) << 8; }
std::uint32_t Le32(const Bytes& b, std::size_t at) { return Le16(b, at) | Le16(b, at + 2) << 16; }
std::uint32_t Be16(const Bytes& b, std::size_t at) { return b.at(at) << 8 | b.at(at + 1); }
// The length is compared first, so memcmp never runs past the buffer. A text with a zero byte
// inside must be passed with an explicit length.
bool StartsWith(const Bytes& b, std::string_view text, std::size_t at = 0) {
  return b.size() >= at + text.size() && std::memcmp(b.data() + at, text.data(), text.size()) == 0;
}
std::size_t Find(const Bytes& b, std::string_view text) {
  // Adding to i, instead of subtracting from the size, keeps the unsigned arithmetic right when
  // the buffer is shorter than the text.
  for (std::size_t i = 0; i + text.size() <= b.size(); ++i) {
    if (std::memcmp(b.data() + i, text.data(), text.size()) == 0) return i;
  }
  return std::string::npos;
}

// The grey of the PGM and PBM writers, written out independently:
// Rec. 601 luma 0.299 R + 0.587 G + 0.114 B, rounded half up.
int ReferenceGrey(const TBGRAPixel& p) {
  // Works in whole thousandths, so no floating-point error can tip a value over the half. Pure
  // green gives 149685, that is 149 with remainder 685, and rounds up to 150; (10, 20, 30) gives
  // 18150 and stays at 18.
  const int scaled = 299 * p.red + 587 * p.green + 114 * p.blue;  // grey × 1000
  return scaled / 1000 + (scaled % 1000 >= 500 ? 1 : 0);
}

// ---- Header checks: what the format table and the writer's notes promise.

void CheckJpeg(const Bytes& f, int size) {
  ASSERT_TRUE(StartsWith(f, "\xFF\xD8"));
  // Starts after the two-byte SOI marker and goes from segment to segment. Each one is 0xFF, a
  // marker byte and a big-endian length.
  std::size_t at = 2;
  bool sof0 = false;
  while (at + 4 <= f.size() && f[at] == 0xFF) {
    const std::uint8_t marker = f[at + 1];
    // Markers 0xC1 to 0xCF announce other kinds of frame, except 0xC4, 0xC8 and 0xCC, which lie in
    // the same range but do not start a frame.
    EXPECT_FALSE(marker >= 0xC1 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
        << "non-baseline frame marker " << int(marker);
    if (marker == 0xC0) {
      sof0 = true;
      // After the marker and length, four bytes in all, the frame header holds the precision, two
      // bytes each of height and width, and then the component count.
      EXPECT_EQ(f[at + 4], 8) << "sample precision";
      EXPECT_EQ(Be16(f, at + 5), static_cast<std::uint32_t>(size));
      EXPECT_EQ(Be16(f, at + 7), static_cast<std::uint32_t>(size));
      EXPECT_EQ(f[at + 9], 3) << "components";
    }
    if (marker == 0xDA) break;  // entropy-coded data follows
    // The length counts its own two bytes but not the marker's two. A frame header for three
    // components has length 17, so the next segment begins 19 bytes on.
    at += 2 + Be16(f, at + 2);
  }
  EXPECT_TRUE(sof0) << "no baseline SOF0 frame";
}

void CheckBmp24(const Bytes& f, int size) {
  ASSERT_GE(f.size(), 54u);
  EXPECT_TRUE(StartsWith(f, "BM"));
  EXPECT_EQ(Le32(f, 2), f.size());
  EXPECT_EQ(Le32(f, 10), 54u);
  EXPECT_EQ(Le32(f, 14), 40u) << "BITMAPINFOHEADER";
  EXPECT_EQ(Le32(f, 18), static_cast<std::uint32_t>(size));
  EXPECT_EQ(Le32(f, 22), static_cast<std::uint32_t>(size)) << "positive height: bottom-up";
  EXPECT_EQ(Le16(f, 28), 24u) << "bits per pixel";
  EXPECT_EQ(Le32(f, 30), 0u) << "BI_RGB";
  // Three bytes a pixel, rounded up to a multiple of four: at size 181 a row of 543 bytes takes
  // 544, and at size 1 three bytes take four, for a file of 58 bytes.
  EXPECT_EQ(f.size(), 54u + (3u * size + 3) / 4 * 4 * size) << "rows padded to 4 bytes";
}

void CheckPcx(const Bytes& f, int size) {
  ASSERT_GE(f.size(), 128u);
  EXPECT_EQ(f[0], 0x0A);
  EXPECT_EQ(f[1], 5) << "version";
  EXPECT_EQ(f[2], 1) << "RLE";
  EXPECT_EQ(f[3], 8) << "bits per plane";
  EXPECT_EQ(Le16(f, 4), 0u);
  EXPECT_EQ(Le16(f, 6), 0u);
  // PCX stores the last column and row, counted from 0, not the width and height, hence one less
  // than the size.
  EXPECT_EQ(Le16(f, 8), static_cast<std::uint32_t>(size - 1));
  EXPECT_EQ(Le16(f, 10), static_cast<std::uint32_t>(size - 1));
  EXPECT_EQ(f[65], 3) << "planes";
  // An odd width is rounded up, 181 to 182; an even one such as 400 stays as it is.
  EXPECT_EQ(Le16(f, 66), static_cast<std::uint32_t>((size + 1) / 2 * 2)) << "even bytes per line";
  EXPECT_EQ(Le16(f, 68), 1u) << "colour";
}

void CheckTga(const Bytes& f, int size) {
  ASSERT_GE(f.size(), 18u);
  EXPECT_EQ(f[1], 0) << "no colour map";
  EXPECT_EQ(f[2], 2) << "uncompressed true colour";
  EXPECT_EQ(Le16(f, 12), static_cast<std::uint32_t>(size));
  EXPECT_EQ(Le16(f, 14), static_cast<std::uint32_t>(size));
  EXPECT_EQ(f[16], 24) << "bits per pixel";
  EXPECT_EQ(f[17], 0x20) << "top-left origin, no alpha bits";
  // An 18-byte header, unpadded 24-bit pixels and a 26-byte footer. At size 1 that makes 18 + 3 +
  // 26 = 47 bytes.
  EXPECT_EQ(f.size(), 18u + 3u * size * size + 26u);
}

void CheckTiff(const Bytes& f, int size) {
  // The length 4 is needed because the signature ends in a zero byte, which a view made from the
  // bare literal would leave out.
  ASSERT_TRUE(StartsWith(f, std::string_view("II*\0", 4)));
  const std::uint32_t ifd = Le32(f, 4);
  const std::uint32_t count = Le16(f, ifd);
  std::map<std::uint32_t, std::vector<std::uint32_t>> tags;
  std::uint32_t previous = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    // The directory begins with a two-byte entry count, followed by entries of 12 bytes: tag,
    // type, number of values, and a four-byte value field.
    const std::size_t e = ifd + 2 + 12 * i;
    const std::uint32_t tag = Le16(f, e), type = Le16(f, e + 2), n = Le32(f, e + 4);
    // TIFF wants the entries in ascending order of tag. The strict comparison also catches a tag
    // that appears twice.
    EXPECT_GT(tag, previous) << "tags sorted";
    previous = tag;
    const std::size_t width = type == 3 ? 2 : 4;
    const std::size_t at = n * width <= 4 ? e + 8 : Le32(f, e + 8);
    for (std::uint32_t k = 0; k < (type == 5 ? 2 * n : n); ++k) {
      tags[tag].push_back(width == 2 ? Le16(f, at + 2 * k) : Le32(f, at + 4 * k));
    }
  }
  EXPECT_EQ(Le32(f, ifd + 2 + 12 * count), 0u) << "one IFD";
  const std::uint32_t s = static_cast<std::uint32_t>(size);
  // Looking up a tag that the file lacks creates an empty list, so a missing tag shows up as a
  // failed comparison.
  EXPECT_EQ(tags[256], std::vector<std::uint32_t>{s});
  EXPECT_EQ(tags[257], std::vector<std::uint32_t>{s});
  EXPECT_EQ(tags[258], (std::vector<std::uint32_t>{8, 8, 8})) << "bits per sample";
  EXPECT_EQ(tags[259], std::vector<std::uint32_t>{1}) << "no compression";
  EXPECT_EQ(tags[262], std::vector<std::uint32_t>{2}) << "RGB";
  EXPECT_EQ(tags[277], std::vector<std::uint32_t>{3}) << "samples per pixel";
  EXPECT_EQ(tags[284], std::vector<std::uint32_t>{1}) << "chunky";
  // Exactly one strip is expected. The assertion must come before tags[273][0] is read, since
  // indexing an empty list is undefined.
  ASSERT_EQ(tags[273].size(), 1u);
  EXPECT_EQ(tags[279], std::vector<std::uint32_t>{3 * s * s});
  // The strip runs to the very end of the file: its offset plus 3 × s × s bytes of pixels must
  // equal the file size.
  EXPECT_EQ(tags[273][0] + 3 * s * s, f.size());
  EXPECT_EQ(tags[282].size(), 2u) << "XResolution";
  EXPECT_EQ(tags[283].size(), 2u) << "YResolution";
  EXPECT_EQ(tags[296].size(), 1u) << "ResolutionUnit";
}

void CheckXpm(const Bytes& f, int size) {
  const std::string text(f.begin(), f.end());
  ASSERT_EQ(text.rfind("/* XPM */\n", 0), 0u);
  std::smatch m;
  // The first string made of four numbers is the XPM header: width, height, number of colours,
  // characters a pixel.
  ASSERT_TRUE(std::regex_search(text, m, std::regex("\"(\\d+) (\\d+) (\\d+) (\\d+)\",\n")));
  EXPECT_EQ(std::stoi(m[1]), size);
  EXPECT_EQ(std::stoi(m[2]), size);
  const int colours = std::stoi(m[3]);
  const int chars = std::stoi(m[4]);
  EXPECT_EQ(chars, colours <= 91 ? 1 : colours <= 91 * 91 ? 2 : 3) << colours << " colours";
  // Matches only hex colours, not None, so the count below also requires that the palette has no
  // transparent entry. The pattern takes the line break before an entry and leaves the one after
  // it, so that adjacent entries can both match.
  const std::regex colourLine("\n\"[^\"]{" + std::to_string(chars) + "} c #[0-9A-F]{6}\",");
  EXPECT_EQ(std::distance(std::sregex_iterator(text.begin(), text.end(), colourLine), std::sregex_iterator()),
            colours);
}

std::function<void(const Bytes&, int)> CheckPnm(std::string magic, bool maxval) {
  // The magic and flag are captured by value because the returned checker outlives this call. One
  // function can thus serve the P4, P5 and P6 rows of the table.
  return [magic, maxval](const Bytes& f, int size) {
    const std::string head = magic + "\n" + std::to_string(size) + " " + std::to_string(size) + "\n" + (maxval ? "255\n" : "");
    ASSERT_TRUE(StartsWith(f, head)) << "header " << head;
    // Bytes in a row: P4 packs eight pixels to a byte and rounds up, so 181 pixels take 23 bytes;
    // P5 takes 181 and P6 takes 543.
    const std::size_t row = magic == "P4" ? (size + 7) / 8 : magic == "P5" ? size : 3 * size;
    EXPECT_EQ(f.size(), head.size() + row * size);
  };
}

void CheckLzp(const Bytes& f, int size) {
  ASSERT_GE(f.size(), 61u);
  EXPECT_TRUE(StartsWith(f, "LazPaint"));
  const std::uint32_t s = static_cast<std::uint32_t>(size);
  const std::uint32_t expected[] = {0, 48, s, s, 1, 48, 0, 2, 0, 0, s, s, 0};
  // Thirteen little-endian 32-bit fields follow the 8-byte signature and end at offset 60, where
  // the flags byte checked next begins. That is why at least 61 bytes are required above.
  for (std::size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(Le32(f, 8 + 4 * i), expected[i]) << "field " << i;
  EXPECT_EQ(f[60], 0x08) << "plane flags: no alpha stream";
}

void CheckWebp(const Bytes& f, int size) {
  ASSERT_GE(f.size(), 25u);
  EXPECT_TRUE(StartsWith(f, "RIFF"));
  // The RIFF size leaves out the first eight bytes, the tag and the size field itself.
  EXPECT_EQ(Le32(f, 4) + 8, f.size());
  EXPECT_TRUE(StartsWith(f, "WEBPVP8L", 8)) << "lossless bitstream";
  EXPECT_EQ(f[20], 0x2F);
  const std::uint32_t bits = Le32(f, 21);
  // Width and height are stored less one in 14 bits each, the width lowest. Size 181 is stored as
  // 180 in both places.
  EXPECT_EQ((bits & 0x3FFF) + 1, static_cast<std::uint32_t>(size));
  EXPECT_EQ((bits >> 14 & 0x3FFF) + 1, static_cast<std::uint32_t>(size));
}

// The size goes unused and has no name, but the parameter must be there to fit the table's checker
// type.
void CheckAvif(const Bytes& f, int) {
  ASSERT_TRUE(StartsWith(f, "ftypavif", 4));
  const std::size_t av1c = Find(f, "av1C");
  ASSERT_NE(av1c, std::string::npos);
  // Find gives the position of the four-character box type, so the box's contents begin 4 bytes
  // later. The profile is the top three bits of the second content byte.
  const std::uint8_t profile = f.at(av1c + 5) >> 5;
  const std::uint8_t flags = f.at(av1c + 6);
  EXPECT_EQ(profile, 1) << "High profile: 4:4:4";
  EXPECT_EQ(flags & 0x40, 0) << "8 bits";
  EXPECT_EQ(flags & 0x10, 0) << "not monochrome";
  EXPECT_EQ(flags & 0x0C, 0) << "no chroma subsampling";
  const std::size_t colr = Find(f, "colrnclx");
  ASSERT_NE(colr, std::string::npos);
  // After the eight characters found come two-byte codes for primaries and transfer, then the
  // matrix code at offset 12. The identity matrix keeps the planes as plain RGB, which an exact
  // read-back relies on.
  EXPECT_EQ(Be16(f, colr + 12), 0u) << "identity matrix coefficients";
  EXPECT_EQ(f.at(colr + 14) & 0x80, 0x80) << "full range";
}

// ---- The table.

enum class Compare { Exact, Jpeg, Grey, Bilevel };

struct Format {
  const char* extension;
  const char* reader;  // see read_image.py; "lzp-note" is tests/writers/lzp_decoder
  Compare compare;
  // A std::function, because the column holds both plain functions and the closures made by
  // CheckPnm.
  std::function<void(const Bytes&, int)> checkHeader;
};

// GoogleTest finds this by its name and argument type and uses it to show the parameter, so a
// failing case displays its extension and not the raw bytes of the struct.
void PrintTo(const Format& format, std::ostream* os) { *os << format.extension; }

const std::vector<Format>& Formats() {
  static const std::vector<Format> formats = {
      {".jpg", "pil", Compare::Jpeg, CheckJpeg},
      {".jpeg", "pil", Compare::Jpeg, CheckJpeg},
      {".bmp", "pil", Compare::Exact, CheckBmp24},
      {".pcx", "pcxtoppm", Compare::Exact, CheckPcx},
      {".tga", "pil", Compare::Exact, CheckTga},
      {".tif", "pil", Compare::Exact, CheckTiff},
      {".tiff", "pil", Compare::Exact, CheckTiff},
      {".xpm", "xpmtoppm", Compare::Exact, CheckXpm},
      {".pbm", "pil", Compare::Bilevel, CheckPnm("P4", false)},
      {".pgm", "pil", Compare::Grey, CheckPnm("P5", true)},
      {".ppm", "pil", Compare::Exact, CheckPnm("P6", true)},
      {".lzp", "lzp-note", Compare::Exact, CheckLzp},
      {".webp", "dwebp", Compare::Exact, CheckWebp},
      {".avif", "avifdec", Compare::Exact, CheckAvif},
  };
  return formats;
}

// JPEG at quality 75 on this picture: thin black strokes and hatching on
// white ring, and 4:2:0 chroma blurs the coloured edges. Measured with
// libjpeg-turbo 2.1 (mean absolute error per channel, R G B): 1.0 0.0 1.0
// at size 1, 3.3 2.2 3.8 at 181, 1.6 1.2 1.7 at 400. Swapping red and blue
// costs about 25 on this picture, upside-down rows or a mirror image 60 to
// 87. The bound of 8 leaves twice the worst measured error for another
// libjpeg and still catches all of these. Flat patches of the panel, the
// "F" and the dot must also keep their colour within 24 per channel.
constexpr double kJpegMeanErrorBound = 8.0;
constexpr int kJpegPatchBound = 24;

// Each parameter is one format at one size, so every combination runs and is reported as a test of
// its own.
class FormatTest : public ::testing::TestWithParam<std::tuple<Format, int>> {};

TEST_P(FormatTest, ReaderGetsThePictureBackAndHeaderMatchesTheTable) {
  const auto& [format, size] = GetParam();
  ScratchDir dir;
  const std::filesystem::path file = dir.Path() / (std::string("diagram") + format.extension);
  const TBGRABitmap image = DiagramLikeImage(size);
  try {
    SaveImageFile(image, file.string());
  } catch (const Exception& failure) {
    const std::string message = failure.Message();
    // A writer whose run-time library is not installed cannot be tested here. Any other Exception
    // is a real failure.
    if (message.rfind("Cannot find lib", 0) == 0) GTEST_SKIP() << message;
    FAIL() << failure.ClassName() << ": " << message;
  }
  const Bytes bytes = ReadFileBytes(file);
  // Runs before the reader is needed, so the header is tested even where the reader is missing. A
  // fatal assertion in the checker returns only from the checker; the comparison of pixels below
  // still takes place.
  format.checkHeader(bytes, size);

  Decoded decoded;
  // This format is decoded within the process, then put into the same Decoded form as the other
  // readers' output, so that one comparison serves them all.
  if (std::string(format.reader) == "lzp-note") {
    std::string error;
    const std::optional<TBGRABitmap> read = DecodeLzpFile(bytes, &error);
    ASSERT_TRUE(read.has_value()) << error;
    decoded.width = read->Width();
    decoded.height = read->Height();
    decoded.mode = "RGBA";
    for (std::size_t i = 0; i < read->PixelCount(); ++i) {
      const TBGRAPixel p = read->Data()[i];
      // Puts the channels in red, green, blue, alpha order, the order in which the comparison
      // indexes them.
      decoded.pixels.insert(decoded.pixels.end(), {p.red, p.green, p.blue, p.alpha});
    }
  } else {
    std::string skip;
    std::optional<Decoded> read = ReadWith(format.reader, file, &skip);
    if (!read) GTEST_SKIP() << skip;
    decoded = std::move(*read);
  }
  ASSERT_EQ(decoded.width, size);
  ASSERT_EQ(decoded.height, size);
  const int channels = decoded.Channels();
  // The lambda below indexes the buffer without a check, so the dimensions and length must be
  // settled here first.
  ASSERT_EQ(decoded.pixels.size(), image.PixelCount() * static_cast<std::size_t>(channels));

  // Rows follow each other without padding. At size 181 with three channels, the green of pixel
  // (2, 1) is at (181 + 2) × 3 + 1 = 550.
  auto at = [&](std::int32_t x, std::int32_t y, int c) {
    return static_cast<int>(decoded.pixels[(static_cast<std::size_t>(y) * size + x) * channels + c]);
  };
  switch (format.compare) {
    case Compare::Exact:
    case Compare::Jpeg: {
      ASSERT_TRUE(decoded.mode == "RGB" || decoded.mode == "RGBA") << decoded.mode;
      double error[3] = {0, 0, 0};
      int mismatches = 0;
      for (std::int32_t y = 0; y < size; ++y) {
        for (std::int32_t x = 0; x < size; ++x) {
          const TBGRAPixel p = image.GetPixel(x, y);
          // The picture is expected to be opaque. A reader that returns RGBA must therefore give
          // alpha 255 everywhere in an exact format; with RGB the fourth value is not used.
          const int want[4] = {p.red, p.green, p.blue, 255};
          for (int c = 0; c < channels; ++c) {
            if (c < 3) error[c] += std::abs(at(x, y, c) - want[c]);
            // The counter goes up only at a mismatch, and only the first three are reported, so a
            // wholly wrong picture does not flood the log. One report is enough to fail the test.
            if (format.compare == Compare::Exact && at(x, y, c) != want[c] && ++mismatches <= 3) {
              ADD_FAILURE() << "pixel (" << x << ", " << y << ") channel " << c << ": " << at(x, y, c) << " instead of "
                            << want[c];
            }
          }
        }
      }
      if (format.compare == Compare::Jpeg) {
        // Each sum covers one channel over the whole picture, so dividing by the pixel count gives
        // the mean error a pixel. A shift in one channel cannot hide behind two good ones.
        for (double& e : error) EXPECT_LT(e / static_cast<double>(image.PixelCount()), kJpegMeanErrorBound);
        if (size >= 100) {
          // The sample points scale with the picture. At 181 the unit is 9 and the points are (63,
          // 81), (31, 63) and (135, 135); at 400 the unit is 20. At size 1 it would be 0, so that
          // size is left out.
          const std::int32_t u = size / 20;
          for (auto [x, y] : {std::pair{7 * u, 9 * u}, {3 * u + u / 2, 7 * u}, {15 * u, 15 * u}}) {
            const TBGRAPixel p = image.GetPixel(x, y);
            EXPECT_NEAR(at(x, y, 0), p.red, kJpegPatchBound) << x << "," << y;
            EXPECT_NEAR(at(x, y, 1), p.green, kJpegPatchBound) << x << "," << y;
            EXPECT_NEAR(at(x, y, 2), p.blue, kJpegPatchBound) << x << "," << y;
          }
        }
      }
      break;
    }
    case Compare::Grey:
    case Compare::Bilevel: {
      // Both formats must come back with a single grey channel, since only channel 0 is looked at
      // below.
      ASSERT_EQ(decoded.mode, "L");
      int mismatches = 0;
      for (std::int32_t y = 0; y < size; ++y) {
        for (std::int32_t x = 0; x < size; ++x) {
          const int grey = ReferenceGrey(image.GetPixel(x, y));
          // For PBM the reference grey is cut at 128: 127 is expected as 0 and 128 as 255.
          const int want = format.compare == Compare::Grey ? grey : grey < 128 ? 0 : 255;
          if (at(x, y, 0) != want && ++mismatches <= 3) {
            ADD_FAILURE() << "pixel (" << x << ", " << y << "): " << at(x, y, 0) << " instead of " << want;
          }
        }
      }
      EXPECT_EQ(mismatches, 0);
      break;
    }
  }
}

std::string CaseName(const ::testing::TestParamInfo<std::tuple<Format, int>>& info) {
  // Skips the leading dot, because GoogleTest allows only letters, digits and underscores in these
  // names. Extension .jpg at size 181 becomes jpg_181.
  return std::string(std::get<0>(info.param).extension + 1) + "_" + std::to_string(std::get<1>(info.param));
}

// XPM is refused above 32768 pixels, so it runs at 1 and 181 only.
std::vector<std::tuple<Format, int>> Cases() {
  std::vector<std::tuple<Format, int>> cases;
  for (const Format& format : Formats()) {
    // Size 1 is the smallest picture. The odd 181 needs padding in BMP, PCX and PBM rows, while
    // 400 needs none in any of them.
    for (int size : {1, 181, 400}) {
      // 181 × 181 = 32761 pixels just fit under the XPM limit, but 400 × 400 = 160000 do not. The
      // refusal has its own test below.
      if (std::string(format.extension) == ".xpm" && size == 400) continue;
      cases.emplace_back(format, size);
    }
  }
  return cases;
}

// Fourteen formats at three sizes, less the one XPM case left out, make 41 tests.
INSTANTIATE_TEST_SUITE_P(AllWriters, FormatTest, ::testing::ValuesIn(Cases()), CaseName);

TEST(XpmSize, FourHundredIsRefusedAndNoFileIsMade) {
  ScratchDir dir;
  const std::filesystem::path file = dir.Path() / "diagram.xpm";
  try {
    SaveImageFile(DiagramLikeImage(400), file.string());
    FAIL() << "no failure";
  } catch (const Exception& failure) {
    EXPECT_EQ(failure.ClassName(), "Exception");
    EXPECT_EQ(failure.Message(), "Image is too big to be saved as XPM");
  }
  // The refusal must leave nothing behind, not even an empty file.
  EXPECT_FALSE(std::filesystem::exists(file));
}

}  // namespace
}  // namespace fenvista::writers_test
