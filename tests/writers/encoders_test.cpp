// The encoders one by one: the bytes that are fixed, the settings chosen
// from the image, and how the library-backed writers fail.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "base/cpu.h"
#include "base/failure.h"
#include "raster/raster.h"
#include "raster/writers/writers.h"
#include "tests/writers/test_support.h"

namespace fenvista::writers_test {
namespace {

using writers::Bytes;

// TBGRAPixel is initialised in blue, green, red, alpha order, so the arguments are reordered here.
// Leaving out the alpha gives an opaque pixel.
constexpr TBGRAPixel Rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) {
  return TBGRAPixel{b, g, r, a};
}

std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Runs the call and turns its outcome into one string, so that a test can compare class name and
// message together. Only Exception is caught; another exception type passes through and fails the
// test.
template <typename Call>
std::string FailureOf(Call call) {
  try {
    call();
  } catch (const Exception& failure) {
    return failure.ClassName() + ": " + failure.Message();
  }
  return "no failure";
}

// ---- Portable anymaps: the grey rule and the bilevel threshold.

// The SIMD paths' one CPUID agrees with the compiler's whole feature scan.
TEST(CpuFeatures, SingleCpuidAgreesWithTheCompilersScan) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  // Fills the feature data that __builtin_cpu_supports reads, so it comes before the query.
  __builtin_cpu_init();
  EXPECT_EQ(CpuHasSsse3(), __builtin_cpu_supports("ssse3") != 0);
#else
  // On other targets or compilers the answer must be a plain false, so no SSSE3 path can be chosen
  // there.
  EXPECT_FALSE(CpuHasSsse3());
#endif
}

TEST(AnymapWriter, GreyIsRoundedRec601Luma) {
  // Several cases sit away from whole numbers to tell rounding from truncation: pure green is
  // 0.587 × 255 = 149.685 and must give 150, while pure red is 76.245 and must give 76.
  const std::pair<TBGRAPixel, int> cases[] = {
      {Rgb(255, 255, 255), 255}, {Rgb(0, 0, 0), 0},     {Rgb(255, 0, 0), 76},   {Rgb(0, 255, 0), 150},
      {Rgb(0, 0, 255), 29},      {Rgb(128, 128, 128), 128}, {Rgb(10, 20, 30), 18},  // 18.15
      {Rgb(1, 0, 1), 0},         // 0.413
      {Rgb(0, 1, 1), 1},         // 0.701
  };
  for (const auto& [pixel, grey] : cases) {
    EXPECT_EQ(writers::AnymapGrey(pixel), grey) << int(pixel.red) << "," << int(pixel.green) << "," << int(pixel.blue);
  }
}

TEST(AnymapWriter, BitmapIsBlackBelowGrey128WithRowsPaddedToBytes) {
  // 10 × 2: row 0 greys 127, 128, then white; row 1 black except x = 9.
  TBGRABitmap image = NewFilledImage(10, 2, kOpaqueWhite);
  // Greys 127 and 128 stand side by side to pin both sides of the threshold: the first must become
  // black, the second white.
  image.SetPixel(0, 0, Rgb(127, 127, 127));
  image.SetPixel(1, 0, Rgb(128, 128, 128));
  image.SetPixel(7, 0, Rgb(255, 0, 0));  // grey 76: black
  for (int x = 0; x < 9; ++x) image.SetPixel(x, 1, Rgb(0, 0, 0));
  // In P4 a set bit is black and the leftmost pixel is the highest bit. Row 0 has black at x = 0
  // and 7, giving 0x81, then two white pixels, 0x00. Row 1 has eight black pixels, 0xFF, then
  // black and white, 0x80. The six unused bits of each second byte are zero.
  const Bytes expected = {'P', '4', '\n', '1', '0', ' ', '2', '\n', 0x81, 0x00, 0xFF, 0x80};
  EXPECT_EQ(writers::EncodePnm(image, writers::AnymapKind::Bitmap), expected);
}

