// GIF output, read back with giflib's decoder: book pictures are lossless,
// colour themes stay within their error bounds with their flat squares
// exact, animations have the frame structure they promise, and the
// palette's median cut keeps what it must.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "diagram/annotated.h"
#include "gif/gif.h"
#include "request/request.h"

namespace fenvista {
namespace {

const std::shared_ptr<const DiagramArtwork>& Artwork() {
  static const std::shared_ptr<const DiagramArtwork> artwork = DiagramArtwork::LoadBuiltin();
  return artwork;
}

// A GIF as giflib reads it, every frame composed onto the screen.
struct Decoded {
  int width = 0;
  int height = 0;
  int globalColours = 0;
  bool loops = false;
  std::string comment;
  struct Frame {
    int left, top, width, height;
    GraphicsControlBlock control{};
    bool hasControl = false;
    std::vector<GifColour> screen;  // the whole screen after this frame
    int localColours = 0;           // the entries of its local table, 0 for none
    int opaqueIndices = 0;          // distinct indices of its pixels, the transparent one left out
    int highestOpaque = -1;
  };
  std::vector<Frame> frames;
};

struct Reader {
  const std::vector<std::uint8_t>* bytes;
  std::size_t at = 0;
};

int ReadInput(GifFileType* gif, GifByteType* out, int length) {
  auto* reader = static_cast<Reader*>(gif->UserData);
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(length), reader->bytes->size() - reader->at);
  std::memcpy(out, reader->bytes->data() + reader->at, n);
  reader->at += n;
  return static_cast<int>(n);
}

Decoded Decode(const std::vector<std::uint8_t>& bytes) {
  Decoded d;
  Reader reader{&bytes};
  int error = 0;
  GifFileType* gif = DGifOpen(&reader, ReadInput, &error);
  if (gif == nullptr) {
    ADD_FAILURE() << "DGifOpen: " << GifErrorString(error);
    return d;
  }
  if (DGifSlurp(gif) != GIF_OK) {
    ADD_FAILURE() << "DGifSlurp: " << GifErrorString(gif->Error);
    DGifCloseFile(gif, &error);
    return d;
  }
  d.width = gif->SWidth;
  d.height = gif->SHeight;
  d.globalColours = gif->SColorMap ? gif->SColorMap->ColorCount : 0;
  const auto scanExtensions = [&](const ExtensionBlock* blocks, int count) {
    for (int i = 0; i < count; ++i) {
      const ExtensionBlock& b = blocks[i];
      if (b.Function == APPLICATION_EXT_FUNC_CODE && b.ByteCount == 11 &&
          std::memcmp(b.Bytes, "NETSCAPE2.0", 11) == 0 && i + 1 < count && blocks[i + 1].ByteCount == 3 &&
          blocks[i + 1].Bytes[0] == 1 && blocks[i + 1].Bytes[1] == 0 && blocks[i + 1].Bytes[2] == 0) {
        d.loops = true;
      }
      if (b.Function == COMMENT_EXT_FUNC_CODE) d.comment.append(reinterpret_cast<const char*>(b.Bytes), b.ByteCount);
    }
  };
  scanExtensions(gif->ExtensionBlocks, gif->ExtensionBlockCount);
  std::vector<GifColour> screen(static_cast<std::size_t>(d.width * d.height));
  for (int k = 0; k < gif->ImageCount; ++k) {
    const SavedImage& image = gif->SavedImages[k];
    scanExtensions(image.ExtensionBlocks, image.ExtensionBlockCount);
    Decoded::Frame frame{image.ImageDesc.Left, image.ImageDesc.Top, image.ImageDesc.Width, image.ImageDesc.Height, {},
                         false, {}};
    frame.localColours = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap->ColorCount : 0;
    std::array<bool, 256> seen{};
    frame.control.TransparentColor = NO_TRANSPARENT_COLOR;
    frame.hasControl = DGifSavedExtensionToGCB(gif, k, &frame.control) == GIF_OK;
    const ColorMapObject* map = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
    for (int y = 0; y < frame.height; ++y) {
      for (int x = 0; x < frame.width; ++x) {
        const int index = image.RasterBits[y * frame.width + x];
        if (index == frame.control.TransparentColor) continue;
        frame.opaqueIndices += seen[static_cast<std::size_t>(index)] ? 0 : 1;
        seen[static_cast<std::size_t>(index)] = true;
        frame.highestOpaque = std::max(frame.highestOpaque, index);
        const GifColorType c = map->Colors[index];
        screen[static_cast<std::size_t>((frame.top + y) * d.width + frame.left + x)] = {c.Red, c.Green, c.Blue};
      }
    }
    frame.screen = screen;
    d.frames.push_back(std::move(frame));
  }
  DGifCloseFile(gif, &error);
  return d;
}

std::vector<GifColour> ColoursOf(const TBGRABitmap& image) {
  std::vector<GifColour> out;
  for (std::int32_t y = 0; y < image.Height(); ++y)
    for (std::int32_t x = 0; x < image.Width(); ++x) out.push_back(ColourOf(image.GetPixel(x, y)));
  return out;
}

TEST(GifPalette, MedianCutKeepsExactColoursAndFillsTheRest) {
  ColourHistogram histogram;
  // Two flat colours and a spread of greys around two centres.
  histogram.push_back({{10, 200, 30}, 100000});
  histogram.push_back({{250, 250, 250}, 50000});
  for (int v = 0; v < 40; ++v) {
    histogram.push_back({{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v)}, 5});
    const auto w = static_cast<std::uint8_t>(200 + v);
    histogram.push_back({{w, 0, 0}, 5});
  }
  std::sort(histogram.begin(), histogram.end(), [](const auto& a, const auto& b) {
    return std::tie(a.first.red, a.first.green, a.first.blue) < std::tie(b.first.red, b.first.green, b.first.blue);
  });
  const std::vector<GifColour> exact{{250, 250, 250}, {10, 200, 30}, {250, 250, 250}};

  const GifPalette two = MedianCutPalette(histogram, exact, 4);
  ASSERT_EQ(two.Size(), 4u);
  EXPECT_EQ(two.Colours()[0], (GifColour{250, 250, 250}));
  EXPECT_EQ(two.Colours()[1], (GifColour{10, 200, 30}));
  // The rest splits into the two clusters, each its weighted mean.
  std::vector<GifColour> rest(two.Colours().begin() + 2, two.Colours().end());
  std::sort(rest.begin(), rest.end(), [](GifColour a, GifColour b) { return a.red < b.red; });
  EXPECT_EQ(rest[0], (GifColour{20, 20, 20}));  // mean of 0..39, rounded
  EXPECT_EQ(rest[1], (GifColour{220, 0, 0}));

  // Room for everything: every colour as it is.
  const GifPalette all = MedianCutPalette(histogram, exact, 256);
  EXPECT_EQ(all.Size(), histogram.size());
  for (const auto& entry : histogram) EXPECT_EQ(all.Colours()[all.Nearest(entry.first)], entry.first);

  // The cut is deterministic and bounded at every count.
  for (const std::size_t count : {2u, 3u, 17u, 64u}) {
    const GifPalette a = MedianCutPalette(histogram, exact, count);
    EXPECT_LE(a.Size(), count);
    EXPECT_EQ(a.Colours(), MedianCutPalette(histogram, exact, count).Colours());
  }
}

