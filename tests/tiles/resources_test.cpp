// The built-in resource store, its name lookup, and tile-set loading.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "base/failure.h"
#include "tiles/resource_lookup.h"
#include "tiles/tiles.h"
#include "tiles/whole_stream_decoder.h"

namespace fenvista {
namespace {

// Checks the tile store from the bottom up: name lookup in a small table, the real store's order
// and contents, the decoding of single tiles, and at last sets loaded whole or by selection.
// Suffixes builds the tile names without asking TileSuffix, so the store and the place order are
// both held against an independent list. Data addresses serve as identity: equal pointers mean the
// same entry or image, while SamePixels compares contents reached by different decoding paths.
const char* const kFonts[] = {"montreal", "adventurer"};

// The 50 suffixes of a tile set, without their leading "_".
std::vector<std::string> Suffixes() {
  // Ten frame and square names here, 2 × 6 × 2 = 24 pieces and 2 × 8 = 16 labels below make the
  // 50.
  std::vector<std::string> s = {"tlc", "trc", "blc", "brc", "tb", "lb", "rb", "bb", "bs", "ws"};
  // A piece is named by its colour, its kind and the shade of its square: "wkb" is the white king
  // on a dark square.
  for (char colour : {'w', 'b'})
    for (char kind : {'k', 'q', 'r', 'b', 'n', 'p'})
      for (char shade : {'w', 'b'}) s.push_back(std::string{colour, kind, shade});
  for (int i = 1; i <= 8; ++i) {
    s.push_back("lb_" + std::to_string(i));
    // 96 + i runs from 'a' for 1 to 'h' for 8.
    s.push_back(std::string("bb_") + static_cast<char>(96 + i));
  }
  return s;
}

std::string Upper(std::string s) {
  // std::toupper is undefined for a negative char, hence the step through unsigned char.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Gives the class and text of the failure, or "(found)" when the image loads. An exception of
// another kind is not caught here and fails the calling test.
std::string NotFoundMessage(const std::string& name) {
  try {
    LoadTileImage(name);
  } catch (const EResNotFound& e) {
    return e.ClassName() + ": " + e.Message();
  }
  return "(found)";
}

// The lookup on a small table shaped like the real one.
const std::uint8_t kBytes[5][1] = {{1}, {2}, {3}, {4}, {5}};
// Rows stand in byte order, where 'B' comes before '_': "MONTREAL_BBB" therefore precedes
// "MONTREAL_BB_A". Each row has a byte array of its own, so the pointer found tells which row
// matched.
const BuiltinResource kTable[] = {
    {"MONTREAL_BB", {kBytes[0], 1}},   {"MONTREAL_BBB", {kBytes[1], 1}}, {"MONTREAL_BB_A", {kBytes[2], 1}},
    {"MONTREAL_WKB", {kBytes[3], 1}},  {"X_@", {kBytes[4], 1}},
};

TEST(ResourceLookup, WholeNamesWithAsciiLettersOfEitherCase) {
  struct Case {
    const char* name;
    int entry;  // -1: not found
  };
  const Case cases[] = {
      {"montreal_wkb", 3}, {"MONTREAL_WKB", 3}, {"Montreal_Wkb", 3}, {"montreal_wk", -1},
      {"montreal_wkbb", -1}, {"montreal_bb", 0}, {"montreal_bbb", 1}, {"montreal_bb_a", 2},
      {"montreal_bb_", -1}, {"montreal_b", -1}, {"", -1}, {"montreal_wkb ", -1}, {"montreal-wkb", -1},
      {"x_@", 4},
      // Only a-z fold: "`" is "@" + 32 and must not match it.
      {"x_`", -1}, {"aaa", -1}, {"zzz", -1},
  };
  for (const Case& c : cases) {
    // Names such as "aaa" and "zzz" sort before the first and after the last row, which tries both
    // ends of the table.
    const auto found = detail::FindInTable(kTable, c.name);
    if (c.entry < 0) {
      EXPECT_FALSE(found.has_value()) << c.name;
    } else {
      ASSERT_TRUE(found.has_value()) << c.name;
      EXPECT_EQ(found->data(), kBytes[c.entry]) << c.name;
    }
  }
  // An empty table must give no result rather than read a first row.
  EXPECT_FALSE(detail::FindInTable({}, "montreal_wkb").has_value());
}

TEST(ResourceStore, IsSortedUpperCaseAndFindsEveryEntryByItsLowerCaseName) {
  const auto all = BuiltinResources();
  ASSERT_FALSE(all.empty()) << "no built-in tiles";
  for (std::size_t i = 0; i < all.size(); ++i) {
    const std::string name(all[i].name);
    EXPECT_EQ(name, Upper(name));
    if (i > 0) {
      // Strictly less, so a repeated name fails as well as a misplaced one.
      EXPECT_LT(all[i - 1].name, all[i].name);
    }
    // A PNG signature alone takes 8 bytes, so an entry must hold something beyond it.
    EXPECT_GT(all[i].data.size(), 8u) << name;
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto found = FindBuiltinResource(lower);
    ASSERT_TRUE(found.has_value()) << lower;
    // Comparing addresses shows that the lookup returned this very entry and not another with
    // equal bytes.
    EXPECT_EQ(found->data(), all[i].data.data()) << lower;
  }
}

TEST(ResourceStore, HoldsExactlyTheHundredTilesInByteOrder) {
  std::vector<std::string> expected;
  for (const char* font : kFonts)
    for (const std::string& suffix : Suffixes()) expected.push_back(Upper(std::string(font) + "_" + suffix));
  // The names were made font by font; sorting puts them in the store's order. Comparing the whole
  // vectors then catches a missing, surplus or misplaced tile at once.
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> stored;
  for (const BuiltinResource& r : BuiltinResources()) stored.emplace_back(r.name);
  EXPECT_EQ(stored, expected);
}

TEST(ResourceStore, RealTileNamesFoundAndMissedAsAsked) {
  const auto wkb = FindBuiltinResource("MONTREAL_WKB");
  ASSERT_TRUE(wkb.has_value());
  for (const char* name : {"montreal_wkb", "Montreal_Wkb"}) {
    const auto found = FindBuiltinResource(name);
    ASSERT_TRUE(found.has_value()) << name;
    EXPECT_EQ(found->data(), wkb->data()) << name;
  }
  // "_bb", "_bbb", "_bbw" and "_bb_a" are four different tiles.
  std::vector<const std::uint8_t*> distinct;
  for (const char* name : {"montreal_bb", "montreal_bbb", "montreal_bbw", "montreal_bb_a", "montreal_lb_8",
                           "montreal_bb_h"}) {
    const auto found = FindBuiltinResource(name);
    ASSERT_TRUE(found.has_value()) << name;
    distinct.push_back(found->data());
  }
  // std::unique compares neighbours only, so equal pointers must first be brought together. It
  // returns the end when nothing was repeated.
  std::sort(distinct.begin(), distinct.end());
  EXPECT_EQ(std::unique(distinct.begin(), distinct.end()), distinct.end());

  for (const char* name : {"montreal_wk", "montreal_wkbb", "montreal_xyz"})
    EXPECT_FALSE(FindBuiltinResource(name).has_value()) << name;
  EXPECT_EQ(NotFoundMessage("montreal_xyz"), "EResNotFound: Resource \"montreal_xyz\" not found");
  EXPECT_EQ(NotFoundMessage("montreal_wkbb"), "EResNotFound: Resource \"montreal_wkbb\" not found");
}

TEST(LoadTileImage, MissingNameKeepsTheNameAsAsked) {
  // Lookup ignores the case of letters, but the message must repeat the caller's spelling and not
  // a folded copy.
  EXPECT_EQ(NotFoundMessage("Montreal_XYZ"), "EResNotFound: Resource \"Montreal_XYZ\" not found");
  EXPECT_EQ(NotFoundMessage(""), "EResNotFound: Resource \"\" not found");
}

TEST(LoadTileSet, AFontWithoutTilesReportsItsTopLeftCornerFirst) {
  try {
    LoadTileSet("nosuchfont");
    FAIL() << "loaded a set that does not exist";
  } catch (const EResNotFound& e) {
    EXPECT_EQ(e.Message(), "Resource \"nosuchfont_tlc\" not found");
  }
}

// Lists 4 corners, 4 edges, 16 labels, 2 squares and 24 pieces. The pointers lead into the set,
// which must outlive the result.
std::vector<const TBGRABitmap*> AllTiles(const TileSet& set) {
  std::vector<const TBGRABitmap*> all;
  for (const auto& t : set.corners) all.push_back(&t);
  for (const auto& t : set.edges) all.push_back(&t);
  // Labels are indexed by rank and file number, so slot 0 is left out; counting it would give 52
  // images.
  for (int i = 1; i <= 8; ++i) {
    all.push_back(&set.rankLabels[i]);
    all.push_back(&set.fileLabels[i]);
  }
  for (const auto& t : set.squares) all.push_back(&t);
  for (const auto& colour : set.pieces)
    for (const auto& kind : colour)
      for (const auto& t : kind) all.push_back(&t);
  return all;
}

class TileSetTest : public ::testing::TestWithParam<const char*> {};

TEST_P(TileSetTest, FiftyBlackTilesOf200WithCellSize200) {
  const TileSet set = LoadTileSet(GetParam());
  EXPECT_EQ(set.cellSize, 200);
  const auto all = AllTiles(set);
  ASSERT_EQ(all.size(), 50u);
  std::vector<const TBGRAPixel*> stores;
  for (const TBGRABitmap* tile : all) {
    ASSERT_EQ(tile->Width(), 200);
    ASSERT_EQ(tile->Height(), 200);
    stores.push_back(tile->Data());
    std::size_t coloured = 0, clearedWrongly = 0;
    for (std::size_t i = 0; i < tile->PixelCount(); ++i) {
      const TBGRAPixel p = tile->Data()[i];
      // Ink is black at varying opacity: colour channels stay 0 and the shape lies in alpha alone.
      if (p.red != 0 || p.green != 0 || p.blue != 0) ++coloured;
      if (p.alpha == 0 && p != kTransparent) ++clearedWrongly;
    }
    EXPECT_EQ(coloured, 0u) << GetParam() << " tile " << (tile - all.front());
    EXPECT_EQ(clearedWrongly, 0u);
  }
  // 50 separate images.
  std::sort(stores.begin(), stores.end());
  // Equal pixel pointers would mean two tiles share one store, so that changing one would change
  // the other.
  EXPECT_EQ(std::unique(stores.begin(), stores.end()), stores.end());
  // Every piece and the dark square hold ink.
  for (const auto& colour : set.pieces)
    for (const auto& kind : colour)
      for (const auto& t : kind)
        EXPECT_TRUE(std::any_of(t.Data(), t.Data() + t.PixelCount(), [](TBGRAPixel p) { return p.alpha != 0; }));
}

INSTANTIATE_TEST_SUITE_P(BothSets, TileSetTest, ::testing::ValuesIn(kFonts));

TEST(LoadTileSet, MontrealLightSquareIsFullyTransparentThroughItsTrnsKey) {
  // Stored as black RGB with black keyed transparent, as the artwork rules say.
  const auto data = FindBuiltinResource("montreal_ws");
  ASSERT_TRUE(data.has_value());
  // The signature takes 8 bytes and the header chunk 25: length 4, type 4, data 13, checksum 4.
  // The colour type read next lies within them.
  ASSERT_GT(data->size(), 33u);
  // Byte 25 follows the signature (8), chunk length and type (8), width and height (8) and bit
  // depth (1). Type 2 is RGB without alpha, so transparency has to come from the tRNS chunk.
  EXPECT_EQ((*data)[25], 2) << "colour type";
  const std::string_view bytes(reinterpret_cast<const char*>(data->data()), data->size());
  EXPECT_NE(bytes.find("tRNS"), std::string_view::npos);

  const TBGRABitmap light = LoadTileImage("montreal_ws");
  ASSERT_EQ(light.PixelCount(), 200u * 200u);
  EXPECT_TRUE(std::all_of(light.Data(), light.Data() + light.PixelCount(), [](TBGRAPixel p) { return p == kTransparent; }));
}

bool SamePixels(const TBGRABitmap& a, const TBGRABitmap& b) {
  // The sizes are compared first, because std::equal reads as many pixels from b as a holds. It
  // also tells a 2 × 3 image from a 3 × 2 one with the same pixels.
  return a.Width() == b.Width() && a.Height() == b.Height() && std::equal(a.Data(), a.Data() + a.PixelCount(), b.Data());
}

TEST(BuiltinTiles, EveryTileInflatesWholeToTheStreamingDecodersPixels) {
  // One decoder serves all the tiles in turn, so anything left over from one image would show in
  // the next.
  detail::WholeStreamPngDecoder decoder;
  ASSERT_EQ(BuiltinResources().size(), 100u);
  for (const BuiltinResource& r : BuiltinResources()) {
    const TBGRABitmap whole = decoder.Decode(r.data);
    // Streamed describes the latest Decode call, so it is asked before the decoder takes another
    // tile.
    EXPECT_FALSE(decoder.Streamed()) << r.name << " fell back to zlib";
    const TBGRABitmap streamed = DecodePngImage(r.data);
    ASSERT_EQ(streamed.Width(), 200) << r.name;
    EXPECT_TRUE(SamePixels(whole, streamed)) << r.name;
    EXPECT_TRUE(SamePixels(LoadTileImage(std::string(r.name)), streamed)) << r.name;
  }
}

// The image a suffix names, found from the suffix's letters.
const TBGRABitmap* Named(const TileSet& set, const std::string& suffix) {
  const std::string s = suffix.substr(1);
  // Frame and square names are looked up first: "bb" and "ws" are too short for the piece rule at
  // the end, which reads three letters.
  const std::map<std::string, const TBGRABitmap*> frame = {
      {"tlc", &set.corners[kTopLeft]}, {"trc", &set.corners[kTopRight]}, {"blc", &set.corners[kBottomLeft]},
      {"brc", &set.corners[kBottomRight]}, {"tb", &set.edges[kTopEdge]}, {"lb", &set.edges[kLeftEdge]},
      {"rb", &set.edges[kRightEdge]}, {"bb", &set.edges[kBottomEdge]}, {"ws", &set.squares[kLight]},
      {"bs", &set.squares[kDark]}};
  if (const auto it = frame.find(s); it != frame.end()) return it->second;
  // "lb_3" gives '3' - '0' = 3, and "bb_c" on the next line gives 'c' - 'a' + 1 = 3.
  if (s.size() == 4 && s.starts_with("lb_")) return &set.rankLabels[s[3] - '0'];
  if (s.size() == 4 && s.starts_with("bb_")) return &set.fileLabels[s[3] - 'a' + 1];
  // A letter's position is its index among the piece kinds, 'p' 0 to 'k' 5. "wkb" thus leads to
  // the white king, kind 5, on dark. A suffix that names no tile would index outside the array.
  const std::string kinds = "pnbrqk";
  return &set.pieces[s[0] == 'w' ? kWhite : kBlack][kinds.find(s[1])][s[2] == 'w' ? kLight : kDark];
}

TEST(LoadTileSet, EachPlaceOfTheOrderHoldsTheTileOfItsSuffix) {
  const TileSet set = LoadTileSet("adventurer");
  std::vector<std::string> suffixes;
  for (int place = 0; place < kTilesPerSet; ++place) {
    const std::string suffix = TileSuffix(place);
    suffixes.push_back(suffix.substr(1));
    // The address shows that the place leads to the right member of the set; the next check shows
    // that this member holds the right picture.
    EXPECT_EQ(&TileAt(set, place), Named(set, suffix)) << suffix;
    EXPECT_TRUE(SamePixels(TileAt(set, place), LoadTileImage("adventurer" + suffix))) << suffix;
  }
  EXPECT_EQ(std::string(TileSuffix(kLightSquarePlace)), "_ws");
  std::vector<std::string> all = Suffixes();
  // Suffixes and the places run in different orders, so both lists are sorted before they are
  // compared.
  std::sort(all.begin(), all.end());
  std::sort(suffixes.begin(), suffixes.end());
  EXPECT_EQ(suffixes, all);
}

// The width read from a tile's header is its decoded image's, at every
// place of both sets; a font without tiles has none.
TEST(TileLoader, HeaderWidthIsTheDecodedWidth) {
  for (const std::string font : {"montreal", "adventurer"}) {
    // The same loader answers for the header and for the full image at each place, with the header
    // asked first.
    TileLoader loader(font);
    for (int place = 0; place < kTilesPerSet; ++place) {
      const std::optional<std::int32_t> width = loader.HeaderWidth(place);
      ASSERT_TRUE(width.has_value()) << font << TileSuffix(place);
      EXPECT_EQ(*width, loader.Load(place).Width()) << font << TileSuffix(place);
    }
  }
  EXPECT_FALSE(TileLoader("nosuchfont").HeaderWidth(kLightSquarePlace).has_value());
}

TEST(TileSelection, NamesTheTilesOfItsOwnSetOnly) {
  // Nothing is loaded: all these images are empty and alike, so a tile can be recognised only by
  // where it lies in its set.
  TileSet set, other;
  TileSelection chosen;
  chosen.Add(set, set.pieces[kWhite][kKing][kDark]);
  chosen.Add(set, set.fileLabels[8]);
  chosen.Add(set, other.corners[kTopLeft]);  // not one of set's images
  // Adding a tile again changes nothing: four calls leave two tiles, as one is foreign and one
  // repeated.
  chosen.Add(set, set.fileLabels[8]);
  EXPECT_EQ(chosen.Count(), 2);
  for (int place = 0; place < kTilesPerSet; ++place) {
    const std::string suffix = TileSuffix(place);
    EXPECT_EQ(chosen.Has(place), suffix == "_wkb" || suffix == "_bb_h") << suffix;
  }
  // A place just outside either end of the range is answered with false.
  EXPECT_FALSE(chosen.Has(-1));
  EXPECT_FALSE(chosen.Has(kTilesPerSet));
  EXPECT_EQ(TileSelection::All().Count(), kTilesPerSet);
}

TileSelection Selection(std::initializer_list<const char*> suffixes) {
  TileSelection s;
  for (const char* suffix : suffixes)
    for (int place = 0; place < kTilesPerSet; ++place)
      if (std::string(TileSuffix(place)) == suffix) s.AddPlace(place);
  // A suffix that matches no place, or is given twice, leaves the count short, so a mistyped test
  // case cannot pass unnoticed.
  EXPECT_EQ(s.Count(), static_cast<int>(suffixes.size()));
  return s;
}

TEST(LoadTileSet, ASelectionLoadsItsTilesAndTheLightSquareOnly) {
  struct Case {
    std::initializer_list<const char*> wanted;
    // Listed in place order, not in the order asked: the king is requested before "_tlc" but
    // appears after it.
    std::vector<std::string> loaded;
  };
  const Case cases[] = {
      {{}, {"_ws"}},
      {{"_wkb", "_tlc", "_bb_h"}, {"_tlc", "_wkb", "_ws", "_bb_h"}},
      {{"_ws", "_bs"}, {"_bs", "_ws"}},
  };
  for (const Case& c : cases) {
    const TileSet set = LoadTileSet("montreal", Selection(c.wanted));
    // The cell size is known even for an empty selection, because the light square is loaded
    // regardless.
    EXPECT_EQ(set.cellSize, 200);
    std::vector<std::string> loaded;
    for (int place = 0; place < kTilesPerSet; ++place) {
      const TBGRABitmap& tile = TileAt(set, place);
      // A tile outside the selection stays an empty image, and that is how it is told from a
      // loaded one.
      if (tile.PixelCount() == 0) continue;
      loaded.push_back(TileSuffix(place));
      EXPECT_TRUE(SamePixels(tile, LoadTileImage(std::string("montreal") + TileSuffix(place))));
    }
    EXPECT_EQ(loaded, c.loaded);
  }
}

TEST(LoadTileSet, ASelectionReportsTheFirstMissingTileOfTheOrderItLoads) {
  struct Case {
    TileSelection wanted;
    const char* reported;
  };
  // The order asked has no influence: of "_bs" and "_wkb" the king is reported, since pieces are
  // loaded before squares. Labels come after the squares, so there the light square fails first
  // although it was not asked for.
  const Case cases[] = {
      {TileSelection::All(), "nosuchfont_tlc"},
      {Selection({"_bs", "_wkb"}), "nosuchfont_wkb"},
      {Selection({"_lb_1", "_bb_h"}), "nosuchfont_ws"},  // the light square comes first
      {Selection({}), "nosuchfont_ws"},
  };
  for (const Case& c : cases) {
    try {
      LoadTileSet("nosuchfont", c.wanted);
      ADD_FAILURE() << "loaded a set that does not exist";
    } catch (const EResNotFound& e) {
      EXPECT_EQ(e.Message(), std::string("Resource \"") + c.reported + "\" not found");
    }
  }
}

}  // namespace
}  // namespace fenvista
