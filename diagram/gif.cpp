// GIF diagrams: the palette of each theme and style, single pictures and
// animations whose later frames carry only what changed.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <span>

#include "diagram/annotated.h"
#include "gif/gif.h"

namespace fenvista {
namespace {

// Room for every theme the enumeration may grow to.
constexpr std::size_t kThemeSlots = 32;

// Colours that cover at least this share of the sample pixels are flat
// areas (squares, highlights, the frame, the ink) and get exact entries.
constexpr double kFlatShare = 0.001;
constexpr std::size_t kMostExact = 96;

// The entries of plain pictures, at least: fewer colours repeat more in
// LZW. With 64 rather than 256, a game's animation at 720 px takes 11 %
// fewer bytes, most of its frames fitting a 6-bit code size, while plain
// pictures from kPlainFrom px keep within a mean of 0.4 levels a channel
// and 5.4 over a cell (a 720 px framed board with a check) in a sweep of
// every theme, four positions and sizes from 600 to 1000 px. Requests
// with many flat colours of their own (fills) get room for each of them
// and half as much again.
constexpr std::size_t kPlainColours = 64;

// The sample pictures of a colour theme: every piece on both square
// colours, plain and under last-move highlights, a check, marks, arrows and
// circles of every colour, over pieces and empty squares, with the
// coordinates, at the sizes that GIFs are mostly drawn at. Their colours
// are those any picture of the theme is made of: the flat fills exactly,
// and the blends of ink, piece and background in between. Arrows in
// colours of their own (like's arrowColours, each with its arrow's pen)
// are sampled as arrows and circles of those colours over both shades.
struct Sample {
  DiagramDescription diagram;
  // Draws no arrows, circles or marks.
  bool plain;
};

// Pictures below this size are drawn with a table of their own size,
// sampled at it, when it keeps them within the bounds (see
// SmallPictureTable); else with one made of their own colours. There a
// cell of the 10 × 10 grid is a piece or a check's glow of a few pixels,
// and at sizes that are no multiple of 8 the squares' edges blend too,
// which the samples at 720, 400 and 240 px hardly have: their table
// missed the 6-level bound over a cell at most sizes below 264 px (9.8 at
// 173 px, 10.75 at 40, up to 55 below 20) and came within 0.5 of it at
// some sizes up to 313.
constexpr std::int32_t kOwnSizeBelow = 320;

bool OwnSize(const DiagramDescription& d) { return d.size < kOwnSizeBelow; }

std::vector<Sample> SampleDiagrams(const DiagramDescription& like) {
  const Theme theme = like.theme;
  const Style style = like.style;
  std::vector<std::pair<MarkColour, Rgba>> ownPens;
  for (const auto& [index, colour] : like.arrowColours) {
    if (index >= like.arrows.size()) continue;
    const std::pair<MarkColour, Rgba> pen{like.arrows[index].colour, colour};
    if (std::find(ownPens.begin(), ownPens.end(), pen) == ownPens.end()) ownPens.push_back(pen);
  }
  static constexpr const char* kPlacements[] = {
      "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR",
      "nbqkbnrr/pppppppp/8/8/8/8/PPPPPPPP/NBQKBNRR",
  };
  static constexpr std::int32_t kSizes[] = {720, 400, 240};
  const std::int32_t ownSize[] = {like.size};
  std::vector<Sample> samples;
  for (const std::int32_t size : OwnSize(like) ? std::span<const std::int32_t>(ownSize) : std::span<const std::int32_t>(kSizes)) {
    for (int p = 0; p < 2; ++p) {
      DiagramDescription d;
      d.placement = kPlacements[p];
      d.size = size;
      d.style = style;
      d.theme = theme;
      d.coordinates = true;
      d.colours = like.colours;
      d.fills = like.fills;
      samples.push_back({d, true});
      // The highlights on empty squares of both shades, a check on a
      // plain square of each shade (e8 light, d8 dark).
      d.lastMove = p == 0 ? Move{{3, 3}, {4, 3}} : Move{{2, 4}, {2, 3}};
      d.check = p == 0 ? Square{4, 7} : Square{3, 7};
      samples.push_back({d, true});
      if (OwnSize(like)) {
        // And the white king's glow off the highlights, on the other shade.
        DiagramDescription white = d;
        white.check = p == 0 ? Square{4, 0} : Square{3, 0};
        samples.push_back({white, true});
      }
      // The highlights under pieces of both colours on both shades, a
      // check over a highlight (e1 dark, d1 light).
      d.lastMove = p == 0 ? Move{{4, 0}, {4, 7}} : Move{{3, 0}, {3, 7}};
      d.check = p == 0 ? Square{4, 0} : Square{3, 0};
      if (OwnSize(like)) {
        // Small pictures blend a highlighted king's few pixels into
        // colours of their own, with and without the check.
        DiagramDescription unchecked = d;
        unchecked.check.reset();
        samples.push_back({unchecked, true});
      }
      d.marks = {{0, 6}, {1, 1}, {3, 3}, {4, 4}};
      for (int colour = 0; colour < 4; ++colour) {
        const auto c = static_cast<MarkColour>(colour);
        const auto file = static_cast<std::int8_t>(colour * 2 + p);
        d.arrows.push_back({c, {file, 1}, {static_cast<std::int8_t>((file + 3) % 8), 5}});
        d.arrows.push_back({c, {static_cast<std::int8_t>(7 - file), 2}, {static_cast<std::int8_t>(7 - file), 2}});
        d.arrows.push_back({c, {file, 7}, {file, 7}});
      }
      samples.push_back({d, false});
    }
    // The name bars: their flat colour and the blends of the names' ink.
    DiagramDescription named;
    named.placement = kPlacements[0];
    named.size = size;
    named.style = style;
    named.theme = theme;
    named.colours = like.colours;
    named.fills = like.fills;
    named.white = "Magnus Carlsen (2830), Wijk aan Zee 1999";
    named.black = "Ding Liren \u4e01\u7acb\u4eba, \u042f\u043d \u041d\u0435\u043f\u043e\u043c\u043d\u044f\u0449\u0438\u0439 jgpqy";
    samples.push_back({named, true});
    if (!ownPens.empty()) {
      // Each own pen: an arrow over pieces and empty squares of both
      // shades, and circles on a light and a dark empty square.
      DiagramDescription own = named;
      own.white.reset();
      own.black.reset();
      own.lastMove = Move{{4, 1}, {4, 3}};
      for (std::size_t k = 0; k < ownPens.size(); ++k) {
        const auto file = static_cast<std::int8_t>(k % 8);
        const auto pen = ownPens[k];
        const auto add = [&](Square from, Square to) {
          own.arrowColours.emplace_back(static_cast<std::uint8_t>(own.arrows.size()), pen.second);
          own.arrows.push_back({pen.first, from, to});
        };
        add({file, 0}, {static_cast<std::int8_t>((file + 2) % 8), 5});
        add({file, 3}, {file, 3});
        add({file, 4}, {file, 4});
      }
      samples.push_back({own, false});
    }
  }
  return samples;
}

// The palette of the sample pictures of every description of likes.
GifPalette BuildPalette(DiagramRenderer& renderer, const std::vector<DiagramDescription>& likes) {
  // A palette is kept for every later picture of its kind, whoever asked
  // first: it is made whole even when that picture is given up.
  struct Uncancelled {
    DiagramRenderer& renderer;
    CancelToken* token = renderer.CancelTokenInUse();
    explicit Uncancelled(DiagramRenderer& r) : renderer(r) { renderer.SetCancelToken(nullptr); }
    ~Uncancelled() { renderer.SetCancelToken(token); }
    Uncancelled(const Uncancelled&) = delete;
    Uncancelled& operator=(const Uncancelled&) = delete;
  } uncancelled(renderer);
  // The plain samples alone (pieces, highlights, checks, names) and all of
  // them.
  ColourHistogram plain;
  ColourHistogram histogram;
  for (const DiagramDescription& like : likes) {
    for (const Sample& sample : SampleDiagrams(like)) {
      const TBGRABitmap picture = renderer.Render(sample.diagram);
      if (sample.plain) AddToHistogram(plain, picture);
      AddToHistogram(histogram, picture);
    }
  }
  const auto flatOf = [](const ColourHistogram& h) {
    std::uint64_t total = 0;
    for (const auto& entry : h) total += entry.second;
    std::vector<std::pair<GifColour, std::uint64_t>> flat;
    for (const auto& entry : h) {
      if (static_cast<double>(entry.second) >= kFlatShare * static_cast<double>(total)) flat.push_back(entry);
    }
    std::stable_sort(flat.begin(), flat.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    if (flat.size() > kMostExact) flat.resize(kMostExact);
    std::vector<GifColour> exact;
    for (const auto& entry : flat) exact.push_back(entry.first);
    return exact;
  };
  // First the few colours of plain pictures, onto which they alone are
  // mapped; then every flat colour of the samples and a median cut of the
  // others, for pictures with shapes.
  const std::vector<GifColour> plainFlat = flatOf(plain);
  const std::size_t plainCount = std::min<std::size_t>(256, std::max(kPlainColours, plainFlat.size() + kPlainColours / 2));
  std::vector<GifColour> exact = MedianCutPalette(plain, plainFlat, plainCount).Colours();
  const std::size_t preferred = exact.size();
  for (const GifColour c : flatOf(histogram)) exact.push_back(c);
  return GifPalette(MedianCutPalette(histogram, exact, 256).Colours(), preferred);
}

struct PaletteSlot {
  std::once_flag once;
  std::shared_ptr<const GifPalette> palette;
};

// A picture without arrows, circles or marks is mapped onto its palette's
// plain entries alone, from kPlainFrom px: smaller pieces and a check's
// glow over smaller squares are mostly blends, which 64 colours keep
// within 6 levels over a cell only from about that size (a 333 px board
// with a check came to 7.6, a 90 px one to 14.6; the whole table keeps
// them to 3.8 and 9.8).
constexpr std::int32_t kPlainFrom = 600;

std::size_t IndexedWithin(const GifPalette& palette, const DiagramDescription& d) {
  return d.arrows.empty() && d.marks.empty() && d.size >= kPlainFrom ? palette.Plain() : palette.Size();
}

bool OwnColours(const DiagramDescription& d) {
  return !d.fills.empty() || !d.arrowColours.empty() ||
         std::any_of(d.colours.begin(), d.colours.end(), [](const auto& c) { return c.has_value(); });
}

// Whether a picture's palette is made for it rather than kept for its
// theme and style: book's grey ramp is exact at any size.
bool OwnPalette(const DiagramDescription& d) { return OwnColours(d) || (OwnSize(d) && d.theme != Theme::kBook); }

// What a palette of own colours depends on besides the theme and style.
std::string ColoursKey(const DiagramDescription& d) {
  std::string key;
  key += static_cast<char>(d.theme);
  key += static_cast<char>(d.style);
  if (OwnSize(d)) key += std::to_string(d.size);
  key += ':';
  for (const auto& c : d.colours) {
    key += c ? '1' : '0';
    if (c) key.append({static_cast<char>(c->red), static_cast<char>(c->green), static_cast<char>(c->blue), static_cast<char>(c->alpha)});
  }
  for (const SquareFill& f : d.fills) {
    key.append({static_cast<char>(f.square.file), static_cast<char>(f.square.rank), static_cast<char>(f.colour.red),
                static_cast<char>(f.colour.green), static_cast<char>(f.colour.blue), static_cast<char>(f.colour.alpha)});
  }
  // Arrows of their own colours: each pen and colour (not where they are).
  key += '|';
  for (const auto& [index, c] : d.arrowColours) {
    const auto pen = index < d.arrows.size() ? static_cast<char>(d.arrows[index].colour) : '?';
    key.append({pen, static_cast<char>(c.red), static_cast<char>(c.green), static_cast<char>(c.blue),
                static_cast<char>(c.alpha)});
  }
  return key;
}

}  // namespace

bool IsGifName(std::string_view fileName) noexcept {
  const std::size_t slash = fileName.find_last_of("/\\");
  const std::string_view component = slash == std::string_view::npos ? fileName : fileName.substr(slash + 1);
  const std::size_t dot = component.rfind('.');
  std::string_view extension = dot == std::string_view::npos ? component : component.substr(dot + 1);
  if (extension.size() != 3) return false;
  static constexpr std::string_view kGif = "gif";
  for (std::size_t i = 0; i < 3; ++i) {
    if (std::tolower(static_cast<unsigned char>(extension[i])) != kGif[i]) return false;
  }
  return true;
}

std::shared_ptr<const GifPalette> DiagramGifPalette(DiagramRenderer& renderer, const DiagramDescription& d) {
  if (OwnPalette(d)) {
    // Made on first use and kept for the process, as many as a site's
    // few board settings and small sizes need; past that, made for each
    // picture.
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<const GifPalette>> made;
    constexpr std::size_t kMostKept = 1024;
    const std::string key = ColoursKey(d);
    {
      const std::lock_guard<std::mutex> lock(mutex);
      if (const auto found = made.find(key); found != made.end()) return found->second;
    }
    auto palette = std::make_shared<const GifPalette>(BuildPalette(renderer, {d}));
    const std::lock_guard<std::mutex> lock(mutex);
    if (made.size() < kMostKept) made.emplace(key, palette);
    return palette;
  }
  if (d.theme == Theme::kBook) {
    static const std::shared_ptr<const GifPalette> grey(std::shared_ptr<const GifPalette>(), &GreyRampPalette());
    return grey;
  }
  // Made once for the process, from the built-in tiles, and only read
  // afterwards.
  static std::array<std::array<PaletteSlot, 2>, kThemeSlots> slots;
  const auto t = static_cast<std::size_t>(d.theme);
  if (t >= kThemeSlots) throw EGifError("No GIF palette for this theme");
  PaletteSlot& slot = slots[t][static_cast<std::size_t>(d.style)];
  std::call_once(slot.once, [&] {
    DiagramDescription like;
    like.theme = d.theme;
    like.style = d.style;
    slot.palette = std::make_shared<const GifPalette>(BuildPalette(renderer, {like}));
  });
  return slot.palette;
}

std::shared_ptr<const GifPalette> DiagramGifPalette(DiagramRenderer& renderer,
                                                    const std::vector<DiagramDescription>& frames) {
  if (frames.empty()) throw EGifError("An animated GIF has at least one frame");
  // What each frame's palette depends on: its theme and style, and its own
  // colours when it has them.
  const auto keyOf = [](const DiagramDescription& d) {
    std::string key(1, OwnPalette(d) ? '1' : '0');
    if (OwnPalette(d)) {
      key += ColoursKey(d);
    } else {
      key += static_cast<char>(d.theme);
      key += static_cast<char>(d.style);
    }
    return key;
  };
  std::vector<std::string> keys;
  std::vector<DiagramDescription> likes;
  for (const DiagramDescription& d : frames) {
    std::string key = keyOf(d);
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
    DiagramDescription like;
    like.theme = d.theme;
    like.style = d.style;
    like.size = d.size;
    like.colours = d.colours;
    like.fills = d.fills;
    like.arrows = d.arrows;
    like.arrowColours = d.arrowColours;
    keys.push_back(std::move(key));
    likes.push_back(std::move(like));
  }
  if (likes.size() == 1) return DiagramGifPalette(renderer, frames.front());
  std::string key;
  for (const std::string& k : keys) key.append(std::to_string(k.size())).append(":").append(k);
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<const GifPalette>> made;
  constexpr std::size_t kMostKept = 16;
  {
    const std::lock_guard<std::mutex> lock(mutex);
    if (const auto found = made.find(key); found != made.end()) return found->second;
  }
  auto palette = std::make_shared<const GifPalette>(BuildPalette(renderer, likes));
  const std::lock_guard<std::mutex> lock(mutex);
  if (made.size() < kMostKept) made.emplace(key, palette);
  return palette;
}

namespace {

// The map of a thread into the table of its last picture: a batch or a
// service draws most pictures in one theme, and a cold map searches the
// table for every colour of the picture.
GifIndexer& ThreadIndexer(const std::shared_ptr<const GifPalette>& palette, std::size_t within) {
  struct LastIndexer {
    std::shared_ptr<const GifPalette> palette;
    std::size_t within = 0;
    std::optional<GifIndexer> indexer;
  };
  thread_local LastIndexer last;
  if (last.palette != palette || last.within != within) {
    last.indexer.reset();
    last.palette = palette;
    last.within = within;
    last.indexer.emplace(*palette, within);
  }
  return *last.indexer;
}

// The bounds a GIF keeps from its picture, checked as the quality tests
// and benchmark measure them, with some room: the mean difference a
// channel over the picture, and over each cell of the 10 × 10 grid; and a
// cell of one colour keeps it exactly.
constexpr double kMostMean = 1.0;
constexpr double kMostOverCell = 5.0;

// A pixel's colour, alpha left out, as one word.
std::uint32_t Word(TBGRAPixel p) {
  std::uint32_t word;
  std::memcpy(&word, &p, 4);
  return word & 0x00ffffffu;
}

bool WithinBounds(const TBGRABitmap& picture, const std::uint8_t* indices, const GifPalette& palette) {
  const std::int32_t w = picture.Width(), h = picture.Height();
  const std::vector<GifColour>& colours = palette.Colours();
  std::array<std::array<std::int64_t, 3>, 10> cells{};
  std::array<bool, 10> flat{};
  std::array<TBGRAPixel, 10> firsts{};
  std::array<std::int64_t, 3> total{};
  for (std::int32_t j = 0; j < 10; ++j) {
    for (auto& cell : cells) cell = {};
    flat.fill(true);
    for (std::int32_t i = 0; i < 10; ++i) {
      firsts[static_cast<std::size_t>(i)] = picture.GetPixel(std::min(i * w / 10, w - 1), j * h / 10);
    }
    for (std::int32_t y = j * h / 10; y < (j + 1) * h / 10; ++y) {
      const TBGRAPixel* p = picture.Row(y);
      const std::uint8_t* row = indices + static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
      for (std::int32_t i = 0; i < 10; ++i) {
        std::array<std::int64_t, 3>& cell = cells[static_cast<std::size_t>(i)];
        const std::uint32_t first = Word(firsts[static_cast<std::size_t>(i)]);
        bool same = flat[static_cast<std::size_t>(i)];
        // A run of one colour, the most of a diagram, has one index and
        // one difference.
        for (std::int32_t x = i * w / 10, end = (i + 1) * w / 10; x < end;) {
          const std::uint32_t colour = Word(p[x]);
          std::int32_t next = x + 1;
          while (next < end && Word(p[next]) == colour) ++next;
          same = same && colour == first;
          const GifColour c = colours[row[x]];
          const std::int64_t run = next - x;
          cell[0] += run * std::abs(p[x].red - c.red);
          cell[1] += run * std::abs(p[x].green - c.green);
          cell[2] += run * std::abs(p[x].blue - c.blue);
          x = next;
        }
        flat[static_cast<std::size_t>(i)] = same;
      }
    }
    const std::int64_t rows = (j + 1) * h / 10 - j * h / 10;
    for (std::int32_t i = 0; i < 10; ++i) {
      const std::int64_t count = rows * ((i + 1) * w / 10 - i * w / 10);
      const std::array<std::int64_t, 3>& cell = cells[static_cast<std::size_t>(i)];
      if (count > 0 && flat[static_cast<std::size_t>(i)] && cell[0] + cell[1] + cell[2] != 0) return false;
      for (int ch = 0; ch < 3; ++ch) {
        const std::int64_t sum = cells[static_cast<std::size_t>(i)][static_cast<std::size_t>(ch)];
        total[static_cast<std::size_t>(ch)] += sum;
        if (count > 0 && static_cast<double>(sum) > kMostOverCell * static_cast<double>(count)) return false;
      }
    }
  }
  // The cells cover every pixel but the last rows and columns of a
  // picture whose size is no multiple of 10, which the mean leaves out too.
  const double pixels = static_cast<double>(picture.PixelCount());
  return std::all_of(total.begin(), total.end(), [&](std::int64_t sum) { return static_cast<double>(sum) <= kMostMean * pixels; });
}

// A small colour picture's table and its indices, as both its single GIF
// and its frame in an animation have them: its size's table (sampled at
// that size, so shared with the other pictures of its theme, style and
// size) when it keeps the picture within the bounds, else a table of the
// picture's own colours. book's grey pictures take the grey ramp, which
// is exact.
struct SmallTable {
  std::shared_ptr<const GifPalette> palette;
  bool own = false;  // the picture's own, not its size's
  std::vector<std::uint8_t> indices;
  std::array<bool, 256> used{};
};

SmallTable MapSmallPicture(DiagramRenderer& renderer, const DiagramDescription& d, const TBGRABitmap& picture) {
  SmallTable t;
  const std::int32_t w = picture.Width(), h = picture.Height();
  if (!OwnPalette(d)) {
    // book, grey throughout.
    static const std::shared_ptr<const GifPalette> grey(std::shared_ptr<const GifPalette>(), &GreyRampPalette());
    t.palette = grey;
    ThreadIndexer(t.palette, 256).IndexRect(picture, 0, 0, w, h, t.indices, &t.used);
    return t;
  }
  t.palette = DiagramGifPalette(renderer, d);
  ThreadIndexer(t.palette, 256).IndexRect(picture, 0, 0, w, h, t.indices, &t.used);
  if (WithinBounds(picture, t.indices.data(), *t.palette)) return t;
  t.palette = std::make_shared<const GifPalette>(PicturePalette(picture));
  t.own = true;
  t.used = {};
  GifIndexer(*t.palette).IndexRect(picture, 0, 0, w, h, t.indices, &t.used);
  return t;
}

}  // namespace

std::vector<std::uint8_t> EncodeDiagramGif(DiagramRenderer& renderer, const DiagramDescription& description) {
  if (OwnSize(description) && OwnPalette(description)) {
    const TBGRABitmap picture = renderer.Render(description);
    StopIfCancelled(renderer.CancelTokenInUse());
    SmallTable t = MapSmallPicture(renderer, description, picture);
    return EncodeIndexedGif(picture.Width(), picture.Height(), t.indices.data(), t.used, *t.palette);
  }
  const std::shared_ptr<const GifPalette> palette = DiagramGifPalette(renderer, description);
  GifIndexer& indexer = ThreadIndexer(palette, IndexedWithin(*palette, description));
  TBGRABitmap picture = renderer.Render(description);
  StopIfCancelled(renderer.CancelTokenInUse());
  return EncodeGif(std::move(picture), indexer);
}

// ---- Animations ----------------------------------------------------------
//
// The screen (what a viewer shows after the frames so far) is kept as
// palette indices. A later frame is found as regions of new indices: where
// the size maps the board's cells alike, only the cells whose key differs
// from what the screen shows, or that a shape reaches, each block indexed
// once for the animation and then copied; else the rectangle in which the
// whole picture differs from the last one. Pixels whose index is the
// screen's are unchanged: the frame is the rectangle of the others, with
// the unchanged ones in it transparent.

namespace {

// Blocks of indices kept for an animation, at most this many bytes (a
// game at 720 px uses about 60 blocks of 8 KB).
constexpr std::size_t kMostIndexedBytes = std::size_t{8} << 20;

struct Rect {
  std::int32_t left, top, right, bottom;  // right and bottom exclusive
};

// The smallest rectangle holding every pixel in which a and b (of one
// size) differ, or nothing when they are equal.
std::optional<Rect> ChangedRect(const TBGRABitmap& a, const TBGRABitmap& b) {
  const std::int32_t w = a.Width();
  std::optional<Rect> r;
  for (std::int32_t y = 0; y < a.Height(); ++y) {
    const TBGRAPixel* pa = a.Row(y);
    const TBGRAPixel* pb = b.Row(y);
    if (std::memcmp(pa, pb, static_cast<std::size_t>(w) * sizeof(TBGRAPixel)) == 0) continue;
    std::int32_t left = 0;
    while (pa[left] == pb[left]) ++left;
    std::int32_t right = w;
    while (pa[right - 1] == pb[right - 1]) --right;
    if (!r) {
      r = Rect{left, y, right, y + 1};
    } else {
      r->left = std::min(r->left, left);
      r->right = std::max(r->right, right);
      r->bottom = y + 1;
    }
  }
  return r;
}

}  // namespace

struct DiagramAnimation::State {
  DiagramRenderer* renderer;
  // Below kOwnSizeBelow px every frame is drawn whole and mapped as its
  // single GIF is, onto its size's table or one of its own colours: the
  // screen is then kept as colours, and a frame whose changed colours are
  // not all in the global table (the first frame's) carries a local table
  // of them.
  bool ownTables = false;
  std::vector<std::uint32_t> globalIndex;  // rgb << 8 | index, sorted
  std::vector<std::uint32_t> shownColours;  // the screen's rgb, row by row
  void AddOwnTable(const DiagramDescription& description, std::int32_t delay);
  std::string comment;
  std::shared_ptr<const GifPalette> palette;
  std::optional<GifWriter> writer;
  // Plain frames are mapped onto the palette's plain entries, the others
  // onto all of it: a map and its indexed blocks for each.
  std::optional<GifIndexer> plainIndexer;
  std::optional<GifIndexer> fullIndexer;
  GifIndexer* indexer = nullptr;
  bool plain = true;
  DiagramDescription first;
  // What the name bars of the last frame showed.
  std::optional<std::string> white;
  std::optional<std::string> black;
  Orientation orientation = Orientation::kWhite;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> screen;
  // The last frame's whole picture, when it was drawn whole.
  TBGRABitmap previous;

