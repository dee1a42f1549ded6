// Positions: FEN in and out, legal move generation, playing moves, perft.
#include <charconv>
#include <cstring>
#include <string>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

#include "base/cpu.h"
#include "chess/bitboard.h"
#include "chess/chess.h"
#include "chess/messages.h"

namespace fenvista::chess {

using namespace detail;
namespace msg = messages;

// Out-of-range squares give "-", the same text FEN uses for no en passant square.
std::string SquareName(Square s) {
  if (s < 0 || s > 63) return "-";
  return {static_cast<char>('a' + FileOf(s)), static_cast<char>('1' + RankOf(s))};
}

// Accepts lower-case files only, so "e3" becomes file 4, rank 2, square 20. Wrong length or range,
// "-" included, yields kNoSquare, and callers must test for it.
Square ParseSquare(std::string_view text) {
  if (text.size() != 2 || text[0] < 'a' || text[0] > 'h' || text[1] < '1' || text[1] > '8') return kNoSquare;
  return MakeSquare(text[0] - 'a', text[1] - '1');
}

namespace detail {

// Sets a piece in the four views that must agree: the union of all pieces at by_type_[0], its
// type, its colour, and the per-square code. A black knight is 2 + 8 = 10, and code 0 means empty.
// The square must be empty beforehand, because the ORs do not remove a previous piece from its
// bitboards.
void Internals::Put(Position& p, Square s, Color c, PieceType t) {
  p.by_type_[0] |= Bit(s);
  p.by_type_[t] |= Bit(s);
  p.by_color_[c] |= Bit(s);
  p.board_[s] = static_cast<std::int8_t>(t + 8 * c);
}

void Internals::Clear(Position& p) { p = Position(); }

// Finds the attackers of both colours, so callers mask the side they want. The occupancy is passed
// separately to let them ask about a board after a move, but the piece sets still come from p: a
// piece captured in that imagined move must be masked out by the caller.
Bitboard AttackersTo(const Position& p, Square s, Bitboard occ) {
  using I = Internals;
  Bitboard rq = I::Pieces(p, kRook) | I::Pieces(p, kQueen);
  Bitboard bq = I::Pieces(p, kBishop) | I::Pieces(p, kQueen);
  // Pawn attacks are looked up in reverse: the squares a black pawn on s would attack are those
  // from which a white pawn attacks s.
  return (kTables.pawn[kBlack][s] & I::Pieces(p, kWhite, kPawn)) |
         (kTables.pawn[kWhite][s] & I::Pieces(p, kBlack, kPawn)) | (kTables.knight[s] & I::Pieces(p, kKnight)) |
         (kTables.king[s] & I::Pieces(p, kKing)) | (RookAttacks(s, occ) & rq) | (BishopAttacks(s, occ) & bq);
}

// Answers yes or no for one colour and stops at the first attacker found, testing table lookups
// before the slider attacks that depend on occupancy.
bool Attacked(const Position& p, Square s, Color by, Bitboard occ) {
  using I = Internals;
  Bitboard them = I::Pieces(p, by);
  if (kTables.pawn[by ^ 1][s] & them & I::Pieces(p, kPawn)) return true;
  if (kTables.knight[s] & them & I::Pieces(p, kKnight)) return true;
  if (kTables.king[s] & them & I::Pieces(p, kKing)) return true;
  Bitboard q = I::Pieces(p, kQueen);
  Bitboard rq = (I::Pieces(p, kRook) | q) & them;
  // The rays ignore blockers, so when no rook or queen stands on them the occupancy lookup is
  // skipped.
  if ((RookRays(s) & rq) && (RookAttacks(s, occ) & rq)) return true;
  Bitboard bq = (I::Pieces(p, kBishop) | q) & them;
  return (BishopRays(s) & bq) && (BishopAttacks(s, occ) & bq);
}

// Tests the king after a move without playing it. The king square is read before the move, so the
// moving piece must not be the king, and en passant does not fit either, since the captured pawn
// is not on the target square. The enemy king needs no test: moving another piece cannot bring it
// next to ours.
bool KingSafeAfter(const Position& p, Square from, Square to) {
  using I = Internals;
  Color us = p.SideToMove(), by = static_cast<Color>(us ^ 1);
  Square king = Lsb(I::Pieces(p, us, kKing));
  // The piece taken on `to`, if any, attacks no more.
  Bitboard them = I::Pieces(p, by) & ~Bit(to);
  // The target is set with OR, not XOR, because on a capture it is already occupied and must stay
  // so.
  Bitboard occ = (I::Pieces(p) ^ Bit(from)) | Bit(to);
  if (kTables.pawn[us][king] & them & I::Pieces(p, kPawn)) return false;
  if (kTables.knight[king] & them & I::Pieces(p, kKnight)) return false;
  Bitboard q = I::Pieces(p, kQueen);
  Bitboard rq = (I::Pieces(p, kRook) | q) & them;
  if ((RookRays(king) & rq) && (RookAttacks(king, occ) & rq)) return false;
  Bitboard bq = (I::Pieces(p, kBishop) | q) & them;
  return !((BishopRays(king) & bq) && (BishopAttacks(king, occ) & bq));
}

// Gathers once per position what legality tests need: the king's square, the pieces giving check
// and our pinned pieces. The side to move must have a king, because Lsb is taken without a test.
Safety SafetyOf(const Position& p) {
  using I = Internals;
  Color us = p.SideToMove(), them = static_cast<Color>(us ^ 1);
  Safety s;
  s.king = Lsb(I::Pieces(p, us, kKing));
  Bitboard occ = I::Pieces(p);
  s.checkers = AttackersTo(p, s.king, occ) & I::Pieces(p, them);
  s.pinned = 0;
  Bitboard q = I::Pieces(p, kQueen);
  // Enemy sliders that would reach the king on an empty board, whatever stands between.
  Bitboard snipers = ((RookRays(s.king) & (I::Pieces(p, kRook) | q)) |
                      (BishopRays(s.king) & (I::Pieces(p, kBishop) | q))) &
                     I::Pieces(p, them);
  while (snipers) {
    Square sq = PopLsb(snipers);
    Bitboard b = kTables.between[s.king][sq] & occ;
    // A pin needs exactly one piece between slider and king. With our king on e1 and a rook on e8,
    // a lone knight on e4 is pinned, but adding a pawn on e6 frees both. If the single piece is
    // the enemy's, the mask with our own pieces drops it.
    if (b && !Several(b)) s.pinned |= b & I::Pieces(p, us);
  }
  return s;
}

// The destinations depend only on side and colour, not on where king and rook start, as Chess960
// requires. King and rook share a rank, so comparing square numbers compares files: king b1 (1)
// and rook c1 (2) is king side and ends on g1 and f1.
void CastlingTargets(const Position& p, Color c, Square rook, Square* king_to, Square* rook_to) {
  Square king = Lsb(Internals::Pieces(p, c, kKing));
  bool king_side = rook > king;
  int rank = c == kWhite ? 0 : 7;
  *king_to = MakeSquare(king_side ? 6 : 2, rank);
  *rook_to = MakeSquare(king_side ? 5 : 3, rank);
}

// Returns null when castling is possible, otherwise the message for the first obstacle. The square
// is written only when the king would cross or land on an attacked square, so callers must not
// read it in other cases. The rook must be one that holds a castling right.
const char* CastlingProblem(const Position& p, Square rook, Square* square) {
  using I = Internals;
  Color us = p.SideToMove(), them = static_cast<Color>(us ^ 1);
  Square king = Lsb(I::Pieces(p, us, kKing));
  Square king_to, rook_to;
  CastlingTargets(p, us, rook, &king_to, &rook_to);
  // King and rook are lifted off first because either may stand on the other's path or destination
  // without blocking it.
  Bitboard occ = I::Pieces(p) ^ Bit(king) ^ Bit(rook);
  Bitboard path = (kTables.between[king][king_to] | Bit(king_to) | kTables.between[rook][rook_to] | Bit(rook_to));
  if (path & occ) return msg::scastlingblocked.data();
  if (Attacked(p, king, them, I::Pieces(p))) return msg::scastlingincheck.data();
  // The squares the king crosses count as they are attacked now; its
  // destination as it is after the move, where an attack that the
  // castling rook shields now may reach it (Chess960).
  Bitboard walk = kTables.between[king][king_to];
  while (walk) {
    Square s = PopLsb(walk);
    if (Attacked(p, s, them, I::Pieces(p))) {
      *square = s;
      return msg::scastlingthrough.data();
    }
  }
  // With king c1, rook b1 and an enemy rook on a1, the king stays on c1 while its rook goes to d1.
  // The b1 rook shields c1 now, so the attack shows up only in the occupancy without it.
  if (Attacked(p, king_to, them, occ)) {
    *square = king_to;
    return msg::scastlinginto.data();
  }
  return nullptr;
}

namespace {

// En passant empties two squares at once, which the pin test cannot see. With a white king on a5,
// pawns on b5 and c5 and a black rook on h5, neither pawn is pinned alone, yet b5xc6 opens the
// whole rank. The test therefore rebuilds the occupancy after the capture and looks for attackers.
bool EnPassantLegal(const Position& p, Square king, Square from, Square to) {
  using I = Internals;
  Color us = p.SideToMove(), them = static_cast<Color>(us ^ 1);
  Square captured = to + (us == kWhite ? -8 : 8);
  Bitboard occ = (I::Pieces(p) ^ Bit(from) ^ Bit(captured)) | Bit(to);
  // The captured pawn is still in p's piece sets, so it is masked out. Otherwise a pawn on c5
  // checking a king on d4 would still count as an attacker after being taken.
  Bitboard attackers = AttackersTo(p, king, occ) & I::Pieces(p, them) & ~Bit(captured);
  return attackers == 0;
}

}  // namespace

// Decides whether a move leaves the king unattacked, given that it already fits the piece's way of
// moving and the occupancy. The Safety must come from the same position. Castling falls into the
// king branch, which looks only at the destination; the path and the starting check are
// CastlingProblem's job.
bool IsLegal(const Position& p, const Safety& s, const Move& m) {
  using I = Internals;
  Color us = p.SideToMove(), them = static_cast<Color>(us ^ 1);
  // The king is removed from the occupancy so that it cannot shield itself: checked on e4 by a
  // rook on e8, it may not step back to e3.
  if (m.from == s.king) return !Attacked(p, m.to, them, I::Pieces(p) ^ Bit(s.king));
  // This precedes the check test because capturing a checking pawn en passant lands on a square
  // that is neither the checker's nor between it and the king.
  if (m.kind == Move::Kind::kEnPassant) return EnPassantLegal(p, s.king, m.from, m.to);
  if (s.checkers) {
    // Two checkers cannot both be captured or blocked by one move, so only the king may move.
    if (Several(s.checkers)) return false;
    if (!((kTables.between[s.king][Lsb(s.checkers)] | s.checkers) & Bit(m.to))) return false;
  }
  // A pinned piece may still move along the line through the king, including capturing the pinning
  // piece.
  return !(s.pinned & Bit(m.from)) || (kTables.line[s.king][m.from] & Bit(m.to));
}

namespace {

// Pawn moves from `from` to every square of `targets`, as promotions on
// the last rank.
inline void AddPawnMoves(MoveList& list, Square from, Bitboard targets) {
  while (targets) {
    Square to = PopLsb(targets);
    // Pawns move one way only, so reaching either end rank means promotion, and no colour test is
    // needed.
    if (RankOf(to) == 0 || RankOf(to) == 7) {
      for (PieceType t : {kQueen, kKnight, kRook, kBishop}) list.Add(from, to, Move::Kind::kPromotion, t);
    } else {
      list.Add(from, to, Move::Kind::kNormal);
    }
  }
}

}  // namespace

// Produces legal moves directly, without playing and undoing candidates: a check mask limits the
// targets, and pinned pieces are held to their line. En passant and castling have their own tests.
// The list is emptied first, so earlier contents are lost.
void GenerateLegal(const Position& p, MoveList& list) {
  using I = Internals;
  list.size = 0;
  Color us = p.SideToMove(), them = static_cast<Color>(us ^ 1);
  const Safety s = SafetyOf(p);
  const Bitboard occ = I::Pieces(p), own = I::Pieces(p, us), enemy = I::Pieces(p, them);

  // The king.
  {
    Bitboard targets = kTables.king[s.king] & ~own;
    Bitboard occ_without_king = occ ^ Bit(s.king);
    while (targets) {
      Square to = PopLsb(targets);
      if (!Attacked(p, to, them, occ_without_king)) list.Add(s.king, to, Move::Kind::kNormal);
    }
  }
  if (Several(s.checkers)) return;
  // In single check the other pieces must capture the checker or step between. For a knight, pawn
  // or adjacent checker nothing lies between, so capture alone remains. Without check the mask
  // lets every square through.
  const Bitboard mask = s.checkers ? (kTables.between[s.king][Lsb(s.checkers)] | s.checkers) : ~Bitboard{0};
  const Bitboard targets = ~own & mask;

  // Knights (a pinned knight never moves), bishops, rooks, queens.
  for (Bitboard b = I::Pieces(p, us, kKnight) & ~s.pinned; b;) {
    Square from = PopLsb(b);
    for (Bitboard t = kTables.knight[from] & targets; t;) list.Add(from, PopLsb(t), Move::Kind::kNormal);
  }
  // Queens join both slider loops, contributing diagonal moves in one and straight moves in the
  // other, so no move is listed twice.
  Bitboard q = I::Pieces(p, us, kQueen);
  for (Bitboard b = I::Pieces(p, us, kBishop) | q; b;) {
    Square from = PopLsb(b);
    Bitboard t = BishopAttacks(from, occ) & targets;
    if (s.pinned & Bit(from)) t &= kTables.line[s.king][from];
    while (t) list.Add(from, PopLsb(t), Move::Kind::kNormal);
  }
  for (Bitboard b = I::Pieces(p, us, kRook) | q; b;) {
    Square from = PopLsb(b);
    Bitboard t = RookAttacks(from, occ) & targets;
    if (s.pinned & Bit(from)) t &= kTables.line[s.king][from];
    while (t) list.Add(from, PopLsb(t), Move::Kind::kNormal);
  }

  // Pawns.
  const int up = us == kWhite ? 8 : -8;
  // The rank a pawn reaches by one step from its starting rank, which marks the pawns that may
  // step twice.
  const Bitboard third = RankMask(us == kWhite ? 2 : 5);
  for (Bitboard b = I::Pieces(p, us, kPawn); b;) {
    Square from = PopLsb(b);
    Bitboard t = 0;
    // The shift stays on the board because positions read from text have no pawns on the first or
    // last rank.
    Bitboard one = Bit(from + up) & ~occ;
    t |= one;
    // A nonzero single step proves the first square empty, so a double step cannot jump over a
    // piece.
    if (one & third) t |= Bit(from + 2 * up) & ~occ;
    t |= kTables.pawn[us][from] & enemy;
    // The check mask comes after both pushes are built: a double step may block a check even when
    // the single step does not.
    t &= mask;
    if (s.pinned & Bit(from)) t &= kTables.line[s.king][from];
    AddPawnMoves(list, from, t);
  }
  if (p.EnPassantSquare() != kNoSquare) {
    Square to = p.EnPassantSquare();
    // Looks backwards from the en passant square with the opponent's pawn attacks to find our
    // pawns that can capture there. The check mask is not used, since the captured pawn stands
    // elsewhere.
    for (Bitboard b = kTables.pawn[them][to] & I::Pieces(p, us, kPawn); b;) {
      Square from = PopLsb(b);
      if (EnPassantLegal(p, s.king, from, to)) list.Add(from, to, Move::Kind::kEnPassant);
    }
  }

  // Castling.
  if (!s.checkers) {
    for (int side = 0; side < 2; ++side) {
      Square rook = p.CastlingRook(us, side == 1);
      if (rook == kNoSquare) continue;
      Square square;
      if (CastlingProblem(p, rook, &square) != nullptr) continue;
      Square king_to, rook_to;
      CastlingTargets(p, us, rook, &king_to, &rook_to);
      // The rook's square is stored in the move because Play needs it, and in Chess960 the king's
      // start and target alone may not identify it.
      list.Add(s.king, king_to, Move::Kind::kCastling, kNoPieceType, rook);
    }
  }
}

}  // namespace detail

// ---------------------------------------------------------------- Position

Position::Position() { board_.fill(0); }

// The text is parsed once, on the first call, and later calls return copies. Initialising a
// function-local static is thread-safe in C++.
Position Position::Initial() {
  static const Position initial = FromFen("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");
  return initial;
}


// Returns kNoSquare when that king is absent, which lets InCheck answer false on an empty
// position.
Square Position::KingSquare(Color c) const {
  Bitboard k = by_color_[c] & by_type_[kKing];
  return k ? Lsb(k) : kNoSquare;
}

bool Position::InCheck() const {
  Square k = KingSquare(side_);
  return k != kNoSquare && Attacked(*this, k, static_cast<Color>(side_ ^ 1), by_type_[0]);
}

namespace {

// The decimal digits of a count (at most nine digits, as read).
char* WriteCount(char* w, int value) {
  char digits[10];
  int n = 0;
  unsigned v = static_cast<unsigned>(value);
  // The loop body runs at least once, so zero is written as "0". Digits come out lowest first, 120
  // as 0, 2, 1, and are then copied in reverse.
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0 && n < 10);
  while (n) *w++ = digits[--n];
  return w;
}

// Setting bit 0x20 folds upper case to lower. The caller takes the colour from that same bit.
PieceType PieceFromLetter(char c) {
  switch (c | 0x20) {
    case 'p': return kPawn;
    case 'n': return kKnight;
    case 'b': return kBishop;
    case 'r': return kRook;
    case 'q': return kQueen;
    case 'k': return kKing;
    default: return kNoPieceType;
  }
}

[[noreturn]] void FenFail(std::string_view fen, const std::string& detail) {
  throw EChessFenError(msg::Fill(msg::sinvalidfen, {msg::Quote(fen), detail}));
}

// Reads from a8 towards h1, counting files, so "3p4" gives 3 + 1 + 4 = 8. A rank must total
// exactly eight when its slash or the end of the field arrives. An empty field fails because the
// rank is still 7. FenFail throws, so nothing continues after an error.
void ReadPlacement(Position& p, std::string_view fen, std::string_view placement) {
  int rank = 7, file = 0;
  for (std::size_t i = 0; i < placement.size(); ++i) {
    char c = placement[i];
    if (c == '/') {
      if (file != 8) FenFail(fen, msg::Fill(msg::sfenranklength, {std::string(1, static_cast<char>('1' + rank))}));
      if (--rank < 0) FenFail(fen, std::string(msg::sfenranks));
      file = 0;
    } else if (c >= '1' && c <= '8') {
      file += c - '0';
      if (file > 8) FenFail(fen, msg::Fill(msg::sfenranklength, {std::string(1, static_cast<char>('1' + rank))}));
    } else if (PieceType t = PieceFromLetter(c); t != kNoPieceType) {
      // This test must precede Put, since file 8 would fall on the next rank's first square or off
      // the board.
      if (file >= 8) FenFail(fen, msg::Fill(msg::sfenranklength, {std::string(1, static_cast<char>('1' + rank))}));
      Internals::Put(p, MakeSquare(file, rank), (c & 0x20) ? kBlack : kWhite, t);
      ++file;
    } else {
      FenFail(fen, msg::Fill(msg::sfenbadchar, {msg::Quote(std::string_view(&placement[i], 1))}));
    }
  }
  if (rank != 0) FenFail(fen, std::string(msg::sfenranks));
  if (file != 8) FenFail(fen, msg::Fill(msg::sfenranklength, {"1"}));
}

// The checks that every position passes, after its fields are read.
void CheckPosition(const Position& p, std::string_view fen) {
  // The king count comes first: the check test below needs a king square, and move generation
  // takes Lsb of the king set without testing it.
  for (Color c : {kWhite, kBlack}) {
    Bitboard k = Internals::Pieces(p, c, kKing);
    if (k == 0 || Several(k)) FenFail(fen, msg::Fill(msg::sfenkings, {c == kWhite ? "white" : "black"}));
  }
  if (Internals::Pieces(p, kPawn) & (RankMask(0) | RankMask(7))) FenFail(fen, std::string(msg::sfenpawnrank));
  Color them = static_cast<Color>(p.SideToMove() ^ 1);
  // If the side to move already attacks the enemy king, the previous move was illegal.
  if (Attacked(p, p.KingSquare(them), p.SideToMove(), Internals::Pieces(p)))
    FenFail(fen, std::string(msg::sfenopponentincheck));
}

bool ParseCount(std::string_view text, int* value) {
  // Nine digits at most, so the largest value, 999999999, fits in an int.
  if (text.empty() || text.size() > 9) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  // from_chars stops quietly at the first non-digit, so the end is compared to reject "12x", and
  // it accepts a minus sign, so negative values are refused here.
  return ec == std::errc() && end == text.data() + text.size() && *value >= 0;
}

// Checks the whole field's letters before setting any right. K and Q mean the outermost rook on
// that side, and A to H name the rook's file. Pieces must already be placed, because rights are
// matched against the real king and rooks.
void ReadCastling(Position& p, std::string_view fen, std::string_view field, bool chess960) {
  if (field == "-") return;
  for (char c : field) {
    bool ok = (c >= 'A' && c <= 'H') || (c >= 'a' && c <= 'h') || c == 'K' || c == 'Q' || c == 'k' || c == 'q';
    if (!ok) FenFail(fen, msg::Fill(msg::sfencastlingsyntax, {msg::Quote(field)}));
  }
  for (char c : field) {
    std::string letter(1, c);
    Color color = (c & 0x20) ? kBlack : kWhite;
    int rank = color == kWhite ? 0 : 7;
    Square king = p.KingSquare(color);
    if (king == kNoSquare || RankOf(king) != rank) FenFail(fen, msg::Fill(msg::sfencastlingking, {letter}));
    Bitboard rooks = Internals::Pieces(p, color, kRook) & RankMask(rank);
    Square rook = kNoSquare;
    char lower = static_cast<char>(c | 0x20);
    if (lower == 'k') {
      // Keeps the rooks above the king. For a king on e1, square 4, (16 << 1) - 1 covers squares 0
      // to 4 and the complement starts at f1.
      Bitboard right = rooks & ~((Bit(king) << 1) - 1);
      if (right) rook = Msb(right);
    } else if (lower == 'q') {
      Bitboard left = rooks & (Bit(king) - 1);
      if (left) rook = Lsb(left);
    } else {
      Square s = MakeSquare(lower - 'a', rank);
      if (rooks & Bit(s)) rook = s;
    }
    if (rook == kNoSquare || rook == king) FenFail(fen, msg::Fill(msg::sfencastlingrook, {letter}));
    // Standard chess allows castling only with the king on the e-file and the rook on the a- or
    // h-file.
    if (!chess960 && (FileOf(king) != 4 || (FileOf(rook) != 0 && FileOf(rook) != 7)))
      FenFail(fen, msg::Fill(msg::sfencastlingstandard, {letter}));
    bool king_side = rook > king;
    // Catches a right given twice, even in two spellings, such as "KH" with the rook on h1.
    if (p.CastlingRook(color, king_side) != kNoSquare) FenFail(fen, msg::Fill(msg::sfencastlingtwice, {letter}));
    Internals::SetCastle(p, color, king_side ? 1 : 0, rook);
  }
}

}  // namespace

