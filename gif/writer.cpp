// The GIF writer: the blocks of GIF89a written into our own buffer, the
// image data by our LZW coder (gif/lzw.h).
#include <algorithm>
#include <array>
#include <cstring>

#include "gif/gif.h"
#include "gif/lzw.h"

namespace fenvista {
namespace {

// The bits a colour table of n entries needs: a table holds a power of
// two entries, at least 2.
int BitsFor(std::size_t n) {
  int bits = 1;
  while ((std::size_t{1} << bits) < n) ++bits;
  return bits;
}

void PutWord(std::vector<std::uint8_t>& out, std::int32_t v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xff));
  out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xff));
}

void PutBytes(std::vector<std::uint8_t>& out, std::string_view bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

}  // namespace

struct GifWriter::State {
  std::vector<std::uint8_t> bytes;
  gif_detail::LzwEncoder lzw;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::size_t colours = 0;
  int bits = 1;
  bool animated = false;
  bool done = false;
};

GifWriter::GifWriter(std::int32_t width, std::int32_t height, const GifPalette& palette, const GifSettings& settings)
    : state_(std::make_unique<State>()) {
  if (width < 1 || height < 1 || width > 65535 || height > 65535) {
    throw EGifError("A GIF picture is 1 to 65535 pixels wide and high");
  }
  State& s = *state_;
  s.width = width;
  s.height = height;
  s.colours = palette.Size();
  s.animated = settings.animated;
  s.bits = BitsFor(palette.Size());
  std::vector<std::uint8_t>& out = s.bytes;

  // The header and the logical screen: a global table of 2^bits entries
  // (the palette, then black), colour resolution as deep as the table.
  PutBytes(out, "GIF89a");
  PutWord(out, width);
  PutWord(out, height);
  out.push_back(static_cast<std::uint8_t>(0x80 | (s.bits - 1) << 4 | (s.bits - 1)));
  out.push_back(0);  // background index
  out.push_back(0);  // no aspect ratio
  for (std::size_t i = 0; i < (std::size_t{1} << s.bits); ++i) {
    const GifColour c = i < palette.Size() ? palette.Colours()[i] : GifColour{};
    out.insert(out.end(), {c.red, c.green, c.blue});
  }

  if (settings.animated) {
    // NETSCAPE2.0: loop forever.
    out.insert(out.end(), {0x21, 0xff, 11});
    PutBytes(out, "NETSCAPE2.0");
    out.insert(out.end(), {3, 1, 0, 0, 0});
  }
  if (!settings.comment.empty()) {
    out.insert(out.end(), {0x21, 0xfe});
    const std::string& text = settings.comment;
    for (std::size_t from = 0; from < text.size(); from += 255) {
      const std::size_t block = std::min<std::size_t>(255, text.size() - from);
      out.push_back(static_cast<std::uint8_t>(block));
      out.insert(out.end(), text.begin() + static_cast<std::ptrdiff_t>(from),
                 text.begin() + static_cast<std::ptrdiff_t>(from + block));
    }
    out.push_back(0);
  }
}

GifWriter::GifWriter(GifWriter&&) noexcept = default;
GifWriter& GifWriter::operator=(GifWriter&&) noexcept = default;
GifWriter::~GifWriter() = default;

