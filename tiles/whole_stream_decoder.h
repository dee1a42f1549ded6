// The PNG decoder of the built-in tiles: DecodePngImage's rules with the
// zlib stream inflated whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "tiles/tiles.h"

struct libdeflate_decompressor;

namespace fenvista::detail {

// Decodes PNG data by the rules of DecodePngImage, with the same checks in
// the same order, but inflates the image data in one libdeflate call into a
// buffer of the size the header gives. When that call fails in any way
// (damaged data, a wrong check value, a stream that ends before or after
// the image's last byte, a window other than 32 KiB) the data is decoded
// again by DecodePngImage's own streaming zlib path, whose failures and
// texts are then the ones raised.
//
// libdeflate accepts a few malformed Huffman codes that zlib refuses, so
// this decoder is for the built-in tiles, on which both paths are tested
// to give the same pixels; files from elsewhere go to DecodePngImage.
//
// The buffer and the decompressor are kept from one file to the next: one
// decoder serves a whole tile set. Not for use by two threads at once.
class WholeStreamPngDecoder {
 public:
  WholeStreamPngDecoder();
  ~WholeStreamPngDecoder();
  WholeStreamPngDecoder(const WholeStreamPngDecoder&) = delete;
  WholeStreamPngDecoder& operator=(const WholeStreamPngDecoder&) = delete;

  TBGRABitmap Decode(std::span<const std::uint8_t> data);
  // The same pixels into image, whose store is kept when it has the
  // picture's size already; after a failure image holds no useful pixels.
  void DecodeInto(std::span<const std::uint8_t> data, TBGRABitmap& image);

  // Whether the last Decode that got as far as the image data went the
  // streaming zlib way.
  bool Streamed() const noexcept { return streamed_; }

 private:
  bool InflateWhole(const std::vector<std::span<const std::uint8_t>>& idat, std::uint64_t inflatedSize);

  libdeflate_decompressor* decompressor_;
  std::unique_ptr<std::uint8_t[]> scanlines_;  // the inflated image data
  std::size_t scanlineRoom_ = 0;               // bytes at scanlines_
  std::vector<std::uint8_t> joined_;           // the IDAT data of a file with more than one IDAT chunk
  std::vector<std::uint8_t> zeroRow_;          // the scanline above the first of a pass
  bool streamed_ = false;
};

}  // namespace fenvista::detail
