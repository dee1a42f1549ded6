// GIF89a output: palettes of at most 256 colours, the nearest-colour map
// of a picture into one, and a writer of single pictures and animations
// with an LZW coder of its own.
//
// The writer streams: the bytes of the header and of each frame can be
// taken as soon as that part is written, so that an animation can be sent
// while its later frames are still being drawn.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/failure.h"
#include "raster/raster.h"

namespace fenvista {

// The input of the writer is out of its range.
FENVISTA_FAILURE_CLASS(EGifError, Exception);

struct GifColour {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  friend bool operator==(const GifColour&, const GifColour&) = default;
};

inline GifColour ColourOf(TBGRAPixel p) noexcept { return {p.red, p.green, p.blue}; }

// An ordered set of 1 to 256 colours. Immutable once made.
//
// Its first Plain() entries are those of plain pictures (pieces, squares,
// highlights, names): such a picture may be mapped onto them alone, so
// that its indices repeat more and fit a smaller LZW code size, while
// pictures with arrows and circles take the nearest entry of the whole
// table.
class GifPalette {
 public:
  // Throws EGifError for no colours or more than 256. plain is at most the
  // size; by default all of it.
  explicit GifPalette(std::vector<GifColour> colours, std::size_t plain = 256);

  const std::vector<GifColour>& Colours() const noexcept { return colours_; }
  std::size_t Size() const noexcept { return colours_.size(); }
  std::size_t Plain() const noexcept { return plain_; }
  // The index of the colour nearest to c in squared RGB distance among the
  // first `within` entries (all by default), the lowest index among
  // equals; an exact entry is always its own match.
  std::uint8_t Nearest(GifColour c, std::size_t within = 256) const noexcept;

 private:
  // The entries (all, or the plain ones) in the order of their red, then
  // of their index, and where each red value begins in it: the nearest
  // entry is searched outwards from the colour's red, and the search ends
  // where red alone is farther than the best found.
  struct ByRed {
    std::vector<std::uint32_t> entries;  // red << 24 | green << 16 | blue << 8 | index
    std::array<std::uint16_t, 257> from{};
  };
  static ByRed SortByRed(const std::vector<GifColour>& colours, std::size_t n);
  static std::uint8_t NearestIn(const ByRed& order, GifColour c) noexcept;

  std::vector<GifColour> colours_;
  std::size_t plain_ = 0;
  ByRed all_;
  ByRed plainOnly_;
};

// The 256 grey levels from black to white: index g is grey g, so that any
// grey picture maps into it without loss.
const GifPalette& GreyRampPalette();

// How often each colour occurs in some pictures.
using ColourHistogram = std::vector<std::pair<GifColour, std::uint64_t>>;

// Adds the colours of image (alpha is ignored) to histogram, merging
// equal colours; the result is sorted by colour.
void AddToHistogram(ColourHistogram& histogram, const TBGRABitmap& image);

// A palette of at most count (2-256) colours for the colours of histogram:
// every colour of exact first (in its order, each once), then the
// weighted means of the boxes of a median cut of the other colours, which
// splits the box of the largest squared error at the weighted median of
// its widest channel. When the histogram holds no more colours than fit,
// they are all taken as they are. Deterministic.
GifPalette MedianCutPalette(const ColourHistogram& histogram, const std::vector<GifColour>& exact, std::size_t count);

// A palette made for one picture's own colours (alpha is ignored): all of
// them, exactly and in RGB order, when there are at most 256; else 256
// entries: first every colour that covers at least one pixel in 200 of
// the picture (at most 128 of them, the most frequent first), exactly, so
// that flat areas keep their colour; then a median cut of the other
// colours (MedianCutPalette), whose entries a few rounds of k-means (each
// colour to its nearest entry, each of these entries to the weighted mean
// of its colours) bring nearer to the colours they stand for.
// Deterministic: the same picture always gets the same palette.
GifPalette PicturePalette(const TBGRABitmap& image);

// Maps the pixels of pictures to the indices of one palette, remembering
// recent colours so that a picture's flat areas cost one look-up each.
// Not shared between threads; the palette must outlive it.
class GifIndexer {
 public:
  // Maps onto the first `within` entries of palette (all by default).
  explicit GifIndexer(const GifPalette& palette, std::size_t within = 256);
  GifIndexer(GifIndexer&&) noexcept;
  GifIndexer& operator=(GifIndexer&&) noexcept;
  ~GifIndexer();

