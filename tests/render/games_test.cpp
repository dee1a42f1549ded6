// The pieces of --pgn: its command line, the PATTERN that names pictures,
// the tag values in names, and the --positions selection.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render/render.h"

namespace fenvista::render {
namespace {

std::string Joined(const std::vector<std::string>& arguments) {
  std::string text;
  for (const std::string& a : arguments) text += "[" + a + "]";
  return text;
}

template <typename F>
void ExpectUsageError(F&& f, const std::string& message) {
  try {
    f();
    ADD_FAILURE() << "accepted";
  } catch (const EUsageError& failure) {
    EXPECT_EQ(failure.Message(), message);
  }
}

TEST(GamesCommandLine, AcceptedForms) {
  struct Case {
    std::vector<std::string> arguments;
    std::string pgn;
    std::optional<std::string> positions;
    bool dryRun;
    std::string request;
    std::string pattern;
  };
  const Case cases[] = {
      {{"--pgn=g.pgn", "", "{game}.png"}, "g.pgn", std::nullopt, false, "", "{game}.png"},
      {{"--pgn", "-", "size=200", "a/{ply}.svg"}, "-", std::nullopt, false, "size=200", "a/{ply}.svg"},
      {{"--dry-run", "--positions=all", "--pgn=g.pgn", "", "p"}, "g.pgn", "all", true, "", "p"},
      {{"--positions", "0,12w", "--pgn=g", "-j2", "r", "p"}, "g", "0,12w", false, "r", "p"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Joined(c.arguments));
    const CommandLine got = ParseCommandLine(c.arguments);
    EXPECT_EQ(got.pgnFile, c.pgn);
    EXPECT_EQ(got.positions, c.positions);
    EXPECT_EQ(got.dryRun, c.dryRun);
    EXPECT_EQ(got.gameRequest, c.request);
    EXPECT_EQ(got.pattern, c.pattern);
    EXPECT_TRUE(got.jobs.empty());
    EXPECT_FALSE(got.jobsFile.has_value());
  }
}

TEST(GamesCommandLine, UsageErrors) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--pgn=g.pgn"}, "--pgn takes a REQUEST and a PATTERN (the REQUEST may be \"\")"},
      {{"--pgn=g.pgn", "{game}.png"}, "--pgn takes a REQUEST and a PATTERN (the REQUEST may be \"\")"},
      {{"--pgn=g.pgn", "r", "p", "q"}, "--pgn takes a REQUEST and a PATTERN (the REQUEST may be \"\")"},
      {{"--pgn=g.pgn", "r", ""}, "the PATTERN is empty"},
      {{"--pgn="}, "option --pgn needs a file name"},
      {{"--pgn"}, "option --pgn needs a value"},
      {{"--pgn=a", "--pgn=b", "r", "p"}, "option --pgn given twice"},
      {{"--pgn=a", "--jobs=b"}, "--pgn and --jobs cannot be given together"},
      {{"--positions=all", "r", "o"}, "--positions goes with --pgn only"},
      {{"--dry-run", "--jobs=j"}, "--dry-run goes with --pgn only"},
      {{"--animate", "r", "o.gif"}, "--animate goes with --pgn only"},
      {{"--animate", "--dry-run", "--pgn=g", "r", "p.gif"}, "--animate draws and --dry-run draws nothing: give one"},
      {{"--positions=all", "--positions=last", "--pgn=g", "r", "p"}, "option --positions given twice"},
  };
  for (const auto& [arguments, message] : cases) {
    SCOPED_TRACE(Joined(arguments));
    ExpectUsageError([&arguments = arguments] { ParseCommandLine(arguments); }, message);
  }
}

// ---------------------------------------------------------------- names

