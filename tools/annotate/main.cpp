// fenvista-annotate OUTPUT [name=value ...]: draws one annotated diagram
// with DiagramRenderer and writes it under OUTPUT (format by extension).
// Names: fen, size, style, coordinates (0/1), orientation, theme, lastMove,
// check, squares, arrows, with the values of the request language, not
// percent-decoded. A developer tool for the example pictures; it checks
// little.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

#include "base/failure.h"
#include "diagram/annotated.h"

namespace {

using namespace fenvista;

Square ParseSquare(std::string_view s) {
  if (s.size() != 2 || s[0] < 'a' || s[0] > 'h' || s[1] < '1' || s[1] > '8') {
    throw Exception("bad square: " + std::string(s));
  }
  return {static_cast<std::int8_t>(s[0] - 'a'), static_cast<std::int8_t>(s[1] - '1')};
}

template <typename F>
void ForEachItem(std::string_view list, F f) {
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    f(list.substr(0, comma));
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
}

void Set(DiagramDescription& d, std::string_view name, std::string_view value) {
  const std::string v(value);
  if (name == "fen") {
    d.placement = v.substr(0, v.find(' '));
  } else if (name == "size") {
    d.size = std::stoi(v);
  } else if (name == "style") {
    d.style = v == "adventurer" ? Style::kAdventurer : Style::kMontreal;
  } else if (name == "coordinates") {
    d.coordinates = v == "1" || v == "true";
  } else if (name == "orientation") {
    d.orientation = v == "black" ? Orientation::kBlack : Orientation::kWhite;
  } else if (name == "theme") {
    d.theme = v == "brown"       ? Theme::kBrown
              : v == "blue"      ? Theme::kBlue
              : v == "green"     ? Theme::kGreen
              : v == "wikipedia" ? Theme::kWikipedia
                                 : Theme::kBook;
  } else if (name == "lastMove") {
    d.lastMove = Move{ParseSquare(value.substr(0, 2)), ParseSquare(value.substr(2, 2))};
  } else if (name == "check") {
    d.check = ParseSquare(value);
  } else if (name == "squares") {
    ForEachItem(value, [&](std::string_view item) { d.marks.push_back(ParseSquare(item)); });
  } else if (name == "arrows") {
    ForEachItem(value, [&](std::string_view item) {
      Arrow a;
      if (!item.empty() && std::string_view("GBRY").find(item[0]) != std::string_view::npos) {
        a.colour = item[0] == 'B' ? MarkColour::kBlue : item[0] == 'R' ? MarkColour::kRed
                   : item[0] == 'Y' ? MarkColour::kYellow : MarkColour::kGreen;
        item.remove_prefix(1);
      }
      a.from = ParseSquare(item.substr(0, 2));
      a.to = item.size() > 2 ? ParseSquare(item.substr(2, 2)) : a.from;
      d.arrows.push_back(a);
    });
  } else {
    throw Exception("unknown name: " + std::string(name));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: fenvista-annotate OUTPUT [name=value ...]\n";
    return 2;
  }
  try {
    DiagramDescription d;
    for (int i = 2; i < argc; ++i) {
      const std::string_view arg = argv[i];
      const std::size_t eq = arg.find('=');
      if (eq == std::string_view::npos) throw Exception("not name=value: " + std::string(arg));
      Set(d, arg.substr(0, eq), arg.substr(eq + 1));
    }
    DiagramRenderer renderer(DiagramArtwork::LoadBuiltin());
    const std::vector<std::uint8_t> bytes = EncodeDiagram(renderer, d, argv[1]);
    std::ofstream out(argv[1], std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw Exception(std::string("cannot write ") + argv[1]);
  } catch (const std::exception& e) {
    std::cerr << "fenvista-annotate: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
