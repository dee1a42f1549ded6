// Palettes: the grey ramp, the median cut and the nearest-colour map.
#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_map>

#include "gif/gif.h"

namespace fenvista {
namespace {

// Red sits highest, so comparing two packed values as numbers orders colours by red, then green,
// then blue.
std::uint32_t Rgb(GifColour c) { return std::uint32_t{c.red} << 16 | std::uint32_t{c.green} << 8 | c.blue; }

// The narrowing casts drop whatever lies above bit 23, so a key that carries a marker at bit 24
// can be passed unmasked.
GifColour FromRgb(std::uint32_t rgb) {
  return {static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8), static_cast<std::uint8_t>(rgb)};
}

std::uint8_t Channel(GifColour c, int channel) { return channel == 0 ? c.red : channel == 1 ? c.green : c.blue; }

// A box of the median cut: a range of the entries and its statistics.
struct Box {
  // The range is half open, [begin, end), and indexes the list the box was made from. It stays
  // valid while that list is reordered only inside single boxes.
  std::size_t begin;
  std::size_t end;
  double weight = 0;
  std::array<double, 3> sum{};
  std::array<double, 3> squares{};

  // The weighted sum of squared distances from the box's mean in one channel. Values 10 and 20,
  // each seen once, give 500 - 30 * 30 / 2 = 50, which is 5 * 5 twice. The weight must not be
  // zero.
  double Error(int channel) const { return squares[channel] - sum[channel] * sum[channel] / weight; }
  double Error() const { return Error(0) + Error(1) + Error(2); }
};

using Entry = std::pair<GifColour, std::uint64_t>;

Box MakeBox(const std::vector<Entry>& entries, std::size_t begin, std::size_t end) {
  Box box{begin, end};
  for (std::size_t i = begin; i < end; ++i) {
    const double w = static_cast<double>(entries[i].second);
    box.weight += w;
    for (int ch = 0; ch < 3; ++ch) {
      const double v = Channel(entries[i].first, ch);
      box.sum[ch] += w * v;
      box.squares[ch] += w * v * v;
    }
  }
  return box;
}

// Adding 0.5 before the truncating cast rounds to nearest; the clamp is needed because a mean of
// 255 becomes 255.5.
GifColour MeanOf(const Box& box) {
  std::uint8_t v[3];
  for (int ch = 0; ch < 3; ++ch) {
    const double mean = box.sum[ch] / box.weight + 0.5;
    v[ch] = static_cast<std::uint8_t>(std::clamp(mean, 0.0, 255.0));
  }
  return {v[0], v[1], v[2]};
}

}  // namespace

GifPalette::GifPalette(std::vector<GifColour> colours, std::size_t plain) : colours_(std::move(colours)) {
  // The upper limit also lets an index fit in one byte, both in the packed entries below and in
  // what Nearest returns.
  if (colours_.empty() || colours_.size() > 256) throw EGifError("A GIF palette holds 1 to 256 colours");
  plain_ = std::min(plain, colours_.size());
  all_ = SortByRed(colours_, colours_.size());
  // With plain_ equal to the full size the second order stays empty; Nearest answers that case
  // from all_ before it looks at plainOnly_.
  if (plain_ < colours_.size()) plainOnly_ = SortByRed(colours_, plain_);
}

GifPalette::ByRed GifPalette::SortByRed(const std::vector<GifColour>& colours, std::size_t n) {
  ByRed order;
  order.entries.reserve(n);
  // Packed as red, green, blue, index from the top byte down, so a search reads one word for each
  // candidate and still knows its place in the palette.
  for (std::size_t i = 0; i < n; ++i) order.entries.push_back(Rgb(colours[i]) << 8 | static_cast<std::uint32_t>(i));
  // Only red has to be in order for the search to stop early; green and blue are left out, and the
  // index makes the order a definite one.
  std::sort(order.entries.begin(), order.entries.end(), [](std::uint32_t a, std::uint32_t b) {
    return (a >> 24) != (b >> 24) ? (a >> 24) < (b >> 24) : (a & 0xff) < (b & 0xff);
  });
  std::size_t at = 0;
  // from[r] is the position of the first entry whose red is at least r, or n if there is none.
  // Reds 0, 0, 50 give from[0] = 0, from[1] to from[50] = 2 and from[51] to from[256] = 3.
  for (std::uint32_t red = 0; red <= 256; ++red) {
    while (at < order.entries.size() && (order.entries[at] >> 24) < red) ++at;
    order.from[red] = static_cast<std::uint16_t>(at);
  }
  return order;
}