// Splits on runs of blanks and tabs, then reads the fields in an order later steps depend on:
// pieces, side, general checks, castling, en passant. Either six fields or four are accepted; with
// four, the counters default to 0 and 1. A failure throws EChessFenError, so no half-read position
// is returned.
Position Position::FromFen(std::string_view fen, bool chess960) {
  std::string_view fields[7];
  int count = 0;
  for (std::size_t i = 0; i < fen.size();) {
    while (i < fen.size() && (fen[i] == ' ' || fen[i] == '\t')) ++i;
    if (i == fen.size()) break;
    std::size_t start = i;
    while (i < fen.size() && fen[i] != ' ' && fen[i] != '\t') ++i;
    if (count == 7) FenFail(fen, std::string(msg::sfenfields));
    fields[count++] = fen.substr(start, i - start);
  }
  if (count != 6 && count != 4) FenFail(fen, std::string(msg::sfenfields));
  Position p;
  Internals::SetChess960(p, chess960);
  ReadPlacement(p, fen, fields[0]);
  if (fields[1] == "w") {
    Internals::SetSide(p, kWhite);
  } else if (fields[1] == "b") {
    Internals::SetSide(p, kBlack);
  } else {
    FenFail(fen, std::string(msg::sfenside));
  }
  CheckPosition(p, fen);
  ReadCastling(p, fen, fields[2], chess960);
  if (fields[3] != "-") {
    Square ep = ParseSquare(fields[3]);
    if (ep == kNoSquare) FenFail(fen, msg::Fill(msg::sfenepsyntax, {msg::Quote(fields[3])}));
    Color us = p.SideToMove();
    int up = us == kWhite ? 8 : -8;
    // The square must look as if a pawn had just passed over it. With White to move and e6 given,
    // e6 and e7 must be empty and a black pawn must stand on e5.
    bool ok = RankOf(ep) == (us == kWhite ? 5 : 2) && p.PieceAt(ep).type == kNoPieceType &&
              p.PieceAt(ep + up).type == kNoPieceType &&
              p.PieceAt(ep - up) == Piece{static_cast<Color>(us ^ 1), kPawn};
    if (!ok) FenFail(fen, msg::Fill(msg::sfenepsquare, {SquareName(ep)}));
    Internals::SetEp(p, ep);
  }
  int half = 0, full = 1;
  if (count == 6) {
    if (!ParseCount(fields[4], &half)) FenFail(fen, std::string(msg::sfenclock));
    if (!ParseCount(fields[5], &full)) FenFail(fen, std::string(msg::sfenmove));
    if (full == 0) full = 1;
  }
  Internals::SetClocks(p, half, full);
  return p;
}

