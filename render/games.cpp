// --pgn: the positions of games as pictures. Games stream from the reader
// one at a time, so a file of any length takes the memory of its longest
// game; only the zero-padding of numbers needs the whole file first, which
// a first counting pass gives (standard input is first spooled to a
// temporary file for it). That pass only splits the text into games and
// counts their moves, without playing them: it takes a fraction of the
// time of reading the games.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <system_error>
#include <unordered_map>

#include "base/utf8.h"
#include "chess/chess.h"
#include "diagram/annotated.h"
#include "render/render.h"
#include "request/messages.h"
#include "request/request.h"

namespace fenvista::render {
namespace {

using Field = NamePattern::Field;

struct FieldName {
  std::string_view name;
  Field field;
};
constexpr std::array kFields{
    FieldName{"game", Field::kGame},   FieldName{"ply", Field::kPly},       FieldName{"move", Field::kMove},
    FieldName{"white", Field::kWhite}, FieldName{"black", Field::kBlack},   FieldName{"event", Field::kEvent},
    FieldName{"site", Field::kSite},   FieldName{"date", Field::kDate},     FieldName{"round", Field::kRound},
    FieldName{"result", Field::kResult}, FieldName{"eco", Field::kEco},
};
// The tags of kWhite to kEco, in that order.
constexpr std::array<std::string_view, NamePattern::kTagFields> kTagNames{"White", "Black", "Event",  "Site",
                                                                         "Date",  "Round", "Result", "ECO"};

bool IsTag(Field field) { return field >= Field::kWhite; }

Square ToSquare(chess::Square square) {
  return Square{static_cast<std::int8_t>(chess::FileOf(square)), static_cast<std::int8_t>(chess::RankOf(square))};
}

// The most bytes a number field takes: 20 digits of a 64-bit number, or
// the width of the largest (at most as many), and a side letter.
constexpr std::size_t kNumberRoom = 21;

// value with zeros before it to width digits, from w on; the end.
char* WritePadded(char* w, std::uint64_t value, int width) {
  char digits[20];
  char* const end = digits + sizeof digits;
  char* d = end;
  do {
    *--d = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (auto n = end - d; n < std::min(width, 20); ++n) *w++ = '0';
  while (d < end) *w++ = *d++;
  return w;
}

int Digits(std::uint64_t value) {
  int n = 1;
  while (value >= 10) {
    value /= 10;
    ++n;
  }
  return n;
}

// What the pattern's numbers are padded to: the largest of each in the file.
struct Largest {
  std::uint64_t game = 0;
  std::uint64_t ply = 0;
  std::uint64_t move = 0;
  NamePattern::Widths Widths() const { return {Digits(game), Digits(ply), Digits(move)}; }
};

// Position k of a game (0 its start) as {move} names it: after White's
// 12th move "12w", after Black's "12b", the start 0.
struct MoveLabel {
  std::uint64_t number = 0;
  char side = 0;
};
MoveLabel LabelOf(const chess::Position& start, std::uint64_t ply) {
  if (ply == 0) return {};
  const std::uint64_t halves = ply + (start.SideToMove() == chess::kBlack ? 1 : 0);
  const std::uint64_t fullmove = static_cast<std::uint64_t>(start.FullmoveNumber()) + halves / 2;
  // An odd count of half moves ends after White's move.
  return halves % 2 == 1 ? MoveLabel{fullmove, 'w'} : MoveLabel{fullmove - 1, 'b'};
}

// The ply of a game from start that a move item names, if any.
std::optional<std::uint64_t> PlyOf(const chess::Position& start, std::uint64_t number, char side) {
  const std::uint64_t first = static_cast<std::uint64_t>(start.FullmoveNumber());
  const std::uint64_t before = start.SideToMove() == chess::kBlack ? 1 : 0;
  if (number < first) return std::nullopt;
  const std::uint64_t halves = 2 * (number - first) + (side == 'w' ? 1 : 2);
  if (halves <= before) return std::nullopt;
  return halves - before;
}

// "12.e4", "12...Nf6": the move that led to position ply, as reports name it.
std::string MoveName(const chess::Position& start, std::uint64_t ply, const std::string& san) {
  if (ply == 0) return "start";
  const MoveLabel label = LabelOf(start, ply);
  return std::to_string(label.number) + (label.side == 'w' ? "." : "...") + san;
}

// The SAN of a game's last move, which only a warning names.
std::string LastSan(const chess::Game& game) {
  chess::Position position = game.start;
  for (std::size_t k = 0; k + 1 < game.plies.size(); ++k) position.Play(game.plies[k].move);
  return chess::ToSan(position, game.plies.back().move);
}

// ---- The counting pass ------------------------------------------------------

constexpr bool IsPgnSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

constexpr bool IsPgnSymbolChar(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '+' ||
         c == '#' || c == '=' || c == ':' || c == '-' || c == '/' || c == '.' || c == '!' || c == '?' || c == '@';
}

bool IsResultText(std::string_view s) { return s == "1-0" || s == "0-1" || s == "1/2-1/2"; }

// A token of movetext that is no move: a move number alone, an "e.p."
// after a move, a run of dots, or a glyph ("!?", "+-").
bool IsNoMove(std::string_view s) {
  // Most tokens are moves, which start with a letter.
  if (!s.empty() && ((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z'))) return s == "e.p." || s == "ep";
  std::size_t digits = 0;
  while (digits < s.size() && s[digits] >= '0' && s[digits] <= '9') ++digits;
  if (digits > 0 && (digits == s.size() || s[digits] == '.')) {
    while (digits < s.size() && s[digits] == '.') ++digits;
    s.remove_prefix(digits);
    if (s.empty()) return true;
  }
  if (s == "e.p." || s == "ep" || s.find_first_not_of('.') == std::string_view::npos) return true;
  return s.find_first_not_of("!?=+-/") == std::string_view::npos;
}

// The largest game number, ply and move number of a PGN text, or more: the
// text is split into games where the reader splits it (a result outside
// variations, a "[" outside comments after the movetext, the first text
// after a result) and a result inside a variation counts as a split too,
// without ending the count of plies; every token that may be a move counts.
// So each figure is at least the reader's, and the widths made from them
// never too narrow.
// The bytes the counting pass skips (blanks, and those of a byte-order
// mark) and those of symbols, looked up rather than compared.
struct ByteClasses {
  bool blank[256] = {};
  bool symbol[256] = {};
  constexpr ByteClasses() {
    for (int c = 0; c < 256; ++c) {
      blank[c] = IsPgnSpace(c) || c == 0xEF || c == 0xBB || c == 0xBF;
      symbol[c] = IsPgnSymbolChar(c);
    }
  }
};
constexpr ByteClasses kClasses{};

class Counter {
 public:
  explicit Counter(std::istream& in) : in_(in), buffer_(kBufferBytes + kSymbolKept) {}

  Largest Count() {
    Largest largest;
    while (SkipBlanks()) {
      ++largest.game;
      plies_ = 0;
      fullmove_ = 1;
      blackFirst_ = false;
      // Tags, with ";" lines between them.
      for (int c; SkipBlanks() && ((c = Peek()) == '[' || c == ';');) {
        if (c == ';') {
          SkipLine();
        } else {
          ReadTag();
        }
      }
      for (;;) {
        const Stop stop = Movetext();
        largest.ply = std::max(largest.ply, plies_);
        // As LabelOf numbers the last position.
        const std::uint64_t halves = plies_ + (blackFirst_ ? 1 : 0);
        if (plies_ > 0) largest.move = std::max(largest.move, fullmove_ + halves / 2 - (halves % 2 == 0 ? 1 : 0));
        if (stop != Stop::kSoft) break;
        ++largest.game;
      }
    }
    return largest;
  }

 private:
  enum class Stop : std::uint8_t { kEnd, kSoft };
  // The longest start of a symbol that is looked at: longer ones are moves.
  static constexpr std::size_t kSymbolKept = 16;
  static constexpr std::size_t kBufferBytes = 1 << 18;

  // Whether a byte is there to read, refilling the buffer when it is used up.
  bool Fill() {
    if (pos_ < end_) return true;
    in_.read(buffer_.data(), static_cast<std::streamsize>(kBufferBytes));
    pos_ = reinterpret_cast<const unsigned char*>(buffer_.data());
    end_ = pos_ + in_.gcount();
    return pos_ < end_;
  }
  int Peek() { return Fill() ? *pos_ : -1; }
  // Takes the byte Peek() gave.
  void Advance() { lineStart_ = *pos_++ == '\n'; }
  // Up to the byte `stop`, which is taken too (or to the end of the input).
  void SkipPast(unsigned char stop) {
    while (Fill()) {
      const void* found = std::memchr(pos_, stop, static_cast<std::size_t>(end_ - pos_));
      if (found != nullptr) {
        pos_ = static_cast<const unsigned char*>(found);
        Advance();
        return;
      }
      lineStart_ = end_[-1] == '\n';
      pos_ = end_;
    }
  }
  void SkipLine() { SkipPast('\n'); }
  bool SkipBlanks() {
    while (Fill()) {
      const unsigned char* const from = pos_;
      const unsigned char* p = pos_;
      while (p < end_ && kClasses.blank[*p]) ++p;
      pos_ = p;
      if (p != from) lineStart_ = p[-1] == '\n';
      if (pos_ == end_) continue;
      if (*pos_ == '%' && lineStart_) {
        SkipLine();
      } else {
        return true;
      }
    }
    return false;
  }
  // A run of symbol bytes; its first kSymbolKept go to symbol_.
  void ReadSymbol() {
    symbolSize_ = 0;
    while (Fill()) {
      const unsigned char* const from = pos_;
      const unsigned char* p = pos_;
      while (p < end_ && kClasses.symbol[*p]) ++p;
      pos_ = p;
      const std::size_t taken = std::min(static_cast<std::size_t>(p - from), kSymbolKept - symbolSize_);
      // A whole kSymbolKept at once (the buffer has the slack for it), of
      // which `taken` count.
      std::memcpy(symbol_ + symbolSize_, from, kSymbolKept);
      symbolSize_ += taken;
      if (p != from) lineStart_ = false;
      if (p < end_) return;
    }
  }
  // One tag line; of [FEN], the side to move and the move number.
  void ReadTag() {
    // The line is taken whole whatever it holds, so one that is in the
    // buffer and cannot name FEN goes at once.
    if (const void* found = std::memchr(pos_, '\n', static_cast<std::size_t>(end_ - pos_))) {
      const auto* const newline = static_cast<const unsigned char*>(found);
      const std::string_view line(reinterpret_cast<const char*>(pos_), static_cast<std::size_t>(newline - pos_));
      if (line.find("FEN") == std::string_view::npos) {
        pos_ = newline + 1;
        lineStart_ = true;
        return;
      }
    }
    std::string name;
    std::string value;
    bool inValue = false;
    Advance();
    for (int c; (c = Peek()) >= 0 && c != '\n';) {
      Advance();
      if (!inValue && c == '"') {
        inValue = true;
      } else if (inValue && c == '\\') {
        if ((c = Peek()) >= 0 && c != '\n') {
          value += static_cast<char>(c);
          Advance();
        }
      } else if (inValue && c == '"') {
        inValue = false;
        break;
      } else if (inValue) {
        if (value.size() < 256) value += static_cast<char>(c);
      } else if (c != ' ' && c != '\t' && name.size() < 16) {
        name += static_cast<char>(c);
      }
    }
    SkipLine();
    if (name != "FEN") return;
    // The fields after the placement: side, castling, en passant, clocks.
    std::vector<std::string_view> fields;
    std::string_view rest = value;
    while (!rest.empty()) {
      const std::size_t start = rest.find_first_not_of(' ');
      if (start == std::string_view::npos) break;
      rest.remove_prefix(start);
      const std::size_t end = rest.find(' ');
      fields.push_back(rest.substr(0, end));
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    }
    blackFirst_ = fields.size() > 1 && fields[1] == "b";
    std::uint64_t number = 0;
    if (fields.size() > 5) {
      for (const char ch : fields[5]) {
        if (ch < '0' || ch > '9' || number > 100000000) break;
        number = number * 10 + static_cast<std::uint64_t>(ch - '0');
      }
    }
    fullmove_ = std::max<std::uint64_t>(number, 1);
  }
  // The movetext up to the game's end.
  Stop Movetext() {
    while (SkipBlanks()) {
      const int c = *pos_;
      if (c == '{') {
        SkipPast('}');
      } else if (c == ';') {
        SkipLine();
      } else if (c == '(') {
        Advance();
        ++depth_;
      } else if (c == ')') {
        Advance();
        if (depth_ > 0) --depth_;
      } else if (c == '[') {
        depth_ = 0;
        return Stop::kEnd;
      } else if (c == '*') {
        Advance();
        if (depth_ == 0) return Stop::kEnd;
        return Stop::kSoft;
      } else if (c == '$') {
        Advance();
        ReadSymbol();
      } else if (kClasses.symbol[c]) {
        ReadSymbol();
        const std::string_view symbol(symbol_, symbolSize_);
        if (IsResultText(symbol)) {
          if (depth_ == 0) return Stop::kEnd;
          return Stop::kSoft;
        }
        if (depth_ == 0 && !IsNoMove(symbol)) ++plies_;
      } else {
        Advance();
      }
    }
    return Stop::kEnd;
  }

  std::istream& in_;
  std::vector<char> buffer_;
  const unsigned char* pos_ = nullptr;  // the next byte of buffer_
  const unsigned char* end_ = nullptr;  // the end of the bytes read into it
  bool lineStart_ = true;
  char symbol_[2 * kSymbolKept];
  std::size_t symbolSize_ = 0;
  int depth_ = 0;
  std::uint64_t plies_ = 0;
  std::uint64_t fullmove_ = 1;
  bool blackFirst_ = false;
};

bool IsRegularFile(int fd) {
  struct stat status;
  return ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

constexpr std::string_view kUnknownPosition =
    "invalid --positions item \"%s\" (last, all, diagrams, or a comma list of plies and moves such as 0,17,12w,12b)";

std::string Replace(std::string_view message, std::string_view text) {
  std::string out(message);
  out.replace(out.find("%s"), 2, text);
  return out;
}

}  // namespace

// ---- The pattern -----------------------------------------------------------

NamePattern::NamePattern(std::string_view text) {
  // A jobs line ends at its line break, so no name of a dry run may hold one.
  if (text.find_first_of("\r\n") != std::string_view::npos) throw EUsageError("the PATTERN holds a line break");
  std::string literal;
  bool tagSeen = false;
  bool gameFirst = false;
  bool plies = false;
  auto flush = [&] {
    if (!literal.empty()) parts_.push_back(Part{false, Field::kGame, std::move(literal)});
    literal.clear();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    if ((ch == '{' || ch == '}') && i + 1 < text.size() && text[i + 1] == ch) {
      literal += ch;
      ++i;
      continue;
    }
    if (ch == '}') throw EUsageError("a \"}\" without its \"{\" in PATTERN \"" + std::string(text) + "\" (write }} for a brace)");
    if (ch != '{') {
      literal += ch;
      continue;
    }
    const std::size_t close = text.find('}', i);
    if (close == std::string_view::npos) {
      throw EUsageError("a \"{\" without its \"}\" in PATTERN \"" + std::string(text) + "\" (write {{ for a brace)");
    }
    const std::string_view name = text.substr(i + 1, close - i - 1);
    const FieldName* found = nullptr;
    for (const FieldName& entry : kFields)
      if (entry.name == name) found = &entry;
    if (found == nullptr) {
      throw EUsageError("unknown field \"{" + std::string(name) + "}\" in PATTERN (the fields are {game}, {ply}, {move}, "
                        "{white}, {black}, {event}, {site}, {date}, {round}, {result} and {eco})");
    }
    flush();
    parts_.push_back(Part{true, found->field, {}});
    if (found->field == Field::kGame && !tagSeen) gameFirst = true;
    if (found->field == Field::kPly || found->field == Field::kMove) plies = true;
    if (IsTag(found->field)) tagSeen = true;
    if (!IsTag(found->field)) numbered_ = true;
    i = close;
  }
  flush();
  positions_ = plies;
  clashes_ = !gameFirst ? Clashes::kAnywhere : plies ? Clashes::kNever : Clashes::kWithinGame;
}

void NamePattern::Append(std::string& out, const Values& values, const Widths& widths) const {
  // Room for the longest name these values may give, then the bytes
  // straight into it: one resize, not an append a part.
  std::size_t room = 0;
  for (const Part& part : parts_) {
    if (!part.field) {
      room += part.text.size();
    } else if (IsTag(part.which)) {
      room += values.tags[static_cast<std::size_t>(part.which) - static_cast<std::size_t>(Field::kWhite)].size();
    } else {
      room += kNumberRoom;
    }
  }
  const std::size_t start = out.size();
  out.resize(start + room);
  char* w = out.data() + start;
  for (const Part& part : parts_) {
    if (!part.field) {
      std::memcpy(w, part.text.data(), part.text.size());
      w += part.text.size();
      continue;
    }
    switch (part.which) {
      case Field::kGame:
        w = WritePadded(w, values.game, widths.game);
        break;
      case Field::kPly:
        w = WritePadded(w, values.ply, widths.ply);
        break;
      case Field::kMove:
        w = WritePadded(w, values.move, widths.move);
        if (values.side != 0) *w++ = values.side;
        break;
      default: {
        const std::string& tag =
            values.tags[static_cast<std::size_t>(part.which) - static_cast<std::size_t>(Field::kWhite)];
        std::memcpy(w, tag.data(), tag.size());
        w += tag.size();
        break;
      }
    }
  }
  out.resize(static_cast<std::size_t>(w - out.data()));
}

// A player's name from a tag, as the request language would take it: on
// one line in valid UTF-8, at most its most characters. A tag that is
// missing, empty or a placeholder of "?" and "." names nobody.
std::optional<std::string> PlayerName(const std::string* tag) {
  if (tag == nullptr || tag->find_first_not_of("?. ") == std::string::npos) return std::nullopt;
  std::u32string name = utf8::DecodeLine(*tag);
  if (name.size() > request_messages::kMaxNameCharacters) name.resize(request_messages::kMaxNameCharacters);
  std::string out;
  for (const char32_t c : name) utf8::Append(out, c);
  return out;
}

std::string SafeTag(std::string_view value) {
  std::string out(value);
  bool dotsOnly = !out.empty();
  for (char& ch : out) {
    const bool kept = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '.' ||
                      ch == '-';
    if (!kept) ch = '_';
    if (ch != '.') dotsOnly = false;
  }
  if (dotsOnly) out.assign(out.size(), '_');
  return out;
}

// ---- The selection ---------------------------------------------------------

PositionSelection ParsePositions(std::string_view text) {
  PositionSelection selection;
  if (text == "last") return selection;
  if (text == "all") {
    selection.kind = PositionSelection::Kind::kAll;
    return selection;
  }
  if (text == "diagrams") {
    selection.kind = PositionSelection::Kind::kDiagrams;
    return selection;
  }
  selection.kind = PositionSelection::Kind::kList;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    const std::string_view item = text.substr(start, comma == std::string_view::npos ? comma : comma - start);
    std::size_t digits = 0;
    std::uint64_t number = 0;
    while (digits < item.size() && item[digits] >= '0' && item[digits] <= '9' && digits < 9) {
      number = number * 10 + static_cast<std::uint64_t>(item[digits] - '0');
      ++digits;
    }
    const bool ply = digits > 0 && digits == item.size();
    const bool move = digits > 0 && digits + 1 == item.size() && (item.back() == 'w' || item.back() == 'b') && number > 0;
    if (!ply && !move) throw EUsageError(Replace(kUnknownPosition, item));
    selection.items.push_back({number, ply ? '\0' : item.back(), std::string(item)});
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return selection;
}

// ---- The games ---------------------------------------------------------------

struct GameSource::State {
  std::string fileName;  // as reports name it
  std::ifstream file;
  std::fstream spool;  // standard input, when it must be read twice
  std::istream* in = nullptr;
  bool seekable = false;
  NamePattern pattern{""};
  PositionSelection selection;
  DiagramDescription shared;
  NamePattern::Widths widths;
};

GameSource::GameSource(const CommandLine& commandLine) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.pattern = NamePattern(commandLine.pattern);
  if (commandLine.positions) {
    s.selection = ParsePositions(*commandLine.positions);
  } else if (commandLine.animate) {
    s.selection.kind = PositionSelection::Kind::kAll;
  }
  if (commandLine.animate && s.pattern.NamesPositions()) {
    throw EUsageError("with --animate, PATTERN names a game's GIF and cannot hold {ply} or {move}");
  }
  try {
    s.shared = ParseGameRequest(commandLine.gameRequest);
  } catch (const ERequestError& failure) {
    throw EUsageError("REQUEST: " + failure.Message());
  }
  const std::string& name = *commandLine.pgnFile;
  if (name == "-") {
    s.fileName = "<stdin>";
    s.in = &std::cin;
    s.seekable = IsRegularFile(STDIN_FILENO) && ::lseek(STDIN_FILENO, 0, SEEK_CUR) == 0;
  } else {
    s.fileName = name;
    errno = 0;
    s.file.open(name, std::ios::binary);
    if (!s.file || (s.file.peek(), s.file.bad())) {
      const int error = errno;
      throw EUsageError("cannot read the PGN file \"" + name + "\"" +
                        (error != 0 ? ": " + std::error_code(error, std::generic_category()).message() : ""));
    }
    s.in = &s.file;
    s.seekable = true;
  }
}

GameSource::~GameSource() = default;

void GameSource::Run(const PictureFn& picture, const ReportFn& report) { Walk(&picture, nullptr, report); }

void GameSource::RunAnimations(const AnimationFn& animation, const ReportFn& report) {
  Walk(nullptr, &animation, report);
}

void GameSource::Walk(const PictureFn* picture, const AnimationFn* animation, const ReportFn& report) {
  State& s = *state_;
  if (s.pattern.Numbered()) {
    if (!s.seekable) {
      // A pipe is read once into a file whose name goes as soon as it is
      // open, so the file goes with the process whatever happens.
      const char* tmp = std::getenv("TMPDIR");
      std::string path = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/fenvista-render-XXXXXX";
      const int fd = ::mkstemp(path.data());
      if (fd < 0) throw EUsageError("cannot make a temporary file for standard input in " + path);
      s.spool.open(path, std::ios::in | std::ios::out | std::ios::binary | std::ios::trunc);
      ::unlink(path.c_str());
      ::close(fd);
      if (!s.spool) throw EUsageError("cannot make a temporary file for standard input");
      s.spool << s.in->rdbuf();
      if (!s.spool) throw EUsageError("cannot spool standard input to a temporary file");
      s.in = &s.spool;
    }
    s.in->clear();
    s.in->seekg(0);
    s.widths = Counter(*s.in).Count().Widths();
    if (s.in->bad()) throw EUsageError("cannot read the PGN file " + s.fileName);
    s.in->clear();
    s.in->seekg(0);
  }

  // SAN is made here for the few moves a report names, not by the reader
  // for every move.
  chess::PgnReader reader(*s.in, s.fileName, false);
  chess::PgnReader::Entry entry;
  std::array<std::string, NamePattern::kTagFields> tags;
  DiagramDescription work = s.shared;
  std::string request;
  std::string output;
  std::vector<char> wanted;  // 0 no, 1 yes, 2 from Black's side; per ply
  // Output names seen, and where: of this game only when the pattern keeps
  // games apart, else of the whole run; none when no two can be equal.
  std::unordered_map<std::string, std::string> names;
  NamePattern::Clashes clashes = s.pattern.MayClash();
  std::vector<std::string> frames;  // --animate: the game's so far
  std::string comment;

  while (reader.Next(entry)) {
    if (entry.error) {
      report(entry.error->Text(), true);
      continue;
    }
    const chess::Game& game = entry.game;
    const std::uint64_t plies = game.plies.size();
    for (std::size_t i = 0; i < tags.size(); ++i) {
      const std::string* value = game.Tag(kTagNames[i]);
      tags[i] = value != nullptr ? SafeTag(*value) : std::string();
    }
    // The game's result is its movetext's, which the Result tag may lack.
    tags[static_cast<std::size_t>(Field::kResult) - static_cast<std::size_t>(Field::kWhite)] = SafeTag(game.result);
    if (animation != nullptr) {
      // The name bars: the tags', unless the request names the player.
      work.white = s.shared.white ? s.shared.white : PlayerName(game.Tag("White"));
      work.black = s.shared.black ? s.shared.black : PlayerName(game.Tag("Black"));
    }
    const std::string gameWhere = s.fileName + ":" + std::to_string(game.line) + ": game " + std::to_string(game.number);

    wanted.assign(plies + 1, 0);
    switch (s.selection.kind) {
      case PositionSelection::Kind::kLast:
        wanted[plies] = 1;
        break;
      case PositionSelection::Kind::kAll:
        wanted.assign(plies + 1, 1);
        break;
      case PositionSelection::Kind::kDiagrams:
        for (std::uint64_t k = 1; k <= plies; ++k) {
          for (const int nag : game.plies[k - 1].nags) {
            if (nag == 221) wanted[k] = 2;
            if (nag == 220 && wanted[k] == 0) wanted[k] = 1;
          }
        }
        break;
      case PositionSelection::Kind::kList:
        for (const PositionSelection::Item& item : s.selection.items) {
          const std::optional<std::uint64_t> ply =
              item.side == 0 ? std::optional<std::uint64_t>(item.number) : PlyOf(game.start, item.number, item.side);
          if (ply && *ply <= plies) {
            wanted[*ply] = 1;
          } else {
            report(gameWhere + ": warning: the game does not reach \"" + item.text + "\" (it ends at ply " +
                       std::to_string(plies) + (plies > 0 ? ", " + MoveName(game.start, plies, LastSan(game)) : "") +
                       ")",
                   false);
          }
        }
        break;
    }
    if (clashes == NamePattern::Clashes::kWithinGame) names.clear();

    chess::Position position = game.start;
    chess::Position before;  // the position before ply k, where k is wanted
    frames.clear();
    bool refused = false;  // --animate: the game's name clashes
    for (std::uint64_t k = 0; k <= plies; ++k) {
      if (k > 0) {
        if (wanted[k] != 0) before = position;
        position.Play(game.plies[k - 1].move);
      }
      if (wanted[k] == 0 || refused) continue;

      const MoveLabel label = LabelOf(game.start, k);
      // Should the count have fallen short, a number wider than its field
      // no longer keeps names apart by its place: they are kept from here.
      if (clashes != NamePattern::Clashes::kAnywhere &&
          (Digits(static_cast<std::uint64_t>(game.number)) > s.widths.game || Digits(k) > s.widths.ply ||
           Digits(label.number) > s.widths.move)) {
        clashes = NamePattern::Clashes::kAnywhere;
      }
      output.clear();
      s.pattern.Append(output, NamePattern::Values{static_cast<std::uint64_t>(game.number), k, label.number,
                                                   label.side, tags.data()},
                       s.widths);
      struct Where final : Origin {
        const std::string& game;
        const chess::Position& start;
        std::uint64_t ply;
        const chess::Position& before;
        const chess::Move* move;  // nullptr for the start
        Where(const std::string& g, const chess::Position& p, std::uint64_t k, const chess::Position& b,
              const chess::Move* m)
            : game(g), start(p), ply(k), before(b), move(m) {}
        std::string Name() const { return MoveName(start, ply, move != nullptr ? chess::ToSan(before, *move) : ""); }
        std::string Text() const override { return game + ": " + Name(); }
      };
      const Where where(gameWhere, game.start, k, before, k > 0 ? &game.plies[k - 1].move : nullptr);
      // An animation's name is checked once, at its first frame.
      if (clashes != NamePattern::Clashes::kNever && (animation == nullptr || frames.empty())) {
        auto [seen, fresh] = names.try_emplace(output);
        if (!fresh) {
          if (animation != nullptr) {
            report(gameWhere + ": output \"" + output + "\" is also the output of " + seen->second, true);
            refused = true;
            continue;
          }
          report(where.Text() + ": output \"" + output + "\" is also the output of " + seen->second, true);
          continue;
        }
        seen->second = animation != nullptr ? "game " + std::to_string(game.number)
                                             : "game " + std::to_string(game.number) + ": " + where.Name();
      }

      work.orientation = wanted[k] == 2 ? Orientation::kBlack : s.shared.orientation;
      work.lastMove.reset();
      work.check.reset();
      work.arrows.clear();
      if (k > 0) {
        ShowPly(game.plies[k - 1], work);
      }
      if (position.InCheck()) {
        work.check = ToSquare(position.KingSquare(position.SideToMove()));
      }
      // As AppendNormalisedRequest writes it, with no FEN of its own to copy.
      request.assign("fen=");
      position.AppendFen(request, '+');
      AppendNormalisedRequestAfterFen(request, work);
      if (animation != nullptr) {
        frames.push_back(request);
      } else {
        (*picture)(request, output, where);
      }
    }
    if (animation != nullptr && !frames.empty()) {
      comment.clear();
      const auto add = [&](const char* tag, const char* separator) {
        const std::string* value = game.Tag(tag);
        if (value == nullptr || value->empty() || *value == "?" || value->find_first_not_of("?.") == std::string::npos) {
          return;
        }
        if (!comment.empty()) comment += separator;
        comment += *value;
      };
      add("White", ", ");
      add("Black", " - ");
      add("Event", ", ");
      add("Date", ", ");
      struct GameWhere final : Origin {
        const std::string& where;
        explicit GameWhere(const std::string& w) : where(w) {}
        std::string Text() const override { return where; }
      };
      (*animation)(std::move(frames), output, comment, GameWhere(gameWhere));
      frames = {};
    }
  }
  if (s.in->bad()) throw EUsageError("cannot read the PGN file " + s.fileName);
}

// ---- --dry-run ---------------------------------------------------------------

int RunDryRun(GameSource& games) {
  std::string buffer;
  constexpr std::size_t kFlushAt = 1 << 16;
  buffer.reserve(kFlushAt + 4096);
  bool writeFailed = false;
  auto flush = [&] {
    std::string_view rest = buffer;
    while (!rest.empty() && !writeFailed) {
      const ssize_t done = ::write(STDOUT_FILENO, rest.data(), rest.size());
      if (done < 0 && errno == EINTR) continue;
      if (done <= 0) {
        writeFailed = true;
        break;
      }
      rest.remove_prefix(static_cast<std::size_t>(done));
    }
    buffer.clear();
  };
  bool failed = false;
  games.Run(
      [&](std::string_view request, std::string_view output, const GameSource::Origin&) {
        buffer.append(request);
        buffer += ' ';
        buffer.append(output);
        buffer += '\n';
        if (buffer.size() >= kFlushAt) flush();
      },
      [&](const std::string& line, bool failure) {
        // The lines so far go out first, so both streams keep the file's order.
        flush();
        failed = failed || failure;
        const std::string text = line + "\n";
        std::string_view rest = text;
        while (!rest.empty()) {
          const ssize_t done = ::write(STDERR_FILENO, rest.data(), rest.size());
          if (done < 0 && errno == EINTR) continue;
          if (done <= 0) break;
          rest.remove_prefix(static_cast<std::size_t>(done));
        }
      });
  flush();
  if (writeFailed) {
    const std::string text = "fenvista-render: cannot write the standard output\n";
    (void)!::write(STDERR_FILENO, text.data(), text.size());
    return kExitSomeFailed;
  }
  return failed ? kExitSomeFailed : kExitAllWritten;
}

}  // namespace fenvista::render