// Starts at the first entry with at least the wanted red and walks outwards, first up and then
// down, each way until red alone rules out the rest.
std::uint8_t GifPalette::NearestIn(const ByRed& order, GifColour c) noexcept {
  // As a scan of every entry in index order would choose: the least
  // distance, and the lowest index among equals. An entry whose red alone
  // is farther than the best so far cannot be nearer, nor can any beyond
  // it.
  std::int32_t best = INT32_MAX;
  std::uint32_t index = 256;
  const auto consider = [&](std::uint32_t e, std::int32_t dr) {
    const std::int32_t dg = static_cast<std::int32_t>(e >> 16 & 0xff) - c.green;
    const std::int32_t db = static_cast<std::int32_t>(e >> 8 & 0xff) - c.blue;
    const std::int32_t d = dr * dr + dg * dg + db * db;
    const std::uint32_t i = e & 0xff;
    // The walk doesn't meet entries in index order, so ties have to be settled here by comparing
    // indices.
    if (d < best || (d == best && i < index)) {
      best = d;
      index = i;
    }
  };
  const std::uint32_t* entries = order.entries.data();
  const std::size_t n = order.entries.size();
  const std::size_t start = order.from[c.red];
  for (std::size_t k = start; k < n; ++k) {
    const std::int32_t dr = static_cast<std::int32_t>(entries[k] >> 24) - c.red;
    // Strictly greater, so that an entry that could still tie is looked at. With best at 25, a red
    // 5 away is considered, as it may have the lower index, and a red 6 away (36) ends the walk.
    if (dr * dr > best) break;
    consider(entries[k], dr);
  }
  for (std::size_t k = start; k-- > 0;) {
    const std::int32_t dr = static_cast<std::int32_t>(entries[k] >> 24) - c.red;
    if (dr * dr > best) break;
    consider(entries[k], dr);
  }
  return static_cast<std::uint8_t>(index);
}

// Searches the first within entries only. The whole palette and the plain part have sorted orders;
// other limits take the linear scan, which chooses the same entry as a sorted search would.
std::uint8_t GifPalette::Nearest(GifColour c, std::size_t within) const noexcept {
  if (within >= colours_.size()) return NearestIn(all_, c);
  if (within == 0) return 0;
  if (within == plain_) return NearestIn(plainOnly_, c);
  std::int32_t best = INT32_MAX;
  std::size_t index = 0;
  for (std::size_t i = 0; i < within; ++i) {
    const std::int32_t dr = std::int32_t{colours_[i].red} - c.red;
    const std::int32_t dg = std::int32_t{colours_[i].green} - c.green;
    const std::int32_t db = std::int32_t{colours_[i].blue} - c.blue;
    const std::int32_t d = dr * dr + dg * dg + db * db;
    // Strictly less keeps the lowest index among equals, which also makes it right to stop at the
    // first exact match.
    if (d < best) {
      best = d;
      index = i;
      if (d == 0) break;
    }
  }
  return static_cast<std::uint8_t>(index);
}

const GifPalette& GreyRampPalette() {
  // Built on the first call and kept for the rest of the program, so the returned reference stays
  // valid.
  static const GifPalette palette([] {
    std::vector<GifColour> greys(256);
    for (int g = 0; g < 256; ++g) {
      const auto v = static_cast<std::uint8_t>(g);
      greys[static_cast<std::size_t>(g)] = {v, v, v};
    }
    return greys;
  }());
  return palette;
}

// Merges the image into the counts already there, so calling it for several images accumulates
// them. The histogram comes back in RGB order with one entry a colour.
void AddToHistogram(ColourHistogram& histogram, const TBGRABitmap& image) {
  std::unordered_map<std::uint32_t, std::uint64_t> counts;
  for (const Entry& entry : histogram) counts[Rgb(entry.first)] += entry.second;
  const TBGRAPixel* p = image.Data();
  for (std::size_t i = 0, n = image.PixelCount(); i < n; ++i) ++counts[Rgb(ColourOf(p[i]))];
  histogram.clear();
  histogram.reserve(counts.size());
  for (const auto& [rgb, count] : counts) histogram.emplace_back(FromRgb(rgb), count);
  // An unordered_map has no order to rely on; sorting makes the result depend on the colours and
  // counts alone.
  std::sort(histogram.begin(), histogram.end(),
            [](const Entry& a, const Entry& b) { return Rgb(a.first) < Rgb(b.first); });
}

