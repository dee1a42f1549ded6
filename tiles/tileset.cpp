/*
 * Numbers the tiles of a set 0 to 49 and uses that number for everything: the resource suffix in
 * kSuffixes, the image slot that At picks in a TileSet, and the bit in a TileSelection. To load a
 * tile, the font and suffix are joined into a resource name, its bytes are looked up, the PNG
 * signature is checked and the decoder fills the image. kSuffixes and At spell out the same order
 * separately, so a change to one needs the matching change in the other and in kLightSquarePlace.
 */
#include <algorithm>
#include <bit>
#include <utility>

#include "base/failure.h"
#include "tiles/tiles.h"
#include "tiles/whole_stream_decoder.h"

namespace fenvista {
namespace {

constexpr std::uint8_t kPngSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

// The size test must come first, because std::equal would read past the end of data shorter than
// prefix.
bool StartsWith(std::span<const std::uint8_t> data, std::span<const std::uint8_t> prefix) {
  return data.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), data.begin());
}

// The loading order. It decides which missing or broken tile is reported
// first.
constexpr const char* kSuffixes[kTilesPerSet] = {
    "_tlc",  "_trc",  "_blc",  "_brc",  "_tb",   "_lb",   "_rb",   "_bb",   "_bbb",  "_bbw",
    "_bkb",  "_bkw",  "_bnb",  "_bnw",  "_bpb",  "_bpw",  "_bqb",  "_bqw",  "_brb",  "_brw",
    "_wbb",  "_wbw",  "_wkb",  "_wkw",  "_wnb",  "_wnw",  "_wpb",  "_wpw",  "_wqb",  "_wqw",
    "_wrb",  "_wrw",  "_bs",   "_ws",   "_lb_1", "_bb_a", "_lb_2", "_bb_b", "_lb_3", "_bb_c",
    "_lb_4", "_bb_d", "_lb_5", "_bb_e", "_lb_6", "_bb_f", "_lb_7", "_bb_g", "_lb_8", "_bb_h"};

// Pieces 8 to 31 of the order: black, then white; by piece letter b, k, n,
// p, q, r; the dark square first.
constexpr PieceKind kKindsByLetter[6] = {kBishop, kKing, kKnight, kPawn, kQueen, kRook};

// A template so that the const and the plain TileAt share one mapping. place must be 0 to 49:
// nothing is checked here, and a larger value would index past the label arrays.
template <typename Set>
auto& At(Set& set, int place) noexcept {
  if (place < 4) return set.corners[place];
  if (place < 8) return set.edges[place - 4];
  if (place < 32) {
    // Place 24 ("_wnb") gives k = 16: not below 12, so white; 16 % 12 / 2 = 2, the knight; even,
    // so the dark square.
    const int k = place - 8;
    return set.pieces[k < 12 ? kBlack : kWhite][kKindsByLetter[(k % 12) / 2]][k % 2 == 0 ? kDark : kLight];
  }
  if (place < 34) return set.squares[place == 32 ? kDark : kLight];
  // Place 41 ("_bb_d") gives i = 7 / 2 + 1 = 4 and an odd remainder, so fileLabels[4]. Element 0
  // of both label arrays is never reached.
  const int i = (place - 34) / 2 + 1;
  return (place - 34) % 2 == 0 ? set.rankLabels[i] : set.fileLabels[i];
}

// The built-in tile name decoded by decoder, with the failures of
// LoadTileImage.
void LoadBuiltin(const std::string& name, detail::WholeStreamPngDecoder& decoder, TBGRABitmap& image) {
  const auto data = FindBuiltinResource(name);
  if (!data) throw EResNotFound("Resource \"" + name + "\" not found");
  if (!StartsWith(*data, kPngSignature)) throw Exception("The image format is unknown.");
  decoder.DecodeInto(*data, image);
}

}  // namespace

TileSelection TileSelection::All() noexcept {
  TileSelection all;
  // Sets bits 0 to 49 and leaves the higher ones clear, so Count gives 50 and equality compares
  // real places only.
  all.bits_ = (std::uint64_t{1} << kTilesPerSet) - 1;
  return all;
}

