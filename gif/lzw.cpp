// GIF's variable-length LZW, with a shortcut for runs of one index.
//
// The coder is the usual one: a string table grown by one entry a code,
// found through a hash of (prefix code, next index), cleared when it holds
// 4095 codes, with the code width growing as the table does. Diagrams are
// mostly runs (flat squares, transparent pixels), and the table holds
// the runs of each index it has learnt (i, ii, iii, ...), so the longest
// run string that matches is found in one step instead of one hash probe a
// pixel. Each code also remembers the last string found or learnt that
// extends it, which is the next one wherever the picture repeats itself
// (the hatching of book's dark squares, the rows of a piece), so that most
// steps take one look-up of a small array instead of a hash probe. Without
// a transparent index the codes are the ones the plain coder would write.
//
// A later frame of an animation is mostly the transparent index between
// the changed cells, and every row of it crosses from a cell into such a
// run. A greedy coder carries each cell's row some way into the run, so
// the strings it learns there end at another place in every row and are
// seldom met again. Ending the string where the run begins instead makes
// each row's run start a string of its own (the run, then the next cell's
// margin), which the next rows find again: about 4 % fewer bytes in the
// frames of a game. Any parse is a valid stream, so decoders see no
// difference.
#include "gif/lzw.h"

#include <algorithm>
#include <cstring>

namespace fenvista::gif_detail {
namespace {

constexpr std::uint32_t kMaxCode = 4095;
constexpr std::size_t kTableBits = 14;
constexpr std::size_t kTableSize = std::size_t{1} << kTableBits;

std::uint32_t Slot(std::uint32_t key) { return (key * 2654435761u) >> (32 - kTableBits); }

// How many bytes from p (at most n) equal c.
std::size_t RunLength(const std::uint8_t* p, std::size_t n, std::uint8_t c) {
  std::size_t i = 0;
  const std::uint64_t pattern = 0x0101010101010101ull * c;
  while (i + 8 <= n) {
    std::uint64_t word;
    std::memcpy(&word, p + i, 8);
    const std::uint64_t diff = word ^ pattern;
    if (diff != 0) return i + static_cast<std::size_t>(__builtin_ctzll(diff)) / 8;
    i += 8;
  }
  while (i < n && p[i] == c) ++i;
  return i;
}

}  // namespace

LzwEncoder::LzwEncoder() : table_(kTableSize, 0), last_(kMaxCode + 1, 0), runs_(256) { filled_.reserve(kMaxCode); }

void LzwEncoder::Reset() {
  // Only what was written is cleared: a small image (an animation's
  // changed rectangle) learns a few hundred strings.
  for (const std::uint16_t slot : filled_) table_[slot] = 0;
  filled_.clear();
  std::fill(last_.begin(), last_.begin() + next_ + 1, 0u);
  for (std::vector<std::uint16_t>& run : runs_) run.clear();
  width_ = minCodeSize_ + 1;
  next_ = (1u << minCodeSize_) + 1;  // the last code in use: end of information
  overflow_ = 1u << width_;
}

void LzwEncoder::Put(std::uint32_t code) {
  bits_ |= std::uint64_t{code} << count_;
  count_ += width_;
  if (count_ >= 32) {
    const auto word = static_cast<std::uint32_t>(bits_);
    std::memcpy(out_, &word, 4);
    out_ += 4;
    bits_ >>= 32;
    count_ -= 32;
  }
}

bool LzwEncoder::NextCode() {
  ++next_;
  if (next_ == overflow_) {
    ++width_;
    overflow_ <<= 1;
  }
  if (next_ == kMaxCode) {
    Put(1u << minCodeSize_);
    Reset();
    return false;
  }
  return true;
}

void LzwEncoder::Encode(const std::uint8_t* p, std::size_t n, int minCodeSize, std::vector<std::uint8_t>& out,
                        int transparent) {
  minCodeSize_ = minCodeSize;
  // At most 12 bits a pixel, a clear code each 4094 codes, the end and
  // the flush.
  const std::size_t most = n * 12 / 8 + n / 2048 + 16;
  if (most > rawSize_) {
    // Not cleared: each byte is written before it is read.
    raw_.reset(new std::uint8_t[most]);
    rawSize_ = most;
  }
  out_ = raw_.get();
  bits_ = 0;
  count_ = 0;
  Reset();
  Put(1u << minCodeSize_);

  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t c = p[i];
    std::uint32_t code;
    if (i + 1 < n && p[i + 1] == c) {
      std::vector<std::uint16_t>& run = runs_[c];
      if (run.empty()) run.push_back(c);
      std::size_t length = RunLength(p + i, n - i, c);
      while (length > run.size()) {
        // The longest run string known, then the next one is learnt.
        Put(run.back());
        i += run.size();
        length -= run.size();
        const std::uint32_t added = next_ + 1;
        if (NextCode()) {
          run.push_back(static_cast<std::uint16_t>(added));
        } else {
          run.push_back(c);
        }
      }
      code = run[length - 1];
      i += length;
    } else {
      code = c;
      ++i;
    }
    std::uint32_t key = 0;
    std::uint32_t slot = 0;
    // The string was known but ended before a transparent run: it is not
    // learnt again.
    bool known = false;
    while (i < n) {
      const std::uint32_t hint = last_[code];
      if (hint >> 12 == p[i] + 1u) {
        if (p[i] == transparent && p[i - 1] != transparent) {
          known = true;
          break;
        }
        code = hint & kMaxCode;
        ++i;
        continue;
      }
      key = code << 8 | p[i];
      slot = Slot(key);
      std::uint32_t found = 0;
      for (;;) {
        const std::uint32_t entry = table_[slot];
        if (entry == 0) break;
        if (entry >> 12 == key) {
          found = entry & kMaxCode;
          break;
        }
        slot = (slot + 1) & (kTableSize - 1);
      }
      if (found == 0) break;
      last_[code] = (p[i] + 1u) << 12 | found;
      if (p[i] == transparent && p[i - 1] != transparent) {
        known = true;
        break;
      }
      code = found;
      ++i;
    }
    Put(code);
    const std::uint32_t added = next_ + 1;
    if (NextCode() && i < n && !known) {
      table_[slot] = key << 12 | added;
      filled_.push_back(static_cast<std::uint16_t>(slot));
      last_[code] = (p[i] + 1u) << 12 | added;
    }
  }
  Put((1u << minCodeSize_) + 1);
  while (count_ > 0) {
    *out_++ = static_cast<std::uint8_t>(bits_);
    bits_ >>= 8;
    count_ = count_ > 8 ? count_ - 8 : 0;
  }
  const std::size_t length = static_cast<std::size_t>(out_ - raw_.get());

  // The code size, then sub-blocks of at most 255 bytes, then an empty one.
  const std::size_t at = out.size();
  out.resize(at + 1 + length + (length + 254) / 255 + 1);
  std::uint8_t* o = out.data() + at;
  *o++ = static_cast<std::uint8_t>(minCodeSize);
  for (std::size_t from = 0; from < length; from += 255) {
    const std::size_t block = std::min<std::size_t>(255, length - from);
    *o++ = static_cast<std::uint8_t>(block);
    std::memcpy(o, raw_.get() + from, block);
    o += block;
  }
  *o = 0;
}

}  // namespace fenvista::gif_detail
