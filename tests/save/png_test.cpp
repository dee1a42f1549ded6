// The PNG writer, byte for byte: chunk layout, IHDR, the zlib stream's
// form, row filters, pixel order, and the colour type that alpha analysis
// picks.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "png_probe.h"
#include "raster/raster.h"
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

  // No case here is opaque grey: the fast deflate leaves each as it is.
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

TEST(FastDeflatePng, OtherImagesAreWrittenAsWithoutIt) {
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
    EXPECT_EQ(fast, writers::EncodePng(image, c.pixel.alpha != 255));
    EXPECT_EQ(DecodePng(fast).colourType, c.colourType);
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

// libdeflate's stream and zlib's decode to the same scanlines; on pictures
// small enough for both to be made, SaveImageFile's is the smaller one.
TEST(PngWriter, LibdeflateStreamAgainstZlibs) {
  for (const std::int32_t side : {0, 1, 6, 40, 100, 147, 148, 400}) {
    TBGRABitmap image;
    image.SetSize(side, side);
    for (std::int32_t y = 0; y < side; ++y) {
      for (std::int32_t x = 0; x < side; ++x) {
        const auto v = static_cast<std::uint8_t>((x / 7 + y / 5) % 3 == 0 ? 255 : (x * 3 + y) & 0xFF);
        image.SetPixel(x, y, TBGRAPixel{v, v, v, 255});
      }
    }
    SCOPED_TRACE(side);
    const Bytes file = writers::EncodePng(image, false), zlib = writers::EncodePngZlib(image, false);
    const PngPicture a = DecodePng(file), b = DecodePng(zlib);
    EXPECT_EQ(a.samples, Rgb(image));
    EXPECT_EQ(a.inflated, b.inflated);
    EXPECT_EQ(ChunkTypes(a), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    // 148 px is the first side of 64 KiB of scanlines or more.
    if (side < 148) {
      EXPECT_LE(file.size(), zlib.size());
    }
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
