// The frame and the placement walk, on a tile set of small solid tiles
// whose colour tells which tile landed in a cell.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "diagram/diagram.h"

namespace fenvista {
namespace {

constexpr std::int32_t kCell = 4;

// Every tile of the set gets a two-character code and a colour of its own.
class CodedTiles {
 public:
  CodedTiles() {
    const char* cornerCodes[4] = {"TL", "TR", "BL", "BR"};
    const char* edgeCodes[4] = {"T-", "L-", "R-", "B-"};
    for (int i = 0; i < 4; ++i) {
      Assign(tiles.corners[i], cornerCodes[i]);
      Assign(tiles.edges[i], edgeCodes[i]);
    }
    for (int k = 1; k <= 8; ++k) {
      Assign(tiles.rankLabels[k], std::string("L") + char('0' + k));
      Assign(tiles.fileLabels[k], std::string("B") + char('a' + k - 1));
    }
    Assign(tiles.squares[kLight], "ws");
    Assign(tiles.squares[kDark], "bs");
    const char letters[6] = {'p', 'n', 'b', 'r', 'q', 'k'};
    for (int colour = 0; colour < 2; ++colour)
      for (int kind = 0; kind < 6; ++kind)
        for (int shade = 0; shade < 2; ++shade) {
          char letter = colour == kWhite ? char(letters[kind] - 'a' + 'A') : letters[kind];
          Assign(tiles.pieces[colour][kind][shade], std::string{letter, shade == kLight ? 'w' : 'b'});
        }
    tiles.cellSize = kCell;
  }

  // The code of the tile whose colour fills cell (i, j), "  " for plain
  // white, "??" for anything else; every pixel of the cell must agree.
  std::string CodeAt(const TBGRABitmap& canvas, int i, int j) const {
    const TBGRAPixel first = canvas.GetPixel(i * kCell, j * kCell);
    for (int y = 0; y < kCell; ++y)
      for (int x = 0; x < kCell; ++x)
        if (!(canvas.GetPixel(i * kCell + x, j * kCell + y) == first)) return "??";
    if (first == kOpaqueWhite) return "  ";
    auto it = codes_.find(first.blue);
    return it != codes_.end() && first.green == 0x5A && first.red == 0xA5 ? it->second : "??";
  }

  // The whole 10 × 10 grid, one string of 20 characters a row.
  std::vector<std::string> Grid(const TBGRABitmap& canvas) const {
    std::vector<std::string> rows;
    for (int j = 0; j < 10; ++j) {
      std::string row;
      for (int i = 0; i < 10; ++i) row += CodeAt(canvas, i, j);
      rows.push_back(row);
    }
    return rows;
  }

  TileSet tiles;

 private:
  void Assign(TBGRABitmap& tile, const std::string& code) {
    const auto id = static_cast<std::uint8_t>(codes_.size());
    codes_[id] = code;
    tile = NewFilledImage(kCell, kCell, TBGRAPixel{id, 0x5A, 0xA5, 255});
  }

