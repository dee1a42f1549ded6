// Annotated diagrams: the board seen from either side, the last move, a
// check, marked squares, arrows and circles, and coloured board themes,
// drawn over the same tiles, blend and reduction as the plain diagram.
//
// A DiagramDescription says what one picture shows. DiagramArtwork holds
// the tile sets and everything derived from them; it is built once and
// then only read, so any number of threads may share one. A
// DiagramRenderer belongs to one thread at a time: it keeps what repeats
// from picture to picture (reduced cells of a size and style).
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/cancel.h"
#include "raster/raster.h"
#include "tiles/tiles.h"

namespace fenvista {

enum class Style : std::uint8_t { kMontreal, kAdventurer };
enum class Orientation : std::uint8_t { kWhite, kBlack };
enum class Theme : std::uint8_t { kBook, kBrown, kBlue, kGreen, kWikipedia, kIc, kPink, kPurple, kLichessGreen };
enum class MarkColour : std::uint8_t { kGreen, kBlue, kRed, kYellow };

// A square of the board: file 0-7 is a-h, rank 0-7 is 1-8.
struct Square {
  std::int8_t file = 0;
  std::int8_t rank = 0;
  friend bool operator==(const Square&, const Square&) = default;
};

struct Move {
  Square from;
  Square to;
  friend bool operator==(const Move&, const Move&) = default;
};

// An arrow from one square to another; from == to is a circle around it.
struct Arrow {
  MarkColour colour = MarkColour::kGreen;
  Square from;
  Square to;
  friend bool operator==(const Arrow&, const Arrow&) = default;
};

// A colour and its opacity as a stored-value mix would lay it (SVG's,
// python-chess's): alpha 255 is opaque.
struct Rgba {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  std::uint8_t alpha = 255;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

// A square painted over in a colour of its own, under the pieces.
struct SquareFill {
  Square square;
  Rgba colour;
  friend bool operator==(const SquareFill&, const SquareFill&) = default;
};

// The colours a description may set over its theme's, in python-chess's
// terms (its colour keys, "square light" ... "arrow yellow").
enum class ColourName : std::uint8_t {
  kSquareLight,
  kSquareDark,
  kSquareLightLastMove,
  kSquareDarkLastMove,
  kMargin,
  kCoord,
  kInnerBorder,
  kOuterBorder,
  kArrowGreen,  // then blue, red and yellow, in the order of MarkColour
  kArrowBlue,
  kArrowRed,
  kArrowYellow,
};
inline constexpr std::size_t kColourNames = 12;

struct DiagramDescription {
  // Eight ranks of eight squares from rank 8 down, "/" between them, as
  // the request language has checked it.
  std::string placement = "8/8/8/8/8/8/8/8";
  std::int32_t size = 400;  // 1-2000; with frame false, 1-1600
  Style style = Style::kMontreal;
  // The book frame around the board; without it the picture is the 8 × 8
  // squares alone and coordinates are small labels inside the edge squares.
  bool frame = true;
  bool coordinates = false;
  Orientation orientation = Orientation::kWhite;
  Theme theme = Theme::kBook;
  std::optional<Move> lastMove;
  std::optional<Square> check;
  std::vector<Square> marks;
  std::vector<Arrow> arrows;
  // Arrows in colours of their own (python-chess's take any colour): the
  // index into arrows and the colour, over the pen of the arrow's letter,
  // whose stroke (solid or dashed) it keeps.
  std::vector<std::pair<std::uint8_t, Rgba>> arrowColours;
  // Squares painted in colours of their own, in order, after the last move.
  std::vector<SquareFill> fills;
  // Colours over the theme's, by ColourName; a square colour makes the
  // book board flat, as the colour themes are.
  std::array<std::optional<Rgba>, kColourNames> colours{};
  // A thin line around the picture and, with the frame, around the board.
  bool borders = false;
  // Dots per inch of a PDF page (72-1200); only PDF output reads it.
  std::int32_t dpi = 72;
  // The request named a dpi: output other than PDF refuses it, even 72.
  bool dpiGiven = false;
  // Centiseconds that an animated GIF shows this position, and its last
  // one; other output does not read them.
  std::int32_t delay = 80;
  std::int32_t lastDelay = 500;
  // The players' names (valid UTF-8 on one line, as the request language
  // leaves them): with either given and not empty, the raster picture has
  // a name bar above the board and one below it (HasNameBars). A name
  // given empty is none, and keeps a game's tag from standing in for it.
  std::optional<std::string> white;
  std::optional<std::string> black;
  friend bool operator==(const DiagramDescription&, const DiagramDescription&) = default;
};

// Name bars: a bar of NameBarHeight(size) pixels above the board and one
// below it, so that the picture is size wide and size + 2 × that high
// (720 × 840 at 720 px). The top bar carries the name of the side at the
// top of the board (Black's with orientation white), the bottom bar the
// other's; a name that is missing or empty leaves its bar bare. The name is
// set in the built-in font at half the bar's height, a quarter of the bar
// in from the left, cut with "…" where it would come nearer the right edge
// than that, and never drawn outside its bar. book draws black names on
// white bars (its pictures stay grey), the colour themes light names on
// dark bars.
bool HasNameBars(const DiagramDescription& description) noexcept;
// size / 12, rounded half up, and at least 1.
std::int32_t NameBarHeight(std::int32_t size) noexcept;
// The bar's colour and the names' for theme.
struct NameBarColours {
  TBGRAPixel bar;
  TBGRAPixel ink;
};
NameBarColours NameBarColoursOf(Theme theme) noexcept;

// The name the tile store knows a style by ("montreal", "adventurer").
std::string_view StyleName(Style style) noexcept;

struct PieceArt;  // diagram/shapes.h

class DiagramArtwork {
 public:
  // Decodes both built-in tile sets and derives what the annotations need.
  // Throws the tile loader's failures.
  static std::shared_ptr<const DiagramArtwork> LoadBuiltin();