TEST(AnymapWriter, GreymapAndPixmapBytes) {
  TBGRABitmap image = NewFilledImage(2, 1, kOpaqueWhite);
  image.SetPixel(0, 0, Rgb(255, 0, 0));
  image.SetPixel(1, 0, Rgb(1, 2, 3));
  // The grey of (1, 2, 3) is 0.299 + 1.174 + 0.342 = 1.815, rounded to 2. The length 13 is 11
  // header bytes and two samples.
  EXPECT_EQ(Text(writers::EncodePnm(image, writers::AnymapKind::Graymap)), std::string("P5\n2 1\n255\n\x4C\x02", 13));
  // The explicit length is needed because the samples contain zero bytes, at which a string built
  // from a plain literal would end: 11 header bytes + 6 samples = 17.
  EXPECT_EQ(Text(writers::EncodePnm(image, writers::AnymapKind::Pixmap)),
            std::string("P6\n2 1\n255\n\xFF\x00\x00\x01\x02\x03", 17));
}

// ---- PCX run-length coding.

TEST(PcxWriter, RunsAreCutAt63AndHighBytesAlwaysEscaped) {
  // 101 × 1: red 0x10 0x10 0xC8 then 98 × 0x20; green all 0xFF; blue 0x01.
  TBGRABitmap image = NewFilledImage(101, 1, Rgb(0x20, 0xFF, 0x01));
  image.SetPixel(0, 0, Rgb(0x10, 0xFF, 0x01));
  image.SetPixel(1, 0, Rgb(0x10, 0xFF, 0x01));
  // A byte with its two top bits set reads as a run count in PCX, so a single 0xC8 cannot be
  // written bare. It becomes a run of one, 0xC1 0xC8.
  image.SetPixel(2, 0, Rgb(0xC8, 0xFF, 0x01));
  const Bytes file = writers::EncodePcx(image);
  ASSERT_GE(file.size(), 128u);
  // The field is little-endian, low byte at offset 66. The width of 101 is rounded up to 102.
  EXPECT_EQ(file[66] | file[67] << 8, 102) << "bytes per line, even";
  // Each plane has 102 bytes: 101 pixels and a zero pad byte; no run
  // crosses into the next plane.
  const Bytes expected = {
      0xC2, 0x10, 0xC1, 0xC8, 0xFF, 0x20, 0xE3, 0x20, 0x00,  // red: 2, 1 escaped, 63 + 35, pad
      0xFF, 0xFF, 0xE6, 0xFF, 0x00,                          // green: 63 + 38 of 0xFF, pad
      0xFF, 0x01, 0xE6, 0x01, 0x00,                          // blue
  };
  // Skips the 128-byte header. A count byte is 0xC0 plus the run length, so 63 is the longest run
  // (0xFF), 35 is 0xE3 and 38 is 0xE6. The 98 red pixels split into 63 + 35, the 101 green ones
  // into 63 + 38.
  EXPECT_EQ(Bytes(file.begin() + 128, file.end()), expected);
}

// ---- XPM text and characters a pixel.

TEST(XpmWriter, SmallImageText) {
  TBGRABitmap image = NewFilledImage(3, 2, kOpaqueWhite);
  image.SetPixel(1, 0, Rgb(0x12, 0xAB, 0x0F));
  image.SetPixel(0, 1, Rgb(0, 0, 0, 0));
  // Symbols go to colours in the order in which a scan by rows first meets them. The double quote,
  // which lies between ! and # in ASCII, is passed over because it would end the C string. The
  // pixel with alpha 0 is written as None, not as a hex colour.
  EXPECT_EQ(Text(writers::EncodeXpm(image)),
            "/* XPM */\n"
            "static char *image[] = {\n"
            "\"3 2 3 1\",\n"
            "\"! c #FFFFFF\",\n"
            "\"# c #12AB0F\",\n"
            "\"$ c None\",\n"
            "\"!#!\",\n"
            "\"$!!\"\n"
            "};\n");
}

