// Tile sets: the 100 built-in PNG tiles, how they are found and decoded,
// and the sets' vector forms.
#pragma once

#include <cstdint>
#include <memory>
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

// The number of tiles in a set, and the place of the light square (whose
// width is the cell size) in the loading order.
inline constexpr int kTilesPerSet = 50;
inline constexpr int kLightSquarePlace = 33;

// A choice among the 50 tiles of a set, each named by its place in the
// loading order of LoadTileSet.
class TileSelection {
 public:
  static TileSelection All() noexcept;

  // Adds tile, which is one of set's own images (set's address only is
  // used); any other image adds nothing.
  void Add(const TileSet& set, const TBGRABitmap& tile) noexcept;
  void AddPlace(int place) noexcept;
  bool Has(int place) const noexcept;
  int Count() const noexcept;

  friend bool operator==(const TileSelection&, const TileSelection&) = default;

 private:
  std::uint64_t bits_ = 0;
};

// The image of set at a place of the loading order (0 to 49), and its
// resource suffix ("_tlc", ...).
TBGRABitmap& TileAt(TileSet& set, int place) noexcept;
const TBGRABitmap& TileAt(const TileSet& set, int place) noexcept;
const char* TileSuffix(int place) noexcept;
// The place of tile, one of set's own images; -1 for any other image.
int TilePlace(const TileSet& set, const TBGRABitmap& tile) noexcept;

namespace detail {
class WholeStreamPngDecoder;
}

// Loads the built-in tiles of one font value one at a time, keeping its
// decoder's buffers from one tile to the next. Not for two threads at once.
class TileLoader {
 public:
  explicit TileLoader(std::string font);
  ~TileLoader();
  TileLoader(const TileLoader&) = delete;
  TileLoader& operator=(const TileLoader&) = delete;

  const std::string& Font() const noexcept { return font_; }
  // A new image of the tile at a place of the loading order, with the
  // failures of LoadTileImage.
  TBGRABitmap Load(int place);
  // The same tile into image, whose store is kept when it has the tile's
  // size already (one store serves tile after tile); after a failure image
  // holds no useful pixels.
  void LoadInto(int place, TBGRABitmap& image);
  // The width the PNG header of the tile at a place gives, read without
  // decoding it: what Load's image has when it succeeds. Nothing when the
  // resource is missing or holds no PNG header (Load then says why).
  std::optional<std::int32_t> HeaderWidth(int place) const;

 private:
  std::string font_;
  std::unique_ptr<detail::WholeStreamPngDecoder> decoder_;
};

// Loads, in the order of LoadTileSet, the tiles of font that wanted holds
// and always the light square, which sets the cell size; every other tile
// stays an empty image. The first failure in that order propagates, so a
// broken tile that is not wanted is not noticed.
TileSet LoadTileSet(const std::string& font, const TileSelection& wanted);

// A new image decoded from the built-in resource name. The decoder follows
// from the data; a PNG's image data is inflated whole by libdeflate, and by
// DecodePngImage's zlib path whenever that fails, with the same pixels and
// failures as DecodeImageData. Throws EResNotFound, Exception ("The image
// format is unknown."), and the decoder's failures.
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
