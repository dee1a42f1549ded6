#include "tests/writers/lzp_decoder.h"

#include <cstring>

namespace fenvista::writers_test {
namespace {

class Cursor {
 public:
  Cursor(const std::vector<std::uint8_t>& bytes, std::size_t start, std::size_t end)
      : bytes_(bytes), at_(start), end_(end) {}
  bool Has(std::size_t n) const { return at_ + n <= end_; }
  std::uint8_t Byte() { return bytes_[at_++]; }
  std::int32_t Int32() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(Byte()) << (8 * i);
    return static_cast<std::int32_t>(v);
  }
  std::size_t At() const { return at_; }

 private:
  const std::vector<std::uint8_t>& bytes_;
  std::size_t at_;
  std::size_t end_;
};

bool Fail(std::string* error, const char* reason) {
  *error = reason;
  return false;
}

std::nullopt_t Refuse(std::string* error, const char* reason) {
  *error = reason;
  return std::nullopt;
}

// Decodes the instructions in cursor until E0 into out.
bool DecodeInstructions(Cursor& in, std::vector<std::uint8_t>& out, std::string* error) {
  std::optional<std::size_t> c00;
  std::optional<std::size_t> c40;
  std::uint8_t last = 0x80;  // start of a packed dump without a previous one
  auto repeat = [&](std::size_t count, std::uint8_t v) { out.insert(out.end(), count, v); };
  std::uint8_t packed = 0;
  auto steps = [&](std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      if (i % 2 == 0) {
        if (!in.Has(1)) return false;
        packed = in.Byte();
      }
      const int nibble = i % 2 == 0 ? packed >> 4 : packed & 0xF;
      last = static_cast<std::uint8_t>(last + nibble - 8);
      out.push_back(last);
    }
    return true;
  };
  for (;;) {
    if (!in.Has(1)) return Fail(error, "stream ends without E0");
    const std::uint8_t op = in.Byte();
    if (op == 0x00) {
      if (!in.Has(3)) return Fail(error, "truncated 00");
      const std::size_t hi = in.Byte();
      const std::size_t lo = in.Byte();
      c00 = hi * 256 + lo;
      repeat(*c00, in.Byte());
    } else if (op <= 0x3F) {
      if (!in.Has(1)) return Fail(error, "truncated repeat");
      repeat(op, in.Byte());
    } else if (op == 0x40) {
      if (!in.Has(2)) return Fail(error, "truncated 40");
      c40 = std::size_t{in.Byte()} + 64;
      repeat(*c40, in.Byte());
    } else if (op <= 0x5F) {
      for (int g = 0; g < op - 0x40; ++g) {
        if (!in.Has(5)) return Fail(error, "truncated packed repetition");
        const std::uint8_t p = in.Byte();
        for (int k = 0; k < 4; ++k) repeat(((p >> (2 * k)) & 3) + 1, in.Byte());
      }
    } else if (op <= 0x6F) {
      repeat(op - 0x60 + 1, 0x00);
    } else if (op <= 0x7F) {
      repeat(op - 0x70 + 1, 0xFF);
    } else if (op == 0x80 || op == 0xC0) {
      const std::optional<std::size_t>& count = op == 0x80 ? c00 : c40;
      if (!count) return Fail(error, "repeat of an unset count");
      if (!in.Has(1)) return Fail(error, "truncated repeat");
      repeat(*count, in.Byte());
    } else if (op <= 0xBF) {
      std::size_t n = op - 0x80;
      if (op == 0x81) {
        if (!in.Has(1)) return Fail(error, "truncated 81");
        n = std::size_t{in.Byte()} + 64;
      }
      if (!in.Has(n)) return Fail(error, "truncated copy");
      for (std::size_t i = 0; i < n; ++i) out.push_back(in.Byte());
    } else if (op == 0xC1 || op == 0xC2 || op == 0xE1) {
      return Fail(error, "reserved instruction");
    } else if (op <= 0xDF) {
      if (!in.Has(1)) return Fail(error, "truncated packed dump");
      last = in.Byte();
      out.push_back(last);
      if (!steps(op - 0xC0 - 1)) return Fail(error, "truncated packed dump");
    } else if (op == 0xE0) {
      return true;
    } else if (op <= 0xFE) {
      if (!steps(op - 0xE0)) return Fail(error, "truncated packed dump");
    }  // FF: no effect
  }
}

}  // namespace

