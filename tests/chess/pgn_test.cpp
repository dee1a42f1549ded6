// The PGN reader: what the standard's export and import formats and real
// files hold, read into games (shown as one text a game, compared whole);
// errors as their one-line text, each skipping only its game; memory that
// stays flat over a long stream.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "chess/chess.h"

namespace fenvista::chess {
namespace {

void DescribeLine(const std::vector<Ply>& line, std::string& out) {
  for (const Ply& ply : line) {
    out += ' ';
    out += ply.san;
    for (int nag : ply.nags) out += " $" + std::to_string(nag);
    for (const Mark& m : ply.marks) {
      out += " {";
      out += m.colour;
      out += SquareName(m.from);
      if (m.to != m.from) out += SquareName(m.to);
      out += '}';
    }
    for (const auto& variation : ply.variations) {
      out += " (";
      DescribeLine(variation, out);
      out += " )";
    }
  }
}

// A game as one line: number, line, tags, start FEN when not the initial
// position, the moves with NAGs, marks and variations, the result, and the
// final FEN of the main line.
std::string Describe(const Game& g) {
  std::string out(1, '#');
  out += std::to_string(g.number);
  out += " @";
  out += std::to_string(g.line);
  for (const auto& [name, value] : g.tags) out += " [" + name + "=" + value + "]";
  if (!(g.start == Position::Initial())) out += " from " + g.start.Fen();
  DescribeLine(g.plies, out);
  out += " " + g.result;
  Position p = g.start;
  for (const Ply& ply : g.plies) p.Play(ply.move);
  out += " | " + p.Fen();
  return out;
}

// Every game of `text`, described, and every error as its line.
std::vector<std::string> ReadAll(const std::string& text) {
  std::istringstream in(text);
  PgnReader reader(in, "t.pgn");
  PgnReader::Entry e;
  std::vector<std::string> out;
  while (reader.Next(e)) out.push_back(e.error ? "error " + e.error->Text() : Describe(e.game));
  return out;
}

struct Case {
  const char* name;
  std::string text;
  std::vector<std::string> games;
};

const std::string kAfterE4E5 = "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2";

const Case kCases[] = {
    {"export format",
     "[Event \"Casual\"]\n[Site \"?\"]\n[Result \"1-0\"]\n\n1. e4 e5 1-0\n",
     {"#1 @1 [Event=Casual] [Site=?] [Result=1-0] e4 e5 1-0 | " + kAfterE4E5}},
    {"no tags, import spacing, black's move numbers, no result",
     "1.e4   1...e5\n",
     {"#1 @1 e4 e5 * | " + kAfterE4E5}},
    {"move numbers without dots, several dots, separate dots",
     "1 e4 1 ... e5 *", {"#1 @1 e4 e5 * | " + kAfterE4E5}},
    {"result tag when the movetext has none",
     "[Result \"0-1\"]\n1. e4 e5\n", {"#1 @1 [Result=0-1] e4 e5 0-1 | " + kAfterE4E5}},
    {"escaped quotes and backslashes in tags, bytes that are not UTF-8",
     "[White \"A \\\"B\\\" \\\\ C\"]\n[Black \"M\xfcller\"]\n*",
     {"#1 @1 [White=A \"B\" \\ C] [Black=M\xfcller] * | rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"}},
    {"byte-order mark, CRLF, blank lines inside the tags",
     "\xef\xbb\xbf[Event \"e\"]\r\n\r\n[Site \"s\"]\r\n\r\n1. e4 e5 *\r\n",
     {"#1 @1 [Event=e] [Site=s] e4 e5 * | " + kAfterE4E5}},
    {"comments, line comments, escape lines, comment between tags and moves",
     "% an escape line\n[Event \"e\"]\n; a line comment\n{before} 1. e4 {a {comment} ; not a line comment\n"
     "%not an escape, inside a comment}\ne5 ; the rest ( of the line\n% escape (\n*",
     {"#1 @2 [Event=e] e4 e5 * | " + kAfterE4E5}},
    {"NAGs and suffix glyphs glued and alone",
     "1. e4! e5?? 2. Nf3 $14 !? Nc6 +/- 3. Bb5!! $220 *",
     {"#1 @1 e4 $1 e5 $4 Nf3 $14 $5 Nc6 $16 Bb5 $3 $220 * | "
      "r1bqkbnr/pppp1ppp/2n5/1B2p3/4P3/5N2/PPPP1PPP/RNBQK2R b KQkq - 3 3"}},
    {"arrows and circles of the comments after a move; other commands skipped",
     "1. e4 {[%clk 0:03:00] [%cal Ge2e4,Rd1h5] text [%csl Yd4,Bb5]} {[%eval 0.3] [%cal Ba1a8]} e5 "
     "{[%cal Xe2e4,Ge2e2,Gz9a1] [%csl Gd4e5]} *",
     {"#1 @1 e4 {Ge2e4} {Rd1h5} {Yd4} {Bb5} {Ba1a8} e5 * | " + kAfterE4E5}},
    {"nested variations, kept, the main line unchanged",
     "1. e4 (1. d4 d5 (1... Nf6 2. c4) 2. c4) (1. c4) 1... e5 (1... c5 2. Nf3 (2. Nc3)) 2. Nf3 *",
     {"#1 @1 e4 ( d4 d5 ( Nf6 c4 ) c4 ) ( c4 ) e5 ( c5 Nf3 ( Nc3 ) ) Nf3 * | "
      "rnbqkbnr/pppp1ppp/8/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R b KQkq - 1 2"}},
    {"standard SAN whatever the file wrote",
     "1. e2e4 e7-e5 2. Ng1f3 Nb8-c6 3. Bf1-b5 a6 4. Bxc6 dc6 5. 0-0 Bg4 6. h3 Bxf3 7. Qxf3 Qd7 8. d3 0-0-0 *",
     {"#1 @1 e4 e5 Nf3 Nc6 Bb5 a6 Bxc6 dxc6 O-O Bg4 h3 Bxf3 Qxf3 Qd7 d3 O-O-O * | "
      "2kr1bnr/1ppq1ppp/p1p5/4p3/4P3/3P1Q1P/PPP2PP1/RNB2RK1 w - - 1 9"}},
    {"FEN with and without SetUp",
     "[SetUp \"1\"]\n[FEN \"4k3/8/8/8/8/8/4P3/4K3 w - - 0 30\"]\n30. e4 Kd7 *\n\n"
     "[FEN \"4k3/8/8/8/8/8/4P3/4K3 b - - 0 30\"]\n30... Kd7 31. e4 *",
     {"#1 @1 [SetUp=1] [FEN=4k3/8/8/8/8/8/4P3/4K3 w - - 0 30] from 4k3/8/8/8/8/8/4P3/4K3 w - - 0 30 e4 Kd7 * | "
      "8/3k4/8/8/4P3/8/8/4K3 w - - 1 31",
      "#2 @5 [FEN=4k3/8/8/8/8/8/4P3/4K3 b - - 0 30] from 4k3/8/8/8/8/8/4P3/4K3 b - - 0 30 Kd7 e4 * | "
      "8/3k4/8/8/4P3/8/8/4K3 b - - 0 31"}},
    {"Chess960: castling with the rook beside the king, and the king taking its rook",
     "[Variant \"Chess960\"]\n[FEN \"1r4kr/pppppppp/8/8/8/8/PPPPPPPP/1R4KR w HBhb - 0 1\"]\n"
     "1. O-O O-O-O 2. Kh1 *\n\n[Variant \"fischerandom\"]\n[FEN \"1r4kr/pppppppp/8/8/8/8/PPPPPPPP/1R4KR w HBhb - 0 1\"]\n"
     "1. g1b1 *\n\n[Variant \"chess 960\"]\n*",
     {"#1 @1 [Variant=Chess960] [FEN=1r4kr/pppppppp/8/8/8/8/PPPPPPPP/1R4KR w HBhb - 0 1] from "
      "1r4kr/pppppppp/8/8/8/8/PPPPPPPP/1R4KR w KQkq - 0 1 O-O O-O-O Kh1 * | "
      "2kr3r/pppppppp/8/8/8/8/PPPPPPPP/1R3R1K b - - 3 2",
      "#2 @5 [Variant=fischerandom] [FEN=1r4kr/pppppppp/8/8/8/8/PPPPPPPP/1R4KR w HBhb - 0 1] from "
      "1r4kr/pppppppp/8/8/8/8/PPPPPPPP/1R4KR w KQkq - 0 1 O-O-O * | 1r4kr/pppppppp/8/8/8/8/PPPPPPPP/2KR3R b kq - 1 1",
      "#3 @9 [Variant=chess 960] from rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1 * | "
      "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"}},
    {"null moves, checks, mate",
     "1. e4 -- 2. d4 Z0 3. Qh5 0000 4. Bc4 -- 5. Qxf7# 1-0",
     {"#1 @1 e4 -- d4 -- Qh5 -- Bc4 -- Qxf7# 1-0 | rnbqkbnr/pppppQpp/8/8/2BPP3/8/PPP2PPP/RNB1K1NR b KQkq - 0 5"}},
    {"a game ended by the next game's tags, and games side by side",
     "1. e4 e5\n[Event \"2\"]\n1. d4 *  1. c4 *",
     {"#1 @1 e4 e5 * | " + kAfterE4E5,
      "#2 @2 [Event=2] d4 * | rnbqkbnr/pppppppp/8/8/3P4/8/PPP1PPPP/RNBQKBNR b KQkq - 0 1",
      "#3 @3 c4 * | rnbqkbnr/pppppppp/8/8/2P5/8/PP1PPPPP/RNBQKBNR b KQkq - 0 1"}},
    {"en passant and under-promotion",
     "[FEN \"4k3/1P6/8/8/3p4/8/4P3/4K3 w - - 0 1\"]\n1. e4 dxe3 e.p. 2. b8=N Kd8 3. Nc6+ *",
     {"#1 @1 [FEN=4k3/1P6/8/8/3p4/8/4P3/4K3 w - - 0 1] from 4k3/1P6/8/8/3p4/8/4P3/4K3 w - - 0 1 e4 dxe3 b8=N Kd8 "
      "Nc6+ * | 3k4/8/2N5/8/8/4p3/8/4K3 b - - 2 3"}},
    {"empty input and blank input give no game", "\n\r\n  \n", {}},
};

TEST(PgnReaderTest, ReadsWhatFilesHold) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadAll(c.text), c.games);
  }
}

