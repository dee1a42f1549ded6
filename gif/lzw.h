// Inside of the GIF writer: the LZW coder of an image's indices.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace fenvista::gif_detail {

// Keeps its tables from image to image; not shared between threads.
class LzwEncoder {
 public:
  LzwEncoder();
  // Appends the image data of the n indices at p (each below
  // 2^minCodeSize, 2-8) to out: the code size, the codes in sub-blocks,
  // the empty block. With a transparent index, no string is extended into
  // the start of a run of it (see lzw.cpp).
  void Encode(const std::uint8_t* p, std::size_t n, int minCodeSize, std::vector<std::uint8_t>& out,
              int transparent = -1);

 private:
  void Reset();
  void Put(std::uint32_t code);
  // Takes the next code for a new string; false when the table was full
  // and has been cleared instead (the string is then not kept).
  bool NextCode();

  // (prefix << 8 | index) << 12 | code, 0 for an empty slot.
  std::vector<std::uint32_t> table_;
  // The slots of table_ in use.
  std::vector<std::uint16_t> filled_;
  // For each code, the last string found or learnt that extends it:
  // (index + 1) << 12 | its code, 0 for none.
  std::vector<std::uint32_t> last_;
  // For each index i, the codes of i, ii, iii, ... as far as learnt.
  std::vector<std::vector<std::uint16_t>> runs_;
  // The codes of an image before they are cut into sub-blocks.
  std::unique_ptr<std::uint8_t[]> raw_;
  std::size_t rawSize_ = 0;
  std::uint8_t* out_ = nullptr;
  std::uint64_t bits_ = 0;
  int count_ = 0;
  int minCodeSize_ = 2;
  int width_ = 3;
  std::uint32_t next_ = 0;
  std::uint32_t overflow_ = 0;
};

}  // namespace fenvista::gif_detail
