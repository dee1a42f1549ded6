// The walk over the piece-placement field of a FEN string.
//
// Ranks run from 8 down to 1, separated by "/"; a digit 1-8 is that many
// empty squares, a letter a piece. The first other byte ends the walk, so
// the fields after the placement are never read. Nothing is validated: a
// ninth square or rank lands on the frame, later ones fall off the canvas
// and are clipped away by the blend.

#include <cstdint>
#include <optional>

#include "diagram/diagram.h"

namespace fenvista {

std::optional<Piece> PieceOf(unsigned char ch) noexcept {
  switch (ch) {
    case 'P': return Piece{kWhite, kPawn};
    case 'N': return Piece{kWhite, kKnight};
    case 'B': return Piece{kWhite, kBishop};
    case 'R': return Piece{kWhite, kRook};
    case 'Q': return Piece{kWhite, kQueen};
    case 'K': return Piece{kWhite, kKing};
    case 'p': return Piece{kBlack, kPawn};
    case 'n': return Piece{kBlack, kKnight};
    case 'b': return Piece{kBlack, kBishop};
    case 'r': return Piece{kBlack, kRook};
    case 'q': return Piece{kBlack, kQueen};
    case 'k': return Piece{kBlack, kKing};
    default: return std::nullopt;
  }
}

void WalkPlacement(const TileSet& tiles, std::string_view position, const DrawTile& draw_at) {
  const std::int64_t c = tiles.cellSize;
  // Counted in 64 bits so that no text, however long, can make a position
  // wrap around onto the canvas.
  std::int64_t x = 1;
  std::int64_t y = 8;

  auto draw = [&](const TBGRABitmap& tile) {
    const std::int64_t px = c * x;
    const std::int64_t py = c * (9 - y);
    // A position beyond 32 bits lies far outside any canvas.
    if (px >= 0 && px <= INT32_MAX && py >= 0 && py <= INT32_MAX) {
      draw_at(static_cast<std::int32_t>(px), static_cast<std::int32_t>(py), tile);
    }
    ++x;
  };

  for (const char raw : position) {
    const auto ch = static_cast<unsigned char>(raw);
    if (ch == '/') {
      x = 1;
      --y;
    } else if (ch >= '1' && ch <= '8') {
      for (int n = ch - '0'; n > 0; --n) draw(tiles.squares[IsDarkSquare(x, y) ? kDark : kLight]);
    } else if (const auto piece = PieceOf(ch)) {
      draw(tiles.pieces[piece->colour][piece->kind][IsDarkSquare(x, y) ? kDark : kLight]);
    } else {
      return;
    }
  }
}

void DrawPlacement(TBGRABitmap& canvas, const TileSet& tiles, std::string_view position) {
  WalkPlacement(tiles, position,
                [&canvas](std::int32_t x, std::int32_t y, const TBGRABitmap& tile) { BlendImageAt(canvas, x, y, tile); });
}

}  // namespace fenvista