// Only the pieces are given, so the side to move stays at Position's default and castling rights
// are inferred: a king on its e-file home square with a rook in a corner gets that right.
// Surrounding blanks are trimmed for reading, but errors quote the text as passed.
Position Position::FromPlacement(std::string_view placement) {
  Position p;
  std::size_t a = placement.find_first_not_of(" \t");
  std::size_t b = placement.find_last_not_of(" \t");
  std::string_view field = a == std::string_view::npos ? std::string_view() : placement.substr(a, b - a + 1);
  ReadPlacement(p, placement, field);
  CheckPosition(p, placement);
  for (Color c : {kWhite, kBlack}) {
    int rank = c == kWhite ? 0 : 7;
    if (p.PieceAt(MakeSquare(4, rank)) != Piece{c, kKing}) continue;
    if (p.PieceAt(MakeSquare(0, rank)) == Piece{c, kRook}) Internals::SetCastle(p, c, 0, MakeSquare(0, rank));
    if (p.PieceAt(MakeSquare(7, rank)) == Piece{c, kRook}) Internals::SetCastle(p, c, 1, MakeSquare(7, rank));
  }
  return p;
}

namespace {

// The FEN text of one rank for each pattern of occupied files: digits for
// the runs of empty squares, and where each file's letter goes (a scratch
// byte past the rank's text for an empty file, which later text
// overwrites), so that a rank is always eight stores and no branch.
struct RankLayout {
  char text[8];
  std::uint8_t length;
  std::uint8_t place[8];
  // The rank's text as bytes picked from the rank's eight letters (0..7,
  // a file's letter) and the digits "12345678" (8..15): a byte shuffle.
  alignas(16) std::uint8_t pick[16];
};

// Fills the table at compile time, indexed by a rank's occupancy with bit 0 for the a-file. For
// "3p4" the index is 8, the text "3?4", the length 3 and place[3] is 1, while pick starts with 10,
// 3, 11: digit '3', the d-file letter, digit '4'.
struct RankLayouts {
  RankLayout of[256]{};
  constexpr RankLayouts() {
    for (int bits = 0; bits < 256; ++bits) {
      RankLayout& l = of[bits];
      int n = 0, empty = 0;
      for (int file = 0; file < 8; ++file) {
        if (bits & (1 << file)) {
          // A piece ends a run of empty squares, so the run's digit must be written before the
          // piece's place is recorded.
          if (empty) l.pick[n] = static_cast<std::uint8_t>(7 + empty), l.text[n++] = static_cast<char>('0' + empty), empty = 0;
          l.place[file] = static_cast<std::uint8_t>(n);
          l.pick[n] = static_cast<std::uint8_t>(file);
          l.text[n++] = '?';
        } else {
          l.place[file] = 15;
          ++empty;
        }
      }
      if (empty) l.pick[n] = static_cast<std::uint8_t>(7 + empty), l.text[n++] = static_cast<char>('0' + empty);
      l.length = static_cast<std::uint8_t>(n);
      for (int i = n; i < 16; ++i) l.pick[i] = 0x80;  // a zero byte
    }
  }
};
inline constexpr RankLayouts kRankLayouts;

// Indexed by the board's piece code, type plus 8 for Black. Code 0 gives a blank, which lands in
// the scratch byte.
constexpr char kFenLetters[16] = {' ', 'P', 'N', 'B', 'R', 'Q', 'K', ' ', ' ', 'p', 'n', 'b', 'r', 'q', 'k', ' '};

// The placement field, and '/' after it, from w on; returns the end. Each
// rank may store up to 16 bytes from where its text starts.
char* WritePlacement(char* w, const std::int8_t* board, std::uint64_t occupied) {
  for (int rank = 7; rank >= 0; --rank) {
    const RankLayout& layout = kRankLayouts.of[(occupied >> (8 * rank)) & 0xFF];
    std::memcpy(w, layout.text, 8);
    const std::int8_t* row = &board[rank * 8];
    // Runs after the digits are copied, so that letters replace the '?' marks. Empty files write
    // to offset 15, beyond the longest rank text.
    for (int file = 0; file < 8; ++file) w[layout.place[file]] = kFenLetters[row[file]];
    w += layout.length;
    *w++ = '/';
  }
  return w;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The same with two byte shuffles a rank (SSSE3, which nearly every x86-64
// processor has and the baseline does not promise): the letters of the
// rank's codes, then the rank's text picked from them and the digits.
__attribute__((target("ssse3"))) char* WritePlacementShuffled(char* w, const std::int8_t* board,
                                                               std::uint64_t occupied) {
  const __m128i letters = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kFenLetters));
  // The arguments run from the highest byte down, so '1' sits in byte 8 and '8' in byte 15,
  // matching the 7 + run indices in pick.
  const __m128i digits = _mm_set_epi8('8', '7', '6', '5', '4', '3', '2', '1', 0, 0, 0, 0, 0, 0, 0, 0);
  for (int rank = 7; rank >= 0; --rank) {
    const RankLayout& layout = kRankLayouts.of[(occupied >> (8 * rank)) & 0xFF];
    const __m128i codes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(board + rank * 8));
    // Codes are 0..14, so each picks its letter; the upper half becomes the digits.
    const __m128i source = _mm_or_si128(_mm_move_epi64(_mm_shuffle_epi8(letters, codes)), digits);
    const __m128i text = _mm_shuffle_epi8(source, _mm_load_si128(reinterpret_cast<const __m128i*>(layout.pick)));
    // Stores 16 bytes although at most eight are text. The next rank overwrites the excess, and
    // the buffer must have room for it after the last rank.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w), text);
    w += layout.length;
    *w++ = '/';
  }
  return w;
}
// Before main, so before any thread reads it.
const bool kShuffles = CpuHasSsse3();
#endif

}  // namespace

