// The SVG and PDF writers: the document frame, each tile defined once,
// the layout of both orientations, sizes, determinism, and the reader of
// the vector form refusing what it cannot read.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/failure.h"
#include "diagram/vector_art.h"
#include "diagram/vector_output.h"
#include "request/request.h"

namespace fenvista {
namespace {

// Renders diagrams to SVG and PDF and examines the resulting text, then reads vector artwork
// directly. Svg and Pdf turn a description into a string, from which All and Placements pick ids,
// references and placed tiles by regular expression. Most layout checks are therefore made on
// positions: the canvas is 2000 units wide whatever the output size, in ten cells of 200 with the
// frame in the outer ones. The diagrams share the single artwork object that Artwork loads on
// first use.
constexpr const char* kStart = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR";
// Turning this board by half a turn gives a different position, so a wrong orientation shows. The
// kings stand on squares of different shade, which the test of definitions needs.
constexpr const char* kMiddlegame = "r1bq1rk1/pp2bppp/2n1pn2/3p4/2PP4/2N1PN2/PP1B1PPP/R2QKB1R";

DiagramDescription Description(const char* placement, Style style, bool coordinates, Orientation orientation,
                               std::int32_t size = 400) {
  DiagramDescription d;
  d.placement = placement;
  d.style = style;
  d.coordinates = coordinates;
  d.orientation = orientation;
  d.size = size;
  return d;
}

const DiagramArtwork& Artwork() {
  // A local static is initialised once even when several threads arrive together. It holds the
  // artwork until the program ends, so the returned reference stays valid.
  static const std::shared_ptr<const DiagramArtwork> artwork = DiagramArtwork::LoadBuiltin();
  return *artwork;
}

std::string Svg(const DiagramDescription& d) {
  const std::vector<std::uint8_t> bytes = EncodeSvgDiagram(Artwork(), d);
  return {bytes.begin(), bytes.end()};
}

std::string Pdf(const DiagramDescription& d) {
  const std::vector<std::uint8_t> bytes = EncodePdfDiagram(Artwork(), d);
  // Built from iterators, the string keeps its full length even where the PDF contains zero bytes.
  return {bytes.begin(), bytes.end()};
}

// Returns the first capture group of each match, so the pattern must contain one.
std::vector<std::string> All(const std::string& text, const std::string& pattern) {
  std::vector<std::string> out;
  // The iterator refers to the expression and the text without copying them, so the regex needs a
  // name and a life as long as the loop.
  const std::regex re(pattern);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it) {
    out.push_back((*it)[1].str());
  }
  return out;
}

// The placed tiles of the body: "id x y" for each top-level <use>.
std::multiset<std::string> Placements(const std::string& svg) {
  // A multiset keeps repeats: a tile drawn twice at one spot counts as two and fails the checks
  // for exactly one.
  std::multiset<std::string> out;
  // The leading newline limits matches to elements that start a line, and an element with further
  // attributes is passed over.
  const std::regex re(R"re(\n<use xlink:href="#([^"]+)"(?: x="(\d+)")?(?: y="(\d+)")?/>)re");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), re); it != std::sregex_iterator(); ++it) {
    // SVG takes a missing x or y as 0, so the top left corner, written without either, reads as
    // "tlc 0 0".
    const std::string x = (*it)[2].matched ? (*it)[2].str() : "0";
    const std::string y = (*it)[3].matched ? (*it)[3].str() : "0";
    out.insert((*it)[1].str() + " " + x + " " + y);
  }
  return out;
}

TEST(SvgDiagram, DocumentShowsTheCanvasAtTheRequestedSize) {
  // The requested size changes width and height only; the viewBox stays the same from 1 to 2000.
  for (const std::int32_t size : {1, 400, 2000}) {
    const std::string svg = Svg(Description(kStart, Style::kMontreal, false, Orientation::kWhite, size));
    const std::string n = std::to_string(size);
    EXPECT_THAT(svg, ::testing::StartsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg "));
    EXPECT_THAT(svg, ::testing::HasSubstr(" width=\"" + n + "\" height=\"" + n + "\" viewBox=\"0 0 2000 2000\">"));
    EXPECT_THAT(svg, ::testing::EndsWith("</svg>\n"));
  }
}

TEST(SvgDiagram, EveryTileIsDefinedOnceAndEveryReferenceResolves) {
  for (const Style style : {Style::kMontreal, Style::kAdventurer}) {
    const std::string svg = Svg(Description(kMiddlegame, style, true, Orientation::kWhite));
    const std::vector<std::string> ids = All(svg, R"re( id="([^"]+)")re");
    const std::set<std::string> unique(ids.begin(), ids.end());
    // A repeated id would make the set smaller than the list.
    EXPECT_EQ(unique.size(), ids.size());
    for (const std::string& ref : All(svg, R"re(xlink:href="#([^"]+)")re")) EXPECT_TRUE(unique.contains(ref)) << ref;
    // Masks, clips and fills refer through url(#...), so these targets are checked as well as
    // those of the use elements.
    for (const std::string& ref : All(svg, R"re(url\(#([^)]+)\))re")) EXPECT_TRUE(unique.contains(ref)) << ref;
    // The black king stands on g8, a light square, the white one on e1,
    // a dark one: its erased band is a symbol of its own.
    EXPECT_TRUE(unique.contains("wkw") && unique.contains("bkw") && unique.contains("wkb"));
    // No black king stands on a dark square here, so its tile must be absent: a document defines
    // what it uses and not the whole set.
    EXPECT_FALSE(unique.contains("bkb"));
  }
}

TEST(SvgDiagram, StartPositionInBookStaysSmall) {
  for (const Style style : {Style::kMontreal, Style::kAdventurer}) {
    for (const bool coordinates : {false, true}) {
      // The limit is 61440 bytes. A pawn outline repeated for each of the 16 pawns would add size
      // that a shared definition avoids.
      EXPECT_LT(Svg(Description(kStart, style, coordinates, Orientation::kWhite)).size(), 60u * 1024u);
    }
  }
}

TEST(SvgDiagram, WhiteSideLayout) {
  // A square's x is its file number times 200, and its y is 9 minus the rank, times 200. For e1
  // that is 5 × 200 = 1000 and 8 × 200 = 1600.
  const std::multiset<std::string> placed = Placements(Svg(Description(kStart, Style::kMontreal, true, Orientation::kWhite)));
  for (const char* want : {"tlc 0 0", "trc 1800 0", "blc 0 1800", "brc 1800 1800", "lb_8 0 200", "lb_1 0 1600",
                           "bb_a 200 1800", "bb_h 1600 1800", "rb 1800 1000", "tb 600 0",
                           // a8 is light, h8 dark; a1 dark; e1 the white king on a dark square
                           "brw 200 200", "brb 1600 200", "wrb 200 1600", "wkb 1000 1600", "bs 200 1600"}) {
    EXPECT_EQ(placed.count(want), 1u) << want;
  }
  EXPECT_EQ(placed.count("bs 200 200"), 0u);  // a8 is light
  // On a dark square three tiles lie on one spot: the hatching "bs", the erased band "wrb" and the
  // figure, which is taken from the light-square tile "wrw".
  EXPECT_EQ(placed.count("wrw 200 1600"), 1u);  // the figure over a1's band
  // Frame, hatched squares, figures, and the bands of the 16 figures on
  // dark squares.
  EXPECT_EQ(placed.size(), 36u + 32u + 32u + 16u);
}

TEST(SvgDiagram, BlackSideIsTheBoardTurnedWithItsOwnLabels) {
  // Without labels: the same placements as White's view of the turned
  // placement (ranks in reverse order, each reversed).
  std::string turned(kMiddlegame);
  // Reversing the whole text reverses both the ranks and the squares within each. It works because
  // every run of empty squares is a single digit and the slashes still separate eight ranks.
  std::reverse(turned.begin(), turned.end());
  for (const Style style : {Style::kMontreal, Style::kAdventurer}) {
    // Labels are off, because they are the one part that does not simply turn with the board.
    EXPECT_EQ(Placements(Svg(Description(kMiddlegame, style, false, Orientation::kBlack))),
              Placements(Svg(Description(turned.c_str(), style, false, Orientation::kWhite))));
  }
  // With labels: ranks 1-8 downwards, files h-a rightwards.
  const std::multiset<std::string> placed = Placements(Svg(Description(kStart, Style::kMontreal, true, Orientation::kBlack)));
  for (const char* want : {"lb_1 0 200", "lb_8 0 1600", "bb_h 200 1800", "bb_a 1600 1800", "wrb 1600 200",
                           "wkb 800 200", "bkw 800 1600"}) {
    // From Black's side the x of a file is 9 minus its number, times 200, and the y of a rank is
    // the rank times 200: e1 lies at 800, 200 and a1 at 1600, 200.
    EXPECT_EQ(placed.count(want), 1u) << want;
  }
}

TEST(SvgDiagram, GalleryPictureIsWhatTheWriterMakes) {
  // docs/examples/ruy-lopez-annotated.svg, from tools/make-examples.
  const std::string path = std::string(FENVISTA_SOURCE_DIR) + "/docs/examples/ruy-lopez-annotated.svg";
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << path;
  const std::string committed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Compared inside EXPECT_TRUE so that a difference prints the short hint and not two whole
  // documents.
  EXPECT_TRUE(committed == Svg(ParseRequest("fen=r1bq1rk1/2p1bppp/p1np1n2/1p2p3/4P3/1BP2N2/PP1P1PPP/RNBQR1K1"
                                            "&style=adventurer&coordinates=1&lastMove=e8g8&arrows=Gd2d4,Gh2h3,Rf6e4")))
      << "stale: run tools/make-examples";
}

TEST(VectorDiagrams, SameRequestSameBytes) {
  // Together the two requests cover both orientations, highlights, a check, arrows and a colour
  // theme, so that each of these parts has to be written in a repeatable order.
  for (const char* request : {"fen=r1bq1rk1/pp2bppp/2n1pn2/3p4/2PP4/2N1PN2/PP1B1PPP/R2QKB1R&style=adventurer"
                              "&coordinates=1&orientation=black&lastMove=f1d3&check=g8&arrows=Gc3e4,Yc6",
                              "fen=8/8/8/8/8/8/8/K6k&theme=green&check=h1&squares=a1&arrows=Ba1h8"}) {
    const DiagramDescription d = ParseRequest(request);
    EXPECT_EQ(Svg(d), Svg(d)) << request;
    EXPECT_EQ(Pdf(d), Pdf(d)) << request;
  }
}

TEST(VectorDiagrams, ThreadsSharingTheArtworkWriteTheSameBytes) {
  // The vector forms are read once on first use, from whichever thread
  // asks first; every thread then writes what one thread alone writes.
  const DiagramDescription d = ParseRequest("fen=r1bq1rk1/pp2bppp/2n1pn2/3p4/2PP4/2N1PN2/PP1B1PPP/R2QKB1R"
                                            "&lastMove=c1d2&check=e1&arrows=Ge3e4&style=adventurer");
  // The slots exist before any thread starts, and each thread writes to its own, so no lock is
  // needed.
  std::vector<std::string> svg(4), pdf(4);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < svg.size(); ++i) {
    // The index is captured by value because the loop goes on changing it; the rest is captured by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, i] {
      svg[i] = Svg(d);
      pdf[i] = Pdf(d);
    });
  }
  // The results may be read only after all threads have ended.
  for (std::thread& t : threads) t.join();
  for (std::size_t i = 0; i < svg.size(); ++i) {
    EXPECT_TRUE(svg[i] == Svg(d)) << i;
    EXPECT_TRUE(pdf[i] == Pdf(d)) << i;
  }
}

TEST(PdfDiagram, OnePageOfSizeTimes72OverDpiPoints) {
  struct Case {
    const char* size;
    const char* box;
  };
  // Pages of a few points too: the smallest once tripped cairo.
  for (const Case& c : {Case{"size=400", "/MediaBox [ 0 0 400 400 ]"}, Case{"size=400&dpi=300", "/MediaBox [ 0 0 96 96 ]"},
                        Case{"size=2000&dpi=1200", "/MediaBox [ 0 0 120 120 ]"}, Case{"size=1", "/MediaBox [ 0 0 1 1 ]"},
                        Case{"size=40&dpi=1200", "/MediaBox [ 0 0 2.4 2.4 ]"}}) {
    // With a highlighted figure on a dark square, whose band is a mask.
    const std::string pdf = Pdf(ParseRequest(std::string("fen=8/8/8/8/8/8/8/4K2k&coordinates=1&lastMove=e2e1&") + c.size));
    EXPECT_THAT(pdf, ::testing::StartsWith("%PDF-"));
    // A size of 400 at 300 dpi gives 400 × 72 / 300 = 96 points, and 40 at 1200 dpi gives 2.4.
    // Without a dpi, pixels and points are equal.
    EXPECT_THAT(pdf, ::testing::HasSubstr(c.box));
    EXPECT_THAT(pdf, ::testing::HasSubstr("/Count 1"));
    // Coordinates are switched on, so labels are present; they must be drawn as shapes and not as
    // text that needs a font.
    EXPECT_THAT(pdf, ::testing::Not(::testing::HasSubstr("/Font")));
    // A date in the file would make the bytes differ from one run to the next.
    EXPECT_THAT(pdf, ::testing::Not(::testing::HasSubstr("Date")));
  }
}

TEST(VectorFormat, ChosenByTheExtensionInAnyCase) {
  EXPECT_EQ(VectorFormatOf("board.svg"), VectorFormat::kSvg);
  // Only the ending of the last path component counts; the ".pdf" of the directory is ignored.
  EXPECT_EQ(VectorFormatOf("dir.pdf/BOARD.SvG"), VectorFormat::kSvg);
  EXPECT_EQ(VectorFormatOf("a.PDF"), VectorFormat::kPdf);
  // Without a dot the name has no extension, even when it spells one.
  EXPECT_EQ(VectorFormatOf("svg"), VectorFormat::kNone);
  EXPECT_EQ(VectorFormatOf("x.svg/board.png"), VectorFormat::kNone);
  EXPECT_EQ(VectorFormatOf("board.svgz"), VectorFormat::kNone);
}

TEST(VectorArt, InteriorsAreTheRegionsTheRasterFillsWhite) {
  // The traced interior of each figure, filled by the raster's own
  // coverage filler, against the enclosed region the annotated raster
  // derives from the PNG tile: they differ only next to its boundary.
  static constexpr char kKinds[6] = {'p', 'n', 'b', 'r', 'q', 'k'};  // by PieceKind
  for (const Style style : {Style::kMontreal, Style::kAdventurer}) {
    for (const PieceColour colour : {kWhite, kBlack}) {
      for (int kind = 0; kind < 6; ++kind) {
        // The tile for a light square is taken, such as "bnw" for the black knight.
        const std::string suffix = {colour == kWhite ? 'w' : 'b', kKinds[kind], 'w'};
        SCOPED_TRACE(std::string(StyleName(style)) + " " + suffix);
        Path polygons;
        for (const vector::Segment& s : vector::VectorArt::Builtin(style).TileNamed(suffix).interior.segments) {
          // M opens a new polygon and L extends it. Z carries no point and is passed over.
          if (s.op == 'M') polygons.emplace_back();
          // Artwork coordinates are whole tenths of a pixel, so 105 becomes 10.5.
          if (s.op == 'M' || s.op == 'L') polygons.back().push_back({s.p[0].x / 10.0, s.p[0].y / 10.0});
        }
        const CoverageMask traced(polygons);
        const TBGRABitmap& want = Artwork().Piece(style, colour, static_cast<PieceKind>(kind)).interior;
        // Positions outside the image count as not inside, so the neighbour search below may step
        // over the edge without reading beyond the bitmap.
        const auto inside = [&](std::int32_t x, std::int32_t y) {
          return x >= 0 && y >= 0 && x < want.Width() && y < want.Height() && want.GetPixel(x, y).alpha == 255;
        };
        int region = 0, differ = 0;
        for (std::int32_t y = 0; y < want.Height(); ++y) {
          for (std::int32_t x = 0; x < want.Width(); ++x) {
            region += inside(x, y);
            // A pixel the traced shape covers by half or more counts as filled; where both sides
            // agree there is nothing to examine.
            if ((traced.At(x, y) >= 0.5f) == inside(x, y)) continue;
            ++differ;
            bool boundary = false;
            // Looks at the 3 × 3 block around the pixel: one neighbour in the other state is
            // enough to put it on the boundary.
            for (int dy = -1; dy <= 1; ++dy)
              for (int dx = -1; dx <= 1; ++dx) boundary |= inside(x + dx, y + dy) != inside(x, y);
            EXPECT_TRUE(boundary) << "at " << x << ", " << y;
          }
        }
        // Less than two per cent may differ: a region of 5000 pixels allows at most 99. An empty
        // region fails too, since 0 is not less than 0.
        EXPECT_LT(differ, region / 50);
      }
    }
  }
}

TEST(VectorArt, ReadsLayersAndTenths) {
  const vector::VectorArt art = vector::VectorArt::Parse(
      "fenvista-vector 1 test 200\nband 6.8\ntile a\nink evenodd\nM0 0L10.5 -2.5C1 2 3 4 5 6Z\nM1 1L2 2Z\n"
      "silhouette\nM0 0L1 1Z\ntile b\nover a\nclear a\nM3 3L4 4Z\n");
  // Lengths are kept in tenths like coordinates, so 6.8 is stored as 68.
  EXPECT_EQ(art.Band(), 68);
  const vector::Tile& a = art.TileNamed("a");
  // The silhouette is kept apart from the layers, so tile a has just its ink.
  ASSERT_EQ(a.layers.size(), 1u);
  EXPECT_TRUE(a.layers[0].outline.evenOdd);
  // Both path lines after "ink" join one outline: M, L, C, Z and then M, L, Z.
  ASSERT_EQ(a.layers[0].outline.segments.size(), 7u);
  EXPECT_EQ(a.layers[0].outline.segments[1].p[0], (vector::Point{105, -25}));
  // A curve keeps its two control points and then its end point; the last pair, 5 6, becomes 50,
  // 60.
  EXPECT_EQ(a.layers[0].outline.segments[2].p[2], (vector::Point{50, 60}));
  EXPECT_EQ(a.silhouette.segments.size(), 3u);
  const vector::Tile& b = art.TileNamed("b");
  // "over a" makes a layer without a path of its own, and "clear a" makes one that takes the path
  // following it.
  ASSERT_EQ(b.layers.size(), 2u);
  EXPECT_EQ(b.layers[1].kind, vector::Layer::kClear);
  EXPECT_EQ(b.layers[1].outline.segments.size(), 3u);
  EXPECT_THROW(art.TileNamed("c"), Exception);
}

TEST(VectorArt, RefusesWhatItCannotRead) {
  struct Case {
    const char* text;
    const char* message;
  };
  const std::string head = "fenvista-vector 1 test 200\n";
  for (const Case& c : {
           Case{"", "Vector artwork: empty"},
           Case{"something else\n", "Vector artwork, line 1: not a vector artwork file"},
           Case{"tile a\nink nonzero\nM0 0L1 1Z", "Vector artwork: the last line has no end"},
           Case{"ink nonzero\n", "Vector artwork, line 2: a layer outside a tile"},
           Case{"tile a\nM0 0Z\n", "Vector artwork, line 3: a path outside a layer"},
           Case{"tile a\nink even\n", "Vector artwork, line 3: fill rule expected"},
           Case{"tile a\nover b\n", "Vector artwork, line 3: unknown tile"},
           Case{"tile a\nclear a\n", "Vector artwork, line 3: unknown tile"},
           Case{"tile a\nink nonzero\nM0 0L1\n", "Vector artwork, line 4: number expected"},
           Case{"tile a\nink nonzero\nM0 1234567L1 1Z\n", "Vector artwork, line 4: number too long"},
           Case{"tile a\nink nonzero\nM0 0L1 1\n", "Vector artwork, line 4: M, L, C or Z expected"},
           Case{"tile a\nink nonzero\nM0 0M1 1Z\n", "Vector artwork, line 4: a sub-path starts with M, and only there"},
           Case{"tile a\nink nonzero\nM0 0ZL1 1\n", "Vector artwork, line 4: text after Z"},
           Case{"tile a\nfill nonzero\n", "Vector artwork, line 3: unknown record"},
       }) {
    // The first two cases concern the heading itself and are parsed as they stand. The std::string
    // on one side makes == compare the text and not the pointers.
    const std::string text = c.message == std::string("Vector artwork: empty") ||
                                     c.message == std::string("Vector artwork, line 1: not a vector artwork file")
                                 ? std::string(c.text)
                                 : head + c.text;
    try {
      // A tile may refer to one that came before it. Inside tile a, "over b" names nothing yet,
      // and "clear a" is refused in the same way because a is still being read.
      vector::VectorArt::Parse(text);
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const Exception& e) {
      // The whole message is compared, so the reported line number is part of what must stay
      // correct.
      EXPECT_EQ(e.Message(), c.message) << c.text;
    }
  }
}

}  // namespace
}  // namespace fenvista