// The nearest entry, searched outwards from the colour's red, is the one a
// scan of every entry in index order finds: the least squared distance,
// the lowest index among equals (duplicate entries, colours halfway
// between two), among all entries, the plain ones, or any other first few.
TEST(GifPalette, NearestIsTheScansChoice) {
  std::uint32_t seed = 4242;
  const auto random = [&seed](std::uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  for (int round = 0; round < 40; ++round) {
    // Few red values and few channel levels, so that ties are common.
    const std::uint32_t levels = round % 2 == 0 ? 4 : 256;
    std::vector<GifColour> colours(1 + random(256));
    for (GifColour& c : colours) {
      c = {static_cast<std::uint8_t>(random(levels) * (255 / (levels - 1))),
           static_cast<std::uint8_t>(random(levels) * (255 / (levels - 1))),
           static_cast<std::uint8_t>(random(levels) * (255 / (levels - 1)))};
    }
    const GifPalette palette(colours, random(static_cast<std::uint32_t>(colours.size()) + 1));
    for (int probe = 0; probe < 300; ++probe) {
      const GifColour c{static_cast<std::uint8_t>(random(256)), static_cast<std::uint8_t>(random(256)),
                        static_cast<std::uint8_t>(random(256))};
      for (const std::size_t within : {std::size_t{256}, palette.Plain(), std::size_t{1} + random(256)}) {
        std::int32_t best = INT32_MAX;
        std::size_t want = 0;
        for (std::size_t i = 0; i < std::min(within, colours.size()); ++i) {
          const std::int32_t dr = colours[i].red - c.red, dg = colours[i].green - c.green, db = colours[i].blue - c.blue;
          if (dr * dr + dg * dg + db * db < best) {
            best = dr * dr + dg * dg + db * db;
            want = i;
          }
        }
        ASSERT_EQ(palette.Nearest(c, within), want) << round << " " << within;
      }
    }
  }
}

// A picture's own palette: its colours exactly, in RGB order, when they
// are at most 256; else 256 entries, beginning with the colours that cover
// at least one pixel in 200, most frequent first, and near every colour.
TEST(GifPalette, PicturePalette) {
  TBGRABitmap few;
  few.SetSize(30, 20);
  for (std::int32_t y = 0; y < 20; ++y) {
    for (std::int32_t x = 0; x < 30; ++x) {
      const auto k = static_cast<std::uint8_t>((x * 7 + y * 3) % 250);
      few.SetPixel(x, y, TBGRAPixel{static_cast<std::uint8_t>(255 - k), k, static_cast<std::uint8_t>(k / 2), k});
    }
  }
  const GifPalette exact = PicturePalette(few);
  std::vector<GifColour> want;
  for (const GifColour c : ColoursOf(few)) {
    if (std::find(want.begin(), want.end(), c) == want.end()) want.push_back(c);
  }
  std::sort(want.begin(), want.end(), [](GifColour a, GifColour b) {
    return std::tie(a.red, a.green, a.blue) < std::tie(b.red, b.green, b.blue);
  });
  EXPECT_EQ(exact.Colours(), want);

  // Flat areas of a third and a sixth of the picture, two of one pixel in
  // 150, one colour of a pixel less than one in 200 (not kept as flat),
  // and a spread of 60 × 60 others.
  TBGRABitmap many;
  many.SetSize(300, 100);
  for (std::int32_t y = 0; y < 100; ++y) {
    for (std::int32_t x = 0; x < 300; ++x) {
      TBGRAPixel p{static_cast<std::uint8_t>(x % 60 * 4), static_cast<std::uint8_t>(y % 60 * 4), 77, 255};
      if (x < 100) p = {10, 20, 30, 255};
      if (x >= 100 && x < 150) p = {200, 100, 0, 255};
      if (x == 150 || x == 151) p = {0, 255, 0, 255};
      if (x == 152 || x == 153) p = {255, 0, 255, 255};
      if (x == 154 || (x == 155 && y < 49)) p = {1, 2, 3, 255};
      many.SetPixel(x, y, p);
    }
  }
  const GifPalette cut = PicturePalette(many);
  ASSERT_EQ(cut.Size(), 256u);
  EXPECT_EQ(cut.Colours()[0], (GifColour{30, 20, 10}));
  EXPECT_EQ(cut.Colours()[1], (GifColour{0, 100, 200}));
  const std::vector<GifColour> twoHundredth{{0, 255, 0}, {255, 0, 255}};
  EXPECT_TRUE(std::is_permutation(cut.Colours().begin() + 2, cut.Colours().begin() + 4, twoHundredth.begin()));
  EXPECT_EQ(cut.Colours(), PicturePalette(many).Colours());
  double total = 0;
  int worst = 0;
  for (const GifColour c : ColoursOf(many)) {
    const GifColour e = cut.Colours()[cut.Nearest(c)];
    const int d = std::max({std::abs(c.red - e.red), std::abs(c.green - e.green), std::abs(c.blue - e.blue)});
    total += d;
    worst = std::max(worst, d);
  }
  EXPECT_LE(total / static_cast<double>(many.PixelCount()), 4.0);
  EXPECT_LE(worst, 24);
}

// The map into a palette gives every pixel the palette's own nearest entry,
// whatever shortcut it takes: runs of one colour, and grey pixels into the
// grey ramp, in rows that are grey throughout or mixed with colours; the
// entries it marks as used are exactly those it wrote. Over the picture's
// own store it writes the same.
TEST(GifIndexer, EveryPixelGetsItsNearestEntry) {
  std::uint32_t seed = 777;
  const auto random = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<std::uint8_t>(seed >> 16);
  };
  const auto grey = [](int v) {
    const auto g = static_cast<std::uint8_t>(v);
    return TBGRAPixel{g, g, g, 255};
  };
  const struct {
    const char* name;
    std::function<TBGRAPixel(std::int32_t x, std::int32_t y)> pixel;
  } pictures[] = {
      {"hatched greys", [&](std::int32_t x, std::int32_t y) { return grey((x + y) % 5 == 0 ? 101 : 255 - (x + y) % 5); }},
      {"random greys", [&](std::int32_t, std::int32_t) { return grey(random()); }},
      {"runs of greys", [&](std::int32_t x, std::int32_t y) { return grey(x / 8 * 60 + y); }},
      {"greys with a colour in some rows",
       [&](std::int32_t x, std::int32_t y) {
         // One channel off by one, off by much, or all three different;
         // also early in the first row and in a row's last pixels.
         if ((y % 3 == 1 && x == (y * 7) % 31) || (y == 0 && x == 5) || (y == 2 && x == 35)) {
           return y % 2 == 0 ? TBGRAPixel{200, 201, 200, 255} : TBGRAPixel{10, 250, 90, 255};
         }
         return grey(x * 9 + y);
       }},
      {"random colours", [&](std::int32_t, std::int32_t) { return TBGRAPixel{random(), random(), random(), random()}; }},
      {"runs of colours and alpha", [](std::int32_t x, std::int32_t y) {
         const auto v = static_cast<std::uint8_t>(x / 4 * 40 + y);
         return TBGRAPixel{v, static_cast<std::uint8_t>(255 - v), 30, static_cast<std::uint8_t>(x * 17)};
       }},
  };
  std::vector<GifColour> reversed;  // greys, but not the ramp
  for (int g = 255; g >= 0; --g) reversed.push_back({static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(g),
                                                      static_cast<std::uint8_t>(g)});
  const GifPalette reversedGreys(reversed);
  const GifPalette fewColours({{0, 0, 0}, {255, 255, 255}, {200, 30, 30}, {30, 200, 30}, {128, 128, 128}});
  const struct {
    const char* name;
    const GifPalette* palette;
  } palettes[] = {{"grey ramp", &GreyRampPalette()}, {"greys reversed", &reversedGreys}, {"five colours", &fewColours}};
  const std::int32_t width = 37, height = 23;
  for (const auto& picture : pictures) {
    TBGRABitmap image;
    image.SetSize(width, height);
    for (std::int32_t y = 0; y < height; ++y)
      for (std::int32_t x = 0; x < width; ++x) image.SetPixel(x, y, picture.pixel(x, y));
    for (const auto& palette : palettes) {
      GifIndexer indexer(*palette.palette);
      // The whole picture, and a rectangle inside it.
      for (const auto& [x0, y0, w, h] : {std::array<std::int32_t, 4>{0, 0, width, height}, {3, 2, 29, 19}}) {
        SCOPED_TRACE(std::string(picture.name) + " into " + palette.name + " at " + std::to_string(x0));
        std::vector<std::uint8_t> indices;
        std::array<bool, 256> used{};
        indexer.IndexRect(image, x0, y0, w, h, indices, &used);
        ASSERT_EQ(indices.size(), static_cast<std::size_t>(w * h));
        std::array<bool, 256> written{};
        for (std::int32_t y = 0; y < h; ++y) {
          for (std::int32_t x = 0; x < w; ++x) {
            const std::uint8_t index = indices[static_cast<std::size_t>(y * w + x)];
            const TBGRAPixel p = image.GetPixel(x0 + x, y0 + y);
            ASSERT_EQ(index, palette.palette->Nearest(ColourOf(p))) << x << "," << y;
            written[index] = true;
          }
        }
        EXPECT_TRUE(used == written);
        if (w == width && h == height) {
          // Over the picture's own store: the same indices and marks.
          TBGRABitmap store = image.Clone();
          std::array<bool, 256> marked{};
          const std::uint8_t* own = indexer.IndexInPlace(store, &marked);
          EXPECT_EQ(static_cast<const void*>(own), static_cast<const void*>(store.Data()));
          EXPECT_TRUE(std::vector<std::uint8_t>(own, own + indices.size()) == indices);
          EXPECT_TRUE(marked == written);
        }
      }
    }
  }
}