  std::map<std::uint8_t, std::string> codes_;
};

const std::vector<std::string> kFrameOnly = {
    "TLT-T-T-T-T-T-T-T-TR",
    "L-                R-",
    "L-                R-",
    "L-                R-",
    "L-                R-",
    "L-                R-",
    "L-                R-",
    "L-                R-",
    "L-                R-",
    "BLB-B-B-B-B-B-B-B-BR",
};

TEST(Frame, PlainEdgesWithoutCoordinates) {
  CodedTiles set;
  TBGRABitmap canvas = NewFramedCanvas(set.tiles, false);
  EXPECT_EQ(canvas.Width(), 10 * kCell);
  EXPECT_EQ(canvas.Height(), 10 * kCell);
  EXPECT_EQ(set.Grid(canvas), kFrameOnly);
}

TEST(Frame, CoordinatesReadFromWhitesSide) {
  CodedTiles set;
  TBGRABitmap canvas = NewFramedCanvas(set.tiles, true);
  const std::vector<std::string> expected = {
      "TLT-T-T-T-T-T-T-T-TR",
      "L8                R-",
      "L7                R-",
      "L6                R-",
      "L5                R-",
      "L4                R-",
      "L3                R-",
      "L2                R-",
      "L1                R-",
      "BLBaBbBcBdBeBfBgBhBR",
  };
  EXPECT_EQ(set.Grid(canvas), expected);
}

TEST(Frame, BuiltInCellSizePutsCornersAtTheEdges) {
  CodedTiles set;
  for (auto& corner : set.tiles.corners) corner = NewFilledImage(200, 200, TBGRAPixel{0, 0, 0, 255});
  set.tiles.cellSize = 200;
  TBGRABitmap canvas = NewFramedCanvas(set.tiles, false);
  ASSERT_EQ(canvas.Width(), 2000);
  for (auto [x, y] : {std::pair{0, 0}, {1800, 0}, {0, 1800}, {1800, 1800}}) {
    EXPECT_EQ(canvas.GetPixel(x, y), (TBGRAPixel{0, 0, 0, 255})) << x << "," << y;
    EXPECT_EQ(canvas.GetPixel(x + 199, y + 199), (TBGRAPixel{0, 0, 0, 255})) << x << "," << y;
  }
  EXPECT_EQ(canvas.GetPixel(204, 0), kOpaqueWhite);  // beyond the 4 px edge tile at (200, 0)
}

struct WalkCase {
  const char* name;
  std::string text;
  std::vector<std::string> grid;  // rows of the canvas after frame and walk
};

// The frame rows with the board rows given in between.
std::vector<std::string> Framed(std::vector<std::string> board, std::string bottom = kFrameOnly[9]) {
  std::vector<std::string> rows = {kFrameOnly[0]};
  for (auto& r : board) rows.push_back(r);
  while (rows.size() < 9) rows.push_back("L-                R-");
  rows.push_back(bottom);
  return rows;
}

const std::string kEmptyRank8 = "L-wsbswsbswsbswsbsR-";
const std::string kEmptyRank7 = "L-bswsbswsbswsbswsR-";

std::vector<WalkCase> WalkCases() {
  const std::vector<std::string> emptyBoard = {kEmptyRank8, kEmptyRank7, kEmptyRank8, kEmptyRank7,
                                               kEmptyRank8, kEmptyRank7, kEmptyRank8, kEmptyRank7};
  return {
      {"DefaultTextDrawsTheEmptyBoard", "8/8/8/8/8/8/8/8 w - -", Framed(emptyBoard)},
      {"FieldsAfterThePlacementAreNotRead", "8/8/8/8/8/8/8/8 w KQkq - 0 1", Framed(emptyBoard)},
      {"StartPosition",
       "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
       Framed({"L-rwnbbwqbkwbbnwrbR-", "L-pbpwpbpwpbpwpbpwR-", kEmptyRank8, kEmptyRank7, kEmptyRank8,
               kEmptyRank7, "L-PwPbPwPbPwPbPwPbR-", "L-RbNwBbQwKbBwNbRwR-"})},
      {"EmptyTextDrawsNothing", "", kFrameOnly},
      {"ThreeRanksOnly", "8/8/8", Framed({kEmptyRank8, kEmptyRank7, kEmptyRank8})},
      {"NineEndsTheWalk", "9", kFrameOnly},
      {"ZeroEndsTheWalk", "0", kFrameOnly},
      {"UnknownLetterEndsTheWalk", "x", kFrameOnly},
      {"ShortRankLeavesWhite", "3p/K", Framed({"L-wsbswspb        R-", "L-Kb              R-"})},
      {"NinthSquareCoversTheRightEdge", "PPPPPPPPP", Framed({"L-PwPbPwPbPwPbPwPbPw"})},
      {"TenthSquareAndBeyondLeaveNoTrace", "8pp7/N", Framed({"L-wsbswsbswsbswsbspw", "L-Nb              R-"})},
      {"NinthRankCoversTheBottomFrame", "8/8/8/8/8/8/8/8/8", Framed(emptyBoard, "BLwsbswsbswsbswsbsBR")},
      {"TenthRankAndBeyondLeaveNoTrace", "8/8/8/8/8/8/8/8/8/8/8/kK",
       Framed(emptyBoard, "BLwsbswsbswsbswsbsBR")},
      {"LeadingSlashStartsOnRank7", "/8", Framed({"L-                R-", kEmptyRank7})},
      {"SpaceEndsTheWalk", "8/ 8", Framed({kEmptyRank8})},
      {"SignEndsTheWalk", "K+k", Framed({"L-Kw              R-"})},
      {"HighByteEndsTheWalk", "K\xC3\xA9k", Framed({"L-Kw              R-"})},
      {"DigitsAndPiecesMix", "1k6/8/2Q", Framed({"L-wskbwsbswsbswsbsR-", kEmptyRank7, "L-wsbsQw          R-"})},
  };
}

void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

class Walk : public testing::TestWithParam<WalkCase> {};

TEST_P(Walk, DrawsWhatTheTextSays) {
  CodedTiles set;
  TBGRABitmap canvas = NewFramedCanvas(set.tiles, false);
  DrawPlacement(canvas, set.tiles, GetParam().text);
  EXPECT_EQ(set.Grid(canvas), GetParam().grid);
}

INSTANTIATE_TEST_SUITE_P(Texts, Walk, testing::ValuesIn(WalkCases()),
                         [](const testing::TestParamInfo<WalkCase>& p) { return p.param.name; });

TEST(Walk, EveryByteThatIsNotPlacementStopsTheWalk) {
  const std::string placement = "12345678/pnbrqkPNBRQK";
  CodedTiles set;
  for (int b = 1; b < 256; ++b) {
    if (placement.find(static_cast<char>(b)) != std::string::npos) continue;
    TBGRABitmap canvas = NewFramedCanvas(set.tiles, false);
    DrawPlacement(canvas, set.tiles, std::string("K") + static_cast<char>(b) + "k");
    EXPECT_EQ(set.Grid(canvas), Framed({"L-Kw              R-"})) << "byte " << b;
  }
}

TEST(Walk, LongTextsStayOffTheCanvas) {
  CodedTiles set;
  TBGRABitmap canvas = NewFramedCanvas(set.tiles, false);
  // A megabyte of ranks, then a megabyte of squares on one rank: all of it
  // beyond the canvas, nothing of it drawn.
  std::string text = std::string(1 << 20, '/') + std::string(1 << 20, 'K');
  DrawPlacement(canvas, set.tiles, text);
  EXPECT_EQ(set.Grid(canvas), kFrameOnly);
  DrawPlacement(canvas, set.tiles, std::string(1 << 20, '8'));
  EXPECT_EQ(set.Grid(canvas)[1], "L-wsbswsbswsbswsbsws");
}

TEST(Walk, PositionsPast32BitsAreDroppedNotWrapped) {
  // Cells of 2^28 pixels: file 8 lies at 2^31, past every 32-bit position.
  // Counted in 32 bits, file 16 would come back at x = 0, file 17 at one
  // cell, and rank -8 (17 rows down) in row 1.
  TileSet tiles;
  tiles.cellSize = 1 << 28;
  std::vector<std::pair<std::int32_t, std::int32_t>> drawn;
  const DrawTile record = [&drawn](std::int32_t x, std::int32_t y, const TBGRABitmap&) { drawn.emplace_back(x, y); };

  WalkPlacement(tiles, std::string(17, 'K'), record);
  std::vector<std::pair<std::int32_t, std::int32_t>> firstSeven;
  for (std::int32_t file = 1; file <= 7; ++file) firstSeven.emplace_back(file << 28, 1 << 28);
  EXPECT_EQ(drawn, firstSeven);

  drawn.clear();
  WalkPlacement(tiles, std::string(16, '/') + "8", record);
  EXPECT_TRUE(drawn.empty()) << drawn.size() << " squares drawn";
}

// The suffixes of the tiles TilesDrawn names, in the loading order.
std::string DrawnSuffixes(bool coordinates, std::string_view text) {
  const TileSelection drawn = TilesDrawn(coordinates, text);
  std::string out;
  for (int place = 0; place < kTilesPerSet; ++place)
    if (drawn.Has(place)) out += std::string(out.empty() ? "" : " ") + (TileSuffix(place) + 1);
  return out;
}

TEST(TilesDrawn, NamesTheFrameAndEveryTileTheWalkDrawsOnOrOffTheCanvas) {
  struct Case {
    bool coordinates;
    const char* text;
    const char* drawn;
  };
  const Case cases[] = {
      {false, "", "tlc trc blc brc tb lb rb bb"},
      {true, "", "tlc trc blc brc tb rb lb_1 bb_a lb_2 bb_b lb_3 bb_c lb_4 bb_d lb_5 bb_e lb_6 bb_f lb_7 bb_g lb_8 bb_h"},
      {false, "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
       "tlc trc blc brc tb lb rb bb bbb bbw bkw bnb bnw bpb bpw bqb brb brw wbb wbw wkb wnb wnw wpb wpw wqw wrb wrw "
       "bs ws"},
      // The tenth square (x + y = 18, dark) falls off the canvas; it is named all the same.
      {false, "8pp7/N", "tlc trc blc brc tb lb rb bb bpb bpw wnb bs ws"},
      {false, "K\xC3\xA9k", "tlc trc blc brc tb lb rb bb wkw"},
      {false, "2/9q", "tlc trc blc brc tb lb rb bb bs ws"},
  };
  for (const Case& c : cases) EXPECT_EQ(DrawnSuffixes(c.coordinates, c.text), c.drawn) << c.text;
}

}  // namespace
}  // namespace fenvista
