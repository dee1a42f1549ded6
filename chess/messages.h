// Every message of the chess core, in one place.
//
// "%s" markers are filled in order by Fill(). Texts from the input (a move,
// a FEN, a tag value) are quoted with Quote(), which keeps printable ASCII
// and writes every other byte and the double quote as \xHH, and cuts long
// texts, so that a message is always one printable line.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace fenvista::chess::messages {

inline constexpr std::size_t kMaxQuotedBytes = 64;

// ---------------------------------------------------------------- FEN
// The FEN, then one of the details below.
inline constexpr std::string_view sinvalidfen = "invalid FEN \"%s\": %s";

inline constexpr std::string_view sfenfields = "a FEN has six fields (or four, without the clocks)";
inline constexpr std::string_view sfenranks = "the placement has not 8 ranks separated by \"/\"";
// Rank number (8 first).
inline constexpr std::string_view sfenranklength = "rank %s has not 8 squares";
// The character.
inline constexpr std::string_view sfenbadchar = "\"%s\" is no piece letter or digit";
// "white" or "black".
inline constexpr std::string_view sfenkings = "there must be one %s king";
inline constexpr std::string_view sfenpawnrank = "a pawn stands on the first or the last rank";
inline constexpr std::string_view sfenside = "the side to move is not \"w\" or \"b\"";
inline constexpr std::string_view sfenopponentincheck = "the side not to move is in check";
// The castling field.
inline constexpr std::string_view sfencastlingsyntax = "the castling field \"%s\" is not \"-\" or letters KQkq or A-H, a-h";
// The letter.
inline constexpr std::string_view sfencastlingrook = "castling right \"%s\" has no rook of its side to castle with";
inline constexpr std::string_view sfencastlingking = "castling right \"%s\" has no king on its first rank";
inline constexpr std::string_view sfencastlingstandard =
    "castling right \"%s\" needs the king and the rook on their standard squares (or Chess960)";
inline constexpr std::string_view sfencastlingtwice = "castling right \"%s\" is given twice";
// The square.
inline constexpr std::string_view sfenepsyntax = "the en-passant field \"%s\" is not \"-\" or a square";
inline constexpr std::string_view sfenepsquare =
    "the en-passant square %s is not behind a pawn that has just moved two squares";
inline constexpr std::string_view sfenclock = "the halfmove clock is not a number";
inline constexpr std::string_view sfenmove = "the fullmove number is not a number";

// ---------------------------------------------------------------- moves
// The move text, quoted.
inline constexpr std::string_view sunreadablemove = "unreadable move \"%s\"";
// The move text, then a detail.
inline constexpr std::string_view simpossiblemove = "impossible move \"%s\": %s";
inline constexpr std::string_view sambiguousmove = "ambiguous move \"%s\": %s";
inline constexpr std::string_view sillegalmove = "illegal move \"%s\": %s";

// Colour ("white"), piece ("knight"), square.
inline constexpr std::string_view snopiececango = "no %s %s can go to %s";
// Square.
inline constexpr std::string_view sownpiecethere = "%s holds a piece of the side to move";
// Two or more squares, "b8 and f6".
inline constexpr std::string_view sseveralpieces = "it can be played from %s";
inline constexpr std::string_view sleavescheck = "it would leave the king in check";
// Square.
inline constexpr std::string_view skingattacked = "the king would be in check on %s";
inline constexpr std::string_view spromotionmissing = "a pawn that reaches the last rank must be promoted";
inline constexpr std::string_view spromotionwrong = "only a pawn that reaches the last rank is promoted";
inline constexpr std::string_view spromotionpiece = "a pawn is promoted to a queen, rook, bishop or knight";
inline constexpr std::string_view snullincheck = "the side in check cannot pass";
inline constexpr std::string_view snoenpassant = "en passant is not possible here";
inline constexpr std::string_view snocastlingright = "the king or the rook has moved: no right to castle on that side";
inline constexpr std::string_view scastlingincheck = "the king is in check and may not castle";
// Square.
inline constexpr std::string_view scastlingthrough = "the king would pass through the attacked square %s";
inline constexpr std::string_view scastlinginto = "the king would castle into check on %s";
inline constexpr std::string_view scastlingblocked = "there are pieces between the king and the rook";

// ---------------------------------------------------------------- PGN
inline constexpr std::string_view spgnbadtag = "a tag is not [Name \"value\"]";
inline constexpr std::string_view spgnunterminatedtag = "the tag value has no closing quote";
inline constexpr std::string_view spgnunterminatedcomment = "the comment \"{\" has no closing \"}\"";
inline constexpr std::string_view spgnunclosedvariation = "a variation \"(\" is not closed";
inline constexpr std::string_view spgnstrayclose = "\")\" closes no variation";
inline constexpr std::string_view spgnvariationstart = "a variation \"(\" before the first move";
// The limit.
inline constexpr std::string_view spgndeepvariation = "variations are nested more than %s deep";
// The variant as given, quoted.
inline constexpr std::string_view spgnvariant = "the variant \"%s\" is not supported (only standard chess and Chess960)";
// The FEN tag's message.
inline constexpr std::string_view spgnfen = "the FEN tag: %s";
// The byte limit.
inline constexpr std::string_view spgntoolong = "a token, tag or comment is longer than %s bytes";
// The token, quoted.
inline constexpr std::string_view spgnunexpected = "unexpected \"%s\"";

// ---------------------------------------------------------------- filling

// `text` as a message shows it (see above).
inline std::string Quote(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  std::size_t n = text.size() > kMaxQuotedBytes ? kMaxQuotedBytes : text.size();
  for (std::size_t i = 0; i < n; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  if (n < text.size()) out += "...";
  return out;
}

// Replaces the "%s" markers of `pattern` in order with `values`; "%%" is a
// single "%".
inline std::string Fill(std::string_view pattern, std::initializer_list<std::string_view> values) {
  std::string out;
  auto next = values.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size()) {
      if (pattern[i + 1] == 's') {
        if (next != values.end()) out += *next++;
        ++i;
        continue;
      }
      if (pattern[i + 1] == '%') {
        out += '%';
        ++i;
        continue;
      }
    }
    out += pattern[i];
  }
  return out;
}

}  // namespace fenvista::chess::messages
