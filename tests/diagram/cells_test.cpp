// The diagram made cell by cell (NewScaledDiagram) against the plain way:
// the whole canvas framed, the placement drawn, ScaleFine. On the built-in
// tiles, at sizes where each cell is reduced once and reused and at sizes
// where the whole canvas is reduced.

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/failure.h"
#include "diagram/diagram.h"
#include "tiles/tiles.h"

namespace fenvista {
namespace {

struct Case {
  const char* font;
  bool coordinates;
  const char* position;
};

const Case kCases[] = {
    {"montreal", false, "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"},
    {"montreal", true, "KQRBNPkq/KQRBNPkq/rbnpRBNP/rbnpRBNP/8/8/8/8"},
    {"adventurer", false, "KQRBNPkq/KQRBNPkq/rbnpRBNP/rbnpRBNP/8/8/8/8"},
    {"adventurer", true, "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR"},
    // A ninth square over the right frame, a ninth rank over the file
    // labels, squares drawn twice, and texts that stop early.
    {"montreal", true, "PPPPPPPPPPPP/p"},
    {"montreal", true, "8/8/8/8/8/8/8/8/8/8/KKK"},
    {"adventurer", false, ""},
    {"montreal", false, "3k\xC3\xA9K"},
};

const TileSet& Tiles(const std::string& font) {
  static const TileSet montreal = LoadTileSet("montreal");
  static const TileSet adventurer = LoadTileSet("adventurer");
  return font == "montreal" ? montreal : adventurer;
}

TBGRABitmap PlainCanvas(const Case& c) {
  TBGRABitmap canvas = NewFramedCanvas(Tiles(c.font), c.coordinates);
  DrawPlacement(canvas, Tiles(c.font), c.position);
  return canvas;
}

bool Same(const TBGRABitmap& a, const TBGRABitmap& b) {
  return a.Width() == b.Width() && a.Height() == b.Height() && std::equal(a.Data(), a.Data() + a.PixelCount(), b.Data());
}

TEST(ScaledDiagram, EqualsTheReductionOfTheWholeCanvas) {
  for (const Case& c : kCases) {
    const TBGRABitmap canvas = PlainCanvas(c);
    for (std::int32_t size : {10, 200, 250, 300, 400, 1000, 2000}) {
      EXPECT_TRUE(Same(NewScaledDiagram(Tiles(c.font), c.coordinates, c.position, size), ScaleFine(canvas, size, size)))
          << c.font << (c.coordinates ? " -c " : " ") << '"' << c.position << "\" at " << size;
    }
  }
}

// Sizes where footprints cross cell borders, made by ReduceCellGrid: tiny
// ones whose pixels each cover many cells, whole factors that are not cell
// aligned (16, 125), and the odd sizes beside the aligned ones. Every case
// at the sizes up to 401; two (one of each set, one with labels) above.
TEST(ScaledDiagram, SizesThatCrossCellBordersEqualTheWholeReduction) {
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    const Case& c = kCases[i];
    const TBGRABitmap canvas = PlainCanvas(c);
    for (std::int32_t size : {1, 2, 3, 4, 5, 7, 8, 16, 48, 125, 199, 240, 333, 360, 399, 401, 999, 1001, 1999}) {
      if (size > 401 && i != 1 && i != 2) continue;
      EXPECT_TRUE(Same(NewScaledDiagram(Tiles(c.font), c.coordinates, c.position, size), ScaleFine(canvas, size, size)))
          << c.font << (c.coordinates ? " -c " : " ") << '"' << c.position << "\" at " << size;
    }
  }
}

TEST(ScaledDiagram, TheDefaultRunIsMadeCellByCell) {
  // The start position at 400 px takes the cell-wise path: both the plan and
  // the reduction exist.
  const Case& c = kCases[0];
  ASSERT_TRUE(CellReduction::For(Tiles(c.font).cellSize, 10, 400));
  const std::optional<CellPlan> plan = PlanCells(Tiles(c.font), c.coordinates, c.position);
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->cells.size(), 100u);
  // Frame cells hold one tile, board cells the frame-less square or piece.
  EXPECT_EQ(plan->cells[0].size(), 1u);
  EXPECT_EQ(plan->cells[0][0], &Tiles(c.font).corners[kTopLeft]);
  EXPECT_EQ(plan->cells[1 * 10 + 1].size(), 1u);
  EXPECT_EQ(plan->cells[1 * 10 + 1][0], &Tiles(c.font).pieces[kBlack][kRook][kLight]);
  EXPECT_EQ(plan->cells[8 * 10 + 5][0], &Tiles(c.font).pieces[kWhite][kKing][kDark]);
}

