// Moves as text: the notations that real files use, read to the right
// move; the four kinds of refusal with whole messages; standard SAN with
// the least disambiguation and check marks; UCI.

#include <gtest/gtest.h>

#include <string>

#include "chess/chess.h"

namespace fenvista::chess {
namespace {

constexpr const char* kStart = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
// Both sides may castle both ways; knights on b1 and f3 can both reach d2.
constexpr const char* kCastles = "r3k2r/pppq1ppp/2n2n2/3pp3/3PP3/2N2N2/PPPQ1PPP/R3K2R w KQkq - 0 1";
constexpr const char* kPromote = "1n2k3/P1P5/8/8/8/8/8/4K3 w - - 0 1";
constexpr const char* kEnPassant = "4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 2";
constexpr const char* kTwoRooks = "4k3/8/8/8/R6R/8/8/R3K3 w - - 0 1";
constexpr const char* k960 = "1r4kr/8/8/8/8/8/8/1R4KR w HBhb - 0 1";

struct Read {
  const char* fen;
  const char* text;
  const char* uci;  // the move it must be, in UCI
};

const Read kReads[] = {
    {kStart, "e4", "e2e4"},
    {kStart, "e3", "e2e3"},
    {kStart, "Nf3", "g1f3"},
    {kStart, "Nf3!?", "g1f3"},
    {kStart, "e4!!", "e2e4"},
    {kStart, "Ng1-f3", "g1f3"},
    {kStart, "Ng1f3", "g1f3"},
    {kStart, "e2-e4", "e2e4"},
    {kStart, "e2e4", "e2e4"},
    {kStart, "g1f3", "g1f3"},
    {kCastles, "O-O", "e1g1"},
    {kCastles, "0-0", "e1g1"},
    {kCastles, "o-o", "e1g1"},
    {kCastles, "O-O+", "e1g1"},
    {kCastles, "O-O-O", "e1c1"},
    {kCastles, "0-0-0!", "e1c1"},
    {kCastles, "o-o-o?", "e1c1"},
    {kCastles, "e1g1", "e1g1"},
    {kCastles, "e1h1", "e1g1"},
    {kCastles, "e1a1", "e1c1"},
    {kCastles, "Ke1-g1", "e1g1"},
    {kCastles, "Nxe5", "f3e5"},
    {kCastles, "Ne5", "f3e5"},
    {kCastles, "N:e5", "f3e5"},
    {kCastles, "dxe5", "d4e5"},
    {kCastles, "de5", "d4e5"},
    {kCastles, "d4xe5", "d4e5"},
    {kCastles, "Qd2-e3", "d2e3"},
    {kPromote, "a8=Q", "a7a8q"},
    {kPromote, "a8Q", "a7a8q"},
    {kPromote, "a8=N+", "a7a8n"},
    {kPromote, "axb8=R", "a7b8r"},
    {kPromote, "axb8B", "a7b8b"},
    {kPromote, "cxb8=Q+", "c7b8q"},
    {kPromote, "a7a8q", "a7a8q"},
    {kPromote, "a7b8n", "a7b8n"},
    {kPromote, "a7-a8=Q", "a7a8q"},
    {kEnPassant, "exd6", "e5d6"},
    {kEnPassant, "exd6e.p.", "e5d6"},
    {kEnPassant, "exd6 e.p.", "e5d6"},
    {kEnPassant, "ed6", "e5d6"},
    {kEnPassant, "e5d6", "e5d6"},
    {kTwoRooks, "Rhe4", "h4e4"},
    {kTwoRooks, "R1a2", "a1a2"},
    {kTwoRooks, "Ra4a3", "a4a3"},
    {kTwoRooks, "Ra1b1", "a1b1"},
    {kTwoRooks, "Rb1", "a1b1"},
    {k960, "O-O", "g1h1"},
    {k960, "O-O-O", "g1b1"},
    {k960, "g1h1", "g1h1"},
    {k960, "g1b1", "g1b1"},
    {k960, "Kf1", "g1f1"},
    {kStart, "--", "0000"},
    {kStart, "Z0", "0000"},
    {kStart, "0000", "0000"},
};

TEST(ParseMoveTest, ReadsTheNotationsOfRealFiles) {
  for (const Read& r : kReads) {
    SCOPED_TRACE(std::string(r.fen) + " " + r.text);
    Position p = Position::FromFen(r.fen, r.fen == k960);
    EXPECT_EQ(ToUci(p, ParseMove(p, r.text)), r.uci);
  }
}

TEST(ParseMoveTest, ResolvesDisambiguation) {
  // Knights on b1 and f3 both reach d2; rooks on a1 and a4 both reach a2 and a3.
  Position p = Position::FromFen("4k3/8/8/8/R7/5N2/8/RN2K3 w - - 0 1");
  const std::pair<const char*, const char*> cases[] = {
      {"Nbd2", "b1d2"}, {"Nfd2", "f3d2"}, {"N1d2", "b1d2"}, {"N3d2", "f3d2"}, {"Nb1d2", "b1d2"},
      {"R1a2", "a1a2"}, {"R4a2", "a4a2"}, {"Ra1a3", "a1a3"}, {"Nd4", "f3d4"},  {"Rb4", "a4b4"},
  };
  for (auto [text, uci] : cases) EXPECT_EQ(ToUci(p, ParseMove(p, text)), uci) << text;
}

struct Refusal {
  const char* fen;
  const char* text;
  MoveErrorKind kind;
  const char* message;
  bool chess960 = false;
};

const Refusal kRefusals[] = {
    {kStart, "", MoveErrorKind::kUnreadable, "unreadable move \"\""},
    {kStart, "Xe4", MoveErrorKind::kUnreadable, "unreadable move \"Xe4\""},
    {kStart, "e9", MoveErrorKind::kUnreadable, "unreadable move \"e9\""},
    {kStart, "e4e", MoveErrorKind::kUnreadable, "unreadable move \"e4e\""},
    {kStart, "e8=K", MoveErrorKind::kUnreadable, "unreadable move \"e8=K\""},
    {kStart, "Nf3-", MoveErrorKind::kUnreadable, "unreadable move \"Nf3-\""},
    {kStart, "N-f3", MoveErrorKind::kUnreadable, "unreadable move \"N-f3\""},
    {kStart, "\x01", MoveErrorKind::kUnreadable, "unreadable move \"\\x01\""},
    // No such piece, no piece that can go there.
    {kStart, "e5", MoveErrorKind::kImpossible, "impossible move \"e5\": no white pawn can go to e5"},
    {kStart, "Nd4", MoveErrorKind::kImpossible, "impossible move \"Nd4\": no white knight can go to d4"},
    {kStart, "Qh5", MoveErrorKind::kImpossible, "impossible move \"Qh5\": no white queen can go to h5"},
    {kStart, "Nd2", MoveErrorKind::kImpossible, "impossible move \"Nd2\": d2 holds a piece of the side to move"},
    {kStart, "exd5", MoveErrorKind::kImpossible, "impossible move \"exd5\": no white pawn can go to d5"},
    {kStart, "Ng1-e2", MoveErrorKind::kImpossible, "impossible move \"Ng1-e2\": e2 holds a piece of the side to move"},
    {kStart, "e3e4", MoveErrorKind::kImpossible, "impossible move \"e3e4\": no white pawn can go to e4"},
    {kStart, "Nb1-d2", MoveErrorKind::kImpossible, "impossible move \"Nb1-d2\": d2 holds a piece of the side to move"},
    {kStart, "Bc1-e3", MoveErrorKind::kImpossible, "impossible move \"Bc1-e3\": no white bishop can go to e3"},
    {kStart, "Bf1e2", MoveErrorKind::kImpossible, "impossible move \"Bf1e2\": e2 holds a piece of the side to move"},
    {kStart, "e4=Q", MoveErrorKind::kImpossible,
     "impossible move \"e4=Q\": only a pawn that reaches the last rank is promoted"},
    {kPromote, "a8", MoveErrorKind::kIllegal, "illegal move \"a8\": a pawn that reaches the last rank must be promoted"},
    // Ambiguous: two legal moves fit.
    {"4k3/8/8/8/R7/5N2/8/RN2K3 w - - 0 1", "Nd2", MoveErrorKind::kAmbiguous,
     "ambiguous move \"Nd2\": it can be played from b1 and f3"},
    {"4k3/8/8/8/R7/5N2/8/RN2K3 w - - 0 1", "Ra2", MoveErrorKind::kAmbiguous,
     "ambiguous move \"Ra2\": it can be played from a1 and a4"},
    {"1k6/8/8/8/Q6Q/8/8/Q3K3 w - - 0 1", "Qd4", MoveErrorKind::kAmbiguous,
     "ambiguous move \"Qd4\": it can be played from a1, a4 and h4"},
    // A second knight that is pinned does not make the move ambiguous.
    // Illegal: a pinned piece, a king into check, castling's rules, en passant.
    {"4k3/4r3/8/8/8/8/2N1N3/4K3 w - - 0 1", "Ned4", MoveErrorKind::kIllegal,
     "illegal move \"Ned4\": it would leave the king in check"},
    {"4k3/4r3/8/8/8/8/8/3K4 w - - 0 1", "Ke1", MoveErrorKind::kIllegal,
     "illegal move \"Ke1\": the king would be in check on e1"},
    {"4k3/4r3/8/8/8/8/3P4/4K3 w - - 0 1", "d3", MoveErrorKind::kIllegal,
     "illegal move \"d3\": it would leave the king in check"},
    {"4k3/8/8/8/8/8/8/R3K2R w - - 0 1", "O-O", MoveErrorKind::kIllegal,
     "illegal move \"O-O\": the king or the rook has moved: no right to castle on that side"},
    {"4k3/8/8/8/8/8/8/R3K2R w K - 0 1", "O-O-O", MoveErrorKind::kIllegal,
     "illegal move \"O-O-O\": the king or the rook has moved: no right to castle on that side"},
    {"4k3/4r3/8/8/8/8/8/R3K2R w KQ - 0 1", "O-O", MoveErrorKind::kIllegal,
     "illegal move \"O-O\": the king is in check and may not castle"},
    {"4k3/5r2/8/8/8/8/8/R3K2R w KQ - 0 1", "O-O", MoveErrorKind::kIllegal,
     "illegal move \"O-O\": the king would pass through the attacked square f1"},
    {"4k3/6r1/8/8/8/8/8/R3K2R w KQ - 0 1", "O-O", MoveErrorKind::kIllegal,
     "illegal move \"O-O\": the king would castle into check on g1"},
    {"4k3/8/8/8/8/8/8/RN2K2R w KQ - 0 1", "O-O-O", MoveErrorKind::kIllegal,
     "illegal move \"O-O-O\": there are pieces between the king and the rook"},
    // In Chess960 castling is written as the king taking its rook.
    {"4k3/8/8/8/8/8/8/R3K2R w KQ - 0 1", "e1g1", MoveErrorKind::kImpossible,
     "impossible move \"e1g1\": no white king can go to g1", true},
    // A rook on b8 attacks b1, which only the rook passes: castling is legal
    // then (see kLegalCastling); on c8 it is not.
    {"2r1k3/8/8/8/8/8/8/R3K3 w Q - 0 1", "O-O-O", MoveErrorKind::kIllegal,
     "illegal move \"O-O-O\": the king would castle into check on c1"},
    {"4k3/8/8/3pP3/8/8/8/4K3 w - - 0 2", "exd6", MoveErrorKind::kIllegal,
     "illegal move \"exd6\": en passant is not possible here"},
    {"4k3/8/8/3pP3/8/8/8/4K3 w - - 0 2", "e5d6", MoveErrorKind::kIllegal,
     "illegal move \"e5d6\": en passant is not possible here"},
    {"8/8/8/K2pP2r/8/8/8/7k w - d6 0 1", "exd6", MoveErrorKind::kIllegal,
     "illegal move \"exd6\": it would leave the king in check"},
    {"4k3/8/8/8/8/8/8/4K2r w - - 0 1", "--", MoveErrorKind::kIllegal,
     "illegal move \"--\": the side in check cannot pass"},
    // Chess960: an attack that the castling rook shields.
    {"6kr/8/8/8/8/8/8/r1R1K3 w C - 0 1", "O-O-O", MoveErrorKind::kIllegal,
     "illegal move \"O-O-O\": the king would castle into check on c1", true},
};

TEST(ParseMoveTest, RefusesWithTheRightKindAndWholeMessage) {
  for (const Refusal& r : kRefusals) {
    SCOPED_TRACE(std::string(r.fen) + " " + r.text);
    Position p = Position::FromFen(r.fen, r.chess960);
    try {
      Move m = ParseMove(p, r.text);
      ADD_FAILURE() << "accepted as " << ToUci(p, m);
    } catch (const EChessMoveError& e) {
      EXPECT_EQ(e.ClassName(), "EChessMoveError");
      EXPECT_EQ(static_cast<int>(e.Kind()), static_cast<int>(r.kind));
      EXPECT_EQ(e.Message(), r.message);
    }
  }
}

TEST(ParseMoveTest, AcceptsWhatTheRulesAllow) {
  const Read cases[] = {
      // The rook passes an attacked square: the king does not.
      {"1r2k3/8/8/8/8/8/8/R3K3 w Q - 0 1", "O-O-O", "e1c1"},
      // Of two knights, one is pinned: no disambiguation needed.
      {"4k3/4r3/8/8/8/8/2N1N3/4K3 w - - 0 1", "Nd4", "c2d4"},
      // Capturing the checker, blocking, en passant out of check.
      {"4k3/8/8/8/8/8/3q4/4K3 w - - 0 1", "Kxd2", "e1d2"},
      {"4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 2", "exd6", "e5d6"},
      {"8/8/8/2k5/3Pp3/8/8/4K3 b - d3 0 1", "exd3", "e4d3"},
  };
  for (const Read& r : cases) {
    SCOPED_TRACE(std::string(r.fen) + " " + r.text);
    Position p = Position::FromFen(r.fen);
    EXPECT_EQ(ToUci(p, ParseMove(p, r.text)), r.uci);
  }
}

struct Written {
  const char* fen;
  const char* uci;
  const char* san;
};

const Written kSan[] = {
    {kStart, "e2e4", "e4"},
    {kStart, "g1f3", "Nf3"},
    {kCastles, "e1g1", "O-O"},
    {kCastles, "e1c1", "O-O-O"},
    {kCastles, "f3e5", "Nxe5"},
    {kCastles, "d4e5", "dxe5"},
    {kPromote, "a7a8q", "a8=Q"},
    {kPromote, "c7b8n", "cxb8=N"},
    {kEnPassant, "e5d6", "exd6"},
    // The least disambiguation: the file, else the rank, else both.
    {"4k3/8/8/8/R7/5N2/8/RN2K3 w - - 0 1", "b1d2", "Nbd2"},
    {"4k3/8/8/8/R7/5N2/8/RN2K3 w - - 0 1", "a1a2", "R1a2"},
    {"4k3/8/8/8/R7/5N2/8/RN2K3 w - - 0 1", "a4b4", "Rb4"},
    {"1k6/8/8/8/Q6Q/8/8/Q3K3 w - - 0 1", "a4d4", "Qa4d4"},
    {"1k6/8/8/8/Q6Q/8/8/Q3K3 w - - 0 1", "h4d4", "Qhd4"},
    {"1k6/8/8/8/Q6Q/8/8/Q3K3 w - - 0 1", "a1d4", "Q1d4"},
    // A pinned twin does not count.
    {"4k3/4r3/8/8/8/8/2N1N3/4K3 w - - 0 1", "c2d4", "Nd4"},
    // Check and mate.
    {"4k3/8/8/8/8/8/8/R3K3 w Q - 0 1", "a1a8", "Ra8+"},
    {"4k3/8/8/8/8/8/8/R3K3 w Q - 0 1", "e1c1", "O-O-O"},
    {"4k3/R7/8/8/8/8/8/1R2K3 w - - 0 1", "b1b8", "Rb8#"},
    {"3k4/8/8/8/8/8/8/R3K3 w Q - 0 1", "e1c1", "O-O-O+"},
    {k960, "g1h1", "O-O"},
    {k960, "g1b1", "O-O-O"},
};

TEST(ToSanTest, WritesStandardSan) {
  for (const Written& w : kSan) {
    SCOPED_TRACE(std::string(w.fen) + " " + w.uci);
    Position p = Position::FromFen(w.fen, w.fen == k960);
    Move m = ParseMove(p, w.uci);
    EXPECT_EQ(ToSan(p, m), w.san);
    // What is written reads back as the same move.
    EXPECT_EQ(ParseMove(p, ToSan(p, m)), m);
  }
}

TEST(ToSanTest, EveryLegalMoveOfTheTestPositionsRoundTrips) {
  const char* fens[] = {
      kStart,
      "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
      "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1",
      "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8",
      "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
  };
  for (const char* fen : fens) {
    Position p = Position::FromFen(fen);
    for (const Move& m : LegalMoves(p)) {
      Position next = Play(p, m);
      for (const Move& reply : LegalMoves(next)) {
        EXPECT_EQ(ParseMove(next, ToSan(next, reply)), reply) << fen << " " << ToSan(next, reply);
        EXPECT_EQ(ParseMove(next, ToUci(next, reply)), reply) << fen << " " << ToUci(next, reply);
      }
    }
  }
}

TEST(ToUciTest, CastlingByVariant) {
  Position standard = Position::FromFen(kCastles);
  EXPECT_EQ(ToUci(standard, ParseMove(standard, "O-O")), "e1g1");
  Position chess960 = Position::FromFen(kCastles, true);
  EXPECT_EQ(ToUci(chess960, ParseMove(chess960, "O-O")), "e1h1");
  EXPECT_EQ(ToUci(chess960, ParseMove(chess960, "O-O-O")), "e1a1");
  Move m = ParseMove(chess960, "O-O-O");
  EXPECT_TRUE(m.IsCastling());
  EXPECT_EQ(SquareName(m.from), "e1");
  EXPECT_EQ(SquareName(m.to), "c1");
  EXPECT_EQ(SquareName(m.rook), "a1");
  EXPECT_EQ(ToUci(standard, Move{}), "0000");
  EXPECT_EQ(ToSan(standard, Move{}), "--");
}

}  // namespace
}  // namespace fenvista::chess