TEST(XpmWriter, CharactersPerPixelFollowTheColourCount) {
  // The counts lie on both sides of each step: 91 symbols serve one character a pixel, and 91 × 91
  // = 8281 combinations serve two, so 8282 colours need three.
  for (const auto& [colours, chars] : {std::pair{91, 1}, {92, 2}, {8281, 2}, {8282, 3}}) {
    TBGRABitmap image;
    image.SetSize(colours, 1);
    // Spreads x over red (low byte) and green (high byte), so that each pixel has its own colour
    // and the colour count equals the width. For example, x = 8281 gives red 0x59 and green 0x20.
    for (int x = 0; x < colours; ++x) image.SetPixel(x, 0, Rgb(static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(x >> 8), 7));
    const std::string text = Text(writers::EncodeXpm(image));
    std::ostringstream head;
    head << '"' << colours << " 1 " << colours << ' ' << chars << '"';
    EXPECT_NE(text.find(head.str()), std::string::npos) << colours << " colours";
    // The pixel row is the last string: colours × chars characters.
    const std::size_t end = text.rfind('"');
    // From the closing quote of the last string, searches back to its opening quote. This works
    // because no symbol is itself a quote. With 92 colours the text between must have 92 × 2 = 184
    // characters.
    const std::size_t start = text.rfind('"', end - 1);
    EXPECT_EQ(end - start - 1, static_cast<std::size_t>(colours * chars));
  }
}

// ---- BMP: 32 bits with an alpha mask when some pixel is translucent.

TEST(BmpWriter, TranslucentImageIs32BitsWithAlphaMaskAndReadsBackWithAlpha) {
  ScratchDir dir;
  TBGRABitmap image = DiagramLikeImage(37);
  image.SetPixel(3, 30, Rgb(200, 10, 20, 128));
  // This pixel is fully transparent but still has a colour. The read-back below compares all four
  // channels, so the writer must keep that colour.
  image.SetPixel(30, 3, Rgb(10, 200, 20, 0));
  const std::filesystem::path file = dir.Path() / "alpha.bmp";
  SaveImageFile(image, file.string());
  const Bytes bytes = ReadFileBytes(file);
  // 122 is the 14-byte file header plus the 108-byte info header. The assertion also guards the
  // unchecked indexing that follows.
  ASSERT_GE(bytes.size(), 122u);
  // The top byte is widened to unsigned before the shift; as a promoted int, 0xFF << 24 would not
  // fit. The alpha mask 0xFF000000 read below needs this.
  auto le32 = [&](std::size_t at) { return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | std::uint32_t{bytes[at + 3]} << 24; };
  EXPECT_EQ(le32(10), 122u) << "pixel offset";
  EXPECT_EQ(le32(14), 108u) << "BITMAPV4HEADER";
  EXPECT_EQ(bytes[28], 32) << "bits per pixel";
  EXPECT_EQ(le32(30), 3u) << "BI_BITFIELDS";
  EXPECT_EQ(le32(54), 0x00FF0000u);
  EXPECT_EQ(le32(58), 0x0000FF00u);
  EXPECT_EQ(le32(62), 0x000000FFu);
  EXPECT_EQ(le32(66), 0xFF000000u);
  // At four bytes a pixel the rows need no padding: 122 + 4 × 1369 = 5598 bytes.
  EXPECT_EQ(bytes.size(), 122u + 4u * 37 * 37);

  std::string skip;
  const std::optional<Decoded> read = ReadWith("pil", file, &skip);
  // The header bytes have been checked by now, so a missing reader costs only the comparison of
  // pixels.
  if (!read) GTEST_SKIP() << skip;
  ASSERT_EQ(read->mode, "RGBA");
  ASSERT_EQ(read->pixels.size(), 4u * 37 * 37);
  for (std::size_t i = 0; i < image.PixelCount(); ++i) {
    const TBGRAPixel p = image.Data()[i];
    const std::uint8_t* q = &read->pixels[4 * i];
    ASSERT_TRUE(q[0] == p.red && q[1] == p.green && q[2] == p.blue && q[3] == p.alpha) << "pixel " << i;
  }
}

// ---- AVIF: an alpha plane exactly when some pixel is translucent.

