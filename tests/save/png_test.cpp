// The PNG writer, byte for byte: chunk layout, IHDR, the zlib stream's
// form, row filters, pixel order, and the colour type that alpha analysis
// picks.
#include <gtest/gtest.h>
#include <unistd.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "png_probe.h"
#include "raster/raster.h"
#include "raster/writers/format_table.h"
#include "raster/writers/writers.h"

namespace fenvista {
namespace {

namespace fs = std::filesystem;
using testing::BigEndian32;
using testing::Bytes;
using testing::DecodePng;
using testing::PngPicture;

constexpr TBGRAPixel kBlue{255, 0, 0, 255};
constexpr TBGRAPixel kRed{0, 0, 255, 255};
constexpr TBGRAPixel kOdd{77, 200, 10, 255};  // red 10, green 200, blue 77

// A 6 × 5 red "F" on blue, with one pixel of three distinct channel values
// in the bottom-right corner: any flip, transposition or channel swap
// changes the decoded bytes.
TBGRABitmap LetterF() {
  static const char* const kRows[] = {".####.", ".#....", ".###..", ".#....", ".#...o"};
  TBGRABitmap image;
  image.SetSize(6, 5);
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 6; ++x) {
      const char c = kRows[y][x];
      image.SetPixel(x, y, c == '#' ? kRed : c == 'o' ? kOdd : kBlue);
    }
  }
  return image;
}

Bytes Rgb(const TBGRABitmap& image) {
  Bytes out;
  for (std::int32_t y = 0; y < image.Height(); ++y) {
    for (std::int32_t x = 0; x < image.Width(); ++x) {
      const TBGRAPixel p = image.GetPixel(x, y);
      out.insert(out.end(), {p.red, p.green, p.blue});
    }
  }
  return out;
}

Bytes Rgba(const TBGRABitmap& image) {
  Bytes out;
  for (std::int32_t y = 0; y < image.Height(); ++y) {
    for (std::int32_t x = 0; x < image.Width(); ++x) {
      const TBGRAPixel p = image.GetPixel(x, y);
      out.insert(out.end(), {p.red, p.green, p.blue, p.alpha});
    }
  }
  return out;
}

std::vector<std::string> ChunkTypes(const PngPicture& picture) {
  std::vector<std::string> types;
  for (const auto& chunk : picture.chunks) types.push_back(chunk.type);
  return types;
}

const Bytes kSignature{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
const Bytes kIend{0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};

Bytes Head(const Bytes& bytes, std::size_t n) { return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n)); }
Bytes Tail(const Bytes& bytes, std::size_t n) { return Bytes(bytes.end() - static_cast<std::ptrdiff_t>(n), bytes.end()); }