TEST(NamePattern, FieldsPaddingAndBraces) {
  const std::vector<std::string> tags = {"Kasparov_G.", "Topalov", "Hoogovens", "Wijk", "1999.01.20", "4", "1-0", "B07"};
  struct Case {
    std::string pattern;
    NamePattern::Values values;
    NamePattern::Widths widths;
    std::string name;
  };
  const Case cases[] = {
      {"{game}-{ply}.png", {7, 3, 2, 'w', tags.data()}, {1, 1, 1}, "7-3.png"},
      {"{game}-{ply}.png", {7, 3, 2, 'w', tags.data()}, {3, 2, 1}, "007-03.png"},
      {"{game}-{ply}.png", {123, 100, 50, 'b', tags.data()}, {3, 3, 2}, "123-100.png"},
      {"m{move}.png", {1, 3, 2, 'w', tags.data()}, {1, 2, 2}, "m02w.png"},
      {"m{move}.png", {1, 4, 2, 'b', tags.data()}, {1, 2, 3}, "m002b.png"},
      {"m{move}.png", {1, 0, 0, 0, tags.data()}, {1, 2, 2}, "m00.png"},
      {"{white}-{black}_{event}_{site}_{date}_{round}_{result}_{eco}.svg",
       {1, 0, 0, 0, tags.data()}, {1, 1, 1},
       "Kasparov_G.-Topalov_Hoogovens_Wijk_1999.01.20_4_1-0_B07.svg"},
      {"{{game}}{game}}}{{.png", {5, 0, 0, 0, tags.data()}, {2, 1, 1}, "{game}05}{.png"},
      {"plain.png", {5, 0, 0, 0, tags.data()}, {2, 1, 1}, "plain.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    std::string out = "dir/";
    NamePattern(c.pattern).Append(out, c.values, c.widths);
    EXPECT_EQ(out, "dir/" + c.name);
  }
}

TEST(NamePattern, WhatItSaysOfItsNames) {
  using C = NamePattern::Clashes;
  const std::tuple<std::string, bool, C> cases[] = {
      {"{game}-{ply}.png", true, C::kNever},
      {"x{game}/{white}{move}.png", true, C::kNever},
      {"{ply}{game}{ply}.png", true, C::kNever},
      {"{game}.png", true, C::kWithinGame},
      {"{white}-{game}-{ply}.png", true, C::kAnywhere},
      {"{ply}.png", true, C::kAnywhere},
      {"{white}-{black}.png", false, C::kAnywhere},
      {"{{game}}.png", false, C::kAnywhere},
  };
  for (const auto& [pattern, numbered, clashes] : cases) {
    SCOPED_TRACE(pattern);
    const NamePattern p(pattern);
    EXPECT_EQ(p.Numbered(), numbered);
    EXPECT_EQ(p.MayClash(), clashes);
  }
}

TEST(NamePattern, RefusedPatterns) {
  const std::string fields =
      " in PATTERN (the fields are {game}, {ply}, {move}, {white}, {black}, {event}, {site}, {date}, {round}, "
      "{result} and {eco})";
  const std::pair<std::string, std::string> cases[] = {
      {"{Game}.png", "unknown field \"{Game}\"" + fields},
      {"{}.png", "unknown field \"{}\"" + fields},
      {"{game}-{plies}.png", "unknown field \"{plies}\"" + fields},
      {"{game.png", "a \"{\" without its \"}\" in PATTERN \"{game.png\" (write {{ for a brace)"},
      {"game}.png", "a \"}\" without its \"{\" in PATTERN \"game}.png\" (write }} for a brace)"},
      {"{{game}.png", "a \"}\" without its \"{\" in PATTERN \"{{game}.png\" (write }} for a brace)"},
      {"{game}\n.png", "the PATTERN holds a line break"},
      {"{game}.png\r", "the PATTERN holds a line break"},
  };
  for (const auto& [pattern, message] : cases) {
    SCOPED_TRACE(pattern);
    ExpectUsageError([&pattern = pattern] { NamePattern{pattern}; }, message);
  }
}

TEST(SafeTag, KeepsLettersDigitsDotsAndDashes) {
  const std::pair<std::string, std::string> cases[] = {
      {"Carlsen, Magnus", "Carlsen__Magnus"},
      {"2023.04.0?", "2023.04.0_"},
      {"1/2-1/2", "1_2-1_2"},
      {"a/../b", "a_.._b"},
      {"..", "__"},
      {".", "_"},
      {"...x", "...x"},
      {"", ""},
      {"Caf\xc3\xa9 \"x\"\t", "Caf____x__"},
      {std::string("a\0b", 3), "a_b"},
  };
  for (const auto& [value, safe] : cases) {
    SCOPED_TRACE(value);
    EXPECT_EQ(SafeTag(value), safe);
  }
}

// ---------------------------------------------------------------- --positions

TEST(Positions, Words) {
  EXPECT_EQ(ParsePositions("last").kind, PositionSelection::Kind::kLast);
  EXPECT_EQ(ParsePositions("all").kind, PositionSelection::Kind::kAll);
  EXPECT_EQ(ParsePositions("diagrams").kind, PositionSelection::Kind::kDiagrams);
}

TEST(Positions, ListsOfPliesAndMoves) {
  const PositionSelection s = ParsePositions("0,17,12w,12b,007");
  ASSERT_EQ(s.kind, PositionSelection::Kind::kList);
  ASSERT_EQ(s.items.size(), 5u);
  const std::tuple<std::uint64_t, char, std::string> want[] = {
      {0, 0, "0"}, {17, 0, "17"}, {12, 'w', "12w"}, {12, 'b', "12b"}, {7, 0, "007"}};
  for (std::size_t i = 0; i < s.items.size(); ++i) {
    EXPECT_EQ(s.items[i].number, std::get<0>(want[i]));
    EXPECT_EQ(s.items[i].side, std::get<1>(want[i]));
    EXPECT_EQ(s.items[i].text, std::get<2>(want[i]));
  }
}

TEST(Positions, Refused) {
  for (const std::string item : {"", "x", "0w", "12W", "w", "-1", "1.5", "12wb", "1234567890"}) {
    for (const std::string& text : {item, "0," + item, item + ",3"}) {
      SCOPED_TRACE(text);
      ExpectUsageError([&] { ParsePositions(text); },
                       "invalid --positions item \"" + item +
                           "\" (last, all, diagrams, or a comma list of plies and moves such as 0,17,12w,12b)");
    }
  }
}

}  // namespace
}  // namespace fenvista::render
