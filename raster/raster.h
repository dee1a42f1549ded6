// Raster images: the one picture type of fenvista, the gamma-correct blend
// that composes the diagram, the area-averaging reduction and file output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "raster/scale_internal.h"

namespace fenvista {

// One pixel, in memory order blue, green, red, alpha; straight alpha. Read
// as a little-endian 32-bit word it is A<<24 | R<<16 | G<<8 | B.
struct TBGRAPixel {
  // No initialisers: the type stays trivial, so pixel stores are not
  // zero-filled on allocation. TBGRAPixel{} is all zero.
  std::uint8_t blue;
  std::uint8_t green;
  std::uint8_t red;
  std::uint8_t alpha;

  friend bool operator==(const TBGRAPixel&, const TBGRAPixel&) = default;
};
static_assert(sizeof(TBGRAPixel) == 4 && std::is_trivial_v<TBGRAPixel>);

inline constexpr TBGRAPixel kOpaqueWhite{255, 255, 255, 255};
inline constexpr TBGRAPixel kTransparent{0, 0, 0, 0};

// Largest width × height an image may have.
inline constexpr std::int64_t kMaxImagePixels = 2147483647;

// A raster image: width × height pixels, rows from the top, no gaps between
// rows. Owns its pixel store; movable, not copyable (use Clone()).
class TBGRABitmap {
 public:
  TBGRABitmap() = default;  // 0 × 0
  TBGRABitmap(TBGRABitmap&&) noexcept;
  TBGRABitmap& operator=(TBGRABitmap&&) noexcept;
  TBGRABitmap(const TBGRABitmap&) = delete;
  TBGRABitmap& operator=(const TBGRABitmap&) = delete;
  ~TBGRABitmap();

  std::int32_t Width() const noexcept { return width_; }
  std::int32_t Height() const noexcept { return height_; }
  std::size_t PixelCount() const noexcept {
    return static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_);
  }

  // Gives the image a new size; negative sizes are taken as 0, each on its
  // own. The same size as now does nothing. Otherwise the pixels are left
  // undefined and the caller writes every one of them.
  // Throws EOutOfMemory "Image too big" above kMaxImagePixels, and
  // EOutOfMemory when the store cannot be allocated; the image is then
  // unchanged.
  void SetSize(std::int32_t width, std::int32_t height);

  TBGRAPixel* Data() noexcept { return pixels_; }
  const TBGRAPixel* Data() const noexcept { return pixels_; }
  TBGRAPixel* Row(std::int32_t y) noexcept { return pixels_ + static_cast<std::size_t>(y) * static_cast<std::size_t>(width_); }
  const TBGRAPixel* Row(std::int32_t y) const noexcept {
    return pixels_ + static_cast<std::size_t>(y) * static_cast<std::size_t>(width_);
  }
  // Unchecked: 0 <= x < Width(), 0 <= y < Height().
  TBGRAPixel GetPixel(std::int32_t x, std::int32_t y) const noexcept { return Row(y)[x]; }
  void SetPixel(std::int32_t x, std::int32_t y, TBGRAPixel p) noexcept { Row(y)[x] = p; }

  void Fill(TBGRAPixel colour) noexcept;
  TBGRABitmap Clone() const;
  // A copy to be kept long beside many images made and released: its
  // store comes from the ordinary heap, never from the shared 2 MiB
  // blocks of large stores, which one long-lived store would hold mapped.
  TBGRABitmap KeptClone() const;

 private:
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  TBGRAPixel* pixels_ = nullptr;
  bool heap_ = false;  // the store is from the ordinary heap, whatever its size
};

// A new width × height image filled with colour (negative sizes taken as 0).
TBGRABitmap NewFilledImage(std::int32_t width, std::int32_t height, TBGRAPixel colour);

// Draws the whole of source onto target with its top-left pixel at (x, y),
// gamma-correct, clipped to the target. Never fails.
void BlendImageAt(TBGRABitmap& target, std::int32_t x, std::int32_t y, const TBGRABitmap& source);

// Filled shapes. A path is one or more closed polygons (the last point
// joins the first) in pixel coordinates: pixel (x, y) is the unit square
// [x, x + 1) × [y, y + 1). Where the contours overlap or nest, their
// signed areas add up: contours that wind the same way add, a contour
// wound against its enclosing one cuts a hole (a ring is an outer contour
// and an inner one of the opposite turn); the coverage is the absolute sum
// capped at 1. Curves are given already flattened into polygons.
struct PathPoint {
  double x;
  double y;
  friend bool operator==(const PathPoint&, const PathPoint&) = default;
};
using PathContour = std::vector<PathPoint>;
using Path = std::vector<PathContour>;

