#include <algorithm>

#include "base/failure.h"
#include "tiles/tiles.h"

namespace fenvista {
namespace {

constexpr std::uint8_t kPngSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

bool StartsWith(std::span<const std::uint8_t> data, std::span<const std::uint8_t> prefix) {
  return data.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), data.begin());
}

}  // namespace

TBGRABitmap DecodeImageData(std::span<const std::uint8_t> data) {
  if (StartsWith(data, kPngSignature)) return DecodePngImage(data);
  throw Exception("The image format is unknown.");
}

TBGRABitmap LoadTileImage(const std::string& name) {
  const auto data = FindBuiltinResource(name);
  if (!data) throw EResNotFound("Resource \"" + name + "\" not found");
  return DecodeImageData(*data);
}

TileSet LoadTileSet(const std::string& font) {
  TileSet set;
  auto load = [&font](const char* suffix) { return LoadTileImage(font + suffix); };

  // This order decides which missing or broken tile is reported first.
  set.corners[kTopLeft] = load("_tlc");
  set.corners[kTopRight] = load("_trc");
  set.corners[kBottomLeft] = load("_blc");
  set.corners[kBottomRight] = load("_brc");
  set.edges[kTopEdge] = load("_tb");
  set.edges[kLeftEdge] = load("_lb");
  set.edges[kRightEdge] = load("_rb");
  set.edges[kBottomEdge] = load("_bb");
  set.pieces[kBlack][kBishop][kDark] = load("_bbb");
  set.pieces[kBlack][kBishop][kLight] = load("_bbw");
  set.pieces[kBlack][kKing][kDark] = load("_bkb");
  set.pieces[kBlack][kKing][kLight] = load("_bkw");
  set.pieces[kBlack][kKnight][kDark] = load("_bnb");
  set.pieces[kBlack][kKnight][kLight] = load("_bnw");
  set.pieces[kBlack][kPawn][kDark] = load("_bpb");
  set.pieces[kBlack][kPawn][kLight] = load("_bpw");
  set.pieces[kBlack][kQueen][kDark] = load("_bqb");
  set.pieces[kBlack][kQueen][kLight] = load("_bqw");
  set.pieces[kBlack][kRook][kDark] = load("_brb");
  set.pieces[kBlack][kRook][kLight] = load("_brw");
  set.pieces[kWhite][kBishop][kDark] = load("_wbb");
  set.pieces[kWhite][kBishop][kLight] = load("_wbw");
  set.pieces[kWhite][kKing][kDark] = load("_wkb");
  set.pieces[kWhite][kKing][kLight] = load("_wkw");
  set.pieces[kWhite][kKnight][kDark] = load("_wnb");
  set.pieces[kWhite][kKnight][kLight] = load("_wnw");
  set.pieces[kWhite][kPawn][kDark] = load("_wpb");
  set.pieces[kWhite][kPawn][kLight] = load("_wpw");
  set.pieces[kWhite][kQueen][kDark] = load("_wqb");
  set.pieces[kWhite][kQueen][kLight] = load("_wqw");
  set.pieces[kWhite][kRook][kDark] = load("_wrb");
  set.pieces[kWhite][kRook][kLight] = load("_wrw");
  set.squares[kDark] = load("_bs");
  set.squares[kLight] = load("_ws");

  set.cellSize = set.squares[kLight].Width();

  for (int i = 1; i <= 8; ++i) {
    const char rank[] = {'_', 'l', 'b', '_', static_cast<char>('0' + i), '\0'};
    set.rankLabels[i] = load(rank);
    const char file[] = {'_', 'b', 'b', '_', static_cast<char>(96 + i), '\0'};
    set.fileLabels[i] = load(file);
  }
  return set;
}

}  // namespace fenvista