TEST(ScaledDiagram, PlanFollowsTheDrawingOrderAndDropsWhatFallsOff) {
  // "PPPPPPPPPPPP": the ninth pawn lands on the right frame after its edge;
  // the tenth and later are off the canvas.
  const TileSet& tiles = Tiles("montreal");
  const std::optional<CellPlan> plan = PlanCells(tiles, false, "PPPPPPPPPPPP");
  ASSERT_TRUE(plan);
  const auto& right = plan->cells[1 * 10 + 9];
  ASSERT_EQ(right.size(), 2u);
  EXPECT_EQ(right[0], &tiles.edges[kRightEdge]);
  EXPECT_EQ(right[1], &tiles.pieces[kWhite][kPawn][kLight]);
  std::size_t drawn = 0;
  for (const auto& cell : plan->cells) drawn += cell.size();
  EXPECT_EQ(drawn, 36u + 9u);
}

TEST(ScaledDiagram, TilesLargerThanACellAreNotPlanned) {
  TileSet tiles;
  tiles.cellSize = 4;
  auto fill = [](TBGRABitmap& t, std::int32_t side) { t = NewFilledImage(side, side, TBGRAPixel{0, 0, 0, 128}); };
  for (auto& t : tiles.corners) fill(t, 4);
  for (auto& t : tiles.edges) fill(t, 4);
  for (auto& t : tiles.squares) fill(t, 4);
  for (auto& colour : tiles.pieces)
    for (auto& kind : colour)
      for (auto& t : kind) fill(t, 4);
  EXPECT_TRUE(PlanCells(tiles, false, "K"));
  // The king on a dark square grows: a8 is light, b8 dark.
  fill(tiles.pieces[kWhite][kKing][kDark], 6);
  EXPECT_TRUE(PlanCells(tiles, false, "K"));
  EXPECT_FALSE(PlanCells(tiles, false, "1K"));
  // The oversized tile spills over its neighbours; the result still equals
  // the reduction of the whole canvas.
  TBGRABitmap canvas = NewFramedCanvas(tiles, false);
  DrawPlacement(canvas, tiles, "1K");
  EXPECT_TRUE(Same(NewScaledDiagram(tiles, false, "1K", 20), ScaleFine(canvas, 20, 20)));
  // At the canvas's own size the whole canvas is the picture.
  EXPECT_TRUE(Same(NewScaledDiagram(tiles, false, "1K", 40), canvas));
}

// The run's way: the tiles decoded by a loader as the cells need them, or
// up front for the whole canvas, give the picture of the loaded set.
TEST(ScaledDiagram, TilesLoadedAsTheCellsNeedThemGiveTheSamePicture) {
  for (const Case& c : kCases) {
    TileLoader loader(c.font);
    for (std::int32_t size : {10, 200, 333, 400, 2000}) {
      EXPECT_TRUE(Same(NewScaledDiagram(loader, c.coordinates, c.position, size),
                       NewScaledDiagram(Tiles(c.font), c.coordinates, c.position, size)))
          << c.font << (c.coordinates ? " -c " : " ") << '"' << c.position << "\" at " << size;
    }
  }
}

