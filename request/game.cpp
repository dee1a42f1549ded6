// The frames of an animated game from lila-gif's JSON or from a PGN text.
//
// Both end in the request language: a JSON game becomes one query string
// a frame over the query that all frames share, so that every value is
// checked, named and normalised exactly as in a URL; a PGN game becomes
// the descriptions of its positions over the shared request, as
// fenvista-render's --animate draws them.
#include <nlohmann/json.hpp>

#include <optional>
#include <sstream>

#include "base/utf8.h"
#include "chess/chess.h"
#include "request/message_text.h"
#include "request/messages.h"
#include "request/request.h"

namespace fenvista {
namespace {

namespace msg = request_messages;
using Json = nlohmann::json;
using request_text::AppendEscape;
using request_text::Decode;
using request_text::Fail;
using request_text::Fill;
using request_text::Printable;
using request_text::Quoted;

// text as the value (or name) of a query pair: letters, digits and the
// few marks the language's values use as they are, every other byte as
// %XX and a space as "+", so that "&", "=", "+" and "%" in a JSON string
// stay what they are and a FEN reads as typed in messages.
void AppendQueryText(std::string& out, std::string_view text) {
  for (const char raw : text) {
    const auto ch = static_cast<unsigned char>(raw);
    if (raw == ' ') {
      out += '+';
    } else if ((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
        std::string_view("/-_.,:#").find(raw) != std::string_view::npos) {
      out += raw;
    } else {
      AppendEscape(out, ch);
    }
  }
}

void AppendPair(std::string& query, std::string_view name, std::string_view value) {
  if (!query.empty()) query += '&';
  AppendQueryText(query, name);
  query += '=';
  AppendQueryText(query, value);
}

std::string_view TypeName(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::object: return "an object";
    case Json::value_t::array: return "a list";
    case Json::value_t::string: return "a string";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::number_float: return "a number with a fraction";
    default: return "a number";
  }
}

[[noreturn]] void WrongType(const std::string& path, const Json& value, std::string_view takes) {
  Fail(msg::sgamefieldtype, {Quoted(path), TypeName(value), takes});
}

// A parameter's value: a string as it is, an integer in decimal, a
// boolean as 1 or 0; null is no value.
std::optional<std::string> ValueText(const Json& value, const std::string& path) {
  switch (value.type()) {
    case Json::value_t::null: return std::nullopt;
    case Json::value_t::string: return value.get<std::string>();
    case Json::value_t::boolean: return std::string(value.get<bool>() ? "1" : "0");
    case Json::value_t::number_integer: return std::to_string(value.get<std::int64_t>());
    case Json::value_t::number_unsigned: return std::to_string(value.get<std::uint64_t>());
    default: WrongType(path, value, msg::sgametakesvalue);
  }
}

// Squares or arrows: a string in the request language, or a list of its
// items.
std::optional<std::string> ListText(const Json& value, const std::string& path) {
  if (value.is_null()) return std::nullopt;
  if (value.is_string()) return value.get<std::string>();
  if (!value.is_array()) WrongType(path, value, msg::sgametakeslist);
  std::string text;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const Json& item = value[i];
    if (!item.is_string()) WrongType(path + "[" + std::to_string(i) + "]", item, msg::sgametakestext);
    if (i != 0) text += ',';
    text += item.get<std::string>();
  }
  return text;
}

std::string Text(const Json& value, const std::string& path) {
  if (value.is_null()) return {};
  if (!value.is_string()) WrongType(path, value, msg::sgametakestext);
  return value.get<std::string>();
}

std::string JoinQueries(std::string_view a, std::string_view b) {
  std::string out(a);
  if (!out.empty() && !b.empty()) out += '&';
  out += b;
  return out;
}

// A shown tag value: not empty and not the PGN's "unknown" ("?", "????.??.??").
bool Known(const std::string* value) {
  return value != nullptr && !value->empty() && value->find_first_not_of("?.") != std::string::npos;
}

// A player's name from a tag, as fenvista-render --animate takes it: none
// for an unknown player, else valid UTF-8 on one line, cut to the most
// characters a name bar takes.
std::optional<std::string> PlayerName(const std::string* tag) {
  if (tag == nullptr || tag->find_first_not_of("?. ") == std::string::npos) return std::nullopt;
  std::u32string name = utf8::DecodeLine(*tag);
  if (name.size() > msg::kMaxNameCharacters) name.resize(msg::kMaxNameCharacters);
  std::string out;
  for (const char32_t c : name) utf8::Append(out, c);
  return out;
}

Square ToSquare(chess::Square s) {
  return Square{static_cast<std::int8_t>(chess::FileOf(s)), static_cast<std::int8_t>(chess::RankOf(s))};
}

}  // namespace