  // The board as cells: the grid, where it lies, and the key of the block
  // each cell of the screen shows, where known.
  std::int32_t cells = 0;
  std::int32_t block = 0;
  std::int32_t boardTop = 0;
  std::vector<std::optional<DiagramRenderer::CellKey>> keys;
  std::map<std::pair<bool, DiagramRenderer::CellKey>, std::vector<std::uint8_t>> indexed;
  std::size_t indexedBytes = 0;

  // The new indices of the frame being made, region by region: from a
  // kept block, or from the pool.
  struct Region {
    std::int32_t left, top, width, height;
    const std::uint8_t* kept;
    std::size_t at;
    bool changed;
  };
  std::vector<Region> regions;
  std::vector<std::uint8_t> pool;
  std::vector<std::uint8_t> scratch;
  std::vector<std::uint8_t> indices;

  const std::uint8_t* Data(const Region& r) const { return r.kept != nullptr ? r.kept : pool.data() + r.at; }
  void AddPooled(std::int32_t left, std::int32_t top, std::int32_t w, std::int32_t h, const std::uint8_t* from) {
    const std::size_t at = pool.size();
    pool.insert(pool.end(), from, from + static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    regions.push_back({left, top, w, h, nullptr, at, false});
  }
  class ChangedCells;
};

DiagramAnimation::DiagramAnimation(DiagramRenderer& renderer, std::string comment)
    : state_(std::make_unique<State>()) {
  state_->renderer = &renderer;
  state_->comment = std::move(comment);
}
DiagramAnimation::DiagramAnimation(DiagramAnimation&&) noexcept = default;
DiagramAnimation& DiagramAnimation::operator=(DiagramAnimation&&) noexcept = default;
DiagramAnimation::~DiagramAnimation() = default;

// Hands the animation the cells of a frame that may differ from the screen.
class DiagramAnimation::State::ChangedCells final : public DiagramRenderer::CellVisitor {
 public:
  explicit ChangedCells(State& s) : s_(s) {}