  const GifPalette& Palette() const noexcept { return *palette_; }
  std::uint8_t IndexOf(TBGRAPixel p) noexcept;
  // The indices of the width × height rectangle of image at (x, y), row by
  // row, into out (resized to fit). The rectangle lies inside image. With
  // used, also marks there every index written.
  void IndexRect(const TBGRABitmap& image, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                 std::vector<std::uint8_t>& out, std::array<bool, 256>* used = nullptr);
  // The same for the whole image, written over its own store, which then
  // holds its Width() × Height() indices from its start, and no longer its
  // pixels. Returns the indices.
  std::uint8_t* IndexInPlace(TBGRABitmap& image, std::array<bool, 256>* used = nullptr);

 private:
  struct Entry;
  void IndexRows(const TBGRABitmap& image, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                 std::uint8_t* out, std::array<bool, 256>* used);
  const GifPalette* palette_;
  std::size_t within_;
  std::unique_ptr<Entry[]> cache_;
  bool greyRamp_;  // the palette is GreyRampPalette()'s colours
};

// One image of a GIF: a rectangle of the logical screen, its palette
// indices row by row, and its graphic control.
struct GifFrame {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  // width × height, each below the palette's size.
  const std::uint8_t* indices = nullptr;
  // Pixels of this index leave the screen as it was.
  std::optional<std::uint8_t> transparent;
  // Centiseconds, 0-65535; written only in animations.
  std::int32_t delay = 0;
  // The frame's own colour table (a local table of the next power of two
  // entries, at least 2, padded with black), in place of the global one:
  // its indices are then below this palette's size.
  const GifPalette* local = nullptr;
};

struct GifSettings {
  // An animation: every frame gets a graphic control block (delay,
  // disposal "keep", its transparent index), and the NETSCAPE2.0 block
  // makes it loop forever. A single picture gets a control block only for
  // a transparent index.
  bool animated = false;
  // A comment block after the header, when not empty (at most 255 bytes
  // are kept per sub-block; longer text is split).
  std::string comment;
};

class GifWriter {
 public:
  // The header, the logical screen of width × height (1-65535) with
  // palette as the global colour table, then the loop and comment blocks.
  // Throws EGifError.
  GifWriter(std::int32_t width, std::int32_t height, const GifPalette& palette, const GifSettings& settings);
  GifWriter(GifWriter&&) noexcept;
  GifWriter& operator=(GifWriter&&) noexcept;
  ~GifWriter();

  // Writes frame, which lies inside the screen and uses only indices of
  // the palette (or of its own table). Throws EGifError.
  void Add(const GifFrame& frame);
  // The bytes written since the last call (or since the start).
  std::vector<std::uint8_t> TakeBytes();
  // Writes the trailer and returns the bytes not yet taken. The writer is
  // then done: Add and Finish throw EGifError.
  std::vector<std::uint8_t> Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A single-picture GIF of image through palette: each pixel gets the
// nearest entry. When the entries used fit a smaller table than the whole
// palette, only they are written, in palette order, so that a picture of
// few colours gets a small table and code size; else the palette is
// written whole. Throws EGifError.
std::vector<std::uint8_t> EncodeGif(const TBGRABitmap& image, GifIndexer& indexer);
// The same, with the indices written over the image's own store (see
// GifIndexer::IndexInPlace), which spares a plane of the picture's size.
std::vector<std::uint8_t> EncodeGif(TBGRABitmap&& image, GifIndexer& indexer);
// The same from a picture's width × height indices into palette, each
// index used marked in used; the indices may be renumbered in place.
std::vector<std::uint8_t> EncodeIndexedGif(std::int32_t width, std::int32_t height, std::uint8_t* indices,
                                           const std::array<bool, 256>& used, const GifPalette& palette);

}  // namespace fenvista