// The indices of every image of a GIF, as giflib decodes them.
std::vector<std::vector<std::uint8_t>> DecodeIndices(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::vector<std::uint8_t>> images;
  Reader reader{&bytes};
  int error = 0;
  GifFileType* gif = DGifOpen(&reader, ReadInput, &error);
  if (gif == nullptr) {
    ADD_FAILURE() << "DGifOpen: " << GifErrorString(error);
    return images;
  }
  if (DGifSlurp(gif) != GIF_OK) {
    ADD_FAILURE() << "DGifSlurp: " << GifErrorString(gif->Error);
  } else {
    for (int k = 0; k < gif->ImageCount; ++k) {
      const SavedImage& image = gif->SavedImages[k];
      const auto* bits = reinterpret_cast<const std::uint8_t*>(image.RasterBits);
      images.emplace_back(bits, bits + image.ImageDesc.Width * image.ImageDesc.Height);
    }
  }
  DGifCloseFile(gif, &error);
  return images;
}

// Our LZW coder, read back by giflib: every code size, runs long and
// short (the run strings), noise that fills the string table many times
// over (the clear codes), and images of one pixel.
TEST(GifWriter, LzwDecodesToTheIndices) {
  std::uint32_t seed = 12345;
  const auto random = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
  };
  const struct {
    const char* name;
    std::function<std::uint8_t(std::size_t i, std::uint32_t colours)> pixel;
  } patterns[] = {
      {"noise", [&](std::size_t, std::uint32_t n) { return static_cast<std::uint8_t>(random() % n); }},
      {"one colour", [](std::size_t, std::uint32_t n) { return static_cast<std::uint8_t>(n - 1); }},
      {"growing runs", [](std::size_t i, std::uint32_t n) {
         // Runs of 1, 2, 3, ... of the colours in turn.
         std::size_t k = 0;
         while ((k + 1) * (k + 2) / 2 <= i) ++k;
         return static_cast<std::uint8_t>(k % n);
       }},
      {"runs and noise", [&](std::size_t i, std::uint32_t n) {
         return static_cast<std::uint8_t>((i / 700) % 3 == 0 ? random() % n : (i / 37) % n);
       }},
      {"two colours alternating", [](std::size_t i, std::uint32_t n) { return static_cast<std::uint8_t>(i % 2 % n); }},
      // A later frame's shape: runs of index 0 (the transparent one below)
      // between stretches of the other colours, repeating row after row.
      {"cells between transparent runs", [&](std::size_t i, std::uint32_t n) {
         const std::size_t x = i % 61;
         return static_cast<std::uint8_t>(x < 23 || (x > 40 && x < 47) ? 0 : x % 5 == 0 ? random() % n : (x / 3) % n);
       }},
      // Diagonal stripes of a few colours: each row the last one moved by
      // a pixel, as in the hatched squares of book, so that one string is
      // followed by many others in turn.
      {"hatching", [](std::size_t i, std::uint32_t n) {
         const std::size_t x = i % 53, y = i / 53;
         return static_cast<std::uint8_t>((x + y) % 7 < 3 ? (x + y) % 7 % n : (n - 1) - (x * 3 + y) / 11 % 2 % n);
       }},
  };
  const struct {
    std::int32_t width, height;
  } sizes[] = {{1, 1}, {2, 1}, {7, 3}, {300, 200}, {1024, 97}};
  for (const std::uint32_t colours : {2u, 3u, 4u, 5u, 16u, 17u, 128u, 200u, 256u}) {
    std::vector<GifColour> table(colours);
    for (std::uint32_t i = 0; i < colours; ++i) table[i] = {static_cast<std::uint8_t>(i), 0, 0};
    const GifPalette palette(table);
    for (const auto& pattern : patterns) {
      for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(colours) + " colours, " + pattern.name + ", " + std::to_string(size.width) + " x " +
                     std::to_string(size.height));
        std::vector<std::uint8_t> indices(static_cast<std::size_t>(size.width * size.height));
        for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = pattern.pixel(i, colours);
        // Twice in one writer: the coder's tables start afresh each image.
        // Then with transparent indices (0, which the patterns use most, and
        // the last), where the coder ends its strings before their runs.
        GifWriter writer(size.width, size.height, palette, {});
        writer.Add({0, 0, size.width, size.height, indices.data(), std::nullopt, 0});
        writer.Add({0, 0, size.width, size.height, indices.data(), std::nullopt, 0});
        writer.Add({0, 0, size.width, size.height, indices.data(), std::uint8_t{0}, 0});
        writer.Add({0, 0, size.width, size.height, indices.data(), static_cast<std::uint8_t>(colours - 1), 0});
        const std::vector<std::vector<std::uint8_t>> images = DecodeIndices(writer.Finish());
        ASSERT_EQ(images.size(), 4u);
        for (const std::vector<std::uint8_t>& image : images) EXPECT_TRUE(image == indices);
      }
    }
  }
}

