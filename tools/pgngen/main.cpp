// fenvista-pgngen: random legal games as PGN on standard output, the same
// for the same seed.
//
//   fenvista-pgngen GAMES [SEED]
//
// The moves lean towards what readers get wrong: castling, en passant and
// promotions (under-promotions as often as queens) are played whenever
// they can be, other captures more often than quiet moves. Games end in
// mate or stalemate, or after 10 to 160 plies with "*". Tags have commas,
// spaces and non-ASCII bytes in names; some moves carry NAGs, the diagram
// marks $220 and $221, comments and [%cal]/[%csl] commands.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "chess/chess.h"

namespace {

using namespace fenvista::chess;

// xorshift64*: small, fast and the same everywhere.
struct Random {
  std::uint64_t state;
  std::uint64_t Next() {
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return state * 2685821657736338717ull;
  }
  std::size_t Below(std::size_t n) { return static_cast<std::size_t>(Next() % n); }
};

const char* const kNames[] = {"Kasparov, Garry", "Polgar, Judit", "Carlsen, Magnus", "Tal, Mikhail",
                              "Anderssen, Adolf", "Kieseritzky, Lionel", "Caf\xc3\xa9, Ren\xc3\xa9", "?"};

int Weight(const Position& p, const Move& m) {
  if (m.kind == Move::Kind::kCastling || m.kind == Move::Kind::kEnPassant || m.kind == Move::Kind::kPromotion) {
    return 1000;
  }
  return p.PieceAt(m.to).type != kNoPieceType ? 6 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fputs("usage: fenvista-pgngen GAMES [SEED]\n", stderr);
    return 2;
  }
  const long games = std::strtol(argv[1], nullptr, 10);
  Random random{argc == 3 ? std::strtoull(argv[2], nullptr, 10) * 2 + 1 : 1};
  std::string out;
  for (long g = 1; g <= games; ++g) {
    Position p = Position::Initial();
    const std::size_t length = 10 + random.Below(151);
    std::string moves;
    std::string result = "*";
    int column = 0;
    auto word = [&](const std::string& text) {
      if (column + static_cast<int>(text.size()) + 1 > 79) {
        moves += '\n';
        column = 0;
      } else if (column > 0) {
        moves += ' ';
        ++column;
      }
      moves += text;
      column += static_cast<int>(text.size());
    };
    for (std::size_t ply = 0; ply < length; ++ply) {
      const std::vector<Move> legal = LegalMoves(p);
      if (legal.empty()) {
        result = p.InCheck() ? (p.SideToMove() == kWhite ? "0-1" : "1-0") : "1/2-1/2";
        break;
      }
      int total = 0;
      for (const Move& m : legal) total += Weight(p, m);
      int pick = static_cast<int>(random.Below(static_cast<std::size_t>(total)));
      std::size_t chosen = 0;
      while ((pick -= Weight(p, legal[chosen])) >= 0) ++chosen;
      Move m = legal[chosen];
      if (m.kind == Move::Kind::kPromotion) {
        // As many under-promotions as queens.
        static constexpr PieceType kPieces[] = {kQueen, kQueen, kQueen, kRook, kBishop, kKnight};
        m.promotion = kPieces[random.Below(6)];
      }
      if (p.SideToMove() == kWhite) word(std::to_string(p.FullmoveNumber()) + ".");
      word(ToSan(p, m));
      const std::size_t extra = random.Below(40);
      if (extra == 0) word("$220");
      if (extra == 1) word("$221");
      if (extra == 2) word("!?");
      if (extra == 3) word("{a comment}");
      if (extra == 4) {
        word("{[%cal G" + SquareName(m.from) + SquareName(m.to) + ",R" + SquareName(m.to) + "d4][%csl Y" +
             SquareName(m.to) + "]}");
      }
      p.Play(m);
    }
    if (result == "*" && !HasLegalMove(p)) result = p.InCheck() ? (p.SideToMove() == kWhite ? "0-1" : "1-0") : "1/2-1/2";
    out += "[Event \"Random games " + std::to_string(g % 7) + "\"]\n";
    out += "[Site \"Here\"]\n";
    out += "[Date \"2026.12." + std::to_string(10 + g % 20) + "\"]\n";
    out += "[Round \"" + std::to_string(g) + "\"]\n";
    out += std::string("[White \"") + kNames[random.Below(8)] + "\"]\n";
    out += std::string("[Black \"") + kNames[random.Below(8)] + "\"]\n";
    out += "[Result \"" + result + "\"]\n\n";
    out += moves + (column > 0 ? " " : "") + result + "\n\n";
    if (out.size() > (1u << 20)) {
      std::fwrite(out.data(), 1, out.size(), stdout);
      out.clear();
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
