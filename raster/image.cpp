#include <algorithm>
#include <cstring>
#include <new>

#include "app/failure.h"
#include "raster/raster.h"

namespace fenvista {

TBGRABitmap::TBGRABitmap(TBGRABitmap&& other) noexcept
    : width_(other.width_), height_(other.height_), pixels_(other.pixels_) {
  other.width_ = other.height_ = 0;
  other.pixels_ = nullptr;
}

TBGRABitmap& TBGRABitmap::operator=(TBGRABitmap&& other) noexcept {
  if (this != &other) {
    delete[] pixels_;
    width_ = other.width_;
    height_ = other.height_;
    pixels_ = other.pixels_;
    other.width_ = other.height_ = 0;
    other.pixels_ = nullptr;
  }
  return *this;
}

TBGRABitmap::~TBGRABitmap() { delete[] pixels_; }

void TBGRABitmap::SetSize(std::int32_t width, std::int32_t height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  if (width == width_ && height == height_) return;
  const std::int64_t count = static_cast<std::int64_t>(width) * height;
  if (count > kMaxImagePixels) throw EOutOfMemory("Image too big");
  TBGRAPixel* store = nullptr;
  if (count > 0) {
    // Default-initialised: no zero fill, the caller writes every pixel.
    store = new (std::nothrow) TBGRAPixel[static_cast<std::size_t>(count)];
    if (store == nullptr) throw EOutOfMemory("Out of memory");
  }
  delete[] pixels_;
  pixels_ = store;
  width_ = width;
  height_ = height;
}

void TBGRABitmap::Fill(TBGRAPixel colour) noexcept { std::fill_n(pixels_, PixelCount(), colour); }

TBGRABitmap TBGRABitmap::Clone() const {
  TBGRABitmap copy;
  copy.SetSize(width_, height_);
  if (PixelCount() != 0) std::memcpy(copy.pixels_, pixels_, PixelCount() * sizeof(TBGRAPixel));
  return copy;
}

TBGRABitmap NewFilledImage(std::int32_t width, std::int32_t height, TBGRAPixel colour) {
  TBGRABitmap image;
  image.SetSize(width, height);
  image.Fill(colour);
  return image;
}

}  // namespace fenvista