  void Grid(std::int32_t cells, std::int32_t block) override {
    if (cells != s_.cells || block != s_.block) {
      s_.cells = cells;
      s_.block = block;
      s_.keys.assign(static_cast<std::size_t>(cells * cells), std::nullopt);
    }
  }
  bool Wants(std::int32_t g, const DiagramRenderer::CellKey* key) override {
    std::optional<DiagramRenderer::CellKey>& shown = s_.keys[static_cast<std::size_t>(g)];
    if (key != nullptr && shown && *shown == *key) return false;
    if (key == nullptr) {
      shown.reset();
      return true;
    }
    shown = *key;
    if (const auto found = s_.indexed.find({s_.plain, *key}); found != s_.indexed.end()) {
      s_.regions.push_back({Left(g), Top(g), s_.block, s_.block, found->second.data(), 0, false});
      return false;
    }
    return true;
  }
  void Take(std::int32_t g, const TBGRABitmap& block) override {
    s_.indexer->IndexRect(block, 0, 0, block.Width(), block.Height(), s_.scratch);
    const std::optional<DiagramRenderer::CellKey>& key = s_.keys[static_cast<std::size_t>(g)];
    if (key && s_.indexedBytes + s_.scratch.size() <= kMostIndexedBytes) {
      s_.indexedBytes += s_.scratch.size();
      const auto [at, added] = s_.indexed.emplace(std::pair{s_.plain, *key}, s_.scratch);
      s_.regions.push_back({Left(g), Top(g), s_.block, s_.block, at->second.data(), 0, false});
      return;
    }
    s_.AddPooled(Left(g), Top(g), s_.block, s_.block, s_.scratch.data());
  }