void ShowPly(const chess::Ply& ply, DiagramDescription& diagram) {
  if (!ply.move.IsNull()) {
    // Castling shows the king's move; in Chess960 the king may stay where
    // it is, and then the rook's square is the other end.
    const chess::Square to = ply.move.to != ply.move.from ? ply.move.to : ply.move.rook;
    diagram.lastMove = Move{ToSquare(ply.move.from), ToSquare(to)};
  }
  for (const chess::Mark& mark : ply.marks) {
    Arrow arrow;
    arrow.colour = mark.colour == 'R'   ? MarkColour::kRed
                   : mark.colour == 'Y' ? MarkColour::kYellow
                   : mark.colour == 'B' ? MarkColour::kBlue
                                        : MarkColour::kGreen;
    arrow.from = ToSquare(mark.from);
    arrow.to = ToSquare(mark.to);
    diagram.arrows.push_back(arrow);
  }
}

GameFrames ParseGameJson(std::string_view json, std::string_view query, std::string_view defaults) {
  if (json.size() > kMaxGameBytes) Fail(msg::sgametoolarge, {});
  // The parser calls back at each value, with its depth (the root 0, its
  // fields 1, the frames 2, their fields 3, the items of a list there 4):
  // a game deeper than that, or of more frames than are drawn, stops it
  // at once, before it builds what it has read.
  std::size_t atFrameDepth = 0;
  const Json::parser_callback_t watch = [&atFrameDepth](int depth, Json::parse_event_t event, Json&) {
    const bool opens = event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
    if (opens && depth >= 4) Fail(msg::sgametoodeep, {});
    if (depth == 2 && (opens || event == Json::parse_event_t::value) && ++atFrameDepth > kMaxGameFrames) {
      Fail(msg::sgametoomanyframes, {});
    }
    return true;
  };
  Json root;
  try {
    root = Json::parse(json.begin(), json.end(), watch);
  } catch (const Json::parse_error& failure) {
    // "[json.exception.parse_error.101] parse error at line 1, column 2:
    // syntax error ...": the part from the position on.
    std::string_view what = failure.what();
    const std::size_t at = what.find(" at line ");
    what = at == std::string_view::npos ? what : what.substr(at + 1);
    Fail(msg::sgamenotjson, {Printable(what)});
  } catch (const Json::out_of_range& failure) {
    // A number JSON's grammar allows but a double cannot hold: "... 406]
    // number overflow parsing '1e999'".
    std::string_view what = failure.what();
    const std::size_t at = what.find("] ");
    Fail(msg::sgamenumber, {Printable(at == std::string_view::npos ? what : what.substr(at + 2))});
  }
  if (!root.is_object()) Fail(msg::sgamenotobject, {});

  GameFrames game;
  std::string shared;
  const Json* frames = nullptr;
  for (const auto& [name, value] : root.items()) {
    if (name == "frames") {
      frames = &value;
    } else if (name == "white" || name == "black") {
      // The request language's names, for the name bars.
      if (!value.is_null()) AppendPair(shared, name, Text(value, name));
    } else if (name == "comment") {
      game.comment = Text(value, name);
    } else if (const std::optional<std::string> text = ValueText(value, name)) {
      AppendPair(shared, name, *text);
    }
  }
  if (frames == nullptr || frames->is_null()) Fail(msg::sgamenoframes, {});
  if (!frames->is_array()) WrongType("frames", *frames, msg::sgametakesframes);
  if (frames->empty()) Fail(msg::sgameemptyframes, {});
  shared = JoinQueries(query, shared);
  // Its own faults are named before any frame's.
  const DiagramDescription sharedDescription = ParseGameRequest(shared, defaults);
  game.white = sharedDescription.white.value_or("");
  game.black = sharedDescription.black.value_or("");

  game.frames.reserve(frames->size());
  std::string frameQuery;
  for (std::size_t k = 0; k < frames->size(); ++k) {
    const Json& frame = (*frames)[k];
    const std::string number = std::to_string(k);
    const std::string path = "frames[" + number + "]";
    if (!frame.is_object()) WrongType(path, frame, msg::sgametakesframe);
    frameQuery.clear();
    bool fen = false;
    bool ownDelay = false;
    for (const auto& [name, value] : frame.items()) {
      const std::string field = path + "." + name;
      std::optional<std::string> text;
      if (name == "fen" || name == "lastMove" || name == "lastmove" || name == "delay") {
        text = ValueText(value, field);
      } else if (name == "check") {
        // lila-gif's check may be a boolean: true for the king of the side
        // to move, false for none.
        text = value.is_boolean() ? std::string(value.get<bool>() ? "1" : "") : ValueText(value, field);
      } else if (name == "arrows" || name == "squares") {
        text = ListText(value, field);
      } else {
        Fail(msg::sgameframefield, {Quoted(name), number});
      }
      if (!text) continue;
      fen = fen || name == "fen";
      ownDelay = ownDelay || name == "delay";
      AppendPair(frameQuery, name, *text);
    }
    if (!fen) Fail(msg::sgameframenofen, {number});
    // The frame's own fields, read alone, over what all frames share.
    DiagramDescription own;
    try {
      own = ParseRequest(frameQuery);
    } catch (const ERequestError& failure) {
      Fail(msg::sgameframe, {number, failure.Message()});
    }
    AnimationFrame out;
    out.diagram = sharedDescription;
    out.diagram.placement = std::move(own.placement);
    out.diagram.lastMove = own.lastMove;
    out.diagram.check = own.check;
    out.diagram.marks = std::move(own.marks);
    out.diagram.arrows = std::move(own.arrows);
    out.diagram.arrowColours = std::move(own.arrowColours);
    if (ownDelay) out.diagram.delay = own.delay;
    const bool last = k + 1 == frames->size();
    out.delay = last && !ownDelay ? out.diagram.lastDelay : out.diagram.delay;
    game.frames.push_back(std::move(out));
  }
  return game;
}

