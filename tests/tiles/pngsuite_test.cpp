// The PNG conformance suite in tests/data/pngsuite: every valid file decodes
// to the raster libpng gives it (expected.tsv, written by
// tools/pngsuite-expected), every corrupt one is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "base/failure.h"
#include "tiles/tiles.h"
#include "tiles/whole_stream_decoder.h"
#include "tools/pngdecode/sha256.h"

namespace fenvista {
namespace {

namespace fs = std::filesystem;

const fs::path kSuite = fs::path(FENVISTA_SOURCE_DIR) / "tests" / "data" / "pngsuite";

struct Expectation {
  std::string file, kind, width, height, sha256;
};

std::vector<Expectation> ReadExpectations() {
  std::ifstream in(kSuite / "expected.tsv");
  std::vector<Expectation> rows;
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    Expectation e;
    std::getline(fields, e.file, '\t');
    std::getline(fields, e.kind, '\t');
    std::getline(fields, e.width, '\t');
    std::getline(fields, e.height, '\t');
    std::getline(fields, e.sha256);
    if (!e.file.empty()) rows.push_back(e);
  }
  return rows;
}

std::vector<std::uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string Fingerprint(const TBGRABitmap& image) {
  const auto* raw = reinterpret_cast<const std::uint8_t*>(image.Data());
  return std::to_string(image.Width()) + "x" + std::to_string(image.Height()) + " " +
         Sha256Hex({raw, image.PixelCount() * sizeof(TBGRAPixel)});
}

// The table names every PNG file of the folder, so that none goes untested.
TEST(PngSuite, ExpectationsCoverEveryFile) {
  std::vector<std::string> files, listed;
  for (const fs::directory_entry& entry : fs::directory_iterator(kSuite))
    if (entry.path().extension() == ".png") files.push_back(entry.path().filename().string());
  for (const Expectation& e : ReadExpectations()) listed.push_back(e.file);
  std::sort(files.begin(), files.end());
  EXPECT_FALSE(files.empty());
  EXPECT_EQ(listed, files);
}

TEST(PngSuite, ValidFilesDecodeToTheExpectedRaster) {
  int valid = 0;
  for (const Expectation& e : ReadExpectations()) {
    if (e.kind != "valid") continue;
    ++valid;
    const auto bytes = ReadFile(kSuite / e.file);
    try {
      EXPECT_EQ(Fingerprint(DecodeImageData(bytes)), e.width + "x" + e.height + " " + e.sha256)
          << e.file;
    } catch (const Exception& x) {
      ADD_FAILURE() << e.file << ": " << x.ClassName() << ": " << x.Message();
    }
  }
  EXPECT_GT(valid, 150);
}

TEST(PngSuite, CorruptFilesAreRefused) {
  const std::vector<std::string> classes = {"Exception", "FPImageException", "PNGImageException",
                                            "Edecompressionerror"};
  int corrupt = 0;
  for (const Expectation& e : ReadExpectations()) {
    if (e.kind != "corrupt") continue;
    ++corrupt;
    try {
      DecodeImageData(ReadFile(kSuite / e.file));
      ADD_FAILURE() << e.file << " decoded";
    } catch (const Exception& x) {
      EXPECT_NE(std::find(classes.begin(), classes.end(), x.ClassName()), classes.end()) << e.file;
    }
  }
  EXPECT_GT(corrupt, 10);
}

// A few of the suite's known faults, with the failure each one must give.
TEST(PngSuite, CorruptFilesGiveTheFailureOfTheirFault) {
  const std::pair<const char*, const char*> cases[] = {
      {"xs1n0g01.png", "Exception: The image format is unknown."},
      {"xcrn0g04.png", "Exception: The image format is unknown."},
      {"xhdn0g08.png", "FPImageException: Wrong image format"},
      {"xc1n0g08.png", "FPImageException: Wrong image format"},
      {"xd3n2c08.png", "FPImageException: Wrong image format"},
      {"xcsn0g01.png", "PNGImageException: CRC check failed for IDAT chunk"},
      {"xdtn0g01.png", "PNGImageException: Missing image data"},
  };
  for (const auto& [file, want] : cases) {
    std::string got = "(decoded)";
    try {
      DecodeImageData(ReadFile(kSuite / file));
    } catch (const Exception& x) {
      got = x.ClassName() + ": " + x.Message();
    }
    EXPECT_EQ(got, want) << file;
  }
}

// The built-in tiles' decoder, which inflates whole with libdeflate and
// falls back to zlib, on every file of the suite: the same raster or the
// same failure as the streaming decoder.
TEST(PngSuite, TheWholeStreamDecoderGivesTheStreamingOutcomeOnEveryFile) {
  auto outcome = [](auto decode, const std::vector<std::uint8_t>& bytes) {
    try {
      return Fingerprint(decode(bytes));
    } catch (const Exception& x) {
      return x.ClassName() + ": " + x.Message();
    }
  };
  detail::WholeStreamPngDecoder decoder;
  int whole = 0, streamed = 0;
  for (const Expectation& e : ReadExpectations()) {
    const auto bytes = ReadFile(kSuite / e.file);
    const std::string got = outcome([&](std::span<const std::uint8_t> d) { return decoder.Decode(d); }, bytes);
    EXPECT_EQ(got, outcome(DecodePngImage, bytes)) << e.file;
    if (e.kind == "valid") (decoder.Streamed() ? streamed : whole) += 1;
  }
  EXPECT_GT(whole, 100);
  EXPECT_GT(streamed, 0);  // streams that declare a window below 32 KiB
}

}  // namespace
}  // namespace fenvista