TEST(AvifWriter, AlphaPlaneOnlyForTranslucentImages) {
  ScratchDir dir;
  const TBGRABitmap opaque = DiagramLikeImage(24);
  TBGRABitmap translucent = DiagramLikeImage(24);
  translucent.SetPixel(3, 20, Rgb(200, 10, 20, 128));
  // With alpha 1 the colour must still come back exactly. An encoder that multiplied colour by
  // alpha would reduce 200 to about 1 and could not restore it.
  translucent.SetPixel(20, 3, Rgb(10, 200, 20, 1));
  for (const bool withAlpha : {false, true}) {
    SCOPED_TRACE(withAlpha ? "translucent" : "opaque");
    const TBGRABitmap& image = withAlpha ? translucent : opaque;
    const std::filesystem::path file = dir.Path() / (withAlpha ? "alpha.avif" : "opaque.avif");
    const std::string failure = FailureOf([&] { SaveImageFile(image, file.string()); });
    // Only a missing library is a reason to skip; another failure stops at the assertion below.
    // The skip returns from the whole test, not just from this pass of the loop.
    if (failure.find("Cannot find") != std::string::npos) GTEST_SKIP() << failure;
    ASSERT_EQ(failure, "no failure");
    std::string skip;
    const std::optional<Decoded> read = ReadWith("avifdec", file, &skip);
    if (!read) GTEST_SKIP() << skip;
    ASSERT_EQ(read->mode, withAlpha ? "RGBA" : "RGB");
    const std::size_t channels = withAlpha ? 4 : 3;
    ASSERT_EQ(read->pixels.size(), channels * image.PixelCount());
    for (std::size_t i = 0; i < image.PixelCount(); ++i) {
      const TBGRAPixel p = image.Data()[i];
      const std::uint8_t* q = &read->pixels[channels * i];
      // Alpha is compared only when there is a fourth channel. In RGB data q[3] would be the next
      // pixel's red and, at the last pixel, lie past the end of the buffer.
      ASSERT_TRUE(q[0] == p.red && q[1] == p.green && q[2] == p.blue && (!withAlpha || q[3] == p.alpha)) << "pixel " << i;
    }
  }
}

// ---- JPEG refusals come back as failures, not as a crash or exit.

TEST(JpegWriter, EmptyImageFailsWithLibjpegsMessage) {
  const std::string failure = FailureOf([] { writers::EncodeJpeg(TBGRABitmap(), 75); });
  // Searching with rfind from position 0 tests for a prefix, so whatever libjpeg adds after these
  // words does not matter.
  EXPECT_EQ(failure.rfind("Exception: Empty JPEG image", 0), 0u) << failure;
}

// ---- The run-time libraries.

constexpr const char* kAbsent[] = {"libfenvista-absent-first.so.1", "libfenvista-absent-second.so.2"};
// Loads, but is not the library asked for: counts as missing as well.
constexpr const char* kWrongLibrary[] = {"libz.so.1"};

// The order counts as well as the names: they are tried from the front, and a failure quotes the
// first one.
TEST(RuntimeLibraries, DefaultNames) {
  const auto webp = writers::WebpLibraryNames();
  ASSERT_EQ(webp.size(), 2u);
  EXPECT_STREQ(webp[0], "libwebp.so.6");
  EXPECT_STREQ(webp[1], "libwebp.so.7");
  const auto avif = writers::AvifLibraryNames();
  ASSERT_EQ(avif.size(), 1u);
  EXPECT_STREQ(avif[0], "libavif.so.15");
}

TEST(RuntimeLibraries, MissingLibraryNamesTheFirstNameTried) {
  const TBGRABitmap image = DiagramLikeImage(8);
  EXPECT_EQ(FailureOf([&] { writers::EncodeWebp(image, kAbsent); }),
            "Exception: Cannot find libwebp library (libfenvista-absent-first.so.1)");
  EXPECT_EQ(FailureOf([&] { writers::EncodeAvif(image, kAbsent); }),
            "Exception: Cannot find libavif library (libfenvista-absent-first.so.1)");
  EXPECT_EQ(FailureOf([&] { writers::EncodeWebp(image, kWrongLibrary); }),
            "Exception: Cannot find libwebp library (libz.so.1)");
  EXPECT_EQ(FailureOf([&] { writers::EncodeAvif(image, kWrongLibrary); }),
            "Exception: Cannot find libavif library (libz.so.1)");
}