// The exact share of each pixel that a path covers, 0 to 1, over the
// pixels of its bounding box: the area of the pixel's square inside the
// polygons, accumulated edge by edge as signed areas. It depends on the
// path alone, so a part of the mask drawn into a part of a picture gives
// those pixels what drawing it whole gives them.
class CoverageMask {
 public:
  CoverageMask() = default;  // covers nothing
  explicit CoverageMask(const Path& path);

  std::int32_t Left() const noexcept { return left_; }
  std::int32_t Top() const noexcept { return top_; }
  std::int32_t Width() const noexcept { return width_; }
  std::int32_t Height() const noexcept { return height_; }
  // Coverage of pixel (x, y) in the path's coordinates; 0 outside the box.
  float At(std::int32_t x, std::int32_t y) const noexcept;
  // The columns from .. to - 1 of row y outside which its coverage is 0,
  // and the coverage of column from on (nothing when the span is empty).
  const float* RowSpan(std::int32_t y, std::int32_t& from, std::int32_t& to) const noexcept;

 private:
  std::int32_t left_ = 0;
  std::int32_t top_ = 0;
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  // Each row holds its coverage only over its span [from_, to_) of box
  // columns, at offset_ in coverage_.
  std::vector<std::int32_t> from_;
  std::vector<std::int32_t> to_;
  std::vector<std::size_t> offset_;
  std::vector<float> coverage_;
};

// A colour stop of a radial gradient: at offset (0 centre, 1 rim) the
// colour and opacity; between stops both run linearly in stored values.
struct GradientStop {
  double offset;
  std::uint8_t red;
  std::uint8_t green;
  std::uint8_t blue;
  double opacity;
};

// How a shape is painted: one colour of one opacity (0 to 1), or, when
// stops is not empty, a radial gradient around (centreX, centreY) of the
// given radius, read at each pixel's centre and held at its last stop
// beyond the rim; its opacities are multiplied by opacity. storedMix
// mixes it with an opaque target in stored values, as SVG renderers and
// cairo do (t·(255 - a) + s·a over 255, rounded), instead of the
// gamma-correct blend: a translucent colour then gives the very pixels it
// gives there.
struct FillPaint {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  double opacity = 1.0;
  double centreX = 0.0;
  double centreY = 0.0;
  double radius = 0.0;
  std::vector<GradientStop> stops;
  bool storedMix = false;
};

// The source pixel that paint gives a pixel at (x, y) of which a share
// coverage is inside the shape: the paint's colour there, alpha
// 255 × opacity × coverage rounded, halves up.
TBGRAPixel PaintPixel(const FillPaint& paint, std::int32_t x, std::int32_t y, float coverage) noexcept;

// Blends paint through mask onto target, whose top-left pixel is pixel
// (originX, originY) of the mask's coordinates: each pixel is combined
// with PaintPixel exactly as BlendImageAt combines it with a tile pixel of
// that colour and alpha (with storedMix, over an opaque target pixel, in
// stored values). Clipped to the target; never fails.
void FillMaskAt(TBGRABitmap& target, std::int32_t originX, std::int32_t originY, const CoverageMask& mask,
                const FillPaint& paint);

// The gamma tables, built before main() runs and read-only afterwards.
struct GammaTables {
  std::uint16_t E[256];    // expansion: stored value -> linear 0..65535
  std::uint16_t H[255];    // midpoints: linear value of i + 0.5
  std::uint8_t C[65536];   // compression: linear -> nearest stored value
};
const GammaTables& Gamma() noexcept;
// Builds a fresh set of tables (what start-up does once); for tests and
// benchmarks.
void BuildGammaTables(GammaTables& tables) noexcept;

// A new newWidth × newHeight image made from source (negative sizes taken
// as 0): an exact copy at the same size, the area-averaging reduction when
// no dimension grows (colours weighted by alpha, no gamma). A request that
// grows a dimension, which the diagram never makes, is served by plain
// nearest-neighbour sampling. The caller owns the result.
TBGRABitmap ScaleFine(const TBGRABitmap& source, std::int32_t newWidth, std::int32_t newHeight);

// The pixels ScaleFine gives along footprints of its axis rule, moved to
// source's coordinates: result becomes xs.size() × ys.size(), pixel (i, j)
// the reduction of what xs[i] and ys[j] weigh. Each destination pixel
// depends on its two footprints and the pixels they weigh alone, so a
// part of a larger image that holds every pixel a run of footprints
// weighs gives those destination pixels exactly what the whole image
// gives them, provided that footprints reaching past the part's right or
// bottom edge weigh nothing there or reach past the whole image's edge too.
void ReduceFootprints(const TBGRABitmap& source, const std::vector<scale_detail::Footprint>& xs,
                      const std::vector<scale_detail::Footprint>& ys, TBGRABitmap& result);