std::optional<std::vector<std::uint8_t>> DecodeLzpStream(const std::vector<std::uint8_t>& instructions,
                                                         std::string* error) {
  Cursor in(instructions, 0, instructions.size());
  std::vector<std::uint8_t> out;
  if (!DecodeInstructions(in, out, error)) return std::nullopt;
  return out;
}

std::optional<TBGRABitmap> DecodeLzpFile(const std::vector<std::uint8_t>& file, std::string* error) {
  Cursor head(file, 0, file.size());
  if (!head.Has(48) || std::memcmp(file.data(), "LazPaint", 8) != 0) return Refuse(error, "no LazPaint header");
  for (int i = 0; i < 8; ++i) head.Byte();
  const std::int32_t zero1 = head.Int32();
  const std::int32_t headerSize = head.Int32();
  const std::int32_t width = head.Int32();
  const std::int32_t height = head.Int32();
  const std::int32_t layers = head.Int32();
  const std::int32_t previewOffset = head.Int32();
  const std::int32_t zero2 = head.Int32();
  const std::int32_t compression = head.Int32();
  head.Int32();
  const std::int32_t layersOffset = head.Int32();
  if (zero1 != 0 || zero2 != 0 || headerSize < 48 || layers < 1 || width < 0 || height < 0)
    return Refuse(error, "bad header fields");
  if ((compression & 0xFF) != 2) return Refuse(error, "flat image not RLE");
  if (layersOffset != 0) return Refuse(error, "layer structures are not read here");
  if (previewOffset < headerSize || static_cast<std::size_t>(previewOffset) > file.size())
    return Refuse(error, "bad flat image offset");

  Cursor in(file, static_cast<std::size_t>(previewOffset), file.size());
  if (!in.Has(12)) return Refuse(error, "truncated image header");
  if (in.Int32() != width || in.Int32() != height) return Refuse(error, "sizes disagree");
  const std::int32_t captionLength = in.Int32();
  if (captionLength < 0 || !in.Has(static_cast<std::size_t>(captionLength) + 1))
    return Refuse(error, "bad caption");
  for (std::int32_t i = 0; i < captionLength; ++i) in.Byte();
  const std::uint8_t flags = in.Byte();
  if ((flags & 0x06) == 0x06 || (flags & 0xF0) != 0) return Refuse(error, "unsupported plane flags");

  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  auto stream = [&](std::vector<std::uint8_t>& out) {
    if (!in.Has(4)) return Fail(error, "truncated stream count");
    const std::int32_t p = in.Int32();
    if (p < 0 || !in.Has(static_cast<std::size_t>(p))) return Fail(error, "truncated stream");
    Cursor body(file, in.At(), in.At() + static_cast<std::size_t>(p));
    out.clear();
    if (!DecodeInstructions(body, out, error)) return false;
    for (std::int32_t i = 0; i < p; ++i) in.Byte();
    return true;
  };
  std::vector<std::uint8_t> alpha(count, 255);
  std::vector<std::uint8_t> red, green, blue;
  if (!(flags & 0x08) && !stream(alpha)) return std::nullopt;
  if (alpha.size() != count) return Refuse(error, "alpha stream of the wrong length");
  std::size_t visible = 0;
  for (std::uint8_t a : alpha) visible += a != 0;
  if (!stream(red)) return std::nullopt;
  if (flags & 0x01) {
    green = red;
  } else if (!stream(green)) {
    return std::nullopt;
  }
  if (flags & 0x02) {
    blue = red;
  } else if (flags & 0x04) {
    blue = green;
  } else if (!stream(blue)) {
    return std::nullopt;
  }
  if (red.size() != visible || green.size() != visible || blue.size() != visible)
    return Refuse(error, "colour stream of the wrong length");
  if (in.Has(1)) return Refuse(error, "bytes after the last stream");

  TBGRABitmap image;
  image.SetSize(width, height);
  std::size_t c = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (alpha[i] == 0) {
      image.Data()[i] = kTransparent;
    } else {
      image.Data()[i] = TBGRAPixel{blue[c], green[c], red[c], alpha[i]};
      ++c;
    }
  }
  return image;
}

}  // namespace fenvista::writers_test