TEST(PngWriter, OpaqueLayoutIsSignatureIhdrOneIdatIend) {
  const Bytes file = writers::EncodePng(LetterF(), false);
  const PngPicture picture = DecodePng(file);

  EXPECT_EQ(Head(file, 8), kSignature);
  // IHDR comes right after the signature: length 13, then its fields.
  EXPECT_EQ(Bytes(file.begin() + 8, file.begin() + 16), (Bytes{0, 0, 0, 13, 'I', 'H', 'D', 'R'}));
  EXPECT_EQ(picture.chunks[0].data, (Bytes{0, 0, 0, 6, 0, 0, 0, 5, 8, 2, 0, 0, 0}));
  EXPECT_EQ(ChunkTypes(picture), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  EXPECT_EQ(Tail(file, 12), kIend);
  ASSERT_EQ(file.size(), 8 + 25 + 12 + picture.chunks[1].data.size() + 12) << "no byte outside the chunks";

  const Bytes& idat = picture.chunks[1].data;
  ASSERT_GE(idat.size(), 2u);
  EXPECT_EQ(idat[0], 0x78);
  EXPECT_EQ(idat[1], 0x9C);
  ASSERT_EQ(picture.inflated.size(), 5u * (1 + 3 * 6));
  for (std::size_t y = 0; y < 5; ++y) EXPECT_EQ(picture.inflated[y * 19], 0) << "filter byte of row " << y;
  EXPECT_EQ(picture.samples, Rgb(LetterF()));
}

TEST(PngWriter, AlphaIsDroppedWithoutAnalysis) {
  TBGRABitmap image = LetterF();
  image.SetPixel(0, 0, TBGRAPixel{1, 2, 3, 0});
  image.SetPixel(1, 0, TBGRAPixel{4, 5, 6, 99});
  const PngPicture picture = DecodePng(writers::EncodePng(image, false));
  EXPECT_EQ(picture.colourType, 2);
  EXPECT_EQ(ChunkTypes(picture), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  EXPECT_EQ(picture.samples, Rgb(image));
}

TEST(PngWriter, ZeroByZeroImageKeepsItsHeader) {
  const Bytes file = writers::EncodePng(TBGRABitmap{}, false);
  const PngPicture picture = DecodePng(file);
  EXPECT_EQ(ChunkTypes(picture), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  EXPECT_EQ(picture.chunks[0].data, (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 8, 2, 0, 0, 0}));
  ASSERT_GE(picture.chunks[1].data.size(), 2u);
  EXPECT_EQ(picture.chunks[1].data[0], 0x78);
  EXPECT_EQ(picture.chunks[1].data[1], 0x9C);
  EXPECT_TRUE(picture.inflated.empty());
  EXPECT_EQ(Tail(file, 12), kIend);
}

struct AlphaCase {
  const char* what;
  std::vector<TBGRAPixel> pixels;  // a 3 × 2 image, rows from the top
  std::uint8_t colourType;
  std::optional<Bytes> trns;
};

void PrintTo(const AlphaCase& c, std::ostream* os) { *os << c.what; }

class AlphaAnalysis : public ::testing::TestWithParam<AlphaCase> {};

TEST_P(AlphaAnalysis, ColourTypeAndKey) {
  const AlphaCase& c = GetParam();
  SCOPED_TRACE(c.what);
  TBGRABitmap image;
  image.SetSize(3, 2);
  for (int i = 0; i < 6; ++i) image.SetPixel(i % 3, i / 3, c.pixels[static_cast<std::size_t>(i)]);

  const PngPicture picture = DecodePng(writers::EncodePng(image, true));
  EXPECT_EQ(picture.colourType, c.colourType);
  EXPECT_EQ(picture.chunks[0].data[9], c.colourType);
  if (c.trns) {
    EXPECT_EQ(ChunkTypes(picture), (std::vector<std::string>{"IHDR", "tRNS", "IDAT", "IEND"}));
    EXPECT_EQ(picture.chunks[1].data, *c.trns);
  } else {
    EXPECT_EQ(ChunkTypes(picture), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  }
  EXPECT_EQ(picture.samples, c.colourType == 6 ? Rgba(image) : Rgb(image));
  EXPECT_EQ(picture.inflated.size(), 2u * (1 + (c.colourType == 6 ? 4u : 3u) * 3));

  // No case here is opaque grey, and each is far below 4 KiB of scanlines,
  // where the fast deflate's stream is zlib's unfiltered one, as here.
  EXPECT_EQ(writers::EncodePngFast(image), writers::EncodePng(image, true));
}

constexpr TBGRAPixel kW = kOpaqueWhite;
constexpr TBGRAPixel kKey{30, 20, 10, 0};       // clear, red 10 green 20 blue 30
constexpr TBGRAPixel kOtherClear{30, 20, 11, 0};
constexpr TBGRAPixel kKeyOpaque{30, 20, 10, 255};

INSTANTIATE_TEST_SUITE_P(
    PngWriter, AlphaAnalysis,
    ::testing::Values(
        AlphaCase{"all opaque", {kW, kRed, kBlue, kOdd, kW, kW}, 2, std::nullopt},
        AlphaCase{"one half-transparent pixel", {kW, kRed, TBGRAPixel{1, 2, 3, 128}, kOdd, kW, kW}, 6, std::nullopt},
        AlphaCase{"alpha 1 counts as partial", {kW, kKey, TBGRAPixel{1, 2, 3, 1}, kW, kW, kW}, 6, std::nullopt},
        AlphaCase{"alpha 254 counts as partial", {kW, kKey, TBGRAPixel{1, 2, 3, 254}, kW, kW, kW}, 6, std::nullopt},
        AlphaCase{"clear pixels share a colour no opaque pixel has",
                  {kW, kKey, kRed, kKey, kOdd, kW}, 2, Bytes{0, 10, 0, 20, 0, 30}},
        AlphaCase{"every pixel clear", {kKey, kKey, kKey, kKey, kKey, kKey}, 2, Bytes{0, 10, 0, 20, 0, 30}},
        AlphaCase{"clear pixels of two colours", {kW, kKey, kRed, kOtherClear, kOdd, kW}, 6, std::nullopt},
        AlphaCase{"the key colour also opaque", {kW, kKey, kRed, kKeyOpaque, kOdd, kW}, 6, std::nullopt}),
    [](const ::testing::TestParamInfo<AlphaCase>& param) { return "Case" + std::to_string(param.index); });

// An opaque image of greys only: red = green = blue in every pixel.
TBGRABitmap GreyRamp(std::int32_t width, std::int32_t height) {
  TBGRABitmap image;
  image.SetSize(width, height);
  for (std::int32_t y = 0; y < height; ++y) {
    for (std::int32_t x = 0; x < width; ++x) {
      const auto v = static_cast<std::uint8_t>((x * 37 + y * 11) % 256);
      image.SetPixel(x, y, TBGRAPixel{v, v, v, 255});
    }
  }
  return image;
}

Bytes Grey(const TBGRABitmap& image) {
  Bytes out;
  for (std::int32_t y = 0; y < image.Height(); ++y) {
    for (std::int32_t x = 0; x < image.Width(); ++x) out.push_back(image.GetPixel(x, y).red);
  }
  return out;
}

TEST(FastDeflatePng, OpaqueGreyImageIsWrittenAsGreyscale) {
  const TBGRABitmap image = GreyRamp(300, 7);
  const Bytes file = writers::EncodePngFast(image);
  const PngPicture picture = DecodePng(file);
  EXPECT_EQ(Head(file, 8), kSignature);
  EXPECT_EQ(picture.chunks[0].data, (Bytes{0, 0, 1, 44, 0, 0, 0, 7, 8, 0, 0, 0, 0}));
  EXPECT_EQ(ChunkTypes(picture), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  EXPECT_EQ(Tail(file, 12), kIend);
  ASSERT_EQ(file.size(), 8 + 25 + 12 + picture.chunks[1].data.size() + 12) << "no byte outside the chunks";
  const Bytes& idat = picture.chunks[1].data;
  ASSERT_GE(idat.size(), 2u);
  EXPECT_EQ((idat[0] << 8 | idat[1]) % 31, 0) << "a zlib header";
  EXPECT_EQ(idat[0], 0x78) << "deflate, 32 KiB window";
  for (std::size_t y = 0; y < 7; ++y) EXPECT_EQ(picture.inflated[y * 301], 0) << "filter byte of row " << y;
  EXPECT_EQ(picture.samples, Grey(image));
}

// An opaque image that is not all grey stays truecolour with its own
// pixels; one with a translucent pixel (or a clear one, which may become a
// tRNS key) is written as EncodePngZlib writes it.
TEST(FastDeflatePng, OtherImagesKeepTheirColourTypeAndPixels) {
  struct Case {
    const char* what;
    std::int32_t x, y;  // where in a grey ramp
    TBGRAPixel pixel;
    std::uint8_t colourType;
  };
  const Case cases[] = {
      {"blue off by one, last pixel", 69, 89, TBGRAPixel{9, 8, 8, 255}, 2},
      {"green off by one, first pixel", 0, 0, TBGRAPixel{8, 9, 8, 255}, 2},
      {"red off by one", 30, 40, TBGRAPixel{8, 8, 9, 255}, 2},
      {"translucent grey", 69, 89, TBGRAPixel{8, 8, 8, 254}, 6},
      {"one clear pixel: a tRNS key", 69, 0, TBGRAPixel{1, 2, 3, 0}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TBGRABitmap image = GreyRamp(70, 90);
    image.SetPixel(c.x, c.y, c.pixel);
    const Bytes fast = writers::EncodePngFast(image);
    const PngPicture picture = DecodePng(fast);
    EXPECT_EQ(picture.colourType, c.colourType);
    if (c.pixel.alpha != 255) {
      EXPECT_EQ(fast, writers::EncodePngZlib(image, true));
    } else {
      EXPECT_EQ(ChunkTypes(picture), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
      EXPECT_EQ(picture.samples, Rgb(image));
    }
  }
}

// The translucency check reads blocks of 256 pixels: one pixel below
// alpha 255 anywhere, first or last of a block or of the image, is found;
// an all-opaque image of any length is not translucent.
TEST(FastDeflatePng, OneTranslucentPixelAnywhereIsFound) {
  for (const std::int32_t width : {1, 255, 256, 257, 1000}) {
    for (const std::int32_t height : {1, 3}) {
      TBGRABitmap image = GreyRamp(width, height);
      EXPECT_FALSE(writers::HasTranslucentPixel(image)) << width << " x " << height;
      const std::int32_t count = width * height;
      for (const std::int32_t at : {0, 255, 256, 511, 512, count - 1}) {
        if (at >= count) continue;
        for (const std::uint8_t alpha : {0, 1, 254}) {
          TBGRABitmap marked = image.Clone();
          TBGRAPixel p = marked.GetPixel(at % width, at / width);
          p.alpha = alpha;
          marked.SetPixel(at % width, at / width, p);
          EXPECT_TRUE(writers::HasTranslucentPixel(marked)) << width << " x " << height << ", pixel " << at
                                                            << ", alpha " << int{alpha};
        }
      }
    }
  }
}

// Opaque colour images: their rows stay unfiltered below 1 MiB of
// scanlines, and from 1 MiB on every row but the first carries filter type
// Up. Below 4 KiB zlib writes the stream (0x78 0x9C), libdeflate's level 8
// up to 1 MiB (0x78 0xDA) and its level 6 above (0x78 0x9C). Whatever the
// rows, the pixels are the image's, read by a reader that undoes filters.
TEST(FastDeflatePng, ColourRowFiltersAndStreamsFollowTheScanlineBytes) {
  struct Case {
    std::int32_t width, height;  // scanline bytes: (1 + 3 width) height
    bool upFiltered;
    std::uint8_t levelByte;  // the zlib header's second byte
  };
  const Case cases[] = {
      {37, 36, false, 0x9C},     // 4032 bytes
      {341, 4, false, 0xDA},     // 4096 bytes
      {341, 1023, false, 0xDA},  // 1 MiB less one row
      {341, 1024, true, 0x9C},   // 1 MiB
      {700, 700, true, 0x9C},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    TBGRABitmap image;
    image.SetSize(c.width, c.height);
    // Squares of two colours with a diagonal of odd pixels, as flat areas
    // and edges are in a diagram.
    for (std::int32_t y = 0; y < c.height; ++y) {
      for (std::int32_t x = 0; x < c.width; ++x) {
        const bool dark = ((x / 40) + (y / 40)) % 2 != 0;
        TBGRAPixel p = dark ? TBGRAPixel{99, 136, 181, 255} : TBGRAPixel{181, 217, 240, 255};
        if ((x + y) % 53 == 0) p = TBGRAPixel{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 7, 255};
        image.SetPixel(x, y, p);
      }
    }
    const Bytes fast = writers::EncodePngFast(image);
    const PngPicture picture = DecodePng(fast, testing::PngFilters::kAny);
    EXPECT_EQ(picture.colourType, 2);
    EXPECT_EQ(ChunkTypes(picture), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    const Bytes& idat = picture.chunks[1].data;
    ASSERT_GE(idat.size(), 2u);
    EXPECT_EQ(idat[0], 0x78);
    EXPECT_EQ(idat[1], c.levelByte);
    const std::size_t stride = 1 + 3 * static_cast<std::size_t>(c.width);
    std::size_t upRows = 0;
    for (std::size_t y = 0; y < static_cast<std::size_t>(c.height); ++y) {
      const std::uint8_t filter = picture.inflated[y * stride];
      EXPECT_EQ(filter, c.upFiltered && y > 0 ? 2 : 0) << "row " << y;
      upRows += filter == 2;
    }
    EXPECT_EQ(upRows, c.upFiltered ? static_cast<std::size_t>(c.height) - 1 : 0);
    EXPECT_EQ(picture.samples, Rgb(image));
    TBGRABitmap taken = image.Clone();
    EXPECT_EQ(writers::EncodePngFastInPlace(taken), fast);
  }
}

TEST(FastDeflatePng, EmptyTinyAndLargeGreyImages) {
  const PngPicture empty = DecodePng(writers::EncodePngFast(TBGRABitmap{}));
  EXPECT_EQ(empty.chunks[0].data, (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0}));
  EXPECT_TRUE(empty.inflated.empty());
  // Below and above the size where zlib hands over to libdeflate, and many
  // times the 32 KiB window.
  for (const auto& [width, height] : {std::pair{1, 1}, {63, 63}, {64, 64}, {1500, 900}}) {
    SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
    const TBGRABitmap image = GreyRamp(width, height);
    const PngPicture picture = DecodePng(writers::EncodePngFast(image));
    EXPECT_EQ(picture.colourType, 0);
    EXPECT_EQ(picture.samples, Grey(image));
  }
}

TEST(EncodeImageFile, DefaultSettingsGiveSaveImageFilesBytesAndFastDeflateTouchesPngOnly) {
  const TBGRABitmap colour = LetterF();
  const TBGRABitmap grey = GreyRamp(40, 30);
  EncodeSettings fast;
  fast.fastDeflate = true;
  const fs::path path = fs::temp_directory_path() / ("fenvista-encode-" + std::to_string(getpid()) + ".png");
  for (const TBGRABitmap* image : {&colour, &grey}) {
    SaveImageFile(*image, path.string());
    EXPECT_EQ(EncodeImageFile(*image, path.string()), testing::ReadFileBytes(path.string()));
    EXPECT_EQ(EncodeImageFile(*image, "a.PNG", fast), writers::EncodePngFast(*image));
    EXPECT_EQ(EncodeImageFile(*image, "a.apng", fast), writers::EncodePngFast(*image));
    for (const char* other : {"a.bmp", "a.ppm", "a.tga", "a.lzp"}) {
      EXPECT_EQ(EncodeImageFile(*image, other, fast), EncodeImageFile(*image, other)) << other;
    }
  }
  fs::remove(path);
}

// Python's imaging library as a second, unrelated reader.
TEST(PngWriter, PythonImagingReadsTheSamePixels) {
  if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";
  if (std::system("/usr/bin/python3 -c 'import PIL' 2>/dev/null") != 0) GTEST_SKIP() << "no PIL";

  const fs::path path = fs::temp_directory_path() / ("fenvista-pil-" + std::to_string(getpid()) + ".png");
  SaveImageFile(LetterF(), path.string());
  const std::string command = "/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
                              "im.load(); print(im.size[0], im.size[1], im.mode, im.tobytes().hex())\" " +
                              path.string();
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    pclose(pipe);
  }
  fs::remove(path);

  std::string hex;
  for (std::uint8_t b : Rgb(LetterF())) {
    static const char* const kDigits = "0123456789abcdef";
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  EXPECT_EQ(output, "6 5 RGB " + hex + "\n");
}

// The zlib stream of data as each library makes it at level 6 on its own:
// zlib with a 32 KiB window and memory level 8, libdeflate in one call.
Bytes ZlibLevel6(const Bytes& data) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  Bytes out(deflateBound(&z, data.size()));
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

Bytes LibdeflateLevel6(const Bytes& data) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(6);
  Bytes out(libdeflate_zlib_compress_bound(c, data.size()));
  out.resize(libdeflate_zlib_compress(c, data.data(), data.size(), out.data(), out.size()));
  libdeflate_free_compressor(c);
  EXPECT_FALSE(out.empty());
  return out;
}

// A grey picture of side × side: hatching (a diagonal line every period
// pixels) over white, with a black square block every 40 pixels, as in a
// diagram; noise adds pixels that repeat nowhere.
TBGRABitmap Hatched(std::int32_t side, std::int32_t period, bool noise) {
  TBGRABitmap image;
  image.SetSize(side, side);
  std::uint32_t seed = 12345;
  for (std::int32_t y = 0; y < side; ++y) {
    for (std::int32_t x = 0; x < side; ++x) {
      std::uint8_t v = (x + y) % period == 0 ? 96 : 255;
      if ((x / 40 + y / 40) % 5 == 0 && x % 40 > 10 && y % 40 > 10) v = 0;
      if (noise) {
        seed = seed * 1103515245u + 12345u;
        if ((seed >> 16) % 4 == 0) v = static_cast<std::uint8_t>(seed >> 24);
      }
      image.SetPixel(x, y, TBGRAPixel{v, v, v, 255});
    }
  }
  return image;
}

// The file holds the smaller of zlib's and libdeflate's level-6 streams of
// its scanlines (zlib's where they are as long), up to the bound of
// scanline bytes; above it libdeflate's. Both libraries win somewhere in
// the table, so a writer that always kept one of them fails.
TEST(PngWriter, KeepsTheSmallerOfZlibsAndLibdeflatesStreams) {
  struct Case {
    std::int32_t side, period;
    bool noise;
  };
  // 1672 px is the largest side within the bound (8,388,424 bytes of
  // scanlines), 1673 the smallest above it.
  static_assert(1672u * (1 + 3 * 1672u) <= writers::kPngBothStreamsUpTo);
  static_assert(1673u * (1 + 3 * 1673u) > writers::kPngBothStreamsUpTo);
  const Case cases[] = {{0, 7, false},   {1, 7, false},   {6, 7, false},     {40, 7, false},    {100, 7, true},
                        {147, 9, false}, {148, 9, true},  {200, 10, false},  {400, 5, false},   {400, 5, true},
                        {401, 12, true}, {1000, 4, true}, {1672, 11, false}, {1673, 11, false}};
  bool keptZlib = false, keptLibdeflate = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.side << " px, period " << c.period << (c.noise ? ", noise" : ""));
    const TBGRABitmap image = Hatched(c.side, c.period, c.noise);
    const Bytes file = writers::EncodePng(image, false);
    const PngPicture picture = DecodePng(file);
    ASSERT_EQ(ChunkTypes(picture), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    EXPECT_TRUE(picture.samples == Rgb(image)) << "decoded pixels differ";
    const Bytes& idat = picture.chunks[1].data;
    const Bytes fast = LibdeflateLevel6(picture.inflated);
    if (picture.inflated.size() > writers::kPngBothStreamsUpTo) {
      EXPECT_TRUE(idat == fast) << "above the bound the stream is libdeflate's";
      continue;
    }
    const Bytes zlib = ZlibLevel6(picture.inflated);
    const bool zlibWins = zlib.size() <= fast.size();
    EXPECT_TRUE(idat == (zlibWins ? zlib : fast)) << "zlib " << zlib.size() << " B, libdeflate " << fast.size() << " B, kept " << idat.size() << " B";
    (zlibWins ? keptZlib : keptLibdeflate) = true;
    // The taken image's road writes the same file.
    TBGRABitmap taken = image.Clone();
    EXPECT_TRUE(writers::EncodePngInPlace(taken) == file);
  }
  EXPECT_TRUE(keptZlib);
  EXPECT_TRUE(keptLibdeflate);
}

// The threads of this process, from the kernel's count.
int ThreadCount() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

// A picture told of band by band, as a drawer tells it, gives the file
// EncodePngInPlace makes of it: whatever the bands, when it turns out
// translucent, is empty or too large for both streams, or when the rows
// told are given up and drawn again. The deflating thread is gone with
// the stream.
TEST(PngWriter, APictureToldOfBandByBandWritesTheSameFile) {
  struct Case {
    const char* what;
    TBGRABitmap image;
    std::vector<std::int32_t> told;  // the rows told final, call by call
    // Drawn over the first rows after the tells before the last two (a
    // picture given up with a tell of 0 rows and drawn again).
    bool redrawn = false;
  };
  const auto every = [](std::int32_t step, std::int32_t height) {
    std::vector<std::int32_t> rows;
    for (std::int32_t r = step; r < height + step; r += step) rows.push_back(std::min(r, height));
    return rows;
  };
  TBGRABitmap translucent = Hatched(400, 5, false);
  translucent.SetPixel(7, 150, TBGRAPixel{1, 2, 3, 77});
  TBGRABitmap clearLast = Hatched(120, 7, true);
  clearLast.SetPixel(119, 119, TBGRAPixel{0, 0, 0, 0});
  std::vector<Case> cases;
  cases.push_back({"400 px in rows of cells", Hatched(400, 5, false), every(40, 400)});
  cases.push_back({"401 px with noise, a row at a time", Hatched(401, 12, true), every(1, 401)});
  cases.push_back({"never told", Hatched(147, 9, false), {}});
  cases.push_back({"told beyond its height, and the same rows twice", Hatched(100, 7, true), {60, 60, 500}});
  cases.push_back({"translucent in a band told", std::move(translucent), every(40, 400)});
  cases.push_back({"a clear pixel in the last row, never told", std::move(clearLast), {}});
  cases.push_back({"empty", TBGRABitmap{}, {0}});
  TBGRABitmap translucentLarge = Hatched(900, 7, false);
  translucentLarge.SetPixel(899, 0, TBGRAPixel{1, 2, 3, 254});
  cases.push_back({"900 px, its scanlines made over its store at the end", Hatched(900, 7, false), every(90, 900)});
  cases.push_back({"900 px, translucent", std::move(translucentLarge), every(90, 900)});
  cases.push_back({"above the bound of both streams", Hatched(1673, 11, false), {800, 1673}});
  cases.push_back({"given up and drawn again", Hatched(300, 9, true), {30, 90, 0, 300}, true});
  const int threads = ThreadCount();
  ASSERT_GT(threads, 0);
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    TBGRABitmap image = std::move(c.image);
    Bytes file;
    {
      writers::PngRowStream stream;
      for (std::size_t i = 0; i < c.told.size(); ++i) {
        if (c.redrawn && i + 2 == c.told.size()) {
          for (std::int32_t x = 0; x < image.Width(); ++x) image.SetPixel(x, 5, TBGRAPixel{9, 9, 9, 255});
        }
        stream.RowsFinal(image, c.told[i]);
      }
      TBGRABitmap copy = image.Clone();
      file = stream.Finish(image);
      EXPECT_TRUE(file == writers::EncodePngInPlace(copy));
    }
    EXPECT_EQ(ThreadCount(), threads) << "a thread outlived its stream";
  }
}

// Rows told of one picture, then another picture of the same size finished:
// the file is the other picture's.
TEST(PngWriter, ARowStreamFinishingAnotherPictureWritesThatOne) {
  struct Case {
    std::int32_t told, finished;
  };
  for (const Case c : {Case{200, 200}, Case{200, 300}, Case{900, 900}, Case{900, 800}}) {
    SCOPED_TRACE(::testing::Message() << c.told << " px told, " << c.finished << " px finished");
    TBGRABitmap told = Hatched(c.told, 10, false);
    TBGRABitmap other = Hatched(c.finished, 7, true);
    TBGRABitmap copy = other.Clone();
    writers::PngRowStream stream;
    stream.RowsFinal(told, c.told / 2);
    EXPECT_TRUE(stream.Finish(other) == writers::EncodePngInPlace(copy));
  }
}

// SaveImageFile taking the image: a PNG made in the image's own store
// holds the same bytes as one made from a copy; another format leaves the
// image as it was. Translucent and empty images take the copying road.
TEST(PngWriter, SavingATakenImageWritesTheSameFile) {
  TBGRABitmap translucent = LetterF();
  translucent.SetPixel(2, 2, TBGRAPixel{1, 2, 3, 77});
  TBGRABitmap images[] = {LetterF(), std::move(translucent), TBGRABitmap{}, NewFilledImage(300, 200, kOdd)};
  const fs::path path = fs::temp_directory_path() / ("fenvista-taken-" + std::to_string(getpid()));
  for (const TBGRABitmap& image : images) {
    SCOPED_TRACE(image.Width());
    for (const char* extension : {".png", ".bmp"}) {
      const std::string name = path.string() + extension;
      SaveImageFile(image, name);
      const Bytes copied = testing::ReadFileBytes(name);
      TBGRABitmap taken = image.Clone();
      SaveImageFile(std::move(taken), name);
      EXPECT_EQ(testing::ReadFileBytes(name), copied) << extension;
      if (std::string(extension) == ".bmp") {
        EXPECT_EQ(taken.PixelCount(), image.PixelCount());
      }
      fs::remove(name);
    }
  }
}

// The largest picture the tool writes (size 2000) comes back unchanged,
// in one zlib stream of the form fixed for it.
TEST(PngWriter, FullSizeCanvasRoundTrips) {
  TBGRABitmap image;
  image.SetSize(2000, 2000);
  for (std::int32_t y = 0; y < 2000; ++y) {
    for (std::int32_t x = 0; x < 2000; ++x) {
      const bool ink = ((x / 200 + y / 200) % 2 == 1) && ((x + y) % 8 < 3);
      const std::uint8_t v = ink ? static_cast<std::uint8_t>((x * 7 + y) & 0x7F) : 255;
      image.SetPixel(x, y, TBGRAPixel{v, static_cast<std::uint8_t>(v ^ (y & 0x0F)), static_cast<std::uint8_t>(v ^ (x & 0x0F)), 255});
    }
  }
  const fs::path path = fs::temp_directory_path() / ("fenvista-big-" + std::to_string(getpid()) + ".png");
  SaveImageFile(image, path.string());
  const Bytes file = testing::ReadFileBytes(path.string());
  fs::remove(path);

  const PngPicture picture = DecodePng(file);
  EXPECT_EQ(ChunkTypes(picture), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  EXPECT_EQ(BigEndian32(&picture.chunks[0].data[0]), 2000u);
  EXPECT_EQ(BigEndian32(&picture.chunks[0].data[4]), 2000u);
  EXPECT_EQ(picture.colourType, 2);
  EXPECT_EQ(picture.inflated.size(), 12002000u);
  EXPECT_TRUE(picture.samples == Rgb(image)) << "decoded pixels differ";

  // The stream's form: zlib's level-6 header, and the Adler-32 of the
  // inflated scanlines as its last four bytes, big-endian.
  const Bytes& idat = picture.chunks[1].data;
  ASSERT_GE(idat.size(), 6u);
  EXPECT_EQ(idat[0], 0x78);
  EXPECT_EQ(idat[1], 0x9C);
  const uLong adler = adler32(adler32(0, nullptr, 0), picture.inflated.data(), static_cast<uInt>(picture.inflated.size()));
  EXPECT_EQ(BigEndian32(&idat[idat.size() - 4]), static_cast<std::uint32_t>(adler));
}

}  // namespace
}  // namespace fenvista