// The exact colours come first in the result, in their given order and without duplicates, up to
// count. The remaining places go to the histogram's other colours, as they are if they fit,
// otherwise as the means of boxes.
GifPalette MedianCutPalette(const ColourHistogram& histogram, const std::vector<GifColour>& exact, std::size_t count) {
  count = std::clamp<std::size_t>(count, 2, 256);
  std::vector<GifColour> colours;
  for (const GifColour c : exact) {
    if (colours.size() < count && std::find(colours.begin(), colours.end(), c) == colours.end()) colours.push_back(c);
  }
  std::vector<std::uint32_t> taken;
  for (const GifColour c : colours) taken.push_back(Rgb(c));
  // Sorted for the binary search below, which keeps the exact colours from being counted into a
  // box as well.
  std::sort(taken.begin(), taken.end());
  std::vector<Entry> rest;
  for (const Entry& entry : histogram) {
    // Dropping zero counts keeps every box's weight above zero, as Error and MeanOf divide by it.
    if (entry.second > 0 && !std::binary_search(taken.begin(), taken.end(), Rgb(entry.first))) rest.push_back(entry);
  }
  const std::size_t room = count - colours.size();
  if (rest.size() <= room) {
    for (const Entry& entry : rest) colours.push_back(entry.first);
    // The GifPalette constructor throws on an empty list, so an empty histogram with no exact
    // colours yields one default colour.
    if (colours.empty()) colours.push_back({});
    return GifPalette(std::move(colours));
  }
  std::sort(rest.begin(), rest.end(), [](const Entry& a, const Entry& b) { return Rgb(a.first) < Rgb(b.first); });
  std::vector<Box> boxes;
  // Without room there are no boxes, the loops below do nothing and the exact colours are the
  // whole palette.
  if (room > 0) boxes.push_back(MakeBox(rest, 0, rest.size()));
  while (boxes.size() < room) {
    // The value boxes.size() stands for no box found; boxes of a single entry cannot be split and
    // are passed over.
    std::size_t worst = boxes.size();
    double worstError = 0;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      if (boxes[i].end - boxes[i].begin < 2) continue;
      const double e = boxes[i].Error();
      if (worst == boxes.size() || e > worstError) {
        worst = i;
        worstError = e;
      }
    }
    // Nothing can be split or no error is left to reduce, so the palette ends up with fewer
    // colours than asked for.
    if (worst == boxes.size() || worstError <= 0) break;
    // A copy, because boxes[worst] is overwritten below and push_back may move the vector's
    // storage.
    const Box box = boxes[worst];
    int channel = 0;
    for (int ch = 1; ch < 3; ++ch)
      if (box.Error(ch) > box.Error(channel)) channel = ch;
    const auto first = rest.begin() + static_cast<std::ptrdiff_t>(box.begin);
    const auto last = rest.begin() + static_cast<std::ptrdiff_t>(box.end);
    // Only this box's own range is reordered, so the ranges of the other boxes still hold the same
    // entries. Ties fall back to RGB order to keep the split definite.
    std::sort(first, last, [channel](const Entry& a, const Entry& b) {
      const std::uint8_t va = Channel(a.first, channel), vb = Channel(b.first, channel);
      return va != vb ? va < vb : Rgb(a.first) < Rgb(b.first);
    });
    // The weighted median, kept off both ends so that each half holds a colour.
    double below = 0;
    std::size_t split = box.begin + 1;
    // Stopping one short of the end leaves the upper half at least one entry. Counts 1, 1, 6 never
    // reach half of 8 within the loop, so the split falls before the 6; counts 5, 1, 1, 1 reach it
    // at once and split after the 5.
    for (std::size_t i = box.begin; i + 1 < box.end; ++i) {
      below += static_cast<double>(rest[i].second);
      split = i + 1;
      if (below * 2 >= box.weight) break;
    }
    boxes[worst] = MakeBox(rest, box.begin, split);
    boxes.push_back(MakeBox(rest, split, box.end));
  }
  for (const Box& box : boxes) {
    const GifColour mean = MeanOf(box);
    // Rounding can make two means equal, or a mean equal to an exact colour; such a repeat is
    // dropped and its place stays unused.
    if (std::find(colours.begin(), colours.end(), mean) == colours.end()) colours.push_back(mean);
  }
  return GifPalette(std::move(colours));
}