void GifWriter::Add(const GifFrame& frame) {
  State& s = *state_;
  if (s.done) throw EGifError("The GIF is finished");
  if (frame.width < 1 || frame.height < 1 || frame.left < 0 || frame.top < 0 || frame.left > s.width - frame.width ||
      frame.top > s.height - frame.height) {
    throw EGifError("A GIF frame lies inside the picture");
  }
  if (frame.delay < 0 || frame.delay > 65535) throw EGifError("A GIF frame's delay is 0 to 65535 centiseconds");
  const std::size_t colours = frame.local != nullptr ? frame.local->Size() : s.colours;
  if (frame.transparent && *frame.transparent >= colours) throw EGifError("A GIF frame's index is in the palette");
  const std::size_t count = static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(frame.height);
  // The code size is that of the highest index the frame uses, not of the
  // whole table: a frame of the palette's first entries codes in fewer
  // bits.
  std::uint8_t most = *std::max_element(frame.indices, frame.indices + count);
  if (frame.transparent) most = std::max(most, *frame.transparent);
  if (most >= colours) throw EGifError("A GIF frame's index is in the palette");
  const int codeSize = std::max(2, BitsFor(std::size_t{most} + 1));
  std::vector<std::uint8_t>& out = s.bytes;
  if (s.animated || frame.transparent) {
    // The graphic control: disposal "keep" in animations, the delay, the
    // transparent index.
    const std::uint8_t disposal = s.animated ? 1 : 0;
    out.insert(out.end(), {0x21, 0xf9, 4, static_cast<std::uint8_t>(disposal << 2 | (frame.transparent ? 1 : 0))});
    PutWord(out, s.animated ? frame.delay : 0);
    out.push_back(frame.transparent ? *frame.transparent : 0);
    out.push_back(0);
  }
  out.push_back(0x2c);
  PutWord(out, frame.left);
  PutWord(out, frame.top);
  PutWord(out, frame.width);
  PutWord(out, frame.height);
  if (frame.local == nullptr) {
    out.push_back(0);  // no local table, not interlaced
  } else {
    const int bits = BitsFor(frame.local->Size());
    out.push_back(static_cast<std::uint8_t>(0x80 | (bits - 1)));
    for (std::size_t i = 0; i < (std::size_t{1} << bits); ++i) {
      const GifColour c = i < frame.local->Size() ? frame.local->Colours()[i] : GifColour{};
      out.insert(out.end(), {c.red, c.green, c.blue});
    }
  }
  s.lzw.Encode(frame.indices, count, codeSize, out, frame.transparent ? int{*frame.transparent} : -1);
}

std::vector<std::uint8_t> GifWriter::TakeBytes() {
  std::vector<std::uint8_t> out;
  out.swap(state_->bytes);
  return out;
}

std::vector<std::uint8_t> GifWriter::Finish() {
  State& s = *state_;
  if (s.done) throw EGifError("The GIF is finished");
  s.done = true;
  s.bytes.push_back(0x3b);
  return TakeBytes();
}

std::vector<std::uint8_t> EncodeIndexedGif(std::int32_t width, std::int32_t height, std::uint8_t* indices,
                                           const std::array<bool, 256>& used, const GifPalette& whole) {
  const auto count = static_cast<std::size_t>(std::count(used.begin(), used.end(), true));
  GifFrame frame;
  frame.width = width;
  frame.height = height;
  frame.indices = indices;
  // A table holds a power of two entries and the code size follows it:
  // when the entries used need as many bits as the whole palette, the
  // palette is written whole, which costs no byte and spares renumbering
  // the indices.
  if (std::max(2, BitsFor(count)) == std::max(2, BitsFor(whole.Size()))) {
    GifWriter writer(width, height, whole, {});
    writer.Add(frame);
    return writer.Finish();
  }
  // Else only the entries used, in palette order.
  std::array<std::uint8_t, 256> compact{};
  std::vector<GifColour> colours;
  for (std::size_t i = 0; i < whole.Size(); ++i) {
    if (!used[i]) continue;
    compact[i] = static_cast<std::uint8_t>(colours.size());
    colours.push_back(whole.Colours()[i]);
  }
  const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  for (std::size_t i = 0; i < n; ++i) indices[i] = compact[indices[i]];
  const GifPalette palette(std::move(colours));
  GifWriter writer(width, height, palette, {});
  writer.Add(frame);
  return writer.Finish();
}

std::vector<std::uint8_t> EncodeGif(const TBGRABitmap& image, GifIndexer& indexer) {
  std::vector<std::uint8_t> indices;
  std::array<bool, 256> used{};
  indexer.IndexRect(image, 0, 0, image.Width(), image.Height(), indices, &used);
  return EncodeIndexedGif(image.Width(), image.Height(), indices.data(), used, indexer.Palette());
}

std::vector<std::uint8_t> EncodeGif(TBGRABitmap&& image, GifIndexer& indexer) {
  std::array<bool, 256> used{};
  std::uint8_t* indices = indexer.IndexInPlace(image, &used);
  return EncodeIndexedGif(image.Width(), image.Height(), indices, used, indexer.Palette());
}

}  // namespace fenvista
