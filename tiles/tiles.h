// Tile sets: the 100 built-in PNG tiles, how they are found and decoded,
// and the sets' vector forms.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "raster/raster.h"

namespace fenvista {

enum Shade : int { kLight = 0, kDark = 1 };
enum PieceColour : int { kWhite = 0, kBlack = 1 };
enum PieceKind : int { kPawn = 0, kKnight, kBishop, kRook, kQueen, kKing };
enum Corner : int { kTopLeft = 0, kTopRight, kBottomLeft, kBottomRight };
enum Edge : int { kTopEdge = 0, kLeftEdge, kRightEdge, kBottomEdge };

// The 50 tiles of one font value, all owned here.
struct TileSet {
  TBGRABitmap corners[4];        // indexed by Corner
  TBGRABitmap edges[4];          // plain edges, indexed by Edge
  TBGRABitmap rankLabels[9];     // [1..8]: left edge with the rank digit
  TBGRABitmap fileLabels[9];     // [1..8]: bottom edge with the file letter, 1 = a
  TBGRABitmap squares[2];        // empty squares, indexed by Shade
  TBGRABitmap pieces[2][6][2];   // [PieceColour][PieceKind][Shade]
  std::int32_t cellSize = 0;     // width of the light square
};

// Loads the 50 tiles of font ("adventurer" or "montreal") in the fixed order
// and sets the cell size. Failures of LoadTileImage propagate unchanged.
TileSet LoadTileSet(const std::string& font);

// A new image decoded from the built-in resource name. The decoder follows
// from the data. Throws EResNotFound, Exception ("The image format is
// unknown."), and the decoder's failures.
TBGRABitmap LoadTileImage(const std::string& name);

// A new image decoded from data, the decoder chosen from the data itself
// (the PNG signature); what LoadTileImage does with a resource's bytes.
// Throws Exception ("The image format is unknown.") for data in no known
// format, and the decoder's failures.
TBGRABitmap DecodeImageData(std::span<const std::uint8_t> data);

// The bytes of the built-in resource whose stored name equals name with
// ASCII letters compared case-insensitively; whole names only.
std::optional<std::span<const std::uint8_t>> FindBuiltinResource(std::string_view name);

// A built-in resource: stored (upper-case) name and bytes.
struct BuiltinResource {
  std::string_view name;
  std::span<const std::uint8_t> data;
};
// Every stored resource, in ascending byte order of the names.
std::span<const BuiltinResource> BuiltinResources();

// The vector form of a built-in tile set (the text of tiles/<font>.vec),
// empty for a font that has none.
std::string_view BuiltinVectorArt(std::string_view font) noexcept;

// Decodes a PNG file into a new image. Throws FPImageException,
// PNGImageException, Edecompressionerror, EOutOfMemory.
TBGRABitmap DecodePngImage(std::span<const std::uint8_t> data);

}  // namespace fenvista