// Each bad game, then "1. d4 *" on line 3, which must still be read.
struct Bad {
  const char* name;
  std::string game;
  std::string error;
  bool next_read = true;  // false where the fault takes the rest of the file
};

const Bad kBad[] = {
    {"impossible", "1. e4 e5 2. Ke3 *\n\n",
     "t.pgn:1:13: game 1: 2.Ke3: impossible move \"Ke3\": no white king can go to e3"},
    {"unreadable", "1. e4 e5 2. Nf9 *\n\n", "t.pgn:1:13: game 1: 2.Nf9: unreadable move \"Nf9\""},
    {"ambiguous", "[FEN \"4k3/8/8/8/8/5N2/8/1N2K3 w - - 0 1\"]\n1. Nd2 *\n",
     "t.pgn:2:4: game 1: 1.Nd2: ambiguous move \"Nd2\": it can be played from b1 and f3"},
    {"a pinned piece", "[FEN \"4k3/4r3/8/8/8/8/4N3/4K3 w - - 0 1\"]\n1. Nc3 *\n",
     "t.pgn:2:4: game 1: 1.Nc3: illegal move \"Nc3\": it would leave the king in check"},
    {"black's move, numbered", "[FEN \"4k3/8/8/8/8/8/8/4K3 b - - 0 12\"]\n12... Kd7 13. Kd2 Kc5 *\n",
     "t.pgn:2:19: game 1: 13...Kc5: impossible move \"Kc5\": no black king can go to c5"},
    {"castling out of check", "1. e4 e5 2. Nf3 Nf6 3. Bc4 Bc5 4. Bxf7+ O-O *\n",
     "t.pgn:1:41: game 1: 4...O-O: illegal move \"O-O\": the king is in check and may not castle"},
    {"castling through check", "[FEN \"4k3/8/8/8/8/8/5r2/R3K2R w KQ - 0 1\"]\n1. O-O *\n",
     "t.pgn:2:4: game 1: 1.O-O: illegal move \"O-O\": the king would pass through the attacked square f1"},
    {"castling into check", "[FEN \"4k3/8/8/8/8/8/6r1/R3K2R w KQ - 0 1\"]\n1. O-O *\n",
     "t.pgn:2:4: game 1: 1.O-O: illegal move \"O-O\": the king would castle into check on g1"},
    {"castling after the rook moved", "[FEN \"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1\"]\n1. Rh2 Rh7 2. Rh1 Rh8 3. O-O *\n",
     "t.pgn:2:26: game 1: 3.O-O: illegal move \"O-O\": the king or the rook has moved: no right to castle on that "
     "side"},
    {"castling after the king moved", "[FEN \"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1\"]\n1. Kd1 Kd8 2. Ke1 Ke8 3. O-O-O *\n",
     "t.pgn:2:26: game 1: 3.O-O-O: illegal move \"O-O-O\": the king or the rook has moved: no right to castle on "
     "that side"},
    {"en passant that is not possible", "1. e4 d6 2. e5 d5 3. exd6 *\n",
     "t.pgn:1:22: game 1: 3.exd6: illegal move \"exd6\": en passant is not possible here"},
    {"a move in a variation", "1. e4 (1. d4 Nf6 2. Nf6) e5 *\n",
     "t.pgn:1:21: game 1: 2.Nf6: impossible move \"Nf6\": no white knight can go to f6"},
    {"unsupported variant", "[Event \"x\"]\n[Variant \"Crazyhouse\"]\n1. e4 *\n",
     "t.pgn:2:1: game 1: the variant \"Crazyhouse\" is not supported (only standard chess and Chess960)"},
    {"bad FEN tag", "[FEN \"8/8/8/8/8/8/8/8 w - - 0 1\"]\n1. e4 *\n",
     "t.pgn:1:1: game 1: the FEN tag: invalid FEN \"8/8/8/8/8/8/8/8 w - - 0 1\": there must be one white king"},
    {"bad tag", "[Event x]\n[Site \"y\"]\n1. e4 *\n", "t.pgn:1:1: game 1: a tag is not [Name \"value\"]"},
    {"unterminated tag", "[Event \"x]\n[Site \"y\"]\n1. e4 *\n", "t.pgn:1:1: game 1: the tag value has no closing quote"},
    {"stray close", "1. e4 ) e5 *\n", "t.pgn:1:7: game 1: \")\" closes no variation"},
    {"variation before a move", "( 1. e4 ) *\n", "t.pgn:1:1: game 1: a variation \"(\" before the first move"},
    {"unclosed variation", "1. e4 (1. d4 *\n", "t.pgn:1:14: game 1: a variation \"(\" is not closed"},
    {"variations nested too deep", [] {
       std::string text = "1. e4";
       for (int i = 0; i < 300; ++i) text += " (1. d4";
       return text + " *\n";
     }(),
     "t.pgn:1:1792: game 1: variations are nested more than 255 deep"},
    {"unterminated comment", "1. e4 {e5 *\n", "t.pgn:1:7: game 1: the comment \"{\" has no closing \"}\"", false},
    {"unexpected character", "1. e4 & e5 *\n", "t.pgn:1:7: game 1: unexpected \"&\""},
};