// The LZW code size of an image is that of the highest index it uses (the
// transparent one too), at least 2, whatever the size of the table.
TEST(GifWriter, CodeSizeOfTheHighestIndexUsed) {
  const struct {
    std::size_t colours;
    std::uint8_t highest;
    std::optional<std::uint8_t> transparent;
    int codeSize;
  } cases[] = {
      {256, 0, std::nullopt, 2}, {256, 3, std::nullopt, 2},  {256, 4, std::nullopt, 3},
      {256, 63, std::nullopt, 6}, {256, 64, std::nullopt, 7}, {256, 255, std::nullopt, 8},
      {256, 5, std::uint8_t{200}, 8}, {256, 200, std::uint8_t{1}, 8}, {17, 16, std::nullopt, 5},
      {2, 1, std::nullopt, 2},   {100, 1, std::uint8_t{9}, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.colours) + " colours, highest " + std::to_string(c.highest));
    std::vector<GifColour> table(c.colours);
    for (std::size_t i = 0; i < c.colours; ++i) table[i] = {static_cast<std::uint8_t>(i), 1, 2};
    const GifPalette palette(table);
    // Every index up to the highest, so the image decodes to all of them.
    std::vector<std::uint8_t> indices(16 * 17);
    for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<std::uint8_t>(i % (c.highest + 1u));
    GifWriter writer(16, 17, palette, {});
    writer.TakeBytes();
    writer.Add({0, 0, 16, 17, indices.data(), c.transparent, 0});
    const std::vector<std::uint8_t> image = writer.TakeBytes();
    // The control block (8 bytes) when there is a transparent index, then
    // the descriptor (10), then the code size.
    const std::size_t at = (c.transparent ? 8 : 0) + 10;
    ASSERT_GT(image.size(), at);
    EXPECT_EQ(image[at - 10], 0x2c);
    EXPECT_EQ(image[at], c.codeSize);
    std::vector<std::uint8_t> whole = image;
    GifWriter header(16, 17, palette, {});
    std::vector<std::uint8_t> bytes = header.TakeBytes();
    bytes.insert(bytes.end(), whole.begin(), whole.end());
    bytes.push_back(0x3b);
    const std::vector<std::vector<std::uint8_t>> images = DecodeIndices(bytes);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_TRUE(images[0] == indices);
  }
}

// A frame's own colour table: a local table of the next power of two
// entries (at least 2) padded with black, flagged in the image
// descriptor, its indices bounded by it rather than by the global table,
// the code size following the highest index.
TEST(GifWriter, LocalColourTable) {
  const GifPalette global(std::vector<GifColour>{{1, 1, 1}, {2, 2, 2}});
  const struct {
    std::size_t colours;
    std::uint8_t highest;
    std::optional<std::uint8_t> transparent;
    std::uint8_t packed;  // the descriptor's last byte
    int codeSize;
  } cases[] = {
      {1, 0, std::nullopt, 0x80, 2},  {2, 1, std::uint8_t{1}, 0x80, 2}, {3, 2, std::nullopt, 0x81, 2},
      {5, 4, std::nullopt, 0x82, 3},  {5, 1, std::uint8_t{4}, 0x82, 3}, {17, 3, std::nullopt, 0x84, 2},
      {200, 199, std::uint8_t{0}, 0x87, 8}, {256, 255, std::nullopt, 0x87, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.colours) + " colours");
    std::vector<GifColour> table(c.colours);
    for (std::size_t i = 0; i < c.colours; ++i) table[i] = {static_cast<std::uint8_t>(i), 100, static_cast<std::uint8_t>(255 - i)};
    const GifPalette local(table);
    std::vector<std::uint8_t> indices(9 * 4);
    for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<std::uint8_t>(i % (c.highest + 1u));
    indices.back() = c.highest;
    GifWriter writer(20, 10, global, {});
    std::vector<std::uint8_t> bytes = writer.TakeBytes();
    GifFrame frame{3, 2, 9, 4, indices.data(), c.transparent, 0};
    frame.local = &local;
    writer.Add(frame);
    const std::vector<std::uint8_t> image = writer.Finish();
    const std::size_t at = c.transparent ? 8 : 0;  // the control block
    ASSERT_GT(image.size(), at + 10);
    EXPECT_EQ(image[at], 0x2c);
    EXPECT_EQ(image[at + 9], c.packed);
    const std::size_t entries = std::size_t{2} << (c.packed & 7);
    ASSERT_GT(image.size(), at + 10 + 3 * entries);
    for (std::size_t i = 0; i < entries; ++i) {
      const GifColour want = i < c.colours ? table[i] : GifColour{};
      EXPECT_EQ((GifColour{image[at + 10 + 3 * i], image[at + 11 + 3 * i], image[at + 12 + 3 * i]}), want) << i;
    }
    EXPECT_EQ(image[at + 10 + 3 * entries], c.codeSize);
    bytes.insert(bytes.end(), image.begin(), image.end());
    const std::vector<std::vector<std::uint8_t>> decoded = DecodeIndices(bytes);
    ASSERT_EQ(decoded.size(), 1u);
    EXPECT_TRUE(decoded[0] == indices);
    const Decoded gif = Decode(bytes);
    ASSERT_EQ(gif.frames.size(), 1u);
    EXPECT_EQ(gif.frames[0].localColours, static_cast<int>(entries));
    const std::size_t probe = 2 * 20 + 3 + 1;  // (3 + 1, 2): index 1 % (highest + 1)
    if (c.transparent != 1 % (c.highest + 1u)) {
      EXPECT_EQ(gif.frames[0].screen[probe], table[1 % (c.highest + 1u)]);
    }
  }
  // An index past the local table, though inside the global one, and one
  // past the global table but inside the local one.
  const GifPalette one(std::vector<GifColour>{{9, 9, 9}});
  std::vector<std::uint8_t> indices(4, 1);
  GifWriter writer(2, 2, global, {});
  GifFrame frame{0, 0, 2, 2, indices.data(), std::nullopt, 0};
  frame.local = &one;
  try {
    writer.Add(frame);
    ADD_FAILURE() << "index 1 of a local table of 1";
  } catch (const EGifError& e) {
    EXPECT_EQ(e.Message(), "A GIF frame's index is in the palette");
  }
  const GifPalette four(std::vector<GifColour>{{9, 9, 9}, {8, 8, 8}, {7, 7, 7}, {6, 6, 6}});
  indices.assign(4, 3);
  frame.local = &four;
  writer.Add(frame);
  const Decoded gif = Decode(writer.Finish());
  ASSERT_EQ(gif.frames.size(), 1u);
  EXPECT_EQ(gif.frames[0].screen, std::vector<GifColour>(4, GifColour{6, 6, 6}));
}

// A palette's colours nearest among its first entries only, and its plain
// part.
TEST(GifPalette, NearestWithinTheFirstEntries) {
  const GifPalette palette({{0, 0, 0}, {100, 100, 100}, {200, 200, 200}, {110, 100, 100}, {255, 0, 0}}, 3);
  EXPECT_EQ(palette.Plain(), 3u);
  EXPECT_EQ(GifPalette({{1, 2, 3}, {4, 5, 6}}).Plain(), 2u);
  EXPECT_EQ(GifPalette({{1, 2, 3}, {4, 5, 6}}, 7).Plain(), 2u);
  const struct {
    GifColour colour;
    std::size_t within;
    std::uint8_t index;
  } cases[] = {
      {{110, 100, 100}, 256, 3}, {{110, 100, 100}, 3, 1}, {{255, 0, 0}, 5, 4}, {{255, 0, 0}, 4, 3},
      {{255, 0, 0}, 3, 1},       {{255, 0, 0}, 1, 0},       {{250, 10, 0}, 256, 4},  {{190, 190, 190}, 3, 2}, {{100, 100, 100}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.within);
    EXPECT_EQ(palette.Nearest(c.colour, c.within), c.index);
  }
  // An indexer maps within the same bound.
  GifIndexer plain(palette, 3);
  GifIndexer all(palette);
  EXPECT_EQ(plain.IndexOf(TBGRAPixel{100, 100, 110, 255}), 1);
  EXPECT_EQ(all.IndexOf(TBGRAPixel{100, 100, 110, 255}), 3);
}

