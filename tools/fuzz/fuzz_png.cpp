// Fuzz harness over the image decoder.
//
// The input is the bytes of an image file. Decoding may fail only with one
// of the program's failures; a decoded image must have the header's size,
// keep no colour under alpha 0, and survive the PNG writers: writing it with
// alpha analysis, or with the fast deflate, and decoding the result gives
// the same pixels back.
//
// Each input is decoded twice: as it is, and with the CRC of every chunk
// made right, so that mutations reach the inflater, the filters and the
// pixel conversion instead of stopping at the first checksum.

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <zlib.h>

#include "base/failure.h"
#include "raster/raster.h"
#include "raster/writers/writers.h"
#include "tiles/tiles.h"
#include "tools/fuzz/fuzz_check.h"

namespace {

std::uint32_t BigEndian32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// Round trips stay cheap: the writer runs on images up to this many pixels.
constexpr std::size_t kRoundTripPixels = 1 << 16;

// A copy of data in which every complete chunk after the signature carries
// the right CRC.
std::vector<std::uint8_t> WithRightCrcs(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> out(data, data + size);
  std::size_t pos = 8;
  while (size >= pos + 12) {
    const std::uint64_t length = BigEndian32(data + pos);
    if (length > size - pos - 12) break;
    const uLong crc = crc32(0L, data + pos + 4, static_cast<uInt>(length + 4));
    std::uint8_t* at = out.data() + pos + 8 + length;
    at[0] = static_cast<std::uint8_t>(crc >> 24);
    at[1] = static_cast<std::uint8_t>(crc >> 16);
    at[2] = static_cast<std::uint8_t>(crc >> 8);
    at[3] = static_cast<std::uint8_t>(crc);
    pos += 12 + length;
  }
  return out;
}

void CheckDecode(const std::uint8_t* data, std::size_t size) {
  fenvista::TBGRABitmap image;
  try {
    image = fenvista::DecodeImageData(std::span<const std::uint8_t>(data, size));
  } catch (const fenvista::Exception& failure) {
    FUZZ_CHECK(!failure.ClassName().empty(), "a failure without a class name");
    return;
  }

  // Only PNG data decodes: signature, then IHDR with the size at 16.
  FUZZ_CHECK(size >= 24, "decoded from " + std::to_string(size) + " bytes");
  const std::uint32_t width = BigEndian32(data + 16), height = BigEndian32(data + 20);
  FUZZ_CHECK(static_cast<std::uint32_t>(image.Width()) == width && static_cast<std::uint32_t>(image.Height()) == height,
             "decoded " + std::to_string(image.Width()) + " x " + std::to_string(image.Height()) + ", header says " +
                 std::to_string(width) + " x " + std::to_string(height));

  const fenvista::TBGRAPixel* p = image.Data();
  for (std::size_t i = 0; i < image.PixelCount(); ++i) {
    FUZZ_CHECK(p[i].alpha != 0 || p[i] == fenvista::kTransparent, "colour kept under alpha 0 at pixel " + std::to_string(i));
  }

  if (image.PixelCount() <= kRoundTripPixels) {
    // fenvista's writer, and the fast deflate of fenvista-render and
    // fenvista-serve (grey, colour and translucent images take different
    // paths there), the latter also written over the image's own store.
    const fenvista::writers::Bytes file = fenvista::writers::EncodePng(image, true);
    const fenvista::writers::Bytes fast = fenvista::writers::EncodePngFast(image);
    fenvista::TBGRABitmap taken = image.Clone();
    FUZZ_CHECK(fenvista::writers::EncodePngFastInPlace(taken) == fast, "the fast deflate in place wrote other bytes");
    for (const fenvista::writers::Bytes* written : {&file, &fast}) {
      const fenvista::TBGRABitmap again = fenvista::DecodePngImage(*written);
      FUZZ_CHECK(again.Width() == image.Width() && again.Height() == image.Height(), "round trip changed the size");
      for (std::size_t i = 0; i < image.PixelCount(); ++i) {
        FUZZ_CHECK(again.Data()[i] == p[i], "round trip changed pixel " + std::to_string(i));
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CheckDecode(data, size);
  const std::vector<std::uint8_t> repaired = WithRightCrcs(data, size);
  if (repaired.size() >= 8 && !std::equal(repaired.begin(), repaired.end(), data)) {
    CheckDecode(repaired.data(), repaired.size());
  }
  return 0;
}
