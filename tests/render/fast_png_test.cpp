// The fast deflate on real diagrams: the same pixels as the truecolour PNG
// that fenvista writes, read back by an independent inflate and by Pillow,
// in a file no larger for book; coloured ones stay truecolour, their large
// pictures Up-filtered.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "diagram/annotated.h"
#include "diagram/diagram.h"
#include "raster/raster.h"
#include "raster/writers/writers.h"
#include "tests/save/png_probe.h"
#include "tests/writers/test_support.h"
#include "tiles/tiles.h"

namespace fenvista {
namespace {

const char* const kPositions[] = {
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR",
    "8/8/8/8/8/8/8/8",
    "r1bq1rk1/pp2ppbp/2np1np1/8/3NP3/2N1BP2/PPPQ2PP/R3KB1R",
    "8/5k2/8/8/3K4/8/8/8",
    "2kr3r/pQ3pb1/4b1p1/2p1q2p/4P3/2P1BP2/P1P3PP/1R2KB1R",
};

std::vector<std::uint8_t> RedChannel(const TBGRABitmap& image) {
  std::vector<std::uint8_t> out;
  for (std::int32_t y = 0; y < image.Height(); ++y) {
    for (std::int32_t x = 0; x < image.Width(); ++x) out.push_back(image.GetPixel(x, y).red);
  }
  return out;
}

// image as SaveImageFile writes it to plainPath and as the fast encoder
// of render and serve writes it to fastPath.
void SaveFilePair(const TBGRABitmap& image, const std::filesystem::path& plainPath,
                  const std::filesystem::path& fastPath) {
  SaveImageFile(image, plainPath.string());
  EncodeSettings fast;
  fast.fastDeflate = true;
  const auto bytes = EncodeImageFile(image, "x.png", fast);
  std::ofstream out(fastPath, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << fastPath;
}

TEST(FastDeflateOnDiagrams, SamePixelsAndNoLargerThanTheTruecolourFile) {
  const TileSet sets[] = {LoadTileSet("montreal"), LoadTileSet("adventurer")};
  EncodeSettings fast;
  fast.fastDeflate = true;
  for (const std::int32_t size : {1, 9, 50, 100, 200, 333, 400, 2000}) {
    for (const TileSet& tiles : sets) {
      for (const bool coordinates : {false, true}) {
        for (const char* position : kPositions) {
          if (size == 2000 && position != kPositions[0] && position != kPositions[3]) continue;
          SCOPED_TRACE(std::to_string(size) + " px, " + (coordinates ? "coordinates, " : "") + position);
          const TBGRABitmap image = NewScaledDiagram(tiles, coordinates, position, size);
          const auto plainFile = EncodeImageFile(image, "d.png");
          const auto fastFile = EncodeImageFile(image, "d.png", fast);
          EXPECT_LE(fastFile.size(), plainFile.size());
          const testing::PngPicture picture = testing::DecodePng(fastFile);
          EXPECT_EQ(picture.colourType, 0) << "a book diagram is grey";
          EXPECT_EQ(picture.width, static_cast<std::uint32_t>(size));
          EXPECT_EQ(picture.height, static_cast<std::uint32_t>(size));
          EXPECT_EQ(picture.samples, RedChannel(image));
        }
      }
    }
  }
}

// From an image no longer needed, whose store takes the grey scanlines,
// the bytes are those made from a kept image: grey and colour pictures,
// with and without translucent pixels, the narrowest and a large one.
TEST(FastDeflateOnDiagrams, TheImageTakenGivesTheSameBytes) {
  const TileSet tiles = LoadTileSet("montreal");
  DiagramRenderer renderer(DiagramArtwork::LoadBuiltin());
  EncodeSettings fast;
  fast.fastDeflate = true;
  std::vector<TBGRABitmap> images;
  for (const std::int32_t size : {1, 2, 37, 400, 1999}) images.push_back(NewScaledDiagram(tiles, true, kPositions[2], size));
  DiagramDescription brown;
  brown.theme = Theme::kBrown;
  brown.size = 123;
  images.push_back(renderer.Render(brown));
  brown.size = 701;
  brown.white = "White";
  images.push_back(renderer.Render(brown));
  TBGRABitmap translucent = NewFilledImage(5, 3, TBGRAPixel{40, 40, 40, 255});
  translucent.SetPixel(4, 2, TBGRAPixel{40, 40, 40, 128});
  images.push_back(std::move(translucent));
  TBGRABitmap greyOneRow = NewFilledImage(300, 1, TBGRAPixel{9, 9, 9, 255});
  greyOneRow.SetPixel(299, 0, TBGRAPixel{200, 200, 200, 255});
  images.push_back(std::move(greyOneRow));
  for (TBGRABitmap& image : images) {
    SCOPED_TRACE(std::to_string(image.Width()) + " x " + std::to_string(image.Height()));
    const auto kept = EncodeImageFile(image, "d.png", fast);
    EXPECT_EQ(EncodeImageFile(std::move(image), "d.png", fast), kept);
  }
}

// Annotated pictures through the renderer, in every theme: book stays
// grey, so the fast deflate writes it as greyscale, smaller than
// SaveImageFile's truecolour file; the colour themes stay truecolour with
// the very pixels of the file zlib's stream held before, unfiltered at 50
// and 400 px and Up-filtered from row 1 at 700 px (1.4 MiB of scanlines).
TEST(FastDeflateOnDiagrams, AnnotatedPicturesInEveryThemeKeepTheirPixels) {
  DiagramRenderer renderer(DiagramArtwork::LoadBuiltin());
  EncodeSettings fast;
  fast.fastDeflate = true;
  for (const Theme theme : {Theme::kBook, Theme::kBrown, Theme::kBlue, Theme::kGreen, Theme::kWikipedia, Theme::kIc,
                            Theme::kPink, Theme::kPurple, Theme::kLichessGreen}) {
    for (const std::int32_t size : {50, 400, 700}) {
      SCOPED_TRACE("theme " + std::to_string(static_cast<int>(theme)) + ", " + std::to_string(size) + " px");
      DiagramDescription d;
      d.placement = kPositions[0];
      d.size = size;
      d.theme = theme;
      d.coordinates = true;
      d.orientation = Orientation::kBlack;
      d.lastMove = Move{{4, 1}, {4, 3}};
      d.check = Square{4, 7};
      d.marks = {Square{0, 0}};
      d.arrows = {Arrow{MarkColour::kGreen, {6, 0}, {5, 2}}, Arrow{MarkColour::kRed, {3, 7}, {7, 3}},
                  Arrow{MarkColour::kBlue, {2, 2}, {2, 2}}};
      const TBGRABitmap image = renderer.Render(d);
      const auto plainFile = EncodeImageFile(image, "d.png");
      const auto fastFile = EncodeImageFile(image, "d.png", fast);
      const testing::PngPicture picture = testing::DecodePng(fastFile, testing::PngFilters::kAny);
      if (theme == Theme::kBook) {
        EXPECT_EQ(picture.colourType, 0);
        EXPECT_EQ(picture.samples, RedChannel(image));
        EXPECT_LT(fastFile.size(), plainFile.size());
        continue;
      }
      EXPECT_EQ(picture.colourType, 2);
      EXPECT_EQ(picture.samples, testing::DecodePng(writers::EncodePngZlib(image, false)).samples);
      const std::size_t stride = 1 + 3 * static_cast<std::size_t>(size);
      for (std::size_t y = 0; y < static_cast<std::size_t>(size); ++y) {
        ASSERT_EQ(picture.inflated[y * stride], size == 700 && y > 0 ? 2 : 0) << "filter byte of row " << y;
      }
    }
  }
}

// Sparse positions, as most of a served mix is, in the colour themes: the
// fast file is smaller than zlib's unfiltered one at every size, unfiltered
// at level 8 up to 590 px and Up-filtered above.
TEST(FastDeflateOnDiagrams, ColourFilesOfSparsePositionsAreSmallerThanZlibs) {
  DiagramRenderer renderer(DiagramArtwork::LoadBuiltin());
  EncodeSettings fast;
  fast.fastDeflate = true;
  for (const Theme theme : {Theme::kBrown, Theme::kBlue, Theme::kGreen, Theme::kWikipedia}) {
    for (const Style style : {Style::kMontreal, Style::kAdventurer}) {
      for (const std::int32_t size : {300, 400, 500, 700, 1000}) {
        SCOPED_TRACE("theme " + std::to_string(static_cast<int>(theme)) + ", " + std::to_string(size) + " px");
        DiagramDescription d;
        d.placement = "4k3/8/2n5/8/5Q2/8/1r6/4K3";
        d.size = size;
        d.theme = theme;
        d.style = style;
        const TBGRABitmap image = renderer.Render(d);
        EXPECT_LT(EncodeImageFile(image, "d.png", fast).size(), writers::EncodePngZlib(image, false).size());
      }
    }
  }
}

TEST(FastDeflateOnDiagrams, PillowReadsTheSamePixelsFromBothFiles) {
  const TileSet tiles = LoadTileSet("adventurer");
  writers_test::ScratchDir dir;
  for (const std::int32_t size : {200, 400}) {
    const TBGRABitmap image = NewScaledDiagram(tiles, true, kPositions[2], size);
    const auto plainPath = dir.Path() / "plain.png";
    const auto fastPath = dir.Path() / "fast.png";
    SaveFilePair(image, plainPath, fastPath);

    std::string skip;
    const auto fromPlain = writers_test::ReadWith("pil", plainPath, &skip);
    if (!fromPlain) GTEST_SKIP() << skip;
    const auto fromFast = writers_test::ReadWith("pil", fastPath, &skip);
    ASSERT_TRUE(fromFast);
    EXPECT_EQ(fromPlain->mode, "RGB");
    EXPECT_EQ(fromFast->mode, "L");
    EXPECT_EQ(fromFast->width, size);
    std::vector<std::uint8_t> expanded;
    for (const std::uint8_t v : fromFast->pixels) expanded.insert(expanded.end(), {v, v, v});
    EXPECT_EQ(expanded, fromPlain->pixels);
  }
}

// Pillow and libpng (through netpbm's pngtopnm) read the colour themes'
// fast files, unfiltered (400 px) and Up-filtered (700 px, with name bars;
// 1000 px), as the same RGB pixels as Pillow reads from SaveImageFile's.
TEST(FastDeflateOnDiagrams, PillowAndLibpngReadColourPicturesAsTheirPixels) {
  DiagramRenderer renderer(DiagramArtwork::LoadBuiltin());
  writers_test::ScratchDir dir;
  struct Case {
    Theme theme;
    std::int32_t size;
    bool names;
  };
  for (const Case& c : {Case{Theme::kBrown, 400, false}, Case{Theme::kGreen, 700, true}, Case{Theme::kBlue, 1000, false}}) {
    SCOPED_TRACE(std::to_string(c.size) + " px");
    DiagramDescription d;
    d.placement = kPositions[2];
    d.size = c.size;
    d.theme = c.theme;
    d.arrows = {Arrow{MarkColour::kYellow, {1, 0}, {6, 5}}};
    if (c.names) d.white = "Tal";
    const TBGRABitmap image = renderer.Render(d);
    const auto plainPath = dir.Path() / "plain.png";
    const auto fastPath = dir.Path() / "fast.png";
    SaveFilePair(image, plainPath, fastPath);

    std::string skip;
    const auto fromPlain = writers_test::ReadWith("pil", plainPath, &skip);
    if (!fromPlain) GTEST_SKIP() << skip;
    const auto fromFast = writers_test::ReadWith("pil", fastPath, &skip);
    ASSERT_TRUE(fromFast);
    EXPECT_EQ(fromFast->mode, "RGB");
    EXPECT_EQ(fromFast->width, c.size);
    EXPECT_EQ(fromFast->height, image.Height());
    EXPECT_EQ(fromFast->pixels, fromPlain->pixels);
    const auto fromLibpng = writers_test::ReadWith("pngtopnm", fastPath, &skip);
    if (!fromLibpng) GTEST_SKIP() << skip;
    EXPECT_EQ(fromLibpng->mode, "RGB");
    EXPECT_EQ(fromLibpng->pixels, fromPlain->pixels);
  }
}

}  // namespace
}  // namespace fenvista