// A single GIF's colour table: only the entries used, in palette order,
// when they fit a smaller table than the whole palette, else the whole
// palette; the table holds a power of two entries, at least 2 (code size
// 2). Either way the GIF decodes to the picture.
TEST(GifWriter, SingleGifTableFollowsTheEntriesUsed) {
  const struct {
    int levels;   // distinct greys in the picture
    int entries;  // the table giflib reads
    int codeSize;
  } cases[] = {{1, 2, 2}, {2, 2, 2}, {3, 4, 2}, {4, 4, 2}, {5, 8, 3}, {17, 32, 5}, {128, 128, 7}, {129, 256, 8}, {256, 256, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.levels) + " levels");
    TBGRABitmap image;
    image.SetSize(64, 8);
    for (std::int32_t y = 0; y < 8; ++y) {
      for (std::int32_t x = 0; x < 64; ++x) {
        // Levels spread over the ramp, so that a renumbering shows.
        const int k = (y * 64 + x) % c.levels;
        const auto g = static_cast<std::uint8_t>(c.levels == 1 ? 77 : 255 - k * 255 / (c.levels - 1));
        image.SetPixel(x, y, {g, g, g, 255});
      }
    }
    GifIndexer indexer(GreyRampPalette());
    const std::vector<std::uint8_t> bytes = EncodeGif(image, indexer);
    const Decoded gif = Decode(bytes);
    EXPECT_EQ(gif.globalColours, c.entries);
    ASSERT_EQ(gif.frames.size(), 1u);
    EXPECT_TRUE(gif.frames[0].screen == ColoursOf(image));
    // The code size byte follows the image descriptor (no local table).
    const std::size_t descriptor = static_cast<std::size_t>(13 + 3 * c.entries);
    ASSERT_GT(bytes.size(), descriptor + 10);
    EXPECT_EQ(bytes[descriptor], 0x2c);
    EXPECT_EQ(bytes[descriptor + 10], c.codeSize);
  }
}

TEST(GifName, ExtensionOfTheLastComponent) {
  const struct {
    const char* name;
    bool gif;
  } cases[] = {{"a.gif", true},     {"a.GIF", true},    {"dir.png/a.Gif", true}, {"gif", true},
               {"a.gif.png", false}, {"a.gifs", false}, {"dir.gif/a", false},    {"a\\b.gif", true},
               {"a.", false},        {"", false}};
  for (const auto& c : cases) EXPECT_EQ(IsGifName(c.name), c.gif) << c.name;
}

TEST(GifDiagram, BookIsLossless) {
  DiagramRenderer renderer(Artwork());
  for (const char* query : {
           "fen=rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR",
           "fen=r1bq1rk1/pp2bppp/2n1pn2/3p4/2PP4/2N1PN2/PP1B1PPP/R2QKB1R&size=720&coordinates=1&lastMove=c1d2"
           "&check=e1&squares=a7,d5&arrows=Ge3e4,Yd1a4,Rg8,Bb1h7",
           "fen=8/8/8/4k3/8/8/8/4K3&size=137&style=adventurer&orientation=black&arrows=Ge1e5",
           "fen=KQRBNPkq/rbnpKQRB/NPkqrbnp/8/8/PPPPpppp/nnbbrrqq/NNBBRRQQ&size=2000&coordinates=1",
           "fen=8/8/8/8/8/8/8/8&size=1",
           "fen=8/8/8/4k3/8/8/8/4K3&size=333&borders=1&frame=0",
           // the name bars: black on white, so still grey
           "fen=rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR&size=720&frame=0&white=Magnus+Carlsen&black=Ding+Liren",
           "fen=8/8/8/4k3/8/8/8/4K3&size=97&orientation=black&white=%D0%9C%D0%B0%D0%B3%D0%BD%D1%83%D1%81+"
           "%D8%A7%D9%84%D8%B9%D8%B1%D8%A8%D9%8A%D8%A9+%E6%97%A5%E6%9C%AC",
       }) {
    SCOPED_TRACE(query);
    const DiagramDescription d = ParseRequest(query);
    const Decoded gif = Decode(EncodeDiagram(renderer, d, "x.gif"));
    ASSERT_EQ(gif.frames.size(), 1u);
    EXPECT_FALSE(gif.loops);
    EXPECT_FALSE(gif.frames[0].hasControl);
    EXPECT_TRUE(gif.frames[0].screen == ColoursOf(renderer.Render(d)));
  }
}