// Appends to the string without touching what it already holds, growing it first and trimming it
// to the written length at the end. The blank parameter replaces the separator between fields.
void Position::AppendFen(std::string& out, char blank) const {
  // A rank at a time from a table, straight into the caller's string:
  // this runs for every position a game gives, and a loop over squares
  // with a branch each was most of it.
  const std::size_t old_size = out.size();
  // 64 + 7 placement, 2 x 4 separators and side, 4 castling, 2 square,
  // 2 x 10 digits, and the slack of the stores past a rank's text.
  out.resize(old_size + 128);
  char* const buf = out.data() + old_size;
  char* w;
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  w = kShuffles ? WritePlacementShuffled(buf, board_.data(), by_type_[0]) : WritePlacement(buf, board_.data(), by_type_[0]);
#else
  w = WritePlacement(buf, board_.data(), by_type_[0]);
#endif
  // Steps back over the '/' written after the last rank, so the separator takes its place.
  --w;
  *w++ = blank;
  *w++ = side_ == kWhite ? 'w' : 'b';
  *w++ = blank;
  char* castling = w;
  if (!chess960_) {
    static constexpr char kRights[4] = {'K', 'Q', 'k', 'q'};
    // The letter is stored each time but the pointer advances only if the right exists, so the
    // next store overwrites an unused letter. Index 0 reads white's king side and index 3 black's
    // queen side.
    for (int i = 0; i < 4; ++i) {
      *w = kRights[i];
      w += castle_rook_[i >> 1][1 - (i & 1)] != kNoSquare;
    }
  }
  for (Color c : {kWhite, kBlack}) {
    if (!chess960_) break;
    for (int side : {1, 0}) {
      Square rook = castle_rook_[c][side];
      if (rook == kNoSquare) continue;
      char letter;
      // Standard letters where they say which rook: the outermost one.
      Bitboard rooks = by_color_[c] & by_type_[kRook] & RankMask(RankOf(rook));
      Square king = KingSquare(c);
      // The same side masks as in ReadCastling, so a plain K or Q is read back as the same rook.
      // With a king on f1 and rooks on g1 and h1, a right for h1 is written K and one for g1 is
      // written G.
      Bitboard outside = side ? rooks & ~((Bit(king) << 1) - 1) : rooks & (Bit(king) - 1);
      bool outermost = side ? Msb(outside) == rook : Lsb(outside) == rook;
      if (!chess960_ || outermost) {
        letter = side ? 'K' : 'Q';
      } else {
        letter = static_cast<char>('A' + FileOf(rook));
      }
      *w++ = c == kWhite ? letter : static_cast<char>(letter | 0x20);
    }
  }
  if (w == castling) *w++ = '-';
  *w++ = blank;
  bool ep_written = false;
  if (ep_ != kNoSquare) {
    // The en passant square is written only if some pawn can legally capture there. Positions that
    // differ only in an unusable square thus give identical text.
    Bitboard capturers = kTables.pawn[side_ ^ 1][ep_] & by_color_[side_] & by_type_[kPawn];
    if (capturers) {
      Square king = KingSquare(side_);
      while (capturers) {
        if (EnPassantLegal(*this, king, PopLsb(capturers), ep_)) {
          ep_written = true;
          break;
        }
      }
    }
  }
  if (ep_written) {
    *w++ = static_cast<char>('a' + FileOf(ep_));
    *w++ = static_cast<char>('1' + RankOf(ep_));
  } else {
    *w++ = '-';
  }
  *w++ = blank;
  w = WriteCount(w, halfmove_);
  *w++ = blank;
  w = WriteCount(w, fullmove_);
  out.resize(old_size + static_cast<std::size_t>(w - buf));
}

