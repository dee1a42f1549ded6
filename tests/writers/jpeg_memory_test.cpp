// The JPEG writer when memory runs out half way through compression: the
// failure is reported like any libjpeg refusal, with libjpeg's message,
// and the output buffer, however often it has grown, is released once.
//
// This binary replaces malloc and realloc so that one request size can be
// made to fail; the sanitizers bring their own allocator, so there the
// test is skipped.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/failure.h"
#include "raster/raster.h"
#include "raster/writers/writers.h"

#if defined(__SANITIZE_ADDRESS__)
#define FENVISTA_OWN_ALLOCATOR 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
#define FENVISTA_OWN_ALLOCATOR 0
#endif
#endif
#ifndef FENVISTA_OWN_ALLOCATOR
#define FENVISTA_OWN_ALLOCATOR 1
#endif

namespace {
// While not 0, requests of exactly this many bytes fail.
std::size_t failingSize = 0;
}  // namespace

#if FENVISTA_OWN_ALLOCATOR
extern "C" void* __libc_malloc(std::size_t size);
extern "C" void* __libc_realloc(void* pointer, std::size_t size);
extern "C" void* malloc(std::size_t size) {
  return failingSize != 0 && size == failingSize ? nullptr : __libc_malloc(size);
}
extern "C" void* realloc(void* pointer, std::size_t size) {
  return failingSize != 0 && size == failingSize ? nullptr : __libc_realloc(pointer, size);
}
#endif

namespace fenvista {
namespace {

// Noise compresses badly: the 800 × 800 JPEG is some hundreds of kB, so its
// output buffer has grown several times before it is finished.
TBGRABitmap Noise() {
  TBGRABitmap image;
  image.SetSize(800, 800);
  std::uint32_t state = 1;
  for (std::size_t i = 0; i < image.PixelCount(); ++i) {
    state = state * 1103515245u + 12345u;
    image.Data()[i] = TBGRAPixel{static_cast<std::uint8_t>(state >> 8), static_cast<std::uint8_t>(state >> 16),
                                 static_cast<std::uint8_t>(state >> 24), 255};
  }
  return image;
}

std::string Outcome(const TBGRABitmap& image, std::size_t failing) {
  failingSize = failing;
  std::string outcome;
  try {
    const writers::Bytes file = writers::EncodeJpeg(image, 75);
    failingSize = 0;
    outcome = file.size() > 128u << 10 ? "written" : "written, but small";
  } catch (const Exception& e) {
    failingSize = 0;
    outcome = e.ClassName() + ": " + e.Message();
  }
  return outcome;
}

TEST(JpegWriterMemory, RunningOutAfterTheBufferHasGrownIsAReportedFailure) {
  if (!FENVISTA_OWN_ALLOCATOR) GTEST_SKIP() << "the sanitizer's allocator cannot be made to fail";
  const TBGRABitmap image = Noise();
  ASSERT_EQ(Outcome(image, 0), "written");
  // The output buffer doubles from 64 KiB (libjpeg's own memory
  // destination from 4 KiB): either way these sizes are later growths.
  for (const std::size_t size : {std::size_t{128} << 10, std::size_t{256} << 10}) {
    EXPECT_EQ(Outcome(image, size).rfind("Exception: Insufficient memory", 0), 0u) << size;
  }
  EXPECT_EQ(Outcome(image, 0), "written") << "the writer works again afterwards";
}

}  // namespace
}  // namespace fenvista