// The mean difference a channel over the picture, the largest mean over a
// cell of the 10 × 10 grid, and whether every cell of one colour in the
// picture is that colour, exactly, in the GIF.
TEST(GifDiagram, ColourThemesStayCloseWithFlatSquaresExact) {
  DiagramRenderer renderer(Artwork());
  for (const char* query : {
           "fen=rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR&lastMove=e2e4&theme=brown&size=720",
           "fen=rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR&theme=blue&arrows=Ge1e5,Rd8,Bb1b7,Yh2c7&check=e8",
           "fen=r1bq1rk1/pp2bppp/2n1pn2/3p4/2PP4/2N1PN2/PP1B1PPP/R2QKB1R&theme=green&size=333&coordinates=1"
           "&style=adventurer&squares=d4,e5&lastMove=c1d2",
           "fen=4k3/8/8/8/8/8/8/4K3&theme=wikipedia&size=1000&orientation=black&check=e1&lastMove=e2e1",
           "fen=KQRBNPkq/rbnpKQRB/NPkqrbnp/8/8/PPPPpppp/nnbbrrqq/NNBBRRQQ&theme=blue&size=90&style=adventurer",
           // Colours of the request's own, on book and on a theme: a palette of their own.
           "fen=rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR&lastMove=e2e4&size=360"
           "&colors=square-light:ff0000,square-dark:0000ff",
           "fen=rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR&theme=brown&fill=e4:00ff0080,d5:ff000080,a1:123456",
           // arrows and circles in colours of their own, on either pen
           "fen=rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR&theme=brown&size=400"
           "&arrows=Re2e4:00ccff,Gd2d4:ff00ff,Bc7:00ff00,Yh1h8:%23123",
           "fen=rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR&size=300&arrows=Ge2e4:ff0000,Rb8:0000ff80",
           // name bars, on their own grid cells too
           "fen=rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR&theme=brown&size=720&frame=0&white=Magnus+Carlsen"
           "&black=Hikaru+Nakamura+jgpqy",
           "fen=rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR&theme=blue&size=400&orientation=black"
           "&white=%D0%9C%D0%B0%D0%B3%D0%BD%D1%83%D1%81+%D0%9A%D0%B0%D1%80%D0%BB%D1%81%D0%B5%D0%BD&black=WWWWW",
           // lila-gif's own themes
           "fen=rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR&lastMove=e7e5&theme=ic&size=720&frame=0"
           "&white=Anderssen&black=Kieseritzky&arrows=Gg1f3,Rd8",
           "fen=rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR&lastMove=e7e5&theme=pink&size=400&check=e1",
           "fen=rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR&lastMove=e7e5&theme=purple&size=240&coordinates=1"
           "&style=adventurer&squares=e4",
           "fen=rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR&theme=lichess-green&size=500&arrows=Bb1c3",
           // A check's glow over small squares is mostly blends: plain
           // pictures of 333 and 560 px, and a framed 720 px one.
           "fen=r1bq1rk1/pp2bppp/2n1pn2/3p4/2PP4/2N1PN2/PP1B1PPP/R2QKB1R&lastMove=c1d2&check=e1&theme=brown&size=333"
           "&style=adventurer",
           "fen=r1bq1rk1/pp2bppp/2n1pn2/3p4/2PP4/2N1PN2/PP1B1PPP/R2QKB1R&lastMove=c1d2&check=e1&theme=purple&size=560"
           "&style=adventurer",
           "fen=r1bq1rk1/pp2bppp/2n1pn2/3p4/2PP4/2N1PN2/PP1B1PPP/R2QKB1R&lastMove=c1d2&check=e1&theme=brown&size=720"
           "&coordinates=1&style=adventurer",
           // Small pictures, whose pieces, highlights and glows are blends
           // of a few pixels each (the large samples' table left 9.8 and
           // 12.1 over a cell at 90 and 60 px, 10.5 at 100 px).
           "fen=r1bq1rk1/pp2bppp/2n1pn2/3p4/2PP4/2N1PN2/PP1B1PPP/R2QKB1R&lastMove=c1d2&check=e1&theme=wikipedia&size=90",
           "fen=4k3/8/8/8/8/8/8/4K3&orientation=black&lastMove=e2e1&theme=green&size=60&coordinates=1",
           "fen=r1bq1rk1/pp2bppp/2n1pn2/3p4/2PP4/2N1PN2/PP1B1PPP/R2QKB1R&lastMove=c1d2&check=e1&theme=pink&size=100",
           "fen=4k3/8/8/8/8/8/8/4K3&orientation=black&lastMove=e2e1&theme=ic&size=140&style=adventurer",
           // Where a table sampled at the picture's size still missed:
           // 40 px (4 px a cell), arrows and a mark at 60 and 120 px, sizes
           // that are no multiple of 8 (whose squares' edges blend), down
           // to cells of a pixel or two (10.75, 6.61, 6.44, 9.77, 6.07, 22
           // and 10.3 over a cell with it).
           "fen=r1bq1rk1/pp2bppp/2n1pn2/3p4/2PP4/2N1PN2/PP1B1PPP/R2QKB1R&lastMove=c1d2&check=e1&theme=green&size=40",
           "fen=KQRBNPkq/rbnpKQRB/NPkqrbnp/8/8/PPPPpppp/nnbbrrqq/NNBBRRQQ&theme=blue&size=60&coordinates=1"
           "&arrows=Gg1f3,Rd8,Bb1b7,Yh2c7&squares=d4",
           "fen=KQRBNPkq/rbnpKQRB/NPkqrbnp/8/8/PPPPpppp/nnbbrrqq/NNBBRRQQ&theme=pink&size=120&style=adventurer"
           "&arrows=Gg1f3,Rd8,Bb1b7,Yh2c7&squares=d4",
           "fen=4k3/8/8/8/8/8/8/4K3&orientation=black&lastMove=e2e1&theme=green&size=173",
           "fen=4k3/8/8/8/8/8/8/4K3&orientation=black&lastMove=e2e1&theme=green&size=263&arrows=Gg1f3,Rd8,Bb1b7,Yh2c7"
           "&squares=d4",
           "fen=rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR&lastMove=e2e4&theme=pink&size=12",
           "fen=KQRBNPkq/rbnpKQRB/NPkqrbnp/8/8/PPPPpppp/nnbbrrqq/NNBBRRQQ&theme=green&size=23&arrows=Gg1f3,Rd8,Bb1b7,Yh2c7"
           "&squares=d4",
       }) {
    SCOPED_TRACE(query);
    const DiagramDescription d = ParseRequest(query);
    const TBGRABitmap png = renderer.Render(d);
    const Decoded gif = Decode(EncodeDiagram(renderer, d, "x.gif"));
    ASSERT_EQ(gif.frames.size(), 1u);
    const std::vector<GifColour>& got = gif.frames[0].screen;
    const std::int32_t n = png.Width(), h = png.Height();
    double total[3] = {};
    double worstCell = 0;
    for (int j = 0; j < 10; ++j) {
      for (int i = 0; i < 10; ++i) {
        double cell[3] = {};
        bool flat = true;
        const TBGRAPixel first = png.GetPixel(i * n / 10, j * h / 10);
        std::int64_t count = 0;
        for (std::int32_t y = j * h / 10; y < (j + 1) * h / 10; ++y) {
          for (std::int32_t x = i * n / 10; x < (i + 1) * n / 10; ++x, ++count) {
            const TBGRAPixel p = png.GetPixel(x, y);
            const GifColour g = got[static_cast<std::size_t>(y * n + x)];
            cell[0] += std::abs(p.red - g.red);
            cell[1] += std::abs(p.green - g.green);
            cell[2] += std::abs(p.blue - g.blue);
            flat = flat && p == first;
          }
        }
        for (int ch = 0; ch < 3; ++ch) {
          total[ch] += cell[ch];
          if (count > 0) worstCell = std::max(worstCell, cell[ch] / static_cast<double>(count));
        }
        if (flat && count > 0) {
          EXPECT_EQ(cell[0] + cell[1] + cell[2], 0.0) << "flat cell " << i << "," << j;
        }
      }
    }
    for (int ch = 0; ch < 3; ++ch) EXPECT_LE(total[ch] / static_cast<double>(png.PixelCount()), 1.5) << ch;
    EXPECT_LE(worstCell, 6.0);
  }
}

