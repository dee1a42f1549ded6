// The request language of fenvista-render and fenvista-serve: a URL query
// string ("fen=...&size=200&arrows=Ge2e4") read into a DiagramDescription.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/failure.h"
#include "diagram/annotated.h"

namespace fenvista {

namespace chess {
struct Ply;
}

// A request that cannot be read: the message names the parameter and the
// value as typed.
FENVISTA_FAILURE_CLASS(ERequestError, Exception);

// Reads a query string: name=value pairs joined by "&", percent-decoded
// with "+" as a space. A text with no "=" at all is taken as the FEN; an
// empty text lacks it, unless moves are given: then they start from the
// initial position. With moves, fen is a full FEN or a placement alone
// (White to move, castling rights for each king and rook on its home
// squares, no en-passant square); the description shows the position the
// moves reach, with the last one as lastMove and the king of the side to
// move as check when it is in check, unless the request gives lastMove or
// check itself. At most 600 moves, separated by commas or blanks; move
// numbers ("12.", "12...") among them are skipped. Empty pairs are skipped
// and a pair without "=" has an empty value. An empty lastMove, check,
// squares or arrows is none, as is the null move "0000". The description
// keeps the placement as given, the marks and arrows in their order. The messages are those of
// request/messages.h. Work is linear in the length of the query, whatever
// it holds. Throws ERequestError.
DiagramDescription ParseRequest(std::string_view query);

// ParseRequest of query over defaults, a query string of the same language
// (checked by CheckRequestDefaults) that sets what query leaves out: each
// parameter query names replaces the default's value (an empty check,
// squares or arrows clears it), and a fen in defaults stands in for a
// missing one (moves in either play from the fen in either). A size above
// 1600 with frame=0 is refused whichever text gave it. Throws
// ERequestError.
DiagramDescription ParseRequest(std::string_view query, std::string_view defaults);

// Refuses defaults that ParseRequest could not read, as it would; an empty
// text and one without a fen are fine. Throws ERequestError.
void CheckRequestDefaults(std::string_view defaults);

// Reads the request that all pictures of a game share: as ParseRequest,
// but fen, moves, lastMove, check, squares and arrows are refused (the
// game gives them), a text without "=" is no FEN, and an empty text is the
// default description.
// Throws ERequestError.
DiagramDescription ParseGameRequest(std::string_view query);

// ParseGameRequest of query over defaults (as ParseRequest takes them):
// what query leaves out comes from defaults, but for the position and its
// marks, which the game gives. Throws ERequestError.
DiagramDescription ParseGameRequest(std::string_view query, std::string_view defaults);

// Refuses a file name whose last part has no dot (the format comes from
// the extension alone), and what the output format cannot take: a dpi
// given for a file that EncodeDiagram does not write as PDF
// (VectorFormatOf), a PDF page of less than 3 pt (size * 72 / dpi), and
// player names (HasNameBars) for SVG or PDF, which draw no name bars.
// Throws ERequestError.
void CheckRequestFormat(const DiagramDescription& description, std::string_view fileName);

// A canonical query string for description: fen first, then size, style,
// frame, coordinates, orientation, lastMove, check, squares, arrows, fill,
// theme, colors, borders, dpi, delay, lastDelay, white and black, each only
// when it differs from the default (dpi also when it was given, a name
// whenever it was given, even empty); every arrow with its colour letter,
// a circle as one square; colours as rrggbb, or rrggbbaa when not opaque,
// the given colours in the order of ColourName. Equal
// descriptions give equal text, and ParseRequest of it gives back any
// description that ParseRequest can give.
// Moves are not kept: a request with moves normalises to the position they
// reach, with the lastMove and check they give.
std::string NormaliseRequest(const DiagramDescription& description);

// NormaliseRequest's text appended to out; with a fen (a full FEN, which
// ParseRequest reads as its placement) in place of the placement, its
// blanks written "+", when fen is not empty. This is the request of a line
// of a jobs file that names the whole position.
void AppendNormalisedRequest(std::string& out, const DiagramDescription& description, std::string_view fen);
// The same text from what follows the fen on: for a caller that has
// written "fen=" and the position's FEN (blanks as "+") to out itself.
void AppendNormalisedRequestAfterFen(std::string& out, const DiagramDescription& description);

// ---- Games: the frames of an animated GIF --------------------------------

// The pictures of one animated game, with what they all share.
struct GameFrames {
  std::vector<AnimationFrame> frames;  // at least one, at most kMaxGameFrames
  std::string comment;                 // the GIF's comment block
  // The players, as the frames' name bars show them; empty: none.
  std::string white;
  std::string black;
};

// Shows on diagram what one ply of a game did: its move as the last move
// (the king's two squares; where a Chess960 king castles without moving,
// the king's and the rook's) and the arrows and circles of the comments
// after it, added to those already there. A null move shows nothing.
void ShowPly(const chess::Ply& ply, DiagramDescription& diagram);

// The most frames a game may have: its first position and 600 plies.
inline constexpr std::size_t kMaxGameFrames = 601;
// The most bytes of a game's JSON or PGN text.
inline constexpr std::size_t kMaxGameBytes = std::size_t{1} << 20;

// Reads lila-gif's JSON game: an object with "frames" (objects with
// "fen", "lastMove", "check", "delay", "arrows" and "squares", each in the
// request language, or true for check), "white" and "black" (the name
// bars, as the request language's white and black), "comment" and
// any parameter of the request that all pictures of a game share
// ("orientation", "theme", "piece", "coordinates", "delay", "size", ...),
// over the shared parameters of query (as ParseGameRequest reads it). A
// string, an integer or a boolean (1 or 0) is taken as a parameter's
// value; null as its absence. Each frame is shown for its own delay, else
// the shared delay, the last one for the shared lastDelay unless it gives
// its own. Messages name the field and the frame ("frames[3]: ..."); a text
// that is not JSON is refused with the line and column of the fault. Work
// and memory are linear in the text, which is refused past kMaxGameBytes,
// past kMaxGameFrames frames, or nested deeper than a game is, as soon as
// the parser gets there. defaults (checked by CheckRequestDefaults) set
// what the shared parameters leave out, as ParseGameRequest takes them.
// Throws ERequestError.
GameFrames ParseGameJson(std::string_view json, std::string_view query, std::string_view defaults = {});

// Reads the first game of a PGN text: a frame for its first position and
// one for each ply of its main line, with the move as lastMove, the king
// in check, and the move's [%cal]/[%csl] arrows and circles; the name
// bars from the White and Black tags (cut to a name's length) unless query
// gives white or black (an empty one keeps the tag out), the comment from
// the players, the event
// and the date; the rest from query (as ParseGameRequest reads it, which
// may also give white and black). A text of more than one game, of none,
// or of a game that cannot be read is refused with the PGN reader's
// message. Throws ERequestError.
GameFrames ParseGamePgn(std::string_view pgn, std::string_view query, std::string_view defaults = {});

// ParseGamePgn of the percent-decoded value of query's "pgn" parameter,
// with the other parameters of query. Throws ERequestError.
GameFrames ParseGameQuery(std::string_view query, std::string_view defaults = {});

// A canonical text of game: equal games give equal text, whatever text
// they came from.
std::string NormaliseGame(const GameFrames& game);

}  // namespace fenvista
