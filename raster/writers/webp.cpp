// WebP lossless through the system's libwebp, opened at run time so that
// neither the build nor the other formats depend on it. The two functions
// used are declared here with the types of libwebp's simple encoding API.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/failure.h"
#include "raster/writers/shared_library.h"
#include "raster/writers/writers.h"

namespace fenvista::writers {
namespace {

using WebPEncodeLosslessBGRAFunction = std::size_t (*)(const std::uint8_t* bgra, int width, int height, int stride,
                                                       std::uint8_t** output);
using WebPFreeFunction = void (*)(void* pointer);

// libwebp.so.6 is the name of libwebp 0.5 and 0.6; 1.x (Debian 12) is
// libwebp.so.7. The simple API is the same in both.
constexpr const char* kWebpLibraries[] = {"libwebp.so.6", "libwebp.so.7"};

constexpr std::int32_t kMaxSide = 16383;

}  // namespace

std::span<const char* const> WebpLibraryNames() noexcept { return kWebpLibraries; }

Bytes EncodeWebp(const TBGRABitmap& image, std::span<const char* const> libraryNames) {
  void* library = OpenFirstLibrary(libraryNames);
  auto encode = library == nullptr
                    ? nullptr
                    : reinterpret_cast<WebPEncodeLosslessBGRAFunction>(FindSymbol(library, "WebPEncodeLosslessBGRA"));
  if (encode == nullptr) {
    if (library != nullptr) CloseLibrary(library);
    throw Exception("Cannot find libwebp library (" + std::string(libraryNames.empty() ? "" : libraryNames.front()) + ")");
  }
  // WebPFree came with libwebp 1.0; before it the output was plain malloc'ed
  // memory, freed with free().
  auto release = reinterpret_cast<WebPFreeFunction>(FindSymbol(library, "WebPFree"));
  if (release == nullptr) release = std::free;

  // Beyond the format's limit the encoder would refuse anyway; checking
  // first keeps the stride from overflowing.
  if (image.Width() > kMaxSide || image.Height() > kMaxSide) throw Exception("Error encoding WebP");
  std::uint8_t* output = nullptr;
  const std::size_t size = encode(reinterpret_cast<const std::uint8_t*>(image.Data()), image.Width(), image.Height(),
                                  4 * image.Width(), &output);
  Bytes file;
  if (size != 0 && output != nullptr) file.assign(output, output + size);
  release(output);
  if (file.empty()) throw Exception("Error encoding WebP");
  return file;
}

}  // namespace fenvista::writers