// Standard rules are tried first, so an ordinary position is not marked as Chess960. A FEN with
// some other fault fails again in the second reading, and that exception reaches the caller.
Position Position::FromFenAnyCastling(std::string_view fen) {
  try {
    return FromFen(fen, false);
  } catch (const EChessFenError&) {
    // The two readings differ only in the squares a castling right allows.
    return FromFen(fen, true);
  }
}

std::string Position::Fen() const {
  std::string s;
  AppendFen(s);
  return s;
}

std::string Position::Placement() const {
  std::string s;
  AppendFen(s);
  return s.substr(0, s.find(' '));
}

// Updates the position in place and does not test legality; the move must come from the generator
// or have been checked. The bitboards are changed by XOR, which is right only if the stated pieces
// really stand where the move says.
void Position::Play(const Move& m) {
  Color us = side_, them = static_cast<Color>(side_ ^ 1);
  // The right to capture en passant lasts one move, so it is dropped first, for null moves too.
  ep_ = kNoSquare;
  if (m.kind == Move::Kind::kNull) {
    ++halfmove_;
  } else if (m.kind == Move::Kind::kCastling) {
    Square king_to, rook_to;
    // The targets are derived from the king's current square, so they must be computed before the
    // king is lifted.
    CastlingTargets(*this, us, m.rook, &king_to, &rook_to);
    // Both pieces are lifted before either is put down, since their squares may overlap: with king
    // f1 and rook g1 they swap places.
    for (Square s : {m.from, m.rook}) {
      by_type_[0] ^= Bit(s);
      by_type_[board_[s] & 7] ^= Bit(s);
      by_color_[us] ^= Bit(s);
      board_[s] = 0;
    }
    Internals::Put(*this, king_to, us, kKing);
    Internals::Put(*this, rook_to, us, kRook);
    castle_rook_[us] = {kNoSquare, kNoSquare};
    ++halfmove_;
  } else {
    int code = board_[m.from];
    PieceType type = static_cast<PieceType>(code & 7);
    Square captured = m.kind == Move::Kind::kEnPassant ? m.to + (us == kWhite ? -8 : 8) : m.to;
    bool capture = board_[captured] != 0;
    // The victim is removed before the mover arrives. On an ordinary capture both use the same
    // square, and the occupancy XOR below would otherwise clear it instead of setting it.
    if (capture) {
      Bitboard b = Bit(captured);
      by_type_[0] ^= b;
      by_type_[board_[captured] & 7] ^= b;
      by_color_[them] ^= b;
      board_[captured] = 0;
      // A captured rook takes its castling right with it; otherwise the right would point to a
      // square without that rook.
      if (castle_rook_[them][0] == captured) castle_rook_[them][0] = kNoSquare;
      if (castle_rook_[them][1] == captured) castle_rook_[them][1] = kNoSquare;
    }
    Bitboard fb = Bit(m.from), tb = Bit(m.to);
    by_type_[0] ^= fb | tb;
    by_color_[us] ^= fb | tb;
    board_[m.from] = 0;
    // The pawn leaves its own set at the origin and the new piece enters another set at the
    // target, so the two bits go to different bitboards.
    if (m.kind == Move::Kind::kPromotion) {
      by_type_[kPawn] ^= fb;
      by_type_[m.promotion] ^= tb;
      board_[m.to] = static_cast<std::int8_t>(m.promotion + 8 * us);
    } else {
      by_type_[type] ^= fb | tb;
      board_[m.to] = static_cast<std::int8_t>(code);
    }
    if (type == kKing) {
      castle_rook_[us] = {kNoSquare, kNoSquare};
    } else {
      if (castle_rook_[us][0] == m.from) castle_rook_[us][0] = kNoSquare;
      if (castle_rook_[us][1] == m.from) castle_rook_[us][1] = kNoSquare;
    }
    if (type == kPawn || capture) {
      halfmove_ = 0;
      // Only a double step changes the square by 16, and the mean is the square passed over: e2
      // (12) to e4 (28) gives 20, e3. It is recorded even if no pawn can capture there.
      if (type == kPawn && (m.to - m.from == 16 || m.from - m.to == 16)) ep_ = (m.from + m.to) / 2;
    } else {
      ++halfmove_;
    }
  }
  if (us == kBlack) ++fullmove_;
  side_ = them;
}