// A library that loads but is not the one asked for is let go again.
TEST(RuntimeLibraries, WrongLibraryDoesNotStayLoaded) {
  // RTLD_NOLOAD gives a handle only when the library is already in the process. That handle takes
  // a reference too, so it must be closed, or the probe itself would keep the library loaded.
  auto loaded = [](const char* name) {
    void* handle = dlopen(name, RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) dlclose(handle);
    return handle != nullptr;
  };
  // One that this process has not loaded, that is there and unloads.
  const char* wrong = nullptr;
  for (const char* name : {"libbz2.so.1.0", "libuuid.so.1", "libexpat.so.1"}) {
    // A library that something else has loaded would stay in the process whatever the writers did,
    // so it could prove nothing.
    if (loaded(name)) continue;
    void* handle = dlopen(name, RTLD_NOW);
    if (handle == nullptr) continue;
    dlclose(handle);
    // dlclose need not unload a library, so a trial load and close shows whether this one really
    // goes away.
    if (!loaded(name)) {
      wrong = name;
      break;
    }
  }
  if (wrong == nullptr) GTEST_SKIP() << "no unloadable library to try";

  const TBGRABitmap image = DiagramLikeImage(8);
  const char* names[] = {wrong};
  EXPECT_EQ(FailureOf([&] { writers::EncodeWebp(image, names); }),
            std::string("Exception: Cannot find libwebp library (") + wrong + ")");
  // Checked after each writer, before the next one runs, so that a handle left open is put down to
  // the right writer.
  EXPECT_FALSE(loaded(wrong)) << "after the WebP writer";
  EXPECT_EQ(FailureOf([&] { writers::EncodeAvif(image, names); }),
            std::string("Exception: Cannot find libavif library (") + wrong + ")");
  EXPECT_FALSE(loaded(wrong)) << "after the AVIF writer";
}

TEST(RuntimeLibraries, LaterNameIsTriedWhenTheFirstIsAbsent) {
  const TBGRABitmap image = DiagramLikeImage(8);
  const char* names[] = {"libfenvista-absent.so.6", "libwebp.so.7"};
  const std::string failure = FailureOf([&] { writers::EncodeWebp(image, names); });
  if (failure.find("Cannot find") != std::string::npos) GTEST_SKIP() << "libwebp.so.7 is not installed";
  EXPECT_EQ(failure, "no failure");
}

TEST(RuntimeLibraries, EncoderFailuresAndTheFileIsLeftAlone) {
  ScratchDir dir;
  struct Case {
    const char* name;
    const char* failure;
  };
  for (const Case& c : {Case{"empty.webp", "Exception: Error encoding WebP"}, Case{"empty.avif", "Exception: Error encoding Avif"}}) {
    const std::filesystem::path file = dir.Path() / c.name;
    // The temporary stream is closed at the end of this statement, so the contents are on disk
    // before the save begins.
    std::ofstream(file) << "earlier contents";
    // The bitmap has no pixels, so the encoder itself has to fail once its library has been found.
    const std::string failure = FailureOf([&] { SaveImageFile(TBGRABitmap(), file.string()); });
    if (failure.find("Cannot find") != std::string::npos) {
      std::cout << "[ SKIPPED  ] " << c.name << ": " << failure << "\n";
      // Goes on to the next case instead of using GTEST_SKIP, which would leave the test and lose
      // the AVIF case when only libwebp is absent.
      continue;
    }
    EXPECT_EQ(failure, c.failure);
    // A failed encode must neither truncate nor replace the file that was there.
    EXPECT_EQ(Text(ReadFileBytes(file)), "earlier contents");
  }
}

}  // namespace
}  // namespace fenvista::writers_test
