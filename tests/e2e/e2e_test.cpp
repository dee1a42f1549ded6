// Whole runs of build/fenvista: the picture in the file, cell by cell.
//
// At 2000 px the file holds the canvas itself, so every cell must equal the
// tiles that belong there blended onto white. At other sizes the file must
// equal the reduction of that canvas.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "raster/raster.h"
#include "tiles/tiles.h"

namespace fenvista {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string templ = (fs::temp_directory_path() / "fenvista-e2e-XXXXXX").string();
    path_ = ::mkdtemp(templ.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char ch : s) q += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  return q + "'";
}

// Runs the tool in dir; returns its exit status.
int RunTool(const fs::path& dir, const std::vector<std::string>& args) {
  std::string cmd = "cd " + Quote(dir.string()) + " && " + Quote(FENVISTA_BINARY_DIR "/fenvista");
  for (const auto& a : args) cmd.append(" ").append(Quote(a));
  cmd += " >/dev/null 2>&1";
  const int status = std::system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TBGRABitmap ReadPng(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return DecodePngImage(bytes);
}

TBGRABitmap Render(const std::vector<std::string>& args) {
  TempDir dir;
  std::vector<std::string> all = args;
  all.insert(all.end(), {"-o", "out.png"});
  EXPECT_EQ(RunTool(dir.path(), all), 0);
  return ReadPng(dir.path() / "out.png");
}

const char* const kStart = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

// Board cells as two-character codes, as in the diagram tests: "ws"/"bs"
// empty squares, a piece letter and its square shade ("Kb": white king on a
// dark square), "  " nothing drawn. Frame cells come from the frame table.
std::string SuffixOf(const std::string& code) {
  if (code == "ws" || code == "bs") return "_" + code;
  const char letter = code[0];
  const bool white = letter >= 'A' && letter <= 'Z';
  const char kind = static_cast<char>(white ? letter - 'A' + 'a' : letter);
  return std::string("_") + (white ? 'w' : 'b') + kind + code[1];
}

// The tiles of one frame cell, by the frame table.
std::string FrameSuffix(int i, int j, bool coordinates) {
  if (i == 0 && j == 0) return "_tlc";
  if (i == 9 && j == 0) return "_trc";
  if (i == 0 && j == 9) return "_blc";
  if (i == 9 && j == 9) return "_brc";
  if (j == 0) return "_tb";
  if (i == 9) return "_rb";
  if (i == 0) return coordinates ? "_lb_" + std::to_string(9 - j) : "_lb";
  return coordinates ? std::string("_bb_") + static_cast<char>('a' + i - 1) : "_bb";
}

class Expectation {
 public:
  Expectation(const std::string& font, bool coordinates) : font_(font), coordinates_(coordinates) {}

  // board: up to 9 rows of 10 codes each covering columns 0..9 of rows 1..9
  // ("##" keeps the frame tile alone; anything else is drawn over it).
  TBGRABitmap Canvas(const std::vector<std::string>& board) {
    TBGRABitmap canvas = NewFilledImage(2000, 2000, kOpaqueWhite);
    for (int j = 0; j < 10; ++j)
      for (int i = 0; i < 10; ++i) {
        std::vector<std::string> suffixes;
        const bool frame = i == 0 || i == 9 || j == 0 || j == 9;
        if (frame) suffixes.push_back(FrameSuffix(i, j, coordinates_));
        if (j >= 1 && j - 1 < static_cast<int>(board.size())) {
          const std::string row = board[j - 1] + std::string(20, ' ');
          const std::string code = row.substr(2 * i, 2);
          if (code != "##" && code != "  ") suffixes.push_back(SuffixOf(code));
        }
        for (const auto& s : suffixes) BlendImageAt(canvas, 200 * i, 200 * j, Tile(s));
      }
    return canvas;
  }

 private:
  const TBGRABitmap& Tile(const std::string& suffix) {
    auto it = cache_.find(suffix);
    if (it == cache_.end()) it = cache_.emplace(suffix, LoadTileImage(font_ + suffix)).first;
    return it->second;
  }

  std::string font_;
  bool coordinates_;
  std::map<std::string, TBGRABitmap> cache_;
};

// The first cell in which two 2000 × 2000 pictures differ, or "".
std::string FirstDifferentCell(const TBGRABitmap& got, const TBGRABitmap& want) {
  if (got.Width() != 2000 || got.Height() != 2000) return "size " + std::to_string(got.Width());
  for (int j = 0; j < 10; ++j)
    for (int i = 0; i < 10; ++i)
      for (int y = 200 * j; y < 200 * j + 200; ++y)
        for (int x = 200 * i; x < 200 * i + 200; ++x)
          if (!(got.GetPixel(x, y) == want.GetPixel(x, y)))
            return "cell (" + std::to_string(i) + ", " + std::to_string(j) + ")";
  return "";
}

const std::string kRank8 = "##wsbswsbswsbswsbs##";
const std::string kRank7 = "##bswsbswsbswsbsws##";
const std::vector<std::string> kStartBoard = {
    "##rwnbbwqbkwbbnwrb##", "##pbpwpbpwpbpwpbpw##", kRank8, kRank7, kRank8, kRank7,
    "##PwPbPwPbPwPbPwPb##", "##RbNwBbQwKbBwNbRw##"};

struct DiagramCase {
  std::string name;
  std::string font;
  bool coordinates;
  std::string position;
  std::vector<std::string> board;
};

std::vector<DiagramCase> DiagramCases() {
  std::vector<DiagramCase> cases;
  for (std::string font : {"montreal", "adventurer"}) {
    cases.push_back({font + "_Start", font, false, kStart, kStartBoard});
    cases.push_back({font + "_StartWithCoordinates", font, true, kStart, kStartBoard});
    cases.push_back({font + "_AllPiecesBothShades", font, true,
                     "KQRBNPkq/KQRBNPkq/rbnpRBNP/rbnpRBNP/8/8/8/8",
                     {"##KwQbRwBbNwPbkwqb##", "##KbQwRbBwNbPwkbqw##", "##rwbbnwpbRwBbNwPb##",
                      "##rbbwnbpwRbBwNbPw##", kRank8, kRank7, kRank8, kRank7}});
  }
  const std::vector<std::string> nineRanks = {kRank8, kRank7, kRank8, kRank7, kRank8, kRank7, kRank8, kRank7,
                                              "##wsbswsbswsbswsbs##"};
  cases.push_back({"NinthSquareOverTheRightFrame", "montreal", false, "PPPPPPPPPPPP/p",
                   {"##PwPbPwPbPwPbPwPbPw", "##pb"}});
  cases.push_back({"NinthRankOverTheFileLabels", "montreal", true, "8/8/8/8/8/8/8/8/8/8/KKK", nineRanks});
  cases.push_back({"LeadingSlash", "adventurer", false, "/8", {"##", kRank7}});
  cases.push_back({"EmptyText", "montreal", false, "", {}});
  cases.push_back({"NineFirst", "montreal", false, "9", {}});
  cases.push_back({"ZeroFirst", "montreal", false, "0/8", {}});
  cases.push_back({"SpaceEnds", "adventurer", true, "8/8 8/8", {kRank8, kRank7}});
  cases.push_back({"HighByteEnds", "montreal", false, "3k\xC3\xA9K", {"##wsbswskb"}});
  cases.push_back({"SignEnds", "montreal", false, "2q-Q", {"##wsbsqw"}});
  return cases;
}

void PrintTo(const DiagramCase& c, std::ostream* os) { *os << c.name; }

class Diagram : public testing::TestWithParam<DiagramCase> {};

TEST_P(Diagram, EveryCellHoldsItsTilesOnWhite) {
  const DiagramCase& c = GetParam();
  // The long form, so that an empty text is a value too.
  std::vector<std::string> args = {"--position=" + c.position, "-s", "2000", "-f", c.font};
  if (c.coordinates) args.push_back("-c");
  const TBGRABitmap got = Render(args);
  Expectation expectation(c.font, c.coordinates);
  EXPECT_EQ(FirstDifferentCell(got, expectation.Canvas(c.board)), "");
}

INSTANTIATE_TEST_SUITE_P(Positions, Diagram, testing::ValuesIn(DiagramCases()),
                         [](const testing::TestParamInfo<DiagramCase>& p) { return p.param.name; });

TEST(Diagram, DefaultRunDrawsTheEmptyMontrealBoard) {
  TempDir dir;
  ASSERT_EQ(RunTool(dir.path(), {"-s", "2000"}), 0);
  Expectation expectation("montreal", false);
  const TBGRABitmap want = expectation.Canvas({kRank8, kRank7, kRank8, kRank7, kRank8, kRank7, kRank8, kRank7});
  EXPECT_EQ(FirstDifferentCell(ReadPng(dir.path() / "image.png"), want), "");
}

TEST(Diagram, OtherSizesAreTheReductionOfTheFullCanvas) {
  const TBGRABitmap full = Render({"-p", kStart, "-s", "2000", "-c"});
  for (int size : {1, 7, 300, 333, 400, 1999}) {
    const TBGRABitmap got = Render({"-p", kStart, "-s", std::to_string(size), "-c"});
    const TBGRABitmap want = ScaleFine(full, size, size);
    ASSERT_EQ(got.Width(), size);
    ASSERT_EQ(got.Height(), size);
    EXPECT_TRUE(std::equal(got.Data(), got.Data() + got.PixelCount(), want.Data())) << "size " << size;
  }
}

}  // namespace
}  // namespace fenvista
