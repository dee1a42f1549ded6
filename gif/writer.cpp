// The GIF writer over giflib's encoder, which writes through a callback
// into our own buffer.
#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "gif/gif.h"

namespace fenvista {
namespace {

int AppendOutput(GifFileType* gif, const GifByteType* bytes, int length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(gif->UserData);
  out->insert(out->end(), bytes, bytes + length);
  return length;
}

[[noreturn]] void Refused(const char* what, int code) {
  const char* reason = GifErrorString(code);
  throw EGifError(std::string("GIF encoder: ") + what + " failed" + (reason ? std::string(": ") + reason : ""));
}

// The bits a colour table of n entries needs: giflib takes only tables of
// a power of two, from 2 entries.
int BitsFor(std::size_t n) {
  int bits = 1;
  while ((std::size_t{1} << bits) < n) ++bits;
  return bits;
}

}  // namespace

struct GifWriter::State {
  std::vector<std::uint8_t> bytes;
  GifFileType* gif = nullptr;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::size_t colours = 0;
  bool animated = false;

  ~State() {
    if (gif != nullptr) {
      int error = 0;
      EGifCloseFile(gif, &error);
    }
  }
  void Check(int result, const char* what) const {
    if (result == GIF_ERROR) Refused(what, gif->Error);
  }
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
  int error = 0;
  s.gif = EGifOpen(&s.bytes, AppendOutput, &error);
  if (s.gif == nullptr) Refused("EGifOpen", error);
  EGifSetGifVersion(s.gif, true);

  const int bits = BitsFor(palette.Size());
  ColorMapObject* map = GifMakeMapObject(1 << bits, nullptr);
  if (map == nullptr) throw EOutOfMemory("Out of memory");
  for (std::size_t i = 0; i < palette.Size(); ++i) {
    map->Colors[i] = {palette.Colours()[i].red, palette.Colours()[i].green, palette.Colours()[i].blue};
  }
  const int put = EGifPutScreenDesc(s.gif, width, height, bits, 0, map);
  GifFreeMapObject(map);
  s.Check(put, "EGifPutScreenDesc");

  if (settings.animated) {
    static constexpr char kApplication[] = "NETSCAPE2.0";
    static constexpr GifByteType kLoopForever[] = {1, 0, 0};
    s.Check(EGifPutExtensionLeader(s.gif, APPLICATION_EXT_FUNC_CODE), "EGifPutExtensionLeader");
    s.Check(EGifPutExtensionBlock(s.gif, 11, kApplication), "EGifPutExtensionBlock");
    s.Check(EGifPutExtensionBlock(s.gif, 3, kLoopForever), "EGifPutExtensionBlock");
    s.Check(EGifPutExtensionTrailer(s.gif), "EGifPutExtensionTrailer");
  }
  if (!settings.comment.empty()) s.Check(EGifPutComment(s.gif, settings.comment.c_str()), "EGifPutComment");
}

GifWriter::GifWriter(GifWriter&&) noexcept = default;
GifWriter& GifWriter::operator=(GifWriter&&) noexcept = default;
GifWriter::~GifWriter() = default;

void GifWriter::Add(const GifFrame& frame) {
  State& s = *state_;
  if (s.gif == nullptr) throw EGifError("The GIF is finished");
  if (frame.width < 1 || frame.height < 1 || frame.left < 0 || frame.top < 0 || frame.left > s.width - frame.width ||
      frame.top > s.height - frame.height) {
    throw EGifError("A GIF frame lies inside the picture");
  }
  if (frame.delay < 0 || frame.delay > 65535) throw EGifError("A GIF frame's delay is 0 to 65535 centiseconds");
  if (frame.transparent && *frame.transparent >= s.colours) throw EGifError("A GIF frame's index is in the palette");
  if (s.animated || frame.transparent) {
    GraphicsControlBlock control{};
    control.DisposalMode = s.animated ? DISPOSE_DO_NOT : DISPOSAL_UNSPECIFIED;
    control.UserInputFlag = false;
    control.DelayTime = s.animated ? frame.delay : 0;
    control.TransparentColor = frame.transparent ? *frame.transparent : NO_TRANSPARENT_COLOR;
    GifByteType block[4];
    const auto length = EGifGCBToExtension(&control, block);
    s.Check(EGifPutExtension(s.gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), block), "EGifPutExtension");
  }
  s.Check(EGifPutImageDesc(s.gif, frame.left, frame.top, frame.width, frame.height, false, nullptr),
          "EGifPutImageDesc");
  s.Check(EGifPutLine(s.gif, frame.indices, frame.width * frame.height), "EGifPutLine");
}

std::vector<std::uint8_t> GifWriter::TakeBytes() {
  std::vector<std::uint8_t> out;
  out.swap(state_->bytes);
  return out;
}

std::vector<std::uint8_t> GifWriter::Finish() {
  State& s = *state_;
  if (s.gif == nullptr) throw EGifError("The GIF is finished");
  int error = 0;
  GifFileType* gif = s.gif;
  s.gif = nullptr;
  if (EGifCloseFile(gif, &error) == GIF_ERROR) Refused("EGifCloseFile", error);
  return TakeBytes();
}

std::vector<std::uint8_t> EncodeGif(const TBGRABitmap& image, GifIndexer& indexer) {
  std::vector<std::uint8_t> indices;
  indexer.IndexRect(image, 0, 0, image.Width(), image.Height(), indices);
  // Only the entries used, in palette order.
  std::array<bool, 256> used{};
  for (const std::uint8_t i : indices) used[i] = true;
  std::array<std::uint8_t, 256> compact{};
  std::vector<GifColour> colours;
  for (std::size_t i = 0; i < indexer.Palette().Size(); ++i) {
    if (!used[i]) continue;
    compact[i] = static_cast<std::uint8_t>(colours.size());
    colours.push_back(indexer.Palette().Colours()[i]);
  }
  for (std::uint8_t& i : indices) i = compact[i];
  const GifPalette palette(std::move(colours));
  GifWriter writer(image.Width(), image.Height(), palette, {});
  GifFrame frame;
  frame.width = image.Width();
  frame.height = image.Height();
  frame.indices = indices.data();
  writer.Add(frame);
  return writer.Finish();
}

}  // namespace fenvista