 private:
  std::int32_t Left(std::int32_t g) const { return g % s_.cells * s_.block; }
  std::int32_t Top(std::int32_t g) const { return s_.boardTop + g / s_.cells * s_.block; }
  State& s_;
};

void DiagramAnimation::Add(const DiagramDescription& description, std::int32_t delay) {
  State& s = *state_;
  if (s.writer && (description.size != s.first.size || description.style != s.first.style ||
                   description.theme != s.first.theme || HasNameBars(description) != HasNameBars(s.first))) {
    throw EGifError("Every frame of an animated GIF has the first frame's size, style, theme and name bars or none");
  }
  if (!s.writer) s.ownTables = OwnSize(description);
  if (s.ownTables) {
    s.AddOwnTable(description, delay);
    return;
  }
  GifFrame frame;
  frame.delay = delay;
  if (!s.writer) {
    TBGRABitmap picture = s.renderer->Render(description);
    if (!s.palette) s.palette = DiagramGifPalette(*s.renderer, description);
    GifSettings settings;
    settings.animated = true;
    settings.comment = s.comment;
    s.width = picture.Width();
    s.height = picture.Height();
    s.writer.emplace(s.width, s.height, *s.palette, settings);
    s.plainIndexer.emplace(*s.palette, s.palette->Plain());
    s.fullIndexer.emplace(*s.palette, s.palette->Size());
    s.plain = IndexedWithin(*s.palette, description) < s.palette->Size();
    s.indexer = s.plain ? &*s.plainIndexer : &*s.fullIndexer;
    s.first = description;
    s.indexer->IndexRect(picture, 0, 0, s.width, s.height, s.screen);
    frame.width = s.width;
    frame.height = s.height;
    frame.indices = s.screen.data();
    s.writer->Add(frame);
    s.previous = std::move(picture);
    s.white = description.white;
    s.black = description.black;
    s.orientation = description.orientation;
    return;
  }

  s.regions.clear();
  s.pool.clear();
  // A frame mapped otherwise than the last one may give any pixel another
  // index: it is indexed whole.
  const bool plain = IndexedWithin(*s.palette, description) < s.palette->Size();
  const bool sameMap = plain == s.plain;
  s.plain = plain;
  s.indexer = plain ? &*s.plainIndexer : &*s.fullIndexer;
  State::ChangedCells cells(s);
  s.boardTop = HasNameBars(description) ? NameBarHeight(description.size) : 0;
  // The board's cells alone, when the bars show what they showed.
  const bool sameBars = !HasNameBars(description) || (description.white == s.white && description.black == s.black &&
                                                       description.orientation == s.orientation);
  s.white = description.white;
  s.black = description.black;
  s.orientation = description.orientation;
  if (sameMap && sameBars && s.renderer->VisitCells(description, cells)) {
    s.previous = TBGRABitmap();
  } else {
    TBGRABitmap picture = s.renderer->Render(description);
    const std::optional<Rect> r = sameMap && s.previous.Width() == s.width && s.previous.Height() == s.height
                                      ? ChangedRect(s.previous, picture)
                                      : Rect{0, 0, s.width, s.height};
    if (r) {
      s.indexer->IndexRect(picture, r->left, r->top, r->right - r->left, r->bottom - r->top, s.scratch);
      s.AddPooled(r->left, r->top, r->right - r->left, r->bottom - r->top, s.scratch.data());
    }
    // The cells the screen shows are no longer known.
    std::fill(s.keys.begin(), s.keys.end(), std::nullopt);
    s.previous = std::move(picture);
  }

  // Which pixels of the regions differ from the screen: their rectangle,
  // and the indices they use.
  const auto stride = static_cast<std::size_t>(s.width);
  std::optional<Rect> box;
  std::array<bool, 256> used{};
  for (State::Region& r : s.regions) {
    const std::uint8_t* data = s.Data(r);
    for (std::int32_t y = 0; y < r.height; ++y) {
      const std::uint8_t* now = data + static_cast<std::size_t>(y) * static_cast<std::size_t>(r.width);
      const std::uint8_t* was = s.screen.data() + static_cast<std::size_t>(r.top + y) * stride + static_cast<std::size_t>(r.left);
      if (std::memcmp(now, was, static_cast<std::size_t>(r.width)) == 0) continue;
      std::int32_t left = 0;
      while (now[left] == was[left]) ++left;
      std::int32_t right = r.width;
      while (now[right - 1] == was[right - 1]) --right;
      for (std::int32_t x = left; x < right; ++x) used[now[x]] = used[now[x]] || now[x] != was[x];
      const Rect row{r.left + left, r.top + y, r.left + right, r.top + y + 1};
      if (!box) {
        box = row;
      } else {
        box = Rect{std::min(box->left, row.left), std::min(box->top, row.top), std::max(box->right, row.right),
                   std::max(box->bottom, row.bottom)};
      }
      r.changed = true;
    }
  }
  if (!box) {
    // Nothing changed: one transparent pixel carries the delay.
    s.indices.assign(1, 0);
    frame.width = frame.height = 1;
    frame.transparent = 0;
    frame.indices = s.indices.data();
    s.writer->Add(frame);
    return;
  }
  frame.left = box->left;
  frame.top = box->top;
  frame.width = box->right - box->left;
  frame.height = box->bottom - box->top;
  // The unchanged pixels take an index that no changed pixel uses, when
  // there is one; else they are written as themselves, which shows the
  // same.
  for (std::size_t i = 0; i < s.palette->Size(); ++i) {
    if (!used[i]) {
      frame.transparent = static_cast<std::uint8_t>(i);
      break;
    }
  }
  const auto w = static_cast<std::size_t>(frame.width);
  s.indices.resize(w * static_cast<std::size_t>(frame.height));
  if (frame.transparent) {
    std::fill(s.indices.begin(), s.indices.end(), *frame.transparent);
  } else {
    for (std::int32_t y = 0; y < frame.height; ++y) {
      std::memcpy(s.indices.data() + static_cast<std::size_t>(y) * w,
                  s.screen.data() + static_cast<std::size_t>(frame.top + y) * stride + static_cast<std::size_t>(frame.left), w);
    }
  }
  for (const State::Region& r : s.regions) {
    if (!r.changed) continue;
    const std::uint8_t* data = s.Data(r);
    const std::int32_t x0 = std::max(r.left, box->left), x1 = std::min(r.left + r.width, box->right);
    const std::int32_t y0 = std::max(r.top, box->top), y1 = std::min(r.top + r.height, box->bottom);
    for (std::int32_t y = y0; y < y1; ++y) {
      const std::uint8_t* now = data + static_cast<std::size_t>(y - r.top) * static_cast<std::size_t>(r.width) +
                                static_cast<std::size_t>(x0 - r.left);
      std::uint8_t* was = s.screen.data() + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x0);
      std::uint8_t* out = s.indices.data() + static_cast<std::size_t>(y - box->top) * w + static_cast<std::size_t>(x0 - box->left);
      // An unchanged pixel that continues the run before it in the frame
      // is written as itself, which shows the same and codes shorter.
      std::uint8_t before = x0 > box->left ? out[-1] : static_cast<std::uint8_t>(~now[0]);
      for (std::int32_t x = 0; x < x1 - x0; ++x) {
        if (now[x] != was[x] || now[x] == before) out[x] = now[x];
        before = out[x];
      }
      std::memcpy(was, now, static_cast<std::size_t>(x1 - x0));
    }
  }
  frame.indices = s.indices.data();
  s.writer->Add(frame);
}

void DiagramAnimation::CoverColoursOf(const std::vector<DiagramDescription>& frames) {
  State& s = *state_;
  if (s.writer) throw EGifError("The colours an animated GIF covers are set before its first frame");
  if (frames.empty()) throw EGifError("An animated GIF has at least one frame");
  // Small frames each have a table of their own.
  if (OwnSize(frames.front())) return;
  s.palette = DiagramGifPalette(*s.renderer, frames);
}

void DiagramAnimation::State::AddOwnTable(const DiagramDescription& description, std::int32_t delay) {
  const TBGRABitmap picture = renderer->Render(description);
  // The frame's colours as its single GIF maps them.
  SmallTable small = MapSmallPicture(*renderer, description, picture);
  indices.swap(small.indices);
  const std::array<bool, 256>& used = small.used;
  const std::vector<GifColour>& colours = small.palette->Colours();
  const auto rgbOf = [](GifColour c) { return std::uint32_t{c.red} << 16 | std::uint32_t{c.green} << 8 | c.blue; };
  std::array<std::uint32_t, 256> rgb{};
  for (std::size_t i = 0; i < colours.size(); ++i) rgb[i] = rgbOf(colours[i]);
  GifFrame frame;
  frame.delay = delay;

  if (!writer) {
    // The global table is the size's table, which most later frames use
    // too, or the entries of its own table that the first frame uses, in
    // their order.
    std::array<std::uint8_t, 256> compact{};
    std::vector<GifColour> kept;
    for (std::size_t i = 0; i < colours.size(); ++i) {
      if (!used[i] && small.own) continue;
      compact[i] = static_cast<std::uint8_t>(kept.size());
      globalIndex.push_back(rgbOf(colours[i]) << 8 | static_cast<std::uint32_t>(kept.size()));
      kept.push_back(colours[i]);
    }
    std::sort(globalIndex.begin(), globalIndex.end());
    width = picture.Width();
    height = picture.Height();
    first = description;
    shownColours.resize(indices.size());
    for (std::size_t i = 0; i < indices.size(); ++i) {
      shownColours[i] = rgb[indices[i]];
      indices[i] = compact[indices[i]];
    }
    GifSettings settings;
    settings.animated = true;
    settings.comment = comment;
    writer.emplace(width, height, GifPalette(std::move(kept)), settings);
    frame.width = width;
    frame.height = height;
    frame.indices = indices.data();
    writer->Add(frame);
    return;
  }

  // The rectangle of the pixels whose colour is not the screen's, and the
  // entries they use.
  const auto stride = static_cast<std::size_t>(width);
  std::optional<Rect> box;
  std::array<bool, 256> changed{};
  for (std::int32_t y = 0; y < height; ++y) {
    const std::uint8_t* now = indices.data() + static_cast<std::size_t>(y) * stride;
    const std::uint32_t* was = shownColours.data() + static_cast<std::size_t>(y) * stride;
    std::int32_t left = -1, right = -1;
    for (std::int32_t x = 0; x < width; ++x) {
      if (rgb[now[x]] == was[x]) continue;
      changed[now[x]] = true;
      if (left < 0) left = x;
      right = x + 1;
    }
    if (left < 0) continue;
    if (!box) {
      box = Rect{left, y, right, y + 1};
    } else {
      box = Rect{std::min(box->left, left), box->top, std::max(box->right, right), y + 1};
    }
  }
  if (!box) {
    // Nothing changed: one transparent pixel carries the delay.
    indices.assign(1, 0);
    frame.width = frame.height = 1;
    frame.transparent = 0;
    frame.indices = indices.data();
    writer->Add(frame);
    return;
  }
  frame.left = box->left;
  frame.top = box->top;
  frame.width = box->right - box->left;
  frame.height = box->bottom - box->top;

  // The frame's table: the global one when it holds every changed colour
  // and an entry for the unchanged pixels besides; else a local table of
  // the changed colours in the palette's order and, when there is room,
  // one more entry for the unchanged pixels, which are else written as
  // the colour they show (the palette's too: they did not change).
  std::array<std::int16_t, 256> to{};
  to.fill(-1);
  std::size_t count = 0;
  bool global = true;
  std::array<bool, 256> taken{};
  for (std::size_t i = 0; i < colours.size(); ++i) {
    if (!changed[i]) continue;
    ++count;
    const std::uint32_t key = rgbOf(colours[i]) << 8;
    const auto at = std::lower_bound(globalIndex.begin(), globalIndex.end(), key);
    if (at == globalIndex.end() || (*at >> 8) != (key >> 8)) {
      global = false;
      break;
    }
    to[i] = static_cast<std::int16_t>(*at & 0xff);
    taken[*at & 0xff] = true;
  }
  std::optional<GifPalette> local;
  if (global && count < globalIndex.size()) {
    frame.transparent = static_cast<std::uint8_t>(std::find(taken.begin(), taken.end(), false) - taken.begin());
  } else {
    to.fill(-1);
    std::vector<GifColour> kept;
    const bool room = std::count(changed.begin(), changed.end(), true) < 256;
    for (std::size_t i = 0; i < colours.size(); ++i) {
      if (!changed[i] && room) continue;
      to[i] = static_cast<std::int16_t>(kept.size());
      kept.push_back(colours[i]);
    }
    if (room) {
      frame.transparent = static_cast<std::uint8_t>(kept.size());
      kept.push_back({});
    }
    local.emplace(std::move(kept));
    frame.local = &*local;
  }
  const auto w = static_cast<std::size_t>(frame.width);
  scratch.resize(w * static_cast<std::size_t>(frame.height));
  for (std::int32_t y = 0; y < frame.height; ++y) {
    const std::size_t row = static_cast<std::size_t>(frame.top + y) * stride + static_cast<std::size_t>(frame.left);
    const std::uint8_t* now = indices.data() + row;
    std::uint32_t* was = shownColours.data() + row;
    std::uint8_t* out = scratch.data() + static_cast<std::size_t>(y) * w;
    // An unchanged pixel that continues the run before it is written as
    // that colour, which shows the same and codes shorter.
    std::int32_t before = -1;
    for (std::size_t x = 0; x < w; ++x) {
      const std::uint32_t colour = rgb[now[x]];
      const std::int16_t mapped = to[now[x]];
      if (colour != was[x] || !frame.transparent || (mapped >= 0 && mapped == before)) {
        out[x] = static_cast<std::uint8_t>(mapped);
        was[x] = colour;
      } else {
        out[x] = *frame.transparent;
      }
      before = out[x];
    }
  }
  frame.indices = scratch.data();
  writer->Add(frame);
}

std::vector<std::uint8_t> DiagramAnimation::TakeBytes() {
  if (!state_->writer) return {};
  return state_->writer->TakeBytes();
}

std::vector<std::uint8_t> DiagramAnimation::Finish() {
  State& s = *state_;
  if (!s.writer) throw EGifError("An animated GIF has at least one frame");
  std::uint8_t index = 0;
  GifFrame closing;
  closing.width = closing.height = 1;
  closing.indices = &index;
  closing.transparent = 0;
  closing.delay = 1;
  s.writer->Add(closing);
  return s.writer->Finish();
}

std::vector<std::uint8_t> EncodeAnimatedDiagram(DiagramRenderer& renderer, const std::vector<AnimationFrame>& frames,
                                                const std::string& comment) {
  DiagramAnimation animation(renderer, comment);
  if (!frames.empty()) {
    std::vector<DiagramDescription> descriptions;
    descriptions.reserve(frames.size());
    for (const AnimationFrame& frame : frames) descriptions.push_back(frame.diagram);
    animation.CoverColoursOf(descriptions);
  }
  for (const AnimationFrame& frame : frames) animation.Add(frame.diagram, frame.delay);
  return animation.Finish();
}

}  // namespace fenvista