// What ReduceFootprints gives a destination pixel whose footprints are
// whole along both axes (head 1 and tail 0, as when the factor is a whole
// number, and at most 2^24 pixels weighed in all), from what it weighs:
// the plain sums over those count pixels of red · alpha, green · alpha,
// blue · alpha and alpha, or, when every one of them is the same pixel,
// that pixel (alike). The sums are exact integers, so the pixels may be
// added in any order and in parts. The same bytes as ReduceFootprints.
TBGRAPixel WholeFootprintPixel(std::uint64_t red, std::uint64_t green, std::uint64_t blue, std::uint64_t alpha,
                               std::uint64_t count, const TBGRAPixel* alike) noexcept;

// ScaleFine of an image made of cells × cells square cells, done one cell
// at a time. It exists when reducing the (cell · cells)-pixel square to
// size × size maps every cell alike onto a block of the result: every
// destination column (and row) weighs source pixels of one cell only, and
// its footprint within that cell is the same for every cell. The block of
// a cell then depends on that cell's pixels alone, so cells with the same
// pixels give the same block, which need be computed once.
class CellReduction {
 public:
  // The cell-wise form of ScaleFine to size × size, or nothing when the
  // cells do not map alike.
  static std::optional<CellReduction> For(std::int32_t cell, std::int32_t cells, std::int32_t size);

  // Destination pixels per cell along each axis: size / cells.
  std::int32_t BlockSize() const noexcept { return block_; }
  // The footprints of a cell's destination indices, relative to the cell;
  // empty at the whole image's size, where block pixel j is cell pixel j.
  const std::vector<scale_detail::Footprint>& Footprints() const noexcept { return local_; }

  // Makes block (BlockSize() square) from the cell × cell image of one
  // cell: the pixels ScaleFine gives that cell's block in the whole image.
  // block keeps its store when it has that size already.
  void ReduceCell(const TBGRABitmap& cellImage, TBGRABitmap& block) const;

 private:
  CellReduction() = default;
  std::int32_t block_ = 0;
  bool copy_ = false;  // size is the whole image's: blocks are the cells
  std::vector<scale_detail::Footprint> local_;
};

// How EncodeImageFile encodes. The defaults are those of SaveImageFile.
struct EncodeSettings {
  // PNG through a faster deflate: the same pixels, a stream no larger,
  // other bytes (an opaque all-grey image is written as 8-bit greyscale
  // through libdeflate; other images as without it).
  bool fastDeflate = false;
};

// The bytes SaveImageFile writes for image under fileName, in memory.
// Throws Exception for the format problems SaveImageFile reports.
std::vector<std::uint8_t> EncodeImageFile(const TBGRABitmap& image, const std::string& fileName,
                                          const EncodeSettings& settings = {});
// The same bytes from an image that is no longer needed: a PNG through
// the fast deflate is made in the image's own store.
std::vector<std::uint8_t> EncodeImageFile(TBGRABitmap&& image, const std::string& fileName,
                                          const EncodeSettings& settings = {});

// Writes image to fileName in the format chosen by the name's extension.
// The file is created (or replaced) only once the encoded bytes are
// complete: an unknown format or an encoder failure leaves any file of that
// name untouched. Throws Exception (format problems), EFCreateError,
// EWriteError.
void SaveImageFile(const TBGRABitmap& image, const std::string& fileName);
// The same file from an image that is no longer needed: a PNG's scanlines
// are made in the image's own store, which the call takes (image is left
// empty when the name is a PNG's, and as it was otherwise).
void SaveImageFile(TBGRABitmap&& image, const std::string& fileName);

// Told by whoever draws a picture that its rows 0 .. rows - 1 are final;
// told of fewer rows than before, that the picture told of so far is given
// up.
using RowsFinal = std::function<void(const TBGRABitmap& picture, std::int32_t rows)>;
// SaveImageFile(draw(rowsFinal), fileName): the same file, with the same
// failures. For a PNG name the picture's rows are deflated by zlib on a
// thread of its own as draw tells them final, and libdeflate's stream is
// made once draw returns and the file is created, while zlib ends its own
// (so a failure of the encoder, which only running out of memory can
// cause, leaves the file created and empty; a failure to create it is the
// one reported). The thread is stopped before this returns or throws. For
// other names rowsFinal is empty.
void SaveDrawnImageFile(const std::string& fileName, const std::function<TBGRABitmap(const RowsFinal&)>& draw);

}  // namespace fenvista
