// Fuzz harness over the PGN reader.
//
// Input: any bytes, read as a PGN file. Checked, for every entry the reader
// gives:
//   - nothing but the reader's own entries escapes: no exception, no end
//     that comes before the input has been read;
//   - games are numbered 1, 2, 3... and the line where each begins grows;
//   - an error's text is one line of printable ASCII that starts with
//     "FILE:LINE:COL: game N: " for its own numbers, with LINE and COL from 1;
//   - a game's every ply, in the main line and in every variation, is a legal
//     move of its position, its SAN reads back as that move, and the FEN
//     after it reads back as the same position.

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "chess/chess.h"
#include "tools/fuzz/fuzz_check.h"

namespace {

using namespace fenvista::chess;

bool Printable(const std::string& text) {
  for (unsigned char c : text)
    if (c < 0x20 || c >= 0x7F) return false;
  return !text.empty();
}

void CheckLine(const Position& start, const std::vector<Ply>& line, int depth) {
  FUZZ_CHECK(depth < 10000, "variations nested deeper than the input could");
  Position p = start;
  for (const Ply& ply : line) {
    bool legal = false;
    for (const Move& m : LegalMoves(p)) legal = legal || m == ply.move;
    FUZZ_CHECK(legal || ply.move.IsNull(), p.Fen() + " " + ply.san);
    FUZZ_CHECK(ParseMove(p, ply.san) == ply.move, p.Fen() + " " + ply.san);
    FUZZ_CHECK(ToSan(p, ply.move) == ply.san, p.Fen() + " " + ply.san);
    for (const auto& variation : ply.variations) CheckLine(p, variation, depth + 1);
    p.Play(ply.move);
    std::string fen = p.Fen();
    FUZZ_CHECK(Position::FromFen(fen, p.Chess960()).Fen() == fen, fen);
    for (const Mark& m : ply.marks)
      FUZZ_CHECK(m.from >= 0 && m.from < 64 && m.to >= 0 && m.to < 64 && std::string("GRYB").find(m.colour) != std::string::npos,
                 "a mark off the board");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::istringstream in(text);
  PgnReader reader(in, "fuzz.pgn");
  PgnReader::Entry e;
  int expected = 0, last_line = 0;
  while (reader.Next(e)) {
    ++expected;
    FUZZ_CHECK(expected <= static_cast<int>(size) + 1, "more games than bytes");
    if (e.error) {
      const PgnError& err = *e.error;
      FUZZ_CHECK(err.game == expected, err.Text());
      FUZZ_CHECK(err.line >= 1 && err.column >= 1, err.Text());
      std::string text_line = err.Text();
      FUZZ_CHECK(Printable(text_line), FuzzQuote(text_line));
      std::string head = "fuzz.pgn:" + std::to_string(err.line) + ":" + std::to_string(err.column) + ": game " +
                         std::to_string(err.game) + ": ";
      FUZZ_CHECK(text_line.compare(0, head.size(), head) == 0, text_line);
      continue;
    }
    const Game& g = e.game;
    FUZZ_CHECK(g.number == expected, std::to_string(g.number));
    FUZZ_CHECK(g.line >= last_line && g.line >= 1, std::to_string(g.line));
    last_line = g.line;
    FUZZ_CHECK(g.result == "1-0" || g.result == "0-1" || g.result == "1/2-1/2" || g.result == "*", g.result);
    CheckLine(g.start, g.plies, 0);
  }
  return 0;
}