Position Play(const Position& p, const Move& m) {
  Position next = p;
  next.Play(m);
  return next;
}

std::vector<Move> LegalMoves(const Position& p) {
  MoveList list;
  GenerateLegal(p, list);
  return {list.begin(), list.end()};
}

// Equals asking whether GenerateLegal finds anything, but stops at the first legal king step. In
// double check the answer is settled once those steps fail. Otherwise the full list is built,
// because another piece may capture, block or simply move.
bool HasLegalMove(const Position& p) {
  // Asked after every check of a game (is it mate?): the king's own moves
  // answer most of the time, before anything is listed.
  using I = Internals;
  Color us = p.SideToMove(), them = static_cast<Color>(us ^ 1);
  const Safety s = SafetyOf(p);
  const Bitboard occ = I::Pieces(p), own = I::Pieces(p, us);
  for (Bitboard t = kTables.king[s.king] & ~own; t;)
    if (!Attacked(p, PopLsb(t), them, occ ^ Bit(s.king))) return true;
  if (Several(s.checkers)) return false;
  MoveList list;
  GenerateLegal(p, list);
  return list.size > 0;
}

bool IsCheckmate(const Position& p) { return p.InCheck() && !HasLegalMove(p); }
bool IsStalemate(const Position& p) { return !p.InCheck() && !HasLegalMove(p); }

namespace {

// Counts the move sequences of a given length. At depth 1 the list's size is the answer, so the
// last moves are never played. The depth must be at least 1, since 0 would skip that stop and
// count downwards; Perft guards this.
std::uint64_t PerftRec(const Position& p, int depth) {
  MoveList list;
  GenerateLegal(p, list);
  if (depth == 1) return static_cast<std::uint64_t>(list.size);
  std::uint64_t n = 0;
  for (const Move& m : list) {
    // Each move is played on a fresh copy, so nothing has to be undone.
    Position next = p;
    next.Play(m);
    n += PerftRec(next, depth - 1);
  }
  return n;
}

}  // namespace

std::uint64_t Perft(const Position& p, int depth) {
  // Zero moves leave one sequence, the empty one; negative depths are treated alike.
  if (depth <= 0) return 1;
  return PerftRec(p, depth);
}

}  // namespace fenvista::chess