void TileSelection::Add(const TileSet& set, const TBGRABitmap& tile) noexcept { AddPlace(TilePlace(set, tile)); }

// The range test drops the -1 that TilePlace gives for a foreign image, and keeps the shift count
// valid.
void TileSelection::AddPlace(int place) noexcept {
  if (place >= 0 && place < kTilesPerSet) bits_ |= std::uint64_t{1} << place;
}

bool TileSelection::Has(int place) const noexcept {
  return place >= 0 && place < kTilesPerSet && (bits_ >> place & 1) != 0;
}

int TileSelection::Count() const noexcept { return std::popcount(bits_); }

TBGRABitmap& TileAt(TileSet& set, int place) noexcept { return At(set, place); }
const TBGRABitmap& TileAt(const TileSet& set, int place) noexcept { return At(set, place); }
const char* TileSuffix(int place) noexcept { return kSuffixes[place]; }

// Compares addresses, not pixels: a copy of one of set's images gives -1.
int TilePlace(const TileSet& set, const TBGRABitmap& tile) noexcept {
  for (int place = 0; place < kTilesPerSet; ++place)
    if (&TileAt(set, place) == &tile) return place;
  return -1;
}

TBGRABitmap DecodeImageData(std::span<const std::uint8_t> data) {
  if (StartsWith(data, kPngSignature)) return DecodePngImage(data);
  throw Exception("The image format is unknown.");
}

TBGRABitmap LoadTileImage(const std::string& name) {
  detail::WholeStreamPngDecoder decoder;
  TBGRABitmap image;
  LoadBuiltin(name, decoder, image);
  return image;
}

TileLoader::TileLoader(std::string font)
    : font_(std::move(font)), decoder_(std::make_unique<detail::WholeStreamPngDecoder>()) {}

TileLoader::~TileLoader() = default;

TBGRABitmap TileLoader::Load(int place) {
  TBGRABitmap image;
  LoadInto(place, image);
  return image;
}

void TileLoader::LoadInto(int place, TBGRABitmap& image) { LoadBuiltin(font_ + kSuffixes[place], *decoder_, image); }

std::optional<std::int32_t> TileLoader::HeaderWidth(int place) const {
  // The signature, then IHDR first with its 13 bytes: width, height, ...
  static constexpr std::uint8_t kHead[16] = {137, 80, 78, 71, 13, 10, 26, 10, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  const std::optional<std::span<const std::uint8_t>> data = FindBuiltinResource(font_ + kSuffixes[place]);
  // 20 bytes are the 16 of kHead and the 4 of the width read below.
  if (!data || data->size() < 20 || !std::equal(kHead, kHead + 16, data->begin())) return std::nullopt;
  const std::uint8_t* w = data->data() + 16;
  // The width is stored high byte first: 0, 0, 1, 44 gives 256 + 44 = 300.
  const std::uint32_t width = (std::uint32_t{w[0]} << 24) | (std::uint32_t{w[1]} << 16) | (std::uint32_t{w[2]} << 8) | w[3];
  // The decoder takes widths of 1 to 2^31 - 1 only.
  if (width == 0 || width > 0x7FFFFFFFu) return std::nullopt;
  return static_cast<std::int32_t>(width);
}

TileSet LoadTileSet(const std::string& font, const TileSelection& wanted) {
  TileSet set;
  // One loader serves the whole set, so its decoder is made once.
  TileLoader loader(font);
  for (int place = 0; place < kTilesPerSet; ++place) {
    if (place != kLightSquarePlace && !wanted.Has(place)) continue;
    TileAt(set, place) = loader.Load(place);
    // Place 33 is squares[kLight], filled just above, so its width is known here.
    if (place == kLightSquarePlace) set.cellSize = set.squares[kLight].Width();
  }
  return set;
}

TileSet LoadTileSet(const std::string& font) { return LoadTileSet(font, TileSelection::All()); }

}  // namespace fenvista