TEST(PgnReaderTest, AnErrorSkipsOnlyItsGame) {
  for (const Bad& b : kBad) {
    SCOPED_TRACE(b.name);
    // The bad game's text ends on line 2 at the latest, and the good game
    // follows on line 3 (or later, for the longer ones).
    std::string text = b.game;
    int lines = 0;
    for (char c : text) lines += c == '\n';
    while (lines < 2) text += '\n', ++lines;
    text += "1. d4 *\n";
    std::vector<std::string> got = ReadAll(text);
    std::string next = "#2 @" + std::to_string(lines + 1) + " d4 * | rnbqkbnr/pppppppp/8/8/3P4/8/PPP1PPPP/RNBQKBNR b KQkq - 0 1";
    std::vector<std::string> want{"error " + b.error};
    if (b.next_read) want.push_back(next);
    EXPECT_EQ(got, want);
  }
}

TEST(PgnReaderTest, ErrorsCarryTheirKind) {
  std::istringstream in(
      "1. e4 e5 2. Nd4 *\n1. Nf3 Nf6 2. Nc3 Nc6 3. Nd4 Nd5 4. Nb5 *\n"
      "1. e4 e5 2. Ke2 Ke7 3. Ke1 Ke8 4. Qh5 Nf6 5. Qxf7+ O-O *\n1. e4 e5 2. Qh6 *\n1. e4 e5 2. Ke2 *");
  PgnReader reader(in, "k.pgn");
  PgnReader::Entry e;
  std::vector<std::optional<MoveErrorKind>> kinds;
  while (reader.Next(e)) kinds.push_back(e.error ? e.error->move_error : std::nullopt);
  ASSERT_EQ(kinds.size(), 5u);
  EXPECT_EQ(kinds[0], MoveErrorKind::kImpossible);
  EXPECT_EQ(kinds[1], MoveErrorKind::kAmbiguous);
  EXPECT_EQ(kinds[2], MoveErrorKind::kIllegal);
  EXPECT_EQ(kinds[3], MoveErrorKind::kImpossible);
  EXPECT_EQ(kinds[4], std::nullopt);
}