// ---- A picture's own palette ---------------------------------------------

namespace {

// The distinct colours of a picture and how often each occurs, in RGB
// order. A run of one colour, the most of a diagram, is counted at once.
ColourHistogram PictureHistogram(const TBGRABitmap& image) {
  // Open addressing, kept at most half full: each slot holds
  // (1 << 24 | rgb) << 32 | count, 0 when empty.
  std::vector<std::uint64_t> slots(std::size_t{1} << 10, 0);
  std::size_t used = 0;
  int bits = 10;
  // The shift reads bits by reference and must match log2 of slots.size(), so growing the table
  // changes where every key belongs.
  const auto slotOf = [&bits](std::uint32_t key) { return (key * 2654435761u) >> (32 - bits); };
  const auto add = [&](std::uint32_t key, std::uint64_t count) {
    std::size_t mask = slots.size() - 1;
    for (std::size_t i = slotOf(key);; i = (i + 1) & mask) {
      if (slots[i] == 0) {
        slots[i] = std::uint64_t{key} << 32 | count;
        // The 513th colour in 1024 slots doubles the table. The free half also guarantees that a
        // probe reaches an empty slot.
        if (++used * 2 > slots.size()) {
          std::vector<std::uint64_t> old(slots.size() * 2, 0);
          old.swap(slots);
          ++bits;
          mask = slots.size() - 1;
          // The old keys are distinct, so each is placed in the first free slot without comparing
          // keys.
          for (const std::uint64_t slot : old) {
            if (slot == 0) continue;
            std::size_t j = slotOf(static_cast<std::uint32_t>(slot >> 32));
            while (slots[j] != 0) j = (j + 1) & mask;
            slots[j] = slot;
          }
        }
        return;
      }
      if (static_cast<std::uint32_t>(slots[i] >> 32) == key) {
        slots[i] += count;
        return;
      }
    }
  };
  const TBGRAPixel* p = image.Data();
  const std::size_t n = image.PixelCount();
  std::size_t i = 0;
  while (i < n) {
    std::uint32_t word;
    std::memcpy(&word, p + i, 4);
    // Read as a little-endian word, the low three bytes already have the layout of Rgb; the mask
    // removes alpha, so pixels that differ only in alpha count as one colour.
    const std::uint32_t rgb = word & 0x00ffffffu;
    std::size_t j = i + 1;
    for (; j < n; ++j) {
      std::uint32_t next;
      std::memcpy(&next, p + j, 4);
      if ((next & 0x00ffffffu) != rgb) break;
    }
    add(std::uint32_t{1} << 24 | rgb, j - i);
    i = j;
  }
  std::vector<std::uint64_t> found;
  found.reserve(used);
  for (const std::uint64_t slot : slots) {
    if (slot != 0) found.push_back(slot);
  }
  // The key is in the upper half of a slot, so plain numeric order is RGB order.
  std::sort(found.begin(), found.end());
  ColourHistogram histogram;
  histogram.reserve(found.size());
  for (const std::uint64_t slot : found) histogram.emplace_back(FromRgb(static_cast<std::uint32_t>(slot >> 32)), slot & 0xffffffffu);
  return histogram;
}

// Colours covering at least one pixel in this many are flat areas of the
// picture and kept exact, at most kMostFlat of them.
constexpr std::uint64_t kFlatShare = 200;
// Leaves at least 128 of the 256 entries to the median cut.
constexpr std::size_t kMostFlat = 128;
// Rounds of k-means after the median cut.
constexpr int kRefinements = 2;

}  // namespace