// The rows the run's way tells final, row of cells by row of cells and
// from either of its threads, already hold the picture's last pixels when
// they are told; every row is told where the cells map alike, none where
// they do not, and the picture returned is the one told of.
TEST(ScaledDiagram, TheRowsToldFinalHoldThePicturesLastPixels) {
  struct Told {
    const TBGRAPixel* store;
    std::int32_t rows;
    std::vector<TBGRAPixel> pixels;  // rows 0 .. rows - 1 as they were then
  };
  for (const Case& c : kCases) {
    TileLoader loader(c.font);
    for (std::int32_t size : {10, 40, 333, 400, 2000}) {
      SCOPED_TRACE(::testing::Message() << c.font << (c.coordinates ? " -c " : " ") << '"' << c.position << "\" at "
                                        << size);
      std::vector<Told> told;
      const TBGRABitmap picture = NewScaledDiagram(loader, c.coordinates, c.position, size,
                                                   [&](const TBGRABitmap& drawn, std::int32_t rows) {
                                                     const TBGRAPixel* end = drawn.Data() + std::size_t(rows) * size;
                                                     told.push_back({drawn.Data(), rows, {drawn.Data(), end}});
                                                   });
      EXPECT_TRUE(Same(picture, NewScaledDiagram(Tiles(c.font), c.coordinates, c.position, size)));
      if (size == 333) {
        EXPECT_TRUE(told.empty()) << "rows told where the cells do not map alike";
        continue;
      }
      ASSERT_EQ(told.size(), 10u) << "one call a row of cells";
      for (std::size_t i = 0; i < told.size(); ++i) {
        EXPECT_EQ(told[i].store, picture.Data()) << "another picture told of";
        EXPECT_EQ(told[i].rows, static_cast<std::int32_t>(i + 1) * size / 10);
        EXPECT_TRUE(std::equal(told[i].pixels.begin(), told[i].pixels.end(), picture.Data()))
            << "rows told final before they were: call " << i;
      }
    }
  }
}

// The run's way composes on as many threads as the cores allow (one, two,
// three or four, beside zlib's): at every number the same picture, its
// rows told once each, in order.
TEST(ScaledDiagram, EveryNumberOfCoresGivesTheSamePictureAndRows) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &all)) cpus.push_back(cpu);
  }
  for (const std::size_t cores : {1u, 2u, 3u, 4u, 5u, 8u}) {
    if (cores > cpus.size()) break;
    SCOPED_TRACE(::testing::Message() << cores << " cores");
    cpu_set_t some;
    CPU_ZERO(&some);
    for (std::size_t i = 0; i < cores; ++i) CPU_SET(cpus[i], &some);
    ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
    for (const Case& c : {kCases[0], kCases[1], kCases[2]}) {
      TileLoader loader(c.font);
      std::vector<std::int32_t> told;
      const TBGRABitmap picture = NewScaledDiagram(loader, c.coordinates, c.position, 400,
                                                   [&](const TBGRABitmap&, std::int32_t rows) { told.push_back(rows); });
      EXPECT_TRUE(Same(picture, NewScaledDiagram(Tiles(c.font), c.coordinates, c.position, 400))) << c.position;
      EXPECT_EQ(told, (std::vector<std::int32_t>{40, 80, 120, 160, 200, 240, 280, 320, 360, 400})) << c.position;
    }
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
}

TEST(ScaledDiagram, ALoaderOfAMissingFontReportsItsLightSquareFirst) {
  for (std::int32_t size : {400, 333}) {
    TileLoader loader("nosuchfont");
    try {
      NewScaledDiagram(loader, false, "8/8/8/8/8/8/8/8", size);
      ADD_FAILURE() << "drew with tiles that do not exist";
    } catch (const Exception& e) {
      EXPECT_EQ(e.ClassName(), "EResNotFound");
      EXPECT_EQ(e.Message(), "Resource \"nosuchfont_ws\" not found");
    }
  }
}

// The run loads only the tiles the diagram draws: the same canvas and the
// same picture as with all 50.
TEST(ScaledDiagram, TheTilesDrawnAloneGiveTheSamePicture) {
  for (const Case& c : kCases) {
    const TileSet drawn = LoadTileSet(c.font, TilesDrawn(c.coordinates, c.position));
    TBGRABitmap canvas = NewFramedCanvas(drawn, c.coordinates);
    DrawPlacement(canvas, drawn, c.position);
    EXPECT_TRUE(Same(canvas, PlainCanvas(c))) << c.font << (c.coordinates ? " -c " : " ") << '"' << c.position << '"';
    EXPECT_TRUE(Same(NewScaledDiagram(drawn, c.coordinates, c.position, 400),
                     NewScaledDiagram(Tiles(c.font), c.coordinates, c.position, 400)))
        << c.font << (c.coordinates ? " -c " : " ") << '"' << c.position << '"';
  }
}

}  // namespace
}  // namespace fenvista