  const TileSet& Tiles(Style style) const noexcept;
  // What the annotations derived from the piece of that style, colour and
  // kind (its light-square tile; the dark-square tile draws the same piece
  // over hatching that stops short of it).
  const PieceArt& Piece(Style style, PieceColour colour, PieceKind kind) const noexcept;

 private:
  DiagramArtwork() = default;
  TileSet sets_[2];
  std::shared_ptr<const std::vector<PieceArt>> pieces_;  // [style][colour][kind]
};

// The most a DiagramRenderer keeps of reduced blocks, their names and its
// table of cell contents, in bytes (an estimate of the heap they take);
// past it the blocks used longest ago give way. A drawing thread is to
// hold at most 8 MiB beyond the shared artwork, the picture it encodes and
// the encoded bytes, at every size: this is the part of that room the
// kept blocks may take, and the rest is for the composed cells, the parts
// over cell borders and the encoder's state. Raising it speeds up the
// sizes with many distinct blocks (399 and 401 px have some 1,600 piece
// blocks a style) at the cost of every drawing thread's memory.
inline constexpr std::size_t kBlockCacheBytes = std::size_t{3} << 20;

class DiagramRenderer {
 public:
  explicit DiagramRenderer(std::shared_ptr<const DiagramArtwork> artwork);
  DiagramRenderer(DiagramRenderer&&) noexcept;
  DiagramRenderer& operator=(DiagramRenderer&&) noexcept;
  ~DiagramRenderer();

  // The picture of description: size × size, with name bars size ×
  // (size + 2 · NameBarHeight(size)). Throws EOutOfMemory, ETextError
  // (text/text.h) when the font cannot be set, and ECancelled when the
  // cancel token says so.
  TBGRABitmap Render(const DiagramDescription& description);

  // While set (not nullptr, the default), what this renderer draws asks
  // token whether to stop: as Render begins, between rows of cells (or
  // kinds of cell) and before the reduction; EncodeDiagram before it
  // encodes; a DiagramAnimation before each frame. It then throws
  // ECancelled. The renderer keeps no half-made state: the next picture
  // is drawn as if nothing had been stopped.
  void SetCancelToken(CancelToken* token) noexcept { cancel_ = token; }
  CancelToken* CancelTokenInUse() const noexcept { return cancel_; }

  // What a cell's block of pixels depends on when no shape reaches it but
  // whole-cell fills (theme squares, highlights): its tile and those fills,
  // in order. Two such cells of one key have the same block in every
  // picture of one size, style and view that this renderer draws.
  struct CellKey {
    const TBGRABitmap* tile = nullptr;
    std::vector<std::uint32_t> fills;
    friend auto operator<=>(const CellKey&, const CellKey&) = default;
  };
  // Receives the board of a picture cell by cell (VisitCells).
  class CellVisitor {
   public:
    virtual ~CellVisitor() = default;
    // The grid: cells × cells blocks of block × block pixels, row by row
    // from the top-left one, as Render would place them.
    virtual void Grid(std::int32_t cells, std::int32_t block) = 0;
    // Whether to draw block g, whose key is given, or nullptr when some
    // other shape reaches it.
    virtual bool Wants(std::int32_t g, const CellKey* key) = 0;
    // The pixels of a block that was wanted.
    virtual void Take(std::int32_t g, const TBGRABitmap& block) = 0;
  };
  // Where description's size maps every cell of the view alike, hands its
  // blocks to visitor instead of drawing the picture (the same pixels as
  // Render's, for the blocks it wants) and returns true; else false, and
  // visitor is not called. Throws EOutOfMemory.
  bool VisitCells(const DiagramDescription& description, CellVisitor& visitor);

  const DiagramArtwork& Artwork() const noexcept { return *artwork_; }

  // What the renderer keeps from picture to picture now, in bytes, as the
  // budget kBlockCacheBytes counts it.
  std::size_t KeptBytes() const noexcept;

