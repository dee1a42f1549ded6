// fenvista-pgn-gen: random legal games as PGN, for the corpus test and the
// PGN benchmarks.
//
//   fenvista-pgn-gen [--games=N] [--seed=S] [--chess960] [--annotate] [--max-plies=P]
//
// The games lean towards the moves that readers get wrong: castling (both
// ways, in Chess960 from every start), en-passant captures, promotions
// (under-promotions as often as queens), checks. With --annotate the
// movetext also carries comments with [%cal]/[%csl] commands and other
// commands, NAGs, suffix glyphs and variations. The same seed gives the same
// file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "chess/chess.h"

using namespace fenvista::chess;

namespace {

struct Options {
  long games = 100;
  std::uint64_t seed = 1;
  bool chess960 = false;
  bool annotate = false;
  int max_plies = 160;
};

bool Flag(const char* arg, const char* name, const char** value) {
  std::size_t n = std::strlen(name);
  if (std::strncmp(arg, name, n) != 0) return false;
  if (arg[n] == '\0') {
    *value = nullptr;
    return true;
  }
  if (arg[n] != '=') return false;
  *value = arg + n + 1;
  return true;
}

// A Chess960 start: bishops on opposite colours, the king between the rooks.
std::string Chess960Start(std::mt19937_64& rng) {
  char rank[9] = "........";
  auto free_squares = [&]() {
    std::vector<int> f;
    for (int i = 0; i < 8; ++i)
      if (rank[i] == '.') f.push_back(i);
    return f;
  };
  rank[2 * (rng() % 4)] = 'b';
  rank[2 * (rng() % 4) + 1] = 'b';
  auto f = free_squares();
  rank[f[rng() % f.size()]] = 'q';
  f = free_squares();
  rank[f[rng() % f.size()]] = 'n';
  f = free_squares();
  rank[f[rng() % f.size()]] = 'n';
  f = free_squares();  // three left: rook, king, rook
  rank[f[0]] = 'r';
  rank[f[1]] = 'k';
  rank[f[2]] = 'r';
  std::string black(rank), white(rank);
  for (char& c : white) c = static_cast<char>(c - 32);
  return black + "/pppppppp/8/8/8/8/PPPPPPPP/" + white + " w KQkq - 0 1";
}

// One move of p, chosen with a lean towards the interesting ones.
Move Choose(const Position& p, const std::vector<Move>& moves, std::mt19937_64& rng) {
  std::vector<const Move*> special;
  for (const Move& m : moves) {
    bool capture = p.PieceAt(m.to).type != kNoPieceType && !m.IsCastling();
    if (m.IsCastling() || m.kind == Move::Kind::kEnPassant || m.kind == Move::Kind::kPromotion) {
      special.push_back(&m);
      special.push_back(&m);
    } else if (capture && rng() % 3 == 0) {
      special.push_back(&m);
    }
  }
  if (!special.empty() && rng() % 4 != 0) return *special[rng() % special.size()];
  return moves[rng() % moves.size()];
}

const char* kResults[] = {"1-0", "0-1", "1/2-1/2", "*"};

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const char* v;
    if (Flag(argv[i], "--games", &v) && v) {
      o.games = std::atol(v);
    } else if (Flag(argv[i], "--seed", &v) && v) {
      o.seed = std::strtoull(v, nullptr, 10);
    } else if (Flag(argv[i], "--max-plies", &v) && v) {
      o.max_plies = std::atoi(v);
    } else if (Flag(argv[i], "--chess960", &v) && !v) {
      o.chess960 = true;
    } else if (Flag(argv[i], "--annotate", &v) && !v) {
      o.annotate = true;
    } else {
      std::fprintf(stderr, "usage: fenvista-pgn-gen [--games=N] [--seed=S] [--chess960] [--annotate] [--max-plies=P]\n");
      return 2;
    }
  }
  std::mt19937_64 rng(o.seed);
  std::string out;
  for (long g = 1; g <= o.games; ++g) {
    Position p = Position::Initial();
    out.clear();
    out += "[Event \"Random game " + std::to_string(g) + "\"]\n[Site \"?\"]\n[Date \"2026.12.25\"]\n[Round \"" +
           std::to_string(g) + "\"]\n[White \"Random, A\"]\n[Black \"Random, B\"]\n";
    if (o.chess960) {
      std::string fen = Chess960Start(rng);
      p = Position::FromFen(fen, true);
      out += "[Variant \"Chess960\"]\n[SetUp \"1\"]\n[FEN \"" + fen + "\"]\n";
    }
    const char* result = kResults[rng() % 4];
    std::string moves;
    std::size_t line_start = 0;
    auto put = [&](const std::string& token) {
      if (moves.size() - line_start + token.size() + 1 > 79) {
        moves += '\n';
        line_start = moves.size();
      } else if (moves.size() > line_start) {
        moves += ' ';
      }
      moves += token;
    };
    int plies = static_cast<int>(rng() % static_cast<unsigned>(o.max_plies)) + 1;
    for (int ply = 0; ply < plies; ++ply) {
      std::vector<Move> legal = LegalMoves(p);
      if (legal.empty()) {
        result = p.InCheck() ? (p.SideToMove() == kWhite ? "0-1" : "1-0") : "1/2-1/2";
        break;
      }
      Move m = Choose(p, legal, rng);
      std::string number = std::to_string(p.FullmoveNumber()) + (p.SideToMove() == kWhite ? "." : "...");
      if (p.SideToMove() == kWhite || ply == 0 || (o.annotate && rng() % 3 == 0)) put(number);
      std::string san = ToSan(p, m);
      if (o.annotate && rng() % 12 == 0) san += (rng() % 2) ? "!" : "?!";
      put(san);
      if (o.annotate) {
        if (rng() % 10 == 0) {
          std::string nag(1, '$');
          nag += std::to_string(rng() % 140);
          put(nag);
        }
        if (rng() % 8 == 0) {
          std::string c = "{";
          if (rng() % 2) c += "A comment; (not a variation) ";
          if (rng() % 2) c += "[%clk 0:03:1" + std::to_string(rng() % 10) + "] ";
          c += "[%cal G" + SquareName(m.from) + SquareName(m.to) + ",R" + SquareName(static_cast<int>(rng() % 64)) +
               SquareName(static_cast<int>(rng() % 64)) + "]";
          if (rng() % 2) c += " [%csl Y" + SquareName(m.to) + ",B" + SquareName(static_cast<int>(rng() % 64)) + "]";
          put(c + "}");
        }
        if (legal.size() > 1 && rng() % 10 == 0) {
          // A variation: another move here, and one reply.
          Move alt = legal[rng() % legal.size()];
          if (!(alt == m)) {
            put("(" + number + " " + ToSan(p, alt));
            Position q = Play(p, alt);
            std::vector<Move> replies = LegalMoves(q);
            if (!replies.empty()) put(ToSan(q, replies[rng() % replies.size()]));
            put(")");
          }
        }
      }
      p.Play(m);
    }
    if (!HasLegalMove(p)) result = p.InCheck() ? (p.SideToMove() == kWhite ? "0-1" : "1-0") : "1/2-1/2";
    put(result);
    out += "[Result \"" + std::string(result) + "\"]\n\n" + moves + "\n\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
  }
  return 0;
}