// Up to 256 distinct colours are kept exactly. Beyond that, the flat areas' colours are fixed, the
// median cut fills the rest, and k-means then moves only those other entries.
GifPalette PicturePalette(const TBGRABitmap& image) {
  const ColourHistogram histogram = PictureHistogram(image);
  if (histogram.size() <= 256) {
    std::vector<GifColour> colours;
    colours.reserve(histogram.size());
    for (const Entry& entry : histogram) colours.push_back(entry.first);
    if (colours.empty()) colours.push_back({});
    return GifPalette(std::move(colours));
  }
  // A picture of 160000 pixels needs 800 of one colour; the minimum of 2 keeps single pixels of a
  // small picture from counting as flat.
  const std::uint64_t flat = std::max<std::uint64_t>(2, image.PixelCount() / kFlatShare);
  std::vector<Entry> flats;
  for (const Entry& entry : histogram) {
    if (entry.second >= flat) flats.push_back(entry);
  }
  // The most frequent first; equals in RGB order, as the histogram is.
  std::stable_sort(flats.begin(), flats.end(), [](const Entry& a, const Entry& b) { return a.second > b.second; });
  if (flats.size() > kMostFlat) flats.resize(kMostFlat);
  std::vector<GifColour> exact;
  for (const Entry& entry : flats) exact.push_back(entry.first);
  std::vector<GifColour> entries = MedianCutPalette(histogram, exact, 256).Colours();
  // MedianCutPalette puts the exact colours first and here they are distinct and fewer than 256,
  // so entries below fixed are exactly the flat ones.
  const std::size_t fixed = exact.size();
  for (int round = 0; round < kRefinements; ++round) {
    const GifPalette now(entries);
    // For each palette entry: the weighted red, green and blue sums of the colours nearest to it,
    // then their total weight.
    std::vector<std::array<double, 4>> sums(entries.size(), std::array<double, 4>{});
    for (const Entry& entry : histogram) {
      std::array<double, 4>& sum = sums[now.Nearest(entry.first)];
      const double w = static_cast<double>(entry.second);
      sum[0] += w * entry.first.red;
      sum[1] += w * entry.first.green;
      sum[2] += w * entry.first.blue;
      sum[3] += w;
    }
    bool moved = false;
    // Starts after the flat colours. They do take part in the assignment above, so the pixels they
    // attract don't pull on the other entries.
    for (std::size_t k = fixed; k < entries.size(); ++k) {
      const std::array<double, 4>& sum = sums[k];
      // No colour chose this entry; it stays as it is, and the division by zero is avoided.
      if (sum[3] == 0) continue;
      const auto mean = [&](int ch) { return static_cast<std::uint8_t>(std::clamp(sum[ch] / sum[3] + 0.5, 0.0, 255.0)); };
      const GifColour c{mean(0), mean(1), mean(2)};
      moved = moved || !(c == entries[k]);
      entries[k] = c;
    }
    // With no entry moved, another round would assign and average exactly as this one did.
    if (!moved) break;
  }
  return GifPalette(std::move(entries));
}

// ---- The nearest-colour map ----------------------------------------------

struct GifIndexer::Entry {
  std::uint32_t key;  // 1 << 24 | rgb when filled, else 0
  std::uint8_t index;
};

namespace {
constexpr std::size_t kCacheBits = 14;
}

// Keeps a pointer to the palette, which must therefore outlive the indexer. The cache starts
// zeroed, so each key reads as empty; greyRamp_ also requires that within covers the whole
// palette, as otherwise a grey level might not be an allowed index.
GifIndexer::GifIndexer(const GifPalette& palette, std::size_t within)
    : palette_(&palette),
      within_(within),
      cache_(new Entry[std::size_t{1} << kCacheBits]()),
      greyRamp_(within >= palette.Size() && palette.Colours() == GreyRampPalette().Colours()) {}
// The moves and the destructor are defaulted after the definition of Entry, since destroying an
// array of entries needs the complete type.
GifIndexer::GifIndexer(GifIndexer&&) noexcept = default;
GifIndexer& GifIndexer::operator=(GifIndexer&&) noexcept = default;
GifIndexer::~GifIndexer() = default;

// A direct-mapped cache: each colour has one possible slot and a newcomer simply replaces what is
// there. Alpha is not part of the key, and bit 24 tells black from an empty slot.
std::uint8_t GifIndexer::IndexOf(TBGRAPixel p) noexcept {
  const std::uint32_t key = std::uint32_t{1} << 24 | std::uint32_t{p.red} << 16 | std::uint32_t{p.green} << 8 | p.blue;
  Entry& slot = cache_[(key * 2654435761u) >> (32 - kCacheBits)];
  if (slot.key != key) {
    slot.key = key;
    slot.index = palette_->Nearest(ColourOf(p), within_);
  }
  return slot.index;
}