GameFrames ParseGamePgn(std::string_view pgn, std::string_view query, std::string_view defaults) {
  if (pgn.size() > kMaxGameBytes) Fail(msg::sgametoolarge, {});
  DiagramDescription shared = ParseGameRequest(query, defaults);
  std::istringstream in{std::string(pgn)};
  chess::PgnReader reader(in, "pgn");
  chess::PgnReader::Entry entry;
  if (!reader.Next(entry)) Fail(msg::sgamepgnnone, {});
  if (entry.error) Fail(msg::sgamepgn, {Printable(entry.error->Text())});
  const chess::Game game = std::move(entry.game);
  if (reader.Next(entry)) Fail(msg::sgamepgnmany, {});
  const std::size_t plies = game.plies.size();
  if (plies + 1 > kMaxGameFrames) Fail(msg::sgamepgnlong, {std::to_string(plies + 1)});

  GameFrames out;
  // The tags name the players unless the query does (an empty name there
  // keeps the tag's out).
  if (!shared.white) shared.white = PlayerName(game.Tag("White"));
  if (!shared.black) shared.black = PlayerName(game.Tag("Black"));
  out.white = shared.white.value_or("");
  out.black = shared.black.value_or("");
  const auto add = [&](const char* tag, const char* separator) {
    const std::string* value = game.Tag(tag);
    if (!Known(value)) return;
    if (!out.comment.empty()) out.comment += separator;
    out.comment += *value;
  };
  add("White", ", ");
  add("Black", " - ");
  add("Event", ", ");
  add("Date", ", ");

  chess::Position position = game.start;
  out.frames.reserve(plies + 1);
  for (std::size_t k = 0; k <= plies; ++k) {
    AnimationFrame frame;
    DiagramDescription& d = frame.diagram;
    d = shared;
    if (k > 0) {
      const chess::Ply& ply = game.plies[k - 1];
      position.Play(ply.move);
      if (ply.marks.size() > msg::kMaxListItems) {
        Fail(msg::sgamepgnmarks, {std::to_string(k), Printable(ply.san)});
      }
      ShowPly(ply, d);
    }
    d.placement = position.Placement();
    if (position.InCheck()) d.check = ToSquare(position.KingSquare(position.SideToMove()));
    frame.delay = k == plies ? shared.lastDelay : shared.delay;
    out.frames.push_back(std::move(frame));
  }
  return out;
}

GameFrames ParseGameQuery(std::string_view query, std::string_view defaults) {
  std::string rest;
  std::optional<std::string> pgn;
  std::string_view pgnPair;
  for (std::size_t start = 0; start <= query.size();) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view pair = query.substr(start, end - start);
    start = end + 1;
    if (pair.empty()) continue;
    const std::size_t equals = pair.find('=');
    const std::string_view name = pair.substr(0, equals);
    if (Decode(name, pair) != "pgn") {
      rest = JoinQueries(rest, pair);
      continue;
    }
    if (pgn) Fail(msg::srepeatedparameter, {"pgn", Quoted(pgnPair), Quoted(pair)});
    pgnPair = pair;
    pgn = equals == std::string_view::npos ? std::string() : Decode(pair.substr(equals + 1), pair);
  }
  if (!pgn) Fail(msg::sgamenopgn, {});
  return ParseGamePgn(*pgn, rest, defaults);
}

std::string NormaliseGame(const GameFrames& game) {
  std::string out;
  AppendPair(out, "white", game.white);
  AppendPair(out, "black", game.black);
  AppendPair(out, "comment", game.comment);
  out += '\n';
  for (const AnimationFrame& frame : game.frames) {
    out += std::to_string(frame.delay);
    out += ' ';
    out += NormaliseRequest(frame.diagram);
    out += '\n';
  }
  return out;
}

}  // namespace fenvista