 private:
  // The board, with margin rows above and below it that the caller fills.
  TBGRABitmap RenderBoard(const DiagramDescription& description, std::int32_t margin = 0);
  TBGRABitmap Draw(const DiagramDescription& description, CellVisitor* visitor, std::int32_t margin = 0);
  struct BlockCache;  // reduced cells by size and contents
  struct NameBars;    // the font and the last bars drawn
  std::shared_ptr<const DiagramArtwork> artwork_;
  std::unique_ptr<BlockCache> cache_;
  std::unique_ptr<NameBars> bars_;
  CancelToken* cancel_ = nullptr;
};

enum class VectorFormat : std::uint8_t { kNone, kSvg, kPdf };

// The vector format of fileName's extension (".svg", ".pdf", any case), or
// kNone (also for a name without a dot).
VectorFormat VectorFormatOf(std::string_view fileName) noexcept;

// Whether fileName names a GIF: its last component's extension (from the
// last dot, any case; a name without a dot is its own extension, as for
// the other raster formats) is ".gif".
bool IsGifName(std::string_view fileName) noexcept;

// The encoded picture of description in the format of fileName's
// extension, as SaveImageFile chooses it; PNG through the fast deflate;
// GIF (which SaveImageFile does not write) as EncodeDiagramGif.
// Throws what Render and EncodeImageFile throw.
std::vector<std::uint8_t> EncodeDiagram(DiagramRenderer& renderer, const DiagramDescription& description,
                                        const std::string& fileName);

// ---- GIF -----------------------------------------------------------------
//
// Every GIF of one theme and style is drawn with one palette, so that a
// frame of an animation shows exactly the single GIF of its position:
// book pictures are grey and get the 256 grey levels (lossless); a colour
// theme gets a palette made once per theme and style from the colours of
// sample pictures of that theme and style (its flat colours exactly, a
// median cut of the rest). Pixels take the nearest entry, with no
// dithering. A description that sets colours of its own, fills squares or
// draws arrows in colours of their own gets a palette made the same way
// from sample pictures with those colours, fills and arrow colours, kept
// for the next pictures that set the same. Below 320 px the samples are
// drawn at the picture's own size; a picture there that its size's palette
// would leave more than 1 level a channel off on average, more than 5 over
// a cell of the 10 × 10 grid, or not exact over a cell of one colour, is
// drawn with a palette of its own colours instead (PicturePalette).
class GifPalette;
std::shared_ptr<const GifPalette> DiagramGifPalette(DiagramRenderer& renderer, const DiagramDescription& description);
// One palette for all of frames (at least one): the first's when each
// frame's palette would be the first's; else one made from the sample
// pictures of every frame's theme, style and colours, so that frames that
// set other colours or fills than the first keep their error bounds too.
// Throws EGifError for no frames.
std::shared_ptr<const GifPalette> DiagramGifPalette(DiagramRenderer& renderer,
                                                    const std::vector<DiagramDescription>& frames);

// A single-picture GIF of description: only the palette entries it uses
// are written.
std::vector<std::uint8_t> EncodeDiagramGif(DiagramRenderer& renderer, const DiagramDescription& description);

// An animated GIF of diagrams, written frame by frame. Every frame is a
// picture of the first frame's size, style and theme, and shows exactly
// the single GIF of its position; the first frame is whole, each later
// one covers only the rectangle of pixels that changed, the others in it
// transparent, and keeps what lies under it. From 320 px the palette is
// global. Below, each frame is mapped as its single GIF is, and one whose
// changed colours are not all in the global table (the first frame's)
// carries a local table: those colours in its palette's order, then one
// entry for the transparent pixels (none when the colours fill 256). The
// bytes can be taken after each frame. Delays are in centiseconds.
class DiagramAnimation {
 public:
  // The header with the global palette, a loop forever and comment (when
  // not empty) are written at the first frame.
  DiagramAnimation(DiagramRenderer& renderer, std::string comment);
  DiagramAnimation(DiagramAnimation&&) noexcept;
  DiagramAnimation& operator=(DiagramAnimation&&) noexcept;
  ~DiagramAnimation();

  // Draws description as the next frame, shown for delay (0-65535)
  // centiseconds. Throws EGifError for a frame whose size, style or theme
  // is not the first's, or that has name bars when the first has none or
  // the other way round, and what Render throws.
  void Add(const DiagramDescription& description, std::int32_t delay);
  // Makes the global palette DiagramGifPalette of frames, the descriptions
  // the animation is to draw, instead of the first frame's own palette
  // (below 320 px, where each frame has its own, it does nothing). Throws
  // EGifError after the first Add, and for no frames.
  void CoverColoursOf(const std::vector<DiagramDescription>& frames);
  // The bytes written since the last call.
  std::vector<std::uint8_t> TakeBytes();
  // Ends the animation with a 1 cs frame that changes nothing (some sites
  // cut an animation's last frame short) and the trailer; returns the
  // bytes not yet taken. Throws EGifError when no frame was added.
  std::vector<std::uint8_t> Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

struct AnimationFrame {
  DiagramDescription diagram;
  std::int32_t delay = 80;  // centiseconds
};

// The whole animated GIF of frames (at least one), as DiagramAnimation
// writes it, its palette covering every frame's colours (CoverColoursOf).
std::vector<std::uint8_t> EncodeAnimatedDiagram(DiagramRenderer& renderer, const std::vector<AnimationFrame>& frames,
                                                const std::string& comment);

}  // namespace fenvista
