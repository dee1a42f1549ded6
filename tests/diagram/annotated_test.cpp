// The annotated diagram: plain descriptions give fenvista's pixels, the
// board turned for Black keeps its square shades, every picture is its
// 2000 px picture reduced, annotations stay on their squares, book
// pictures stay grey, pieces stay white inside, arrows stop short of the
// pieces they point at.
#include "diagram/annotated.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "diagram/diagram.h"
#include "diagram/shapes.h"

namespace fenvista {
namespace {

constexpr const char* kStart = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR";
constexpr const char* kMiddlegame = "r1bq1rk1/2p1bppp/p1np1n2/1p2p3/4P3/1BP2N2/PP1P1PPP/RNBQR1K1";
constexpr const char* kAllPieces = "KQRBNPkq/rbnpKQRB/NPkqrbnp/8/8/PPPPpppp/nnbbrrqq/NNBBRRQQ";

const std::shared_ptr<const DiagramArtwork>& Artwork() {
  static const std::shared_ptr<const DiagramArtwork> artwork = DiagramArtwork::LoadBuiltin();
  return artwork;
}

Square Sq(const char* name) {
  return {static_cast<std::int8_t>(name[0] - 'a'), static_cast<std::int8_t>(name[1] - '1')};
}

std::string FirstDifference(const TBGRABitmap& a, const TBGRABitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) {
    return "sizes " + std::to_string(a.Width()) + " and " + std::to_string(b.Width());
  }
  for (std::int32_t y = 0; y < a.Height(); ++y) {
    for (std::int32_t x = 0; x < a.Width(); ++x) {
      if (!(a.GetPixel(x, y) == b.GetPixel(x, y))) return "pixel " + std::to_string(x) + "," + std::to_string(y);
    }
  }
  return "";
}

DiagramDescription Plain(const char* placement, std::int32_t size, Style style, bool coordinates) {
  DiagramDescription d;
  d.placement = placement;
  d.size = size;
  d.style = style;
  d.coordinates = coordinates;
  return d;
}

// Every kind of annotation at once.
DiagramDescription Annotated(Style style, Theme theme, Orientation orientation, std::int32_t size) {
  DiagramDescription d = Plain(kMiddlegame, size, style, true);
  d.theme = theme;
  d.orientation = orientation;
  d.lastMove = Move{Sq("f6"), Sq("e4")};
  d.check = Sq("g1");
  d.marks = {Sq("d5"), Sq("e5")};
  d.arrows = {{MarkColour::kGreen, Sq("b3"), Sq("f7")}, {MarkColour::kRed, Sq("c6"), Sq("d4")},
              {MarkColour::kBlue, Sq("a1"), Sq("a8")},  {MarkColour::kYellow, Sq("h2"), Sq("h4")},
              {MarkColour::kGreen, Sq("e1"), Sq("e1")}, {MarkColour::kRed, Sq("c8"), Sq("c8")},
              {MarkColour::kBlue, Sq("h7"), Sq("h7")},  {MarkColour::kYellow, Sq("a6"), Sq("a6")}};
  return d;
}

TEST(DiagramRenderer, PlainDescriptionsGiveFenvistasPixels) {
  DiagramRenderer renderer(Artwork());
  for (const std::int32_t size : {1, 7, 333, 400, 1999, 2000, 200, 30, 250, 1000, 1990}) {
    for (const Style style : {Style::kMontreal, Style::kAdventurer}) {
      for (const bool coordinates : {false, true}) {
        const char* placement = coordinates ? kMiddlegame : kStart;
        const TBGRABitmap want = NewScaledDiagram(Artwork()->Tiles(style), coordinates, placement, size);
        const DiagramDescription d = Plain(placement, size, style, coordinates);
        // Twice: the second time from the cache.
        EXPECT_EQ(FirstDifference(renderer.Render(d), want), "") << size << " " << StyleName(style) << coordinates;
        EXPECT_EQ(FirstDifference(renderer.Render(d), want), "") << size << " " << StyleName(style) << coordinates;
      }
    }
  }
}

// The placement turned by 180 degrees: ranks in reverse order, each reversed.
std::string Turned(std::string placement) {
  std::reverse(placement.begin(), placement.end());
  return placement;
}

TEST(DiagramRenderer, BlackWithoutCoordinatesIsTheTurnedPlacementFromWhite) {
  DiagramRenderer renderer(Artwork());
  for (const char* placement : {kStart, kMiddlegame, kAllPieces}) {
    for (const Theme theme : {Theme::kBook, Theme::kGreen}) {
      for (const std::int32_t size : {400, 333}) {
        DiagramDescription black = Plain(placement, size, Style::kAdventurer, false);
        black.orientation = Orientation::kBlack;
        black.theme = theme;
        DiagramDescription white = black;
        white.orientation = Orientation::kWhite;
        white.placement = Turned(placement);
        EXPECT_EQ(FirstDifference(renderer.Render(black), renderer.Render(white)), "") << placement << " " << size;
      }
    }
  }
}

// Cell (i, j) of a 2000 px picture against white with the tile on it.
std::string CellAgainstTile(const TBGRABitmap& picture, std::int32_t i, std::int32_t j, const TBGRABitmap& tile) {
  TBGRABitmap want = NewFilledImage(200, 200, kOpaqueWhite);
  BlendImageAt(want, 0, 0, tile);
  TBGRABitmap got = NewFilledImage(200, 200, kTransparent);
  for (std::int32_t y = 0; y < 200; ++y) {
    for (std::int32_t x = 0; x < 200; ++x) got.SetPixel(x, y, picture.GetPixel(i * 200 + x, j * 200 + y));
  }
  return FirstDifference(got, want);
}

TEST(DiagramRenderer, LabelCellsShowTheRankAndFileStandingThere) {
  DiagramRenderer renderer(Artwork());
  for (const Style style : {Style::kMontreal, Style::kAdventurer}) {
    const TileSet& tiles = Artwork()->Tiles(style);
    for (const Orientation o : {Orientation::kWhite, Orientation::kBlack}) {
      DiagramDescription d = Plain(kStart, 2000, style, true);
      d.orientation = o;
      const TBGRABitmap picture = renderer.Render(d);
      const bool black = o == Orientation::kBlack;
      for (std::int32_t k = 1; k <= 8; ++k) {
        // From Black's side rank 1 is at the top and file h at the left.
        EXPECT_EQ(CellAgainstTile(picture, 0, k, tiles.rankLabels[black ? k : 9 - k]), "") << "row " << k;
        EXPECT_EQ(CellAgainstTile(picture, k, 9, tiles.fileLabels[black ? 9 - k : k]), "") << "column " << k;
        EXPECT_EQ(CellAgainstTile(picture, k, 0, tiles.edges[kTopEdge]), "");
        EXPECT_EQ(CellAgainstTile(picture, 9, k, tiles.edges[kRightEdge]), "");
      }
      // h1 (a light square, the white rook) stands top left from Black's side.
      EXPECT_EQ(CellAgainstTile(picture, 1, 1, tiles.pieces[black ? kWhite : kBlack][kRook][kLight]), "");
    }
  }
}

// At sizes whose cells map alike and at sizes whose pixels cross cell
// borders (up to many cells at once): every theme and style up to 401 px,
// three of the ten above. Each size twice, the second time with what the
// renderer kept from the first.
TEST(DiagramRenderer, EveryPictureIsItsFullSizePictureReduced) {
  DiagramRenderer renderer(Artwork());
  int combination = 0;
  for (const Style style : {Style::kMontreal, Style::kAdventurer}) {
    for (const Theme theme : {Theme::kBook, Theme::kBrown, Theme::kBlue, Theme::kGreen, Theme::kWikipedia}) {
      const Orientation o = theme == Theme::kBlue ? Orientation::kBlack : Orientation::kWhite;
      const TBGRABitmap full = renderer.Render(Annotated(style, theme, o, 2000));
      const bool large = combination++ % 3 == 0;
      for (const std::int32_t size : {400, 200, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 14, 18, 48, 199, 240, 333, 360, 399, 401, 999, 1001, 1999}) {
        if (size > 401 && !large) continue;
        const TBGRABitmap want = ScaleFine(full, size, size);
        for (int pass = 0; pass < 2; ++pass) {
          EXPECT_EQ(FirstDifference(renderer.Render(Annotated(style, theme, o, size)), want), "")
              << StyleName(style) << " theme " << static_cast<int>(theme) << " size " << size << " pass " << pass;
        }
      }
    }
  }
}

// The board alone is the framed canvas's board, 1600 px, reduced like
// the framed picture; from Black's side it is the turned placement.
TBGRABitmap Crop(const TBGRABitmap& image, std::int32_t x0, std::int32_t y0, std::int32_t side) {
  TBGRABitmap out = NewFilledImage(side, side, kTransparent);
  for (std::int32_t y = 0; y < side; ++y) {
    for (std::int32_t x = 0; x < side; ++x) out.SetPixel(x, y, image.GetPixel(x0 + x, y0 + y));
  }
  return out;
}

TEST(DiagramRenderer, WithoutTheFrameThePictureIsTheBoardOfTheCanvasReduced) {
  DiagramRenderer renderer(Artwork());
  for (const Style style : {Style::kMontreal, Style::kAdventurer}) {
    for (const Theme theme : {Theme::kBook, Theme::kWikipedia}) {
      DiagramDescription framed = Annotated(style, theme, Orientation::kWhite, 2000);
      framed.coordinates = false;
      DiagramDescription alone = framed;
      alone.frame = false;
      alone.size = 1600;
      const TBGRABitmap board = renderer.Render(alone);
      EXPECT_EQ(FirstDifference(board, Crop(renderer.Render(framed), 200, 200, 1600)), "") << StyleName(style);
      for (const std::int32_t size : {800, 400, 200, 100, 333, 1, 2, 3, 5, 6, 7, 9, 11, 14, 48, 199, 240, 360, 399, 401, 999, 1599}) {
        alone.size = size;
        EXPECT_EQ(FirstDifference(renderer.Render(alone), ScaleFine(board, size, size)), "")
            << StyleName(style) << " size " << size;
      }
      // With the labels as well.
      alone.coordinates = true;
      alone.size = 1600;
      const TBGRABitmap labelled = renderer.Render(alone);
      alone.size = 200;
      EXPECT_EQ(FirstDifference(renderer.Render(alone), ScaleFine(labelled, 200, 200)), "") << StyleName(style);
    }
  }
}

// Blocks over cell borders are kept under the contents of the cells they
// cover and reused by later pictures with other positions: a renderer
// that drew other positions at the same size first gives each picture
// its full-size picture reduced, with the frame and without it.
TEST(DiagramRenderer, BlocksKeptFromOtherPositionsGiveTheSamePixels) {
  const char* placements[] = {kStart, kMiddlegame, kAllPieces, "8/8/8/3k4/8/8/8/4K2R", "rnbqkbnr/8/8/8/8/8/8/RNBQKBNR"};
  DiagramRenderer shared(Artwork());
  for (const Theme theme : {Theme::kBook, Theme::kBrown}) {
    for (const bool frame : {true, false}) {
      for (const std::int32_t size : {48, 240, 399, 7, 3, 11}) {
        for (const char* placement : placements) {
          DiagramDescription d = Plain(placement, frame ? 2000 : 1600, Style::kMontreal, frame);
          d.theme = theme;
          d.frame = frame;
          if (placement == kMiddlegame) d.lastMove = Move{Sq("f6"), Sq("e4")};
          DiagramRenderer fresh(Artwork());
          const TBGRABitmap full = fresh.Render(d);
          d.size = size;
          EXPECT_EQ(FirstDifference(shared.Render(d), ScaleFine(full, size, size)), "")
              << placement << " theme " << static_cast<int>(theme) << " frame " << frame << " size " << size;
        }
      }
    }
  }
}

// The kept blocks stay within their budget: at 1333 and 401 px a few
// positions and themes offer more blocks than it holds, so the cache fills
// to near its bound, gives the least used ones up (within a picture too,
// at 1333 px) and every picture is still its full-size picture reduced.
TEST(DiagramRenderer, KeptBlocksStayWithinTheirBudgetAndGiveWayWithoutChangingPixels) {
  const char* placements[] = {kAllPieces, kMiddlegame, kStart, "rnbqkbnr/8/8/8/8/8/8/RNBQKBNR"};
  for (const std::int32_t size : {1333, 401}) {
    DiagramRenderer shared(Artwork());
    std::size_t most = 0;
    for (const Theme theme : {Theme::kBook, Theme::kBrown, Theme::kGreen}) {
      for (const char* placement : placements) {
        DiagramDescription d = Plain(placement, 2000, Style::kAdventurer, true);
        d.theme = theme;
        DiagramRenderer fresh(Artwork());
        const TBGRABitmap full = fresh.Render(d);
        d.size = size;
        EXPECT_EQ(FirstDifference(shared.Render(d), ScaleFine(full, size, size)), "")
            << placement << " theme " << static_cast<int>(theme) << " size " << size;
        EXPECT_LE(shared.KeptBytes(), kBlockCacheBytes) << placement << " size " << size;
        most = std::max(most, shared.KeptBytes());
      }
    }
    EXPECT_GT(most, kBlockCacheBytes * 3 / 4) << size;
  }
}

// A picture whose blocks would take several times the budget keeps none
// of them (they would give way before a later picture found them) and
// leaves the blocks kept for other sizes alone; one of fewer blocks keeps
// them even where not all fit. What is kept beyond blocks is the table of
// cell contents met, a few KiB.
TEST(DiagramRenderer, PicturesOfFarMoreBlocksThanTheBudgetKeepNone) {
  constexpr std::size_t kContents = kBlockCacheBytes / 100;
  DiagramRenderer renderer(Artwork());
  DiagramDescription d = Plain(kMiddlegame, 1999, Style::kMontreal, true);
  renderer.Render(d);
  EXPECT_LT(renderer.KeptBytes(), kContents);
  d.size = 1333;
  renderer.Render(d);
  const std::size_t kept = renderer.KeptBytes();
  EXPECT_GT(kept, kBlockCacheBytes / 2);
  d.size = 1999;
  d.placement = kStart;
  renderer.Render(d);
  EXPECT_GE(renderer.KeptBytes(), kept);
  EXPECT_LT(renderer.KeptBytes(), kept + kContents);
}

// The renderer's kept blocks of a size with the frame are not those of
// the same size without it.
TEST(DiagramRenderer, KeptBlocksAreNotSharedBetweenTheFramedAndTheFramelessPicture) {
  for (const std::int32_t size : {400, 399}) {
    DiagramDescription framed = Plain(kMiddlegame, size, Style::kMontreal, false);
    DiagramDescription alone = framed;
    alone.frame = false;
    DiagramRenderer shared(Artwork()), fresh(Artwork());
    shared.Render(framed);
    EXPECT_EQ(FirstDifference(shared.Render(alone), fresh.Render(alone)), "") << size;
  }
}

TEST(DiagramRenderer, WithoutTheFrameBlackIsTheTurnedPlacementFromWhite) {
  DiagramRenderer renderer(Artwork());
  for (const char* placement : {kStart, kAllPieces}) {
    for (const Theme theme : {Theme::kBook, Theme::kBlue}) {
      for (const std::int32_t size : {400, 250}) {
        DiagramDescription black = Plain(placement, size, Style::kMontreal, false);
        black.frame = false;
        black.orientation = Orientation::kBlack;
        black.theme = theme;
        DiagramDescription white = black;
        white.orientation = Orientation::kWhite;
        white.placement = Turned(placement);
        EXPECT_EQ(FirstDifference(renderer.Render(black), renderer.Render(white)), "") << placement << " " << size;
      }
    }
  }
}

// The labels of the board alone: rank digits in the top-left corner of
// the left-hand column's squares, file letters in the bottom-right corner
// of the bottom row's, in the other shade's colour; nothing else changes.
TEST(DiagramRenderer, WithoutTheFrameLabelsStandInTheCornersOfTheEdgeSquares) {
  DiagramRenderer renderer(Artwork());
  for (const Orientation o : {Orientation::kWhite, Orientation::kBlack}) {
    DiagramDescription plain = Plain("8/8/8/8/8/8/8/8", 1600, Style::kAdventurer, false);
    plain.frame = false;
    plain.theme = Theme::kBrown;
    plain.orientation = o;
    DiagramDescription labelled = plain;
    labelled.coordinates = true;
    const TBGRABitmap a = renderer.Render(plain), b = renderer.Render(labelled);
    const TBGRAPixel light{0xb5, 0xd9, 0xf0, 255}, dark{0x63, 0x88, 0xb5, 255};
    for (std::int32_t j = 0; j < 8; ++j) {
      for (std::int32_t i = 0; i < 8; ++i) {
        // Which corner of this square may change: the left column's top
        // left, the bottom row's bottom right (a1's both).
        const bool digit = i == 0, letter = j == 7;
        // The viewer's bottom-left square is dark from either side.
        const bool darkSquare = (i + j) % 2 == 1;
        bool any = false, onlyOther = true;
        for (std::int32_t y = j * 200; y < j * 200 + 200; ++y) {
          for (std::int32_t x = i * 200; x < i * 200 + 200; ++x) {
            if (a.GetPixel(x, y) == b.GetPixel(x, y)) continue;
            any = true;
            const std::int32_t u = x - i * 200, v = y - j * 200;
            const bool inDigit = digit && u < 100 && v < 100, inLetter = letter && u >= 100 && v >= 100;
            ASSERT_TRUE(inDigit || inLetter) << "cell " << i << "," << j << " pixel " << u << "," << v;
            const TBGRAPixel p = b.GetPixel(x, y);
            // Ink between the square's colour and the other shade's.
            const TBGRAPixel other = darkSquare ? light : dark, own = darkSquare ? dark : light;
            onlyOther = onlyOther && std::min(own.red, other.red) <= p.red && p.red <= std::max(own.red, other.red);
          }
        }
        EXPECT_EQ(any, digit || letter) << "cell " << i << "," << j;
        EXPECT_TRUE(onlyOther) << "cell " << i << "," << j;
        if (digit || letter) {
          // Some pixel is the other shade's colour exactly.
          const TBGRAPixel other = darkSquare ? light : dark;
          bool exact = false;
          for (std::int32_t y = j * 200; y < j * 200 + 200 && !exact; ++y)
            for (std::int32_t x = i * 200; x < i * 200 + 200 && !exact; ++x) exact = b.GetPixel(x, y) == other;
          EXPECT_TRUE(exact) << "cell " << i << "," << j;
        }
      }
    }
  }
}

TEST(DiagramRenderer, PlainPicturesAfterAnnotatedOnesAreUnchanged) {
  // The cache holds only cells that annotations do not reach.
  DiagramRenderer renderer(Artwork());
  const DiagramDescription plain = Plain(kMiddlegame, 400, Style::kMontreal, true);
  const TBGRABitmap before = renderer.Render(plain);
  renderer.Render(Annotated(Style::kMontreal, Theme::kBook, Orientation::kWhite, 400));
  EXPECT_EQ(FirstDifference(renderer.Render(plain), before), "");
  DiagramRenderer fresh(Artwork());
  const DiagramDescription annotated = Annotated(Style::kMontreal, Theme::kWikipedia, Orientation::kWhite, 400);
  const TBGRABitmap first = fresh.Render(annotated);
  EXPECT_EQ(FirstDifference(fresh.Render(annotated), first), "");
  // More distinct 2000 px cells than the cache keeps: it starts afresh on
  // the way and the pictures stay right.
  for (const Style style : {Style::kMontreal, Style::kAdventurer}) {
    for (const Theme theme : {Theme::kBook, Theme::kBlue}) {
      for (const bool coordinates : {false, true}) {
        DiagramDescription d = Plain(kAllPieces, 2000, style, coordinates);
        d.theme = theme;
        d.orientation = coordinates ? Orientation::kBlack : Orientation::kWhite;
        const TBGRABitmap cached = renderer.Render(d);
        DiagramRenderer alone(Artwork());
        EXPECT_EQ(FirstDifference(cached, alone.Render(d)), "") << StyleName(style) << coordinates;
      }
    }
  }
  EXPECT_EQ(FirstDifference(renderer.Render(plain), before), "");
}

struct Box {
  std::int32_t left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;  // inclusive
};

// The box of pixels where a and b differ.
Box Changed(const TBGRABitmap& a, const TBGRABitmap& b) {
  Box box;
  for (std::int32_t y = 0; y < a.Height(); ++y) {
    for (std::int32_t x = 0; x < a.Width(); ++x) {
      if (a.GetPixel(x, y) == b.GetPixel(x, y)) continue;
      box.left = std::min(box.left, x);
      box.right = std::max(box.right, x);
      box.top = std::min(box.top, y);
      box.bottom = std::max(box.bottom, y);
    }
  }
  return box;
}

TEST(DiagramRenderer, AnnotationsChangeOnlyTheirSquaresOrTheArrowsBox) {
  struct Case {
    const char* what;
    std::vector<const char*> squares;  // the squares whose box may change (an arrow's: grown by half a square)
    void (*annotate)(DiagramDescription&);
  };
  const Case cases[] = {
      {"last move",
       {"e2", "e4"},
       [](DiagramDescription& d) {
         d.lastMove = Move{Sq("e2"), Sq("e4")};
       }},
      {"check", {"g1"}, [](DiagramDescription& d) { d.check = Sq("g1"); }},
      {"mark", {"d5"}, [](DiagramDescription& d) { d.marks = {Sq("d5")}; }},
      {"circle",
       {"e1"},
       [](DiagramDescription& d) {
         d.arrows = {{MarkColour::kGreen, Sq("e1"), Sq("e1")}};
       }},
      {"dashed circle",
       {"a8"},
       [](DiagramDescription& d) {
         d.arrows = {{MarkColour::kYellow, Sq("a8"), Sq("a8")}};
       }},
      {"arrow along a file",
       {"e2", "e4"},
       [](DiagramDescription& d) {
         d.arrows = {{MarkColour::kGreen, Sq("e2"), Sq("e4")}};
       }},
      {"diagonal arrow",
       {"b3", "f7"},
       [](DiagramDescription& d) {
         d.arrows = {{MarkColour::kBlue, Sq("b3"), Sq("f7")}};
       }},
      {"knight's arrow",
       {"f3", "g5"},
       [](DiagramDescription& d) {
         d.arrows = {{MarkColour::kRed, Sq("f3"), Sq("g5")}};
       }},
      {"arrow between occupied neighbours",
       {"d1", "e1"},
       [](DiagramDescription& d) {
         d.arrows = {{MarkColour::kBlue, Sq("d1"), Sq("e1")}};
       }},
      {"dashed arrow between neighbours",
       {"e4", "d5"},
       [](DiagramDescription& d) {
         d.arrows = {{MarkColour::kYellow, Sq("e4"), Sq("d5")}};
       }},
      {"arrow at the board's corner",
       {"h1", "a8"},
       [](DiagramDescription& d) {
         d.arrows = {{MarkColour::kYellow, Sq("h1"), Sq("a8")}};
       }},
  };
  DiagramRenderer renderer(Artwork());
  for (const Theme theme : {Theme::kBook, Theme::kBrown}) {
    for (const Orientation o : {Orientation::kWhite, Orientation::kBlack}) {
      DiagramDescription plain = Plain(kMiddlegame, 2000, Style::kAdventurer, false);
      plain.theme = theme;
      plain.orientation = o;
      const TBGRABitmap unannotated = renderer.Render(plain);
      for (const Case& c : cases) {
        DiagramDescription annotated = plain;
        c.annotate(annotated);
        const Box box = Changed(unannotated, renderer.Render(annotated));
        ASSERT_GE(box.right, 0) << c.what << ": nothing drawn";
        // The allowed box in pixels.
        Box allowed;
        for (const char* name : c.squares) {
          const Square s = Sq(name);
          const std::int32_t i = o == Orientation::kWhite ? s.file + 1 : 8 - s.file;
          const std::int32_t j = o == Orientation::kWhite ? 8 - s.rank : s.rank + 1;
          allowed.left = std::min(allowed.left, i * 200);
          allowed.right = std::max(allowed.right, i * 200 + 199);
          allowed.top = std::min(allowed.top, j * 200);
          allowed.bottom = std::max(allowed.bottom, j * 200 + 199);
        }
        const bool arrow = std::string(c.what).find("arrow") != std::string::npos;
        const std::int32_t grow = arrow ? 100 : 0;
        // Squares that are not one box (the last move) are checked as the
        // box of both, and their cells apart below.
        EXPECT_GE(box.left, allowed.left - grow) << c.what;
        EXPECT_GE(box.top, allowed.top - grow) << c.what;
        EXPECT_LE(box.right, allowed.right + grow) << c.what;
        EXPECT_LE(box.bottom, allowed.bottom + grow) << c.what;
        if (arrow) {
          // Grown by half a square is the limit; nothing reaches past the
          // squares' centres by more than the head's half width (0.35 of a
          // square).
          EXPECT_GE(box.left, allowed.left + 100 - 70) << c.what;
          EXPECT_LE(box.right, allowed.right - 100 + 70) << c.what;
        }
      }
    }
  }
  // The last move: the two squares and nothing between them.
  DiagramDescription plain = Plain(kMiddlegame, 2000, Style::kMontreal, false);
  DiagramDescription annotated = plain;
  annotated.lastMove = Move{Sq("c2"), Sq("c4")};
  const TBGRABitmap a = renderer.Render(plain), b = renderer.Render(annotated);
  for (std::int32_t y = 0; y < 2000; y += 7) {
    const bool inSquares = (y >= 1000 && y < 1200) || (y >= 1400 && y < 1600);
    for (std::int32_t x = 0; x < 2000; x += 7) {
      if (inSquares && x >= 600 && x < 800) continue;
      ASSERT_EQ(a.GetPixel(x, y), b.GetPixel(x, y)) << x << "," << y;
    }
  }
}

TEST(DiagramRenderer, BookPicturesStayGrey) {
  DiagramRenderer renderer(Artwork());
  for (const Style style : {Style::kMontreal, Style::kAdventurer}) {
    for (const std::int32_t size : {2000, 333}) {
      const TBGRABitmap p = renderer.Render(Annotated(style, Theme::kBook, Orientation::kWhite, size));
      for (std::size_t i = 0; i < p.PixelCount(); ++i) {
        const TBGRAPixel q = p.Data()[i];
        const int hi = std::max({q.red, q.green, q.blue}), lo = std::min({q.red, q.green, q.blue});
        ASSERT_LE(hi - lo, 2) << "pixel " << i;
      }
    }
  }
}

// The relative luminance of a grey and the contrast ratio of two greys.
double Luminance(std::uint8_t v) {
  const double c = v / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}
double Contrast(std::uint8_t a, std::uint8_t b) {
  const double la = Luminance(a), lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST(DiagramRenderer, BookHighlightsKeepInkAndHatchingLegible) {
  // The tones of the last move and of check, read between the hatching of
  // an empty dark square and beside the pieces on light ones.
  DiagramRenderer renderer(Artwork());
  DiagramDescription d = Plain("8/8/8/8/8/8/8/1R5K", 2000, Style::kMontreal, false);
  d.lastMove = Move{Sq("a1"), Sq("b1")};  // a1 dark and empty, b1 light with the rook
  d.check = Sq("h1");                     // light, the king
  const TBGRABitmap p = renderer.Render(d);
  const TBGRAPixel move = p.GetPixel(400 + 3, 1600 + 3);
  const TBGRAPixel check = p.GetPixel(1600 + 16, 1600 + 16);
  // Check is also a black border inside the square's edges, which the
  // last move does not have.
  EXPECT_EQ(p.GetPixel(1600 + 3, 1600 + 100), (TBGRAPixel{0, 0, 0, 255}));
  EXPECT_EQ(p.GetPixel(1600 + 100, 1600 + 196), (TBGRAPixel{0, 0, 0, 255}));
  EXPECT_EQ(p.GetPixel(400 + 3, 1600 + 100), move);
  EXPECT_GT(Contrast(move.red, 0), 12.0) << "ink on the last move's tone: " << int{move.red};
  EXPECT_GT(Contrast(check.red, 0), 7.0) << "ink on the check tone: " << int{check.red};
  EXPECT_GT(Contrast(255, move.red), 1.25) << "the tone must show against white";
  EXPECT_LT(check.red + 20, move.red) << "check is the stronger mark";
  // On the hatched square the lines stay black and the gaps take the tone.
  const TBGRABitmap& hatching = Artwork()->Tiles(Style::kMontreal).squares[kDark];
  int lines = 0, gaps = 0;
  for (std::int32_t x = 0; x < 200; ++x) {
    const std::uint8_t alpha = hatching.GetPixel(x, 100).alpha;
    const std::uint8_t v = p.GetPixel(200 + x, 1700).red;
    if (alpha == 255) lines += v == 0;
    if (alpha == 0) gaps += v == move.red;
  }
  EXPECT_GT(lines, 20);
  EXPECT_GT(gaps, 40);
  // The rook is white inside: its centre is white although its square is toned.
  EXPECT_EQ(p.GetPixel(500, 1700), kOpaqueWhite);
}

// Every colour letter's arrow body, arrow head and circle in book keeps a
// contrast against the white square and the hatched one it lies on: the
// mean grey of what it covers fully, as a reduced picture shows it, against
// the mean of the same pixels without it.
TEST(DiagramRenderer, BookAnnotationsKeepTheirContrastOnWhiteAndHatching) {
  DiagramRenderer renderer(Artwork());
  const auto contrast = [&](const DiagramDescription& plain, const DiagramDescription& annotated, Square square) {
    const TBGRABitmap a = renderer.Render(plain), b = renderer.Render(annotated);
    const std::vector<Shape> shapes = AnnotationShapes(annotated, *Artwork());
    const CoverageMask mask(shapes.back().path);
    const std::int32_t i = square.file + 1, j = 8 - square.rank;
    double before = 0, after = 0;
    int n = 0;
    for (std::int32_t y = j * 200; y < j * 200 + 200; ++y) {
      for (std::int32_t x = i * 200; x < i * 200 + 200; ++x) {
        if (mask.At(x, y) < 1.0f) continue;
        before += a.GetPixel(x, y).red;
        after += b.GetPixel(x, y).red;
        ++n;
      }
    }
    EXPECT_GT(n, 300);
    return Contrast(static_cast<std::uint8_t>(std::lround(before / n)), static_cast<std::uint8_t>(std::lround(after / n)));
  };
  for (const Style style : {Style::kMontreal, Style::kAdventurer}) {
    for (const MarkColour colour : {MarkColour::kGreen, MarkColour::kRed, MarkColour::kBlue, MarkColour::kYellow}) {
      for (const bool dark : {false, true}) {
        SCOPED_TRACE(std::string(StyleName(style)) + " letter " + std::to_string(static_cast<int>(colour)) +
                     (dark ? " hatched" : " white"));
        const DiagramDescription plain = Plain("8/8/8/8/8/8/8/8", 2000, style, false);
        // a2 and a4 are light, a3 and a5 dark: the arrow's body crosses the
        // second square whole, its head lies in the fourth.
        const std::int8_t r = dark ? 1 : 0;
        DiagramDescription arrow = plain, circle = plain;
        arrow.arrows = {{colour, {0, r}, {0, static_cast<std::int8_t>(r + 3)}}};
        circle.arrows = {{colour, {0, static_cast<std::int8_t>(r + 1)}, {0, static_cast<std::int8_t>(r + 1)}}};
        const double body = contrast(plain, arrow, {0, static_cast<std::int8_t>(r + 1)});
        const double head = contrast(plain, arrow, {0, static_cast<std::int8_t>(r + 3)});
        const double ring = contrast(plain, circle, {0, static_cast<std::int8_t>(r + 1)});
        EXPECT_GE(body, 2.5);
        EXPECT_GE(head, 2.5);
        EXPECT_GE(ring, 2.5);
      }
    }
  }
}

// The relative luminance of a colour.
double LuminanceOf(double red, double green, double blue) {
  const auto channel = [](double v) {
    const double c = v / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(red) + 0.7152 * channel(green) + 0.0722 * channel(blue);
}

// Check shows around the largest king on either shade in every theme and
// style: the mean colour of what the king leaves of its square, with check
// against without, as a reduced picture shows it. In book it is also not
// the last move's tone: a black border at the square's edge.
TEST(DiagramRenderer, CheckStandsOutAroundTheLargestKing) {
  DiagramRenderer renderer(Artwork());
  for (const Style style : {Style::kMontreal, Style::kAdventurer}) {
    const PieceArt& king = Artwork()->Piece(style, kBlack, kKing);
    for (const Theme theme : {Theme::kBook, Theme::kBrown, Theme::kBlue, Theme::kGreen, Theme::kWikipedia}) {
      for (const char* square : {"e8", "d8"}) {  // light, dark
        SCOPED_TRACE(std::string(StyleName(style)) + " theme " + std::to_string(static_cast<int>(theme)) + " " + square);
        DiagramDescription plain = Plain("3kk3/8/8/8/8/8/8/8", 2000, style, false);
        plain.theme = theme;
        DiagramDescription checked = plain;
        checked.check = Sq(square);
        const TBGRABitmap a = renderer.Render(plain), b = renderer.Render(checked);
        const std::int32_t x0 = (Sq(square).file + 1) * 200, y0 = 200;
        double sa[3] = {}, sb[3] = {};
        int n = 0;
        for (std::int32_t y = 0; y < 200; ++y) {
          for (std::int32_t x = 0; x < 200; ++x) {
            if (king.interior.GetPixel(x, y).alpha != 0) continue;
            const TBGRAPixel p = a.GetPixel(x0 + x, y0 + y), q = b.GetPixel(x0 + x, y0 + y);
            sa[0] += p.red, sa[1] += p.green, sa[2] += p.blue;
            sb[0] += q.red, sb[1] += q.green, sb[2] += q.blue;
            ++n;
          }
        }
        const double la = LuminanceOf(sa[0] / n, sa[1] / n, sa[2] / n), lb = LuminanceOf(sb[0] / n, sb[1] / n, sb[2] / n);
        const double ratio = (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
        // Red on the dark brown squares is close to them in luminance and
        // far in hue: the colour themes need less of it than book.
        EXPECT_GE(ratio, theme == Theme::kBook ? 5.0 : 1.6);
        if (theme != Theme::kBook) {
          EXPECT_LT(sb[1] / n, 0.6 * sa[1] / n) << "the glow is red";
        } else {
          EXPECT_EQ(b.GetPixel(x0 + 100, y0 + 4), (TBGRAPixel{0, 0, 0, 255})) << "the border";
        }
      }
    }
  }
}

// In the colour themes an arrow over a flat square shows what python-chess
// (through cairosvg) shows there: its colour and opacity mixed in stored
// values. Read beside python-chess's own picture of the same arrows, these
// agree within one level.
TEST(DiagramRenderer, ArrowsOverFlatSquaresShowPythonChessColours) {
  struct Case {
    MarkColour colour;
    TBGRAPixel light, dark;  // over #ffce9e and #d18b47
  };
  const Case cases[] = {
      {MarkColour::kGreen, {92, 163, 138, 255}, {49, 129, 115, 255}},
      {MarkColour::kBlue, {147, 127, 127, 255}, {104, 93, 104, 255}},
      {MarkColour::kRed, {95, 119, 195, 255}, {51, 85, 172, 255}},
      {MarkColour::kYellow, {47, 162, 237, 255}, {21, 142, 224, 255}},
  };
  DiagramRenderer renderer(Artwork());
  for (const Case& c : cases) {
    DiagramDescription d = Plain("8/8/8/8/8/8/8/8", 400, Style::kAdventurer, false);
    d.frame = false;
    d.theme = Theme::kWikipedia;
    d.arrows = {{c.colour, Sq("a2"), Sq("a7")}};
    const TBGRABitmap p = renderer.Render(d);
    // a4 (light) and a5 (dark) in the 50 px squares of the board alone.
    EXPECT_EQ(p.GetPixel(25, 4 * 50 + 25), c.light) << static_cast<int>(c.colour);
    EXPECT_EQ(p.GetPixel(25, 3 * 50 + 25), c.dark) << static_cast<int>(c.colour);
  }
}

TEST(DiagramRenderer, ColourThemesPaintTheSquaresAndKeepWhitePiecesWhite) {
  struct Case {
    Theme theme;
    std::uint32_t light, dark, moveDark, moveLight;  // h1, a1 and the last move on c1 and d1, as 0xRRGGBB
  };
  const Case cases[] = {
      // web-boardimage's themes exactly, chess.com's green
      {Theme::kBrown, 0xf0d9b5, 0xb58863, 0xaaa23b, 0xced26b},
      {Theme::kBlue, 0xdee3e6, 0x8ca2ad, 0x92b167, 0xc3d889},
      {Theme::kGreen, 0xeeeed2, 0x769656, 0xbbcb2b, 0xf7f769},
      {Theme::kWikipedia, 0xffce9e, 0xd18b47, 0xaaa23b, 0xcdd16a},
      // lichess's ic, pink, purple and green squares, its last-move
      // highlight over them
      {Theme::kIc, 0xececec, 0xc1c18e, 0xb1c354, 0xcbdd8b},
      {Theme::kPink, 0xf1f1c9, 0xf07272, 0xcd9543, 0xcee077},
      {Theme::kPurple, 0x9f90b0, 0x7d4a8d, 0x897d53, 0x9da768},
      {Theme::kLichessGreen, 0xffffdd, 0x86a666, 0x8fb43c, 0xd6e882},
  };
  const auto rgb = [](std::uint32_t v) {
    return TBGRAPixel{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                      static_cast<std::uint8_t>(v >> 16), 255};
  };
  DiagramRenderer renderer(Artwork());
  for (const Case& c : cases) {
    for (const Style style : {Style::kMontreal, Style::kAdventurer}) {
      DiagramDescription d = Plain("8/8/8/8/8/8/8/8", 2000, style, false);
      d.theme = c.theme;
      const TBGRABitmap empty = renderer.Render(d);
      // Flat squares: no hatching anywhere on the dark ones.
      for (std::int32_t y = 0; y < 200; ++y) {
        for (std::int32_t x = 0; x < 200; ++x) {
          ASSERT_EQ(empty.GetPixel(200 + x, 1600 + y), rgb(c.dark)) << "a1 at " << x << "," << y;
          ASSERT_EQ(empty.GetPixel(1600 + x, 1600 + y), rgb(c.light)) << "h1 at " << x << "," << y;
        }
      }
      EXPECT_EQ(empty.GetPixel(100, 100), kOpaqueWhite) << "the frame stays on white";
      // Every white piece, on plain, highlighted and checked squares: white
      // wherever its interior is and its ink leaves it clear.
      d.placement = "8/8/8/8/8/8/8/KQRBNP2";
      d.check = Sq("a1");
      d.lastMove = Move{Sq("c1"), Sq("d1")};
      const TBGRABitmap p = renderer.Render(d);
      EXPECT_EQ(p.GetPixel(800 + 3, 1600 + 3), rgb(c.moveLight)) << "d1, a light square of the last move";
      const PieceKind kinds[] = {kKing, kQueen, kRook, kBishop, kKnight, kPawn};
      for (std::int32_t f = 0; f < 6; ++f) {
        const PieceArt& art = Artwork()->Piece(style, kWhite, kinds[f]);
        const TBGRABitmap& tile = Artwork()->Tiles(style).pieces[kWhite][kinds[f]][kLight];
        int white = 0;
        for (std::int32_t y = 0; y < 200; ++y) {
          for (std::int32_t x = 0; x < 200; ++x) {
            if (art.interior.GetPixel(x, y).alpha == 0 || tile.GetPixel(x, y).alpha != 0) continue;
            ASSERT_EQ(p.GetPixel((f + 1) * 200 + x, 1600 + y), kOpaqueWhite) << "file " << f << " at " << x << "," << y;
            ++white;
          }
        }
        EXPECT_GT(white, 1000) << "file " << f;
      }
      // The light-square tile on the dark square c1: around the piece its
      // square colour, no hatching and no cleared band.
      const PieceArt& rook = Artwork()->Piece(style, kWhite, kRook);
      const TBGRABitmap& light = Artwork()->Tiles(style).pieces[kWhite][kRook][kLight];
      const TBGRAPixel c1 = rgb(c.moveDark);
      for (std::int32_t y = 0; y < 200; ++y) {
        for (std::int32_t x = 0; x < 200; ++x) {
          if (rook.interior.GetPixel(x, y).alpha != 0 || light.GetPixel(x, y).alpha != 0) continue;
          ASSERT_EQ(p.GetPixel(600 + x, 1600 + y), c1) << x << "," << y;
        }
      }
    }
  }
}

// Colours given with the description, opaque, land exactly where they
// belong at 2000 px; a fill of no opacity changes nothing.
TEST(DiagramRenderer, GivenColoursPaintTheirPlaces) {
  const auto rgb = [](std::uint32_t v) {
    return TBGRAPixel{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                      static_cast<std::uint8_t>(v >> 16), 255};
  };
  const auto rgba = [](std::uint32_t v) {
    return Rgba{static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v),
                255};
  };
  const auto set = [](DiagramDescription& d, ColourName name, Rgba c) { d.colours[static_cast<std::size_t>(name)] = c; };
  // Every pixel of the box (x0, y0)-(x1, y1) where the tile (if any) leaves
  // the canvas bare is the colour.
  const auto expectBox = [](const TBGRABitmap& p, std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1,
                            TBGRAPixel colour, const TBGRABitmap* tile, const char* what) {
    int seen = 0;
    for (std::int32_t y = y0; y < y1; ++y) {
      for (std::int32_t x = x0; x < x1; ++x) {
        if (tile != nullptr && tile->GetPixel(x % 200, y % 200).alpha != 0) continue;
        ASSERT_EQ(p.GetPixel(x, y), colour) << what << " at " << x << "," << y;
        ++seen;
      }
    }
    EXPECT_GT(seen, 0) << what;
  };
  DiagramRenderer renderer(Artwork());
  for (const Style style : {Style::kMontreal, Style::kAdventurer}) {
    SCOPED_TRACE(StyleName(style));
    const TileSet& tiles = Artwork()->Tiles(style);
    DiagramDescription d = Plain("8/8/8/8/8/8/8/8", 2000, style, false);
    const TBGRABitmap bare = renderer.Render(d);
    d.fills = {{Sq("e4"), {0xff, 0x00, 0x00, 0x00}}};
    EXPECT_EQ(FirstDifference(renderer.Render(d), bare), "") << "a fill of opacity 0";

    d.fills = {{Sq("e4"), rgba(0x20c040)}, {Sq("h8"), rgba(0x102030)}};
    set(d, ColourName::kSquareLight, rgba(0x123456));
    set(d, ColourName::kSquareDark, rgba(0xabcdef));
    set(d, ColourName::kMargin, rgba(0x212121));
    set(d, ColourName::kArrowBlue, rgba(0x0000ff));
    d.arrows = {{MarkColour::kBlue, Sq("b2"), Sq("b7")}, {MarkColour::kBlue, Sq("g2"), Sq("g7")}};
    d.arrowColours = {{1, rgba(0x00ff00)}};  // the second arrow's own colour over arrow-blue
    d.borders = true;
    const TBGRABitmap p = renderer.Render(d);
    // a1 dark and h1 light, flat (the book board without its hatching);
    // the fills over their squares; the frame's bare pixels in the margin
    // colour; the "blue" arrow's solid shaft in pure blue along the b-file.
    expectBox(p, 200, 1600, 400, 1800, rgb(0xabcdef), nullptr, "a1");
    expectBox(p, 1600, 1600, 1800, 1800, rgb(0x123456), nullptr, "h1");
    expectBox(p, 1000, 1000, 1200, 1200, rgb(0x20c040), nullptr, "e4");
    expectBox(p, 1600, 200, 1800, 400, rgb(0x102030), nullptr, "h8");
    expectBox(p, 10, 10, 190, 190, rgb(0x212121), &tiles.corners[kTopLeft], "the top-left corner");
    expectBox(p, 495, 800, 505, 1400, rgb(0x0000ff), nullptr, "the arrow's shaft");
    expectBox(p, 1495, 800, 1505, 1400, rgb(0x00ff00), nullptr, "the shaft of the arrow of its own colour");
    // The borders, one 45th of a square wide, #111 over everything: the
    // picture's edge and the ring just outside the board.
    expectBox(p, 0, 0, 2000, 4, rgb(0x111111), nullptr, "the outer border");
    expectBox(p, 196, 196, 200, 1804, rgb(0x111111), nullptr, "the inner border");
    EXPECT_NE(p.GetPixel(4 + 1, 100), rgb(0x111111)) << "the outer border is 4.4 px wide";

    // Labels in a colour of their own: glyphs of that colour in every label
    // cell, none of the label tiles' black.
    DiagramDescription labelled = Plain("8/8/8/8/8/8/8/8", 2000, style, true);
    set(labelled, ColourName::kCoord, rgba(0xff0000));
    const TBGRABitmap q = renderer.Render(labelled);
    for (std::int32_t k = 1; k <= 8; ++k) {
      int red = 0, black = 0;
      for (std::int32_t y = 0; y < 200; ++y) {
        for (std::int32_t x = 0; x < 200; ++x) {
          const TBGRAPixel px = q.GetPixel(x, k * 200 + y);
          if (px == rgb(0xff0000)) ++red;
          // The edge tile's own line is black; the glyph is not.
          if (px == rgb(0x000000) && tiles.edges[kLeftEdge].GetPixel(x, y).alpha == 0) ++black;
        }
      }
      EXPECT_GT(red, 200) << "rank label cell " << k;
      EXPECT_EQ(black, 0) << "rank label cell " << k;
    }
  }
}

TEST(PieceArt, InteriorsAreTheRegionsTheOutlinesEnclose) {
  for (const Style style : {Style::kMontreal, Style::kAdventurer}) {
    const TileSet& tiles = Artwork()->Tiles(style);
    for (const PieceColour colour : {kWhite, kBlack}) {
      for (int kind = kPawn; kind <= kKing; ++kind) {
        const PieceArt& art = Artwork()->Piece(style, colour, static_cast<PieceKind>(kind));
        const TBGRABitmap& light = tiles.pieces[colour][kind][kLight];
        const TBGRABitmap& dark = tiles.pieces[colour][kind][kDark];
        std::int64_t inside = 0;
        for (std::int32_t y = 0; y < 200; ++y) {
          for (std::int32_t x = 0; x < 200; ++x) {
            const bool enclosed = art.interior.GetPixel(x, y).alpha == 255;
            ASSERT_TRUE(enclosed || art.interior.GetPixel(x, y).alpha == 0);
            // All ink is enclosed, and the dark tile draws the same ink.
            if (light.GetPixel(x, y).alpha == 255) {
              ASSERT_TRUE(enclosed) << x << "," << y;
            }
            if (light.GetPixel(x, y).alpha != 0) {
              ASSERT_EQ(light.GetPixel(x, y).alpha, dark.GetPixel(x, y).alpha) << x << "," << y;
            }
            // The tile's border is outside.
            if (x == 0 || y == 0 || x == 199 || y == 199) {
              ASSERT_FALSE(enclosed);
            }
            inside += enclosed;
          }
        }
        EXPECT_GT(inside, 2000) << StyleName(style) << " " << colour << kind;
      }
    }
  }
  // The montreal rook's ring is open at four notches and still encloses its
  // middle, up to the ring, but not the notches themselves, so that they
  // show the square's colour; what lies between the adventurer queen's
  // crown points is not enclosed either.
  const TBGRABitmap& rook = Artwork()->Piece(Style::kMontreal, kWhite, kRook).interior;
  EXPECT_EQ(rook.GetPixel(100, 100).alpha, 255);
  for (const auto& [x, y] : {std::pair{100, 31}, std::pair{100, 168}, std::pair{31, 100}, std::pair{168, 100}}) {
    EXPECT_EQ(rook.GetPixel(x, y).alpha, 0) << "notch at " << x << "," << y;
  }
  for (const auto& [x, y] : {std::pair{100, 42}, std::pair{100, 157}, std::pair{42, 100}, std::pair{157, 100},
                             std::pair{70, 50}}) {
    EXPECT_EQ(rook.GetPixel(x, y).alpha, 255) << "inside the ring at " << x << "," << y;
  }
  const TBGRABitmap& queen = Artwork()->Tiles(Style::kAdventurer).pieces[kBlack][kQueen][kLight];
  const TBGRABitmap& crown = Artwork()->Piece(Style::kAdventurer, kBlack, kQueen).interior;
  std::int64_t notches = 0, filled = 0;
  for (std::int32_t y = 0; y < 100; ++y) {
    for (std::int32_t x = 0; x < 200; ++x) {
      if (queen.GetPixel(x, y).alpha != 0) continue;
      // A transparent pixel above the crown's band, below its highest point.
      notches += 1;
      filled += crown.GetPixel(x, y).alpha == 255;
    }
  }
  EXPECT_GT(notches, 0);
  EXPECT_LT(filled, notches / 50) << "notches of the crown filled";
}

// Every arrow, whatever stands on its squares: its tip inside the target
// square within a quarter of a square of the centre, a head at least 0.6
// of a square wide and long, a body 0.2 wide that starts at the first
// square's centre and shows between neighbours too.
TEST(AnnotationShapes, ArrowsReachTheirSquareWithAFullHead) {
  const char* const cases[][2] = {{"e2", "e7"}, {"b3", "f7"}, {"f4", "g6"}, {"d1", "d2"}, {"e4", "e5"},
                                  {"d1", "e1"}, {"g1", "h2"}, {"a1", "h8"}, {"c5", "d3"}, {"g1", "f3"}};
  for (const Style style : {Style::kMontreal, Style::kAdventurer}) {
    for (const Theme theme : {Theme::kBook, Theme::kGreen}) {
      for (const Orientation o : {Orientation::kWhite, Orientation::kBlack}) {
        for (const auto& c : cases) {
          SCOPED_TRACE(std::string(c[0]) + c[1] + " " + std::string(StyleName(style)) + " theme " +
                       std::to_string(static_cast<int>(theme)) + (o == Orientation::kBlack ? " black" : ""));
          DiagramDescription d = Plain(kAllPieces, 400, style, false);
          d.theme = theme;
          d.orientation = o;
          d.arrows = {{MarkColour::kGreen, Sq(c[0]), Sq(c[1])}};
          const std::vector<Shape> shapes = AnnotationShapes(d, *Artwork());
          ASSERT_EQ(shapes.back().role, ShapeRole::kArrow);
          const PathContour& arrow = shapes.back().path.at(0);
          const auto centre = [o](Square s) {
            const double i = o == Orientation::kWhite ? s.file + 1 : 8 - s.file;
            const double j = o == Orientation::kWhite ? 8 - s.rank : s.rank + 1;
            return PathPoint{i * 200 + 100, j * 200 + 100};
          };
          const PathPoint a = centre(Sq(c[0])), b = centre(Sq(c[1]));
          const double length = std::hypot(b.x - a.x, b.y - a.y);
          const PathPoint dir{(b.x - a.x) / length, (b.y - a.y) / length};
          // Each point as (along from a, across the axis).
          std::vector<PathPoint> local;
          for (const PathPoint& p : arrow) {
            local.push_back({(p.x - a.x) * dir.x + (p.y - a.y) * dir.y, (p.y - a.y) * dir.x - (p.x - a.x) * dir.y});
          }
          const auto tip = std::max_element(local.begin(), local.end(), [](PathPoint p, PathPoint q) { return p.x < q.x; });
          const double tipX = a.x + tip->x * dir.x, tipY = a.y + tip->x * dir.y;
          EXPECT_NEAR(tip->y, 0.0, 1e-9);
          EXPECT_LE(std::hypot(tipX - b.x, tipY - b.y), 50.0) << "tip within a quarter square of the centre";
          EXPECT_LT(std::fabs(tipX - b.x), 100.0);
          EXPECT_LT(std::fabs(tipY - b.y), 100.0);
          double half = 0, baseAt = 0, shaft = 1e9, start = 1e9;
          for (const PathPoint& p : local) {
            if (std::fabs(p.y) > half) {
              half = std::fabs(p.y);
              baseAt = p.x;
            }
            if (std::fabs(p.y) > 1e-9) shaft = std::min(shaft, std::fabs(p.y));
            start = std::min(start, p.x);
          }
          EXPECT_GE(2 * half, 120.0 - 1e-9) << "head width";
          EXPECT_GE(tip->x - baseAt, 120.0 - 1e-9) << "head length";
          EXPECT_NEAR(2 * shaft, 40.0, 1e-9) << "body width";
          EXPECT_NEAR(start, 0.0, 1e-9) << "starts at the first square's centre";
          EXPECT_GE(baseAt - start, 0.25 * 200) << "a visible body";
        }
      }
    }
  }
}

// A dashed arrow's last dash runs into the head: the head's contour
// carries a piece of the body, and the dashes before it leave gaps.
TEST(AnnotationShapes, DashesRunIntoTheHead) {
  for (const char* to : {"e8", "e5", "h5"}) {
    DiagramDescription d = Plain(kStart, 400, Style::kAdventurer, false);
    d.arrows = {{MarkColour::kRed, Sq("e4"), Sq(to)}};
    const std::vector<Shape> shapes = AnnotationShapes(d, *Artwork());
    ASSERT_EQ(shapes.size(), 1u);
    const Path& path = shapes[0].path;
    const PathContour& head = path.at(0);
    ASSERT_EQ(head.size(), 7u) << to;
    // The body's corners at the start of the head contour and at its end.
    const double body = std::hypot(head[1].x - head[0].x, head[1].y - head[0].y);
    EXPECT_GT(body, 20.0) << to;
    if (std::string(to) == "e8") {
      EXPECT_GT(path.size(), 3u) << "a long arrow has dashes";
      // Between consecutive dashes a gap.
      for (std::size_t k = 1; k + 1 < path.size(); ++k) {
        EXPECT_GT(std::fabs(path[k + 1][0].y - path[k][1].y), 10.0);
      }
    }
  }
}

TEST(DiagramCells, SayWhatEachCellShows) {
  using Kind = CellDrawing::Kind;
  struct Case {
    Orientation orientation;
    Theme theme;
    std::int32_t cell;  // row * 10 + column
    Kind kind;
    const char* square;
    Shade shade;
  };
  const Case cases[] = {
      {Orientation::kWhite, Theme::kBook, 81, Kind::kPiece, "a1", kDark},  // the white rook
      {Orientation::kWhite, Theme::kBook, 18, Kind::kPiece, "h8", kDark},
      {Orientation::kWhite, Theme::kBook, 51, Kind::kEmptySquare, "a4", kLight},
      {Orientation::kBlack, Theme::kBook, 11, Kind::kPiece, "h1", kLight},  // h1 top left
      {Orientation::kBlack, Theme::kBook, 88, Kind::kPiece, "a8", kLight},  // a8 bottom right
      {Orientation::kBlack, Theme::kBook, 58, Kind::kEmptySquare, "a5", kDark},
      {Orientation::kBlack, Theme::kBlue, 58, Kind::kEmptySquare, "a5", kLight},  // colour themes: light tiles only
      {Orientation::kWhite, Theme::kGreen, 81, Kind::kPiece, "a1", kLight},
  };
  for (const Case& c : cases) {
    DiagramDescription d = Plain(kStart, 400, Style::kMontreal, true);
    d.orientation = c.orientation;
    d.theme = c.theme;
    const CellDrawing cell = DiagramCells(d)[static_cast<std::size_t>(c.cell)];
    EXPECT_EQ(cell.kind, c.kind) << c.cell;
    EXPECT_EQ(cell.square, Sq(c.square)) << c.cell;
    EXPECT_EQ(cell.shade, c.shade) << c.cell;
  }
  DiagramDescription d = Plain(kStart, 400, Style::kMontreal, true);
  d.orientation = Orientation::kBlack;
  const std::array<CellDrawing, 100> cells = DiagramCells(d);
  EXPECT_EQ(cells[11].colour, kWhite);
  EXPECT_EQ(cells[11].piece, kRook);
  EXPECT_EQ(cells[14].piece, kKing) << "e1 is the fourth file from the left";
  EXPECT_EQ(cells[10].kind, Kind::kRankLabel);
  EXPECT_EQ(cells[10].index, 1);
  EXPECT_EQ(cells[91].kind, Kind::kFileLabel);
  EXPECT_EQ(cells[91].index, 8);
  EXPECT_EQ(cells[0].kind, Kind::kCorner);
  EXPECT_EQ(cells[19].kind, Kind::kEdge);
  EXPECT_EQ(cells[19].index, kRightEdge);
  // A placement that stops early leaves its squares without a tile.
  d.placement = "8/8";
  EXPECT_EQ(DiagramCells(d)[11].kind, Kind::kNothing);
  EXPECT_EQ(DiagramCells(d)[88].kind, Kind::kEmptySquare);
}

TEST(AnnotationShapes, ComeInLayersAndInTheOrderOfTheDescription) {
  DiagramDescription d = Annotated(Style::kAdventurer, Theme::kBook, Orientation::kWhite, 400);
  std::vector<std::pair<ShapeRole, ShapeLayer>> got;
  for (const Shape& s : AnnotationShapes(d, *Artwork())) got.emplace_back(s.role, s.layer);
  using R = ShapeRole;
  const ShapeLayer under = ShapeLayer::kUnderPieces, over = ShapeLayer::kOverPieces;
  // Each mark is its white edge and then its black cross.
  const std::vector<std::pair<ShapeRole, ShapeLayer>> want = {
      {R::kLastMove, under}, {R::kLastMove, under}, {R::kCheck, under}, {R::kCheck, under}, {R::kMark, over},
      {R::kMark, over},
      {R::kMark, over},      {R::kMark, over},      {R::kArrow, over},  {R::kArrow, over},  {R::kArrow, over},
      {R::kArrow, over},     {R::kCircle, over},    {R::kCircle, over}, {R::kCircle, over}, {R::kCircle, over}};
  EXPECT_EQ(got, want);
  d.theme = Theme::kWikipedia;
  const std::vector<Shape> themed = AnnotationShapes(d, *Artwork());
  ASSERT_EQ(themed.size(), 64 + want.size() - 1) << "check is one glow, without the border";
  for (std::size_t k = 0; k < 64; ++k) {
    EXPECT_EQ(themed[k].role, R::kSquare);
    EXPECT_EQ(themed[k].paint.opacity, 1.0);
  }
  EXPECT_FALSE(themed[64 + 2].paint.stops.empty()) << "the check glow is a radial gradient";
}

TEST(VectorOpacity, GivesTheStoredValueOfTheRasterBlendOverWhite) {
  // Black of opacity a over white in the raster blend, against white ×
  // (1 - VectorOpacity(a)) of a stored-value blend.
  for (const double a : {0.2, 0.48, 0.5, 0.78, 0.9}) {
    FillPaint ink;
    ink.opacity = a;
    TBGRABitmap p = NewFilledImage(1, 1, kOpaqueWhite);
    FillMaskAt(p, 0, 0, CoverageMask({{{0, 0}, {1, 0}, {1, 1}, {0, 1}}}), ink);
    EXPECT_NEAR(p.GetPixel(0, 0).red, 255.0 * (1.0 - VectorOpacity(a)), 1.5) << a;
  }
}

TEST(DiagramRenderer, RenderersOnManyThreadsShareOneArtwork) {
  // One renderer a thread over the same artwork gives what one renderer
  // gives on its own, whatever the others draw meanwhile.
  std::vector<DiagramDescription> jobs;
  for (const Style style : {Style::kMontreal, Style::kAdventurer}) {
    for (const Theme theme : {Theme::kBook, Theme::kBrown, Theme::kWikipedia}) {
      jobs.push_back(Annotated(style, theme, Orientation::kWhite, 400));
      jobs.push_back(Plain(kStart, 400, style, theme == Theme::kBook));
    }
  }
  // Sizes drawn on the whole canvas.
  jobs.push_back(Annotated(Style::kMontreal, Theme::kBook, Orientation::kBlack, 123));
  jobs.push_back(Annotated(Style::kAdventurer, Theme::kBrown, Orientation::kWhite, 123));
  std::vector<TBGRABitmap> alone;
  DiagramRenderer serial(Artwork());
  for (const DiagramDescription& d : jobs) alone.push_back(serial.Render(d));
  constexpr int kThreads = 4;
  std::vector<std::vector<std::string>> differences(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      DiagramRenderer renderer(Artwork());
      for (std::size_t k = 0; k < jobs.size(); ++k) {
        // Each thread in its own order.
        const std::size_t j = (k + static_cast<std::size_t>(t) * 5) % jobs.size();
        const std::string d = FirstDifference(renderer.Render(jobs[j]), alone[j]);
        if (!d.empty()) differences[static_cast<std::size_t>(t)].push_back("job " + std::to_string(j) + ": " + d);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const auto& found : differences) EXPECT_TRUE(found.empty()) << found.front();
}

}  // namespace
}  // namespace fenvista
