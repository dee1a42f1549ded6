// AVIF lossless through the system's libavif, opened at run time. libavif
// changes its structures from one version to the next, so only the soname
// whose interface matches the headers of this build is loaded; the headers
// supply the types, the functions are looked up in the loaded library.
// Built without those headers, the writer always reports the library as
// missing.
#include <cstdint>
#include <string>

#include "base/failure.h"
#include "raster/writers/format_table.h"
#include "raster/writers/shared_library.h"
#include "raster/writers/writers.h"

#if __has_include(<avif/avif.h>)
#include <avif/avif.h>
#if AVIF_VERSION_MAJOR == 0 && AVIF_VERSION_MINOR == 11
#define FENVISTA_AVIF_INTERFACE 1
#endif
#endif

namespace fenvista::writers {
namespace {

// The soname of libavif 0.11 (Debian 12).
constexpr const char* kAvifLibraries[] = {"libavif.so.15"};

[[maybe_unused]] constexpr int kEncoderSpeed = 8;

[[noreturn]] void ThrowMissing(std::span<const char* const> names) {
  throw Exception("Cannot find libavif library (" + std::string(names.empty() ? "" : names.front()) + ")");
}

#ifdef FENVISTA_AVIF_INTERFACE

struct AvifApi {
  decltype(&avifImageCreate) imageCreate;
  decltype(&avifImageDestroy) imageDestroy;
  decltype(&avifRGBImageSetDefaults) rgbImageSetDefaults;
  decltype(&avifImageRGBToYUV) imageRgbToYuv;
  decltype(&avifEncoderCreate) encoderCreate;
  decltype(&avifEncoderWrite) encoderWrite;
  decltype(&avifEncoderDestroy) encoderDestroy;
  decltype(&avifRWDataFree) rwDataFree;
};

template <typename Function>
bool Find(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(FindSymbol(library, name));
  return function != nullptr;
}

bool LoadApi(std::span<const char* const> names, AvifApi& api) {
  void* library = OpenFirstLibrary(names);
  if (library == nullptr) return false;
  if (Find(library, "avifImageCreate", api.imageCreate) && Find(library, "avifImageDestroy", api.imageDestroy) &&
      Find(library, "avifRGBImageSetDefaults", api.rgbImageSetDefaults) &&
      Find(library, "avifImageRGBToYUV", api.imageRgbToYuv) &&
      Find(library, "avifEncoderCreate", api.encoderCreate) &&
      Find(library, "avifEncoderWrite", api.encoderWrite) &&
      Find(library, "avifEncoderDestroy", api.encoderDestroy) && Find(library, "avifRWDataFree", api.rwDataFree)) {
    return true;
  }
  CloseLibrary(library);
  return false;
}

// Owns the libavif objects of one encoding.
struct AvifSession {
  const AvifApi& api;
  avifImage* image = nullptr;
  avifEncoder* encoder = nullptr;
  avifRWData output = AVIF_DATA_EMPTY;

  explicit AvifSession(const AvifApi& functions) : api(functions) {}
  AvifSession(const AvifSession&) = delete;
  AvifSession& operator=(const AvifSession&) = delete;
  ~AvifSession() {
    api.rwDataFree(&output);
    if (encoder != nullptr) api.encoderDestroy(encoder);
    if (image != nullptr) api.imageDestroy(image);
  }
};

Bytes Encode(const AvifApi& api, const TBGRABitmap& source) {
  const Exception failed("Error encoding Avif");
  // AV1 frames are at most 65536 pixels a side; this also keeps the row
  // stride within 32 bits.
  if (source.PixelCount() == 0 || source.Width() > 65536 || source.Height() > 65536) throw failed;
  AvifSession session(api);
  const auto width = static_cast<std::uint32_t>(source.Width());
  const auto height = static_cast<std::uint32_t>(source.Height());
  session.image = api.imageCreate(width, height, 8, AVIF_PIXEL_FORMAT_YUV444);
  if (session.image == nullptr) throw failed;
  // Identity coefficients put G, B, R straight into Y, U, V: with full
  // range, 4:4:4 and a lossless quantizer the pixels come back unchanged.
  session.image->matrixCoefficients = AVIF_MATRIX_COEFFICIENTS_IDENTITY;
  session.image->yuvRange = AVIF_RANGE_FULL;
  session.image->colorPrimaries = AVIF_COLOR_PRIMARIES_BT709;
  session.image->transferCharacteristics = AVIF_TRANSFER_CHARACTERISTICS_SRGB;

  avifRGBImage rgb;
  api.rgbImageSetDefaults(&rgb, session.image);
  rgb.format = AVIF_RGB_FORMAT_BGRA;
  rgb.depth = 8;
  rgb.ignoreAlpha = HasTranslucentPixel(source) ? AVIF_FALSE : AVIF_TRUE;
  // libavif only reads the pixels; its field is not const.
  rgb.pixels = const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>(source.Data()));
  rgb.rowBytes = 4 * width;
  if (api.imageRgbToYuv(session.image, &rgb) != AVIF_RESULT_OK) throw failed;

  session.encoder = api.encoderCreate();
  if (session.encoder == nullptr) throw failed;
  session.encoder->minQuantizer = AVIF_QUANTIZER_LOSSLESS;
  session.encoder->maxQuantizer = AVIF_QUANTIZER_LOSSLESS;
  session.encoder->minQuantizerAlpha = AVIF_QUANTIZER_LOSSLESS;
  session.encoder->maxQuantizerAlpha = AVIF_QUANTIZER_LOSSLESS;
  // Lossless, every speed gives the same picture; only time and size
  // differ. On a 2000-pixel diagram with libaom 3.6: speed 6 (avifenc's
  // default) 16 s and 15 kB, 7 one minute, 8 under a second and 290 kB,
  // 10 under a second and 4 MB; left unset, libaom is slower still.
  session.encoder->speed = kEncoderSpeed;
  if (api.encoderWrite(session.encoder, session.image, &session.output) != AVIF_RESULT_OK) throw failed;
  if (session.output.size == 0) throw failed;
  return Bytes(session.output.data, session.output.data + session.output.size);
}

#endif  // FENVISTA_AVIF_INTERFACE

}  // namespace

std::span<const char* const> AvifLibraryNames() noexcept { return kAvifLibraries; }

Bytes EncodeAvif(const TBGRABitmap& image, std::span<const char* const> libraryNames) {
#ifdef FENVISTA_AVIF_INTERFACE
  AvifApi api{};
  if (!LoadApi(libraryNames, api)) ThrowMissing(libraryNames);
  return Encode(api, image);
#else
  (void)image;
  ThrowMissing(libraryNames);
#endif
}

}  // namespace fenvista::writers