void GifIndexer::IndexRect(const TBGRABitmap& image, std::int32_t x, std::int32_t y, std::int32_t width,
                           std::int32_t height, std::vector<std::uint8_t>& out, std::array<bool, 256>* used) {
  out.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  IndexRows(image, x, y, width, height, out.data(), used);
}

// Overwrites the pixels: afterwards the first width * height bytes of the image's store are the
// indices, and the returned pointer is valid only as long as that store.
std::uint8_t* GifIndexer::IndexInPlace(TBGRABitmap& image, std::array<bool, 256>* used) {
  auto* out = reinterpret_cast<std::uint8_t*>(image.Data());
  IndexRows(image, 0, 0, image.Width(), image.Height(), out, used);
  return out;
}

// out may be the image's own store, from its start, when the rectangle is
// the whole image: index i is written only once pixel i has been read,
// and it lies over pixel i / 4, read before it.
void GifIndexer::IndexRows(const TBGRABitmap& image, std::int32_t x, std::int32_t y, std::int32_t width,
                           std::int32_t height, std::uint8_t* o, std::array<bool, 256>* used) {
  static_assert(sizeof(TBGRAPixel) == 4);
  // Runs of one colour, the most of any diagram, take one look-up; alpha
  // is not compared.
  constexpr std::uint32_t kColour = 0x00ffffffu;
  // Zero matches no pixel, as every compared word has bit 24 set, so the first one is looked up.
  std::uint32_t last = 0;
  std::uint8_t lastIndex = 0;
  const auto put = [&](const TBGRAPixel* p, std::int32_t from, std::int32_t to, std::uint8_t* row) {
    for (std::int32_t i = from; i < to; ++i) {
      std::uint32_t word;
      std::memcpy(&word, p + i, 4);
      word = (word & kColour) | 0x01000000u;
      if (word != last) {
        last = word;
        lastIndex = IndexOf(p[i]);
        // Marking when the colour changes is enough, since the rest of the run has the same index.
        // Flags are only ever set, so a caller can gather them over several calls.
        if (used != nullptr) (*used)[lastIndex] = true;
      }
      row[i] = lastIndex;
    }
  };
  for (std::int32_t row = 0; row < height; ++row, o += width) {
    const TBGRAPixel* p = image.Row(y + row) + x;
    last = 0;
    if (!greyRamp_) {
      put(p, 0, width, o);
      continue;
    }
    // Into the grey ramp a grey pixel is its own level, with no look-up;
    // book pictures are grey throughout, with hatching that breaks runs
    // into single pixels. Sixteen pixels at a time are read, then written
    // (so also over their own store); sixteen with any other colour are
    // mapped as into any palette.
    constexpr std::int32_t kStep = 16;
    std::int32_t i = 0;
    for (; i + kStep <= width; i += kStep) {
      std::uint8_t levels[kStep];
      std::uint32_t other = 0;
      for (std::int32_t k = 0; k < kStep; ++k) {
        const TBGRAPixel q = p[i + k];
        levels[k] = q.red;
        // Stays zero only if red equals green and blue in all sixteen pixels; one coloured pixel
        // sets a bit that later ones cannot clear.
        other |= static_cast<std::uint32_t>((q.red ^ q.green) | (q.red ^ q.blue));
      }
      if (other != 0) {
        // Grey pixels in the block go through the look-up too and get the same index, as their own
        // level is an exact match in the ramp.
        put(p, i, i + kStep, o);
        continue;
      }
      if (used != nullptr) {
        // Sixteen equal levels, the most of a diagram, take one mark.
        std::uint64_t half[2];
        std::memcpy(half, levels, kStep);
        const std::uint64_t same = 0x0101010101010101ull * levels[0];
        if (half[0] == same && half[1] == same) {
          (*used)[levels[0]] = true;
        } else {
          for (const std::uint8_t level : levels) (*used)[level] = true;
        }
      }
      std::memcpy(o + i, levels, kStep);
    }
    // The last width % 16 pixels, one at a time: a row of 70 has 64 done in blocks and 6 here.
    for (; i < width; ++i) {
      const TBGRAPixel q = p[i];
      if (q.red == q.green && q.red == q.blue) {
        o[i] = q.red;
        if (used != nullptr) (*used)[q.red] = true;
      } else {
        put(p, i, i + 1, o);
      }
    }
  }
}

}  // namespace fenvista