// A theme's palette begins with the entries of plain pictures: a picture
// without arrows, circles or marks from 600 px uses those alone (so its
// table and code size are small); a smaller one, or one with shapes,
// reaches the others too.
TEST(GifDiagram, PlainPicturesUseThePlainEntries) {
  DiagramRenderer renderer(Artwork());
  const std::string position = "fen=r1bq1rk1/pp2bppp/2n1pn2/3p4/2PP4/2N1PN2/PP1B1PPP/R2QKB1R&lastMove=c1d2";
  const struct {
    std::string query;
    bool plain;
  } cases[] = {
      {position + "&theme=brown&size=720&frame=0&white=Botvinnik&black=Tal", true},
      {position + "&theme=blue&size=600&coordinates=1&check=e1", true},
      {position + "&theme=green&size=1000&style=adventurer&orientation=black", true},
      {position + "&theme=green&size=599&style=adventurer&orientation=black", false},
      {position + "&theme=blue&size=333&coordinates=1&check=e1", false},
      {position + "&theme=brown&size=720&arrows=Gg1f3,Rd8", false},
      {position + "&theme=blue&size=720&squares=d4,e5", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const DiagramDescription d = ParseRequest(c.query);
    const std::shared_ptr<const GifPalette> palette = DiagramGifPalette(renderer, d);
    EXPECT_EQ(palette->Plain(), 64u);
    EXPECT_GT(palette->Size(), 192u);
    const std::vector<GifColour> plainColours(palette->Colours().begin(),
                                              palette->Colours().begin() + static_cast<std::ptrdiff_t>(palette->Plain()));
    const Decoded gif = Decode(EncodeDiagram(renderer, d, "x.gif"));
    ASSERT_EQ(gif.frames.size(), 1u);
    std::size_t outside = 0;
    for (const GifColour& g : gif.frames[0].screen) {
      outside += std::find(plainColours.begin(), plainColours.end(), g) == plainColours.end() ? 1 : 0;
    }
    if (c.plain) {
      EXPECT_EQ(outside, 0u);
      EXPECT_LE(gif.globalColours, 64);
    } else {
      EXPECT_GT(outside, 0u);
    }
  }
}

TEST(GifAnimation, FrameStructure) {
  DiagramRenderer renderer(Artwork());
  const char* const positions[] = {
      "fen=rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR&theme=brown",
      "fen=rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR&theme=brown&lastMove=e2e4",
      "fen=rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR&theme=brown&lastMove=e2e4",  // nothing changes
      "fen=rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR&theme=brown&lastMove=e7e5",
  };
  std::vector<AnimationFrame> frames;
  for (const char* query : positions) frames.push_back({ParseRequest(query), 80});
  frames.back().delay = 500;
  const Decoded gif = Decode(EncodeAnimatedDiagram(renderer, frames, "a comment"));
  ASSERT_EQ(gif.frames.size(), 5u);
  EXPECT_EQ(gif.width, 400);
  EXPECT_EQ(gif.height, 400);
  EXPECT_EQ(gif.globalColours, 256);
  EXPECT_TRUE(gif.loops);
  EXPECT_EQ(gif.comment, "a comment");
  const int delays[] = {80, 80, 80, 500, 1};
  for (std::size_t k = 0; k < gif.frames.size(); ++k) {
    SCOPED_TRACE(k);
    const Decoded::Frame& f = gif.frames[k];
    ASSERT_TRUE(f.hasControl);
    EXPECT_EQ(f.control.DelayTime, delays[k]);
    EXPECT_EQ(f.control.DisposalMode, DISPOSE_DO_NOT);
    if (k == 0) {
      EXPECT_EQ(std::tie(f.left, f.top, f.width, f.height), std::make_tuple(0, 0, 400, 400));
      EXPECT_EQ(f.control.TransparentColor, NO_TRANSPARENT_COLOR);
    } else {
      EXPECT_NE(f.control.TransparentColor, NO_TRANSPARENT_COLOR);
      EXPECT_LT(f.width * f.height, 400 * 400 / 4);
    }
    if (k < 4) {
      const Decoded single = Decode(EncodeDiagram(renderer, frames[k].diagram, "x.gif"));
      EXPECT_TRUE(f.screen == single.frames[0].screen);
    }
  }
  // e2e4: the box of the e2 to e4 squares (file e, ranks 2-4 in cells of 40 px).
  EXPECT_EQ(std::tie(gif.frames[1].left, gif.frames[1].top, gif.frames[1].width, gif.frames[1].height),
            std::make_tuple(200, 200, 40, 120));
  EXPECT_EQ(gif.frames[2].width * gif.frames[2].height, 1);
  EXPECT_TRUE(gif.frames[4].screen == gif.frames[3].screen);
}

// With name bars: the first frame carries them, the later ones only the
// squares that changed; frames that name other players redraw the bars.
TEST(GifAnimation, NameBarsAreInTheFirstFrameOnly) {
  DiagramRenderer renderer(Artwork());
  const std::string names = "&theme=brown&size=720&frame=0&white=Magnus+Carlsen&black=Ding+Liren";
  std::vector<AnimationFrame> frames;
  for (const char* position : {"fen=rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR",
                               "fen=rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR&lastMove=e2e4",
                               "fen=rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR&lastMove=e7e5"}) {
    frames.push_back({ParseRequest(position + names), 80});
  }
  frames.push_back({ParseRequest("fen=rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR&lastMove=e7e5&theme=brown"
                                 "&size=720&frame=0&white=Magnus+Carlsen&black=Hikaru+Nakamura"),
                    80});
  const Decoded gif = Decode(EncodeAnimatedDiagram(renderer, frames, ""));
  ASSERT_EQ(gif.frames.size(), 5u);
  EXPECT_EQ(gif.width, 720);
  EXPECT_EQ(gif.height, 840);
  EXPECT_EQ(std::tie(gif.frames[0].top, gif.frames[0].height), std::make_tuple(0, 840));
  for (std::size_t k = 1; k <= 2; ++k) {
    SCOPED_TRACE(k);
    EXPECT_GE(gif.frames[k].top, 60);
    EXPECT_LE(gif.frames[k].top + gif.frames[k].height, 780);
  }
  // Only the top bar (Black's name) changes.
  EXPECT_LE(gif.frames[3].top + gif.frames[3].height, 60);
  for (std::size_t k = 0; k < frames.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_TRUE(gif.frames[k].screen == Decode(EncodeDiagram(renderer, frames[k].diagram, "x.gif")).frames[0].screen);
  }
}

// Every way a later frame is found gives the single GIF of its position:
// cell by cell where the size maps the cells alike (with arrows, circles
// and checks that reach cells, kept or moved from frame to frame, and the
// board turned round), from the whole picture where it does not, and
// switching between the two within one animation.
TEST(GifAnimation, EveryFrameIsTheSingleGifOfItsPosition) {
  DiagramRenderer renderer(Artwork());
  const char* const moves[] = {
      "fen=rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR",
      "fen=rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR&lastMove=e2e4&arrows=Gg1f3,Rd8",
      "fen=rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR&lastMove=e7e5&arrows=Gg1f3,Rd8",
      "fen=rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR&lastMove=e7e5&arrows=Gg1f3,Rd8",
      "fen=rnbqkbnr/pppp1ppp/8/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R&lastMove=g1f3&orientation=black&arrows=Yb8c6",
      "fen=rnbqkbnr/pppp1ppp/8/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R&lastMove=g1f3",
      "fen=rnb1kbnr/pppp1ppp/8/4p3/4P2q/5N2/PPPP1PPP/RNBQKB1R&lastMove=d8h4&squares=f2",
      "fen=rnb1kbnr/pppp1ppp/8/4p3/4P3/5N2/PPPP1qPP/RNBQKB1R&lastMove=h4f2&check=e1",
  };
  for (const char* settings : {"&theme=brown&size=400", "&theme=blue&size=333&frame=0", "&size=517&coordinates=1",
                               "&theme=green&size=720&frame=0&style=adventurer&white=A&black=B"}) {
    SCOPED_TRACE(settings);
    std::vector<AnimationFrame> frames;
    for (const char* position : moves) frames.push_back({ParseRequest(position + std::string(settings)), 80});
    const Decoded gif = Decode(EncodeAnimatedDiagram(renderer, frames, ""));
    ASSERT_EQ(gif.frames.size(), frames.size() + 1);
    for (std::size_t k = 0; k < frames.size(); ++k) {
      SCOPED_TRACE(k);
      EXPECT_TRUE(gif.frames[k].screen == Decode(EncodeDiagram(renderer, frames[k].diagram, "x.gif")).frames[0].screen);
    }
    // The repeated position changes nothing.
    EXPECT_EQ(gif.frames[3].width * gif.frames[3].height, 1);
  }
}

// Small pictures: each frame is mapped as its single GIF is, onto its
// size's table or one of its own colours, and a frame whose changed
// colours the global table lacks carries a local table of them. Every
// composed frame is still the single GIF of its position; a local table
// holds the frame's changed colours and then its transparent entry, in
// the next power of two entries.
TEST(GifAnimation, SmallFramesWithTablesOfTheirOwn) {
  DiagramRenderer renderer(Artwork());
  const char* const moves[] = {
      "fen=rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR",
      "fen=rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR&lastMove=e2e4&arrows=Gg1f3,Rd8,Bb1b7,Yh2c7&squares=d4",
      "fen=rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR&lastMove=e7e5&arrows=Gg1f3,Rd8",
      "fen=rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR&lastMove=e7e5&arrows=Gg1f3,Rd8",
      "fen=rnbqkbnr/pppp1ppp/8/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R&lastMove=g1f3&orientation=black&arrows=Yb8c6",
      "fen=rnb1kbnr/pppp1ppp/8/4p3/4P2q/5N2/PPPP1PPP/RNBQKB1R&lastMove=d8h4&squares=f2",
      "fen=rnb1kbnr/pppp1ppp/8/4p3/4P3/5N2/PPPP1qPP/RNBQKB1R&lastMove=h4f2&check=e1",
      // A board full of pieces under arrows, whose blends a size's table
      // may miss.
      "fen=KQRBNPkq/rbnpKQRB/NPkqrbnp/8/8/PPPPpppp/nnbbrrqq/NNBBRRQQ&arrows=Gg1f3,Rd8,Bb1b7,Yh2c7&squares=d4",
      "fen=rnb1kbnr/pppp1ppp/8/4p3/4P3/5N2/PPPP1qPP/RNBQKB1R&lastMove=h4f2&check=e1",
  };
  const struct {
    const char* settings;
    bool localTables;  // some frame carries one
  } cases[] = {
      {"&theme=green&size=40", true},
      {"&theme=blue&size=60&coordinates=1", true},
      {"&theme=pink&size=120&style=adventurer", true},
      {"&theme=green&size=173&white=A&black=B", false},
      {"&theme=brown&size=319", false},
      // book's grey frames take the grey ramp; one fills a square.
      {"&size=100", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    std::vector<AnimationFrame> frames;
    for (const char* position : moves) frames.push_back({ParseRequest(position + std::string(c.settings)), 80});
    if (std::string(c.settings) == "&size=100") frames[5].diagram = ParseRequest(moves[5] + std::string("&size=100&fill=e5:ff000080"));
    const Decoded gif = Decode(EncodeAnimatedDiagram(renderer, frames, ""));
    ASSERT_EQ(gif.frames.size(), frames.size() + 1);
    EXPECT_EQ(gif.frames[0].localColours, 0);
    int locals = 0;
    for (std::size_t k = 0; k < frames.size(); ++k) {
      SCOPED_TRACE(k);
      const Decoded::Frame& f = gif.frames[k];
      EXPECT_TRUE(f.screen == Decode(EncodeDiagram(renderer, frames[k].diagram, "x.gif")).frames[0].screen);
      if (f.localColours == 0) continue;
      ++locals;
      // The changed colours, each used, then the transparent entry.
      ASSERT_NE(f.control.TransparentColor, NO_TRANSPARENT_COLOR);
      EXPECT_EQ(f.control.TransparentColor, f.opaqueIndices);
      EXPECT_EQ(f.highestOpaque + 1, f.opaqueIndices);
      int entries = 2;
      while (entries < f.opaqueIndices + 1) entries *= 2;
      EXPECT_EQ(f.localColours, entries);
    }
    EXPECT_EQ(locals > 0, c.localTables) << locals;
    EXPECT_EQ(gif.frames[3].width * gif.frames[3].height, 1);
  }
}

// Frames that set colours of their own, each other ones: the global
// palette covers them all, so every frame stays as close to its picture as
// a single GIF does, its flat fills exact.
TEST(GifAnimation, ThePaletteCoversTheColoursOfEveryFrame) {
  DiagramRenderer renderer(Artwork());
  const std::string start = "fen=rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR&size=400";
  std::vector<AnimationFrame> frames;
  for (const std::string& own : {std::string(""), std::string("&fill=e4:ff0000,d5:0000ff"),
                                 std::string("&colors=square-light:00ff00,square-dark:ffff00")}) {
    frames.push_back({ParseRequest(start + own), 80});
  }
  const Decoded gif = Decode(EncodeAnimatedDiagram(renderer, frames, ""));
  ASSERT_EQ(gif.frames.size(), 4u);
  for (std::size_t k = 0; k < frames.size(); ++k) {
    SCOPED_TRACE(k);
    const TBGRABitmap png = renderer.Render(frames[k].diagram);
    const std::vector<GifColour> want = ColoursOf(png);
    const std::vector<GifColour>& got = gif.frames[k].screen;
    double total = 0;
    for (std::size_t i = 0; i < want.size(); ++i) {
      total += std::abs(want[i].red - got[i].red) + std::abs(want[i].green - got[i].green) +
               std::abs(want[i].blue - got[i].blue);
    }
    EXPECT_LE(total / (3.0 * static_cast<double>(want.size())), 1.5);
    // The middle of e4 and d5 (cells of 40 px, the board from 40 px), and
    // of the empty light square e6 and the dark square d6.
    for (const auto& [x, y] : {std::pair{4 * 40 + 40 + 20, 4 * 40 + 40 + 20}, std::pair{3 * 40 + 40 + 20, 3 * 40 + 40 + 20},
                               std::pair{4 * 40 + 40 + 20, 2 * 40 + 40 + 20}, std::pair{3 * 40 + 40 + 20, 2 * 40 + 40 + 20}}) {
      EXPECT_EQ(got[static_cast<std::size_t>(y * 400 + x)], want[static_cast<std::size_t>(y * 400 + x)]) << x << "," << y;
    }
  }
  DiagramAnimation started(renderer, "");
  started.Add(frames[0].diagram, 80);
  EXPECT_THROW(started.CoverColoursOf({frames[1].diagram}), EGifError);
}

TEST(GifAnimation, Refusals) {
  DiagramRenderer renderer(Artwork());
  const DiagramDescription first = ParseRequest("fen=8/8/8/8/8/8/8/8");
  const struct {
    const char* query;
  } later[] = {{"fen=8/8/8/8/8/8/8/8&size=401"}, {"fen=8/8/8/8/8/8/8/8&theme=blue"},
               {"fen=8/8/8/8/8/8/8/8&style=adventurer"}, {"fen=8/8/8/8/8/8/8/8&white=A"}};
  for (const auto& c : later) {
    DiagramAnimation animation(renderer, "");
    animation.Add(first, 80);
    try {
      animation.Add(ParseRequest(c.query), 80);
      ADD_FAILURE() << c.query;
    } catch (const EGifError& e) {
      EXPECT_EQ(e.Message(),
                "Every frame of an animated GIF has the first frame's size, style, theme and name bars or none");
    }
  }
  DiagramAnimation empty(renderer, "");
  EXPECT_THROW(empty.Finish(), EGifError);

  GifWriter writer(10, 10, GreyRampPalette(), {});
  std::vector<std::uint8_t> indices(100, 0);
  const struct {
    GifFrame frame;
  } bad[] = {{{1, 0, 10, 10, indices.data(), std::nullopt, 0}},
             {{0, 0, 0, 10, indices.data(), std::nullopt, 0}},
             {{0, 0, 10, 10, indices.data(), std::nullopt, 65536}}};
  for (const auto& c : bad) EXPECT_THROW(writer.Add(c.frame), EGifError);
  // An index past a small table's entries.
  const GifPalette three(std::vector<GifColour>{{0, 0, 0}, {1, 1, 1}, {2, 2, 2}});
  GifWriter small(10, 10, three, {});
  indices[57] = 3;
  try {
    small.Add({0, 0, 10, 10, indices.data(), std::nullopt, 0});
    ADD_FAILURE() << "index 3 of 3 colours";
  } catch (const EGifError& e) {
    EXPECT_EQ(e.Message(), "A GIF frame's index is in the palette");
  }
  indices[57] = 0;
  writer.Add({0, 0, 10, 10, indices.data(), std::nullopt, 0});
  writer.Finish();
  EXPECT_THROW(writer.Finish(), EGifError);
}

}  // namespace
}  // namespace fenvista