// An endless supply of one game, made on the fly.
class RepeatBuf : public std::streambuf {
 public:
  RepeatBuf(std::string game, long copies) : game_(std::move(game)), left_(copies) {}

 protected:
  int_type underflow() override {
    if (left_ == 0) return traits_type::eof();
    --left_;
    setg(game_.data(), game_.data(), game_.data() + game_.size());
    return traits_type::to_int_type(game_[0]);
  }

 private:
  std::string game_;
  long left_;
};

long MaxResidentKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

TEST(PgnReaderTest, MemoryStaysFlatOverALongStream) {
  const std::string game =
      "[Event \"Opera\"]\n[Site \"Paris\"]\n[Result \"1-0\"]\n\n1. e4 e5 2. Nf3 d6 3. d4 Bg4 {[%cal Gg4f3]} 4. dxe5 Bxf3 "
      "5. Qxf3 dxe5 6. Bc4 Nf6 7. Qb3 Qe7 8. Nc3 c6 9. Bg5 b5 10. Nxb5 cxb5 11. Bxb5+ Nbd7 12. O-O-O Rd8 13. Rxd7 "
      "Rxd7 14. Rd1 Qe6 15. Bxd7+ Nxd7 16. Qb8+ Nxb8 17. Rd8# 1-0\n\n";
  // About 60 MB of PGN, as one stream.
  constexpr long kGames = 200000;
  RepeatBuf buf(game, kGames);
  std::istream in(&buf);
  PgnReader reader(in, "long.pgn");
  PgnReader::Entry e;
  long games = 0, plies = 0;
  long before = 0;
  while (reader.Next(e)) {
    ASSERT_FALSE(e.error) << e.error->Text();
    ++games;
    plies += static_cast<long>(e.game.plies.size());
    if (games == 1000) before = MaxResidentKiB();
  }
  EXPECT_EQ(games, kGames);
  EXPECT_EQ(plies, 33 * kGames);
  EXPECT_EQ(e.game.number, kGames);
  EXPECT_EQ(e.game.line, 6 * (kGames - 1) + 1);
#if !defined(__SANITIZE_ADDRESS__)
  // Flat: what 199,000 more games added is noise, not their size.
  // (AddressSanitizer holds freed heap memory back on purpose.)
  EXPECT_LT(MaxResidentKiB() - before, 4096);
#endif
}

}  // namespace
}  // namespace fenvista::chess
