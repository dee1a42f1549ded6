#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include "base/failure.h"
#include "raster/raster.h"

namespace fenvista {
namespace {

// Pixel stores. A run touches some 9 MB of fresh pixel memory (the tiles,
// the cells, the picture) and up to 32 MB more at the larger sizes; taken
// in 4 KiB pages, first touches cost more than all the drawing. Stores of
// kPooledBytes and more therefore live in memory mapped in 2 MiB blocks
// aligned to 2 MiB and marked for transparent huge pages: a store up to a
// block's capacity is carved from the current block (each block counts its
// live stores and is unmapped, or reused when it is the current one, once
// that count falls to zero; the store carved last from the current block
// gives its room back when it is released); a larger store gets a mapping
// of its own, aligned to a block and rounded up to the page. Where
// the system has no huge pages the advice is ignored and nothing else
// changes. Sanitizer builds keep the ordinary heap so that every store
// stays checked.
#if defined(__SANITIZE_ADDRESS__)
#define FENVISTA_PLAIN_STORES 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
#define FENVISTA_PLAIN_STORES 1
#endif
#endif

#ifndef FENVISTA_PLAIN_STORES
constexpr std::size_t kBlockBytes = std::size_t{2} << 20;
constexpr std::size_t kPooledBytes = std::size_t{64} << 10;
// A store larger than a block is mapped on its own, to the page: its last
// part, short of a whole block, is in small pages (a picture of 1100 px,
// 4.6 MiB, took three blocks, 1.4 MiB more).
constexpr std::size_t kPageBytes = 4096;
// Stores in a block start on a cache line; the block's header takes the
// first one.
constexpr std::size_t kAlign = 64;

struct BlockHeader {
  std::size_t used;  // bytes from the block start, header included
  std::size_t live;  // stores carved from the block and not yet freed
};

constexpr std::size_t RoundUp(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

// bytes (a multiple of kPageBytes) of fresh memory aligned to
// kBlockBytes, or nullptr.
void* MapBlocks(std::size_t bytes) {
  void* raw = ::mmap(nullptr, bytes + kBlockBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = RoundUp(start, kBlockBytes);
  if (aligned > start) ::munmap(raw, aligned - start);
  const std::size_t tail = kBlockBytes - (aligned - start);
  if (tail > 0) ::munmap(reinterpret_cast<void*>(aligned + bytes), tail);
  ::madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

// Safe to use from any number of threads: one mutex guards the block
// bookkeeping, and no system call is made while it is held, so threads that
// draw at the same time (fenvista-render's workers) do not queue behind a
// mapping. Once a second thread has taken a store, one emptied block is
// kept as a spare and taken before a new one is mapped: its pages are
// already there and need no clearing. A single-threaded run (fenvista)
// maps and unmaps exactly as it would without the spare.
class StorePool {
 public:
  TBGRAPixel* Allocate(std::size_t bytes) {
    if (bytes > kBlockBytes - kAlign) return static_cast<TBGRAPixel*>(MapBlocks(RoundUp(bytes, kPageBytes)));
    const std::size_t need = RoundUp(bytes, kAlign);
    void* fresh = nullptr;  // a block mapped outside the lock, once needed
    for (;;) {
      TBGRAPixel* store = nullptr;
      void* unused[2] = {nullptr, nullptr};  // blocks to unmap after the lock
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!threaded_) {
          if (owner_ == std::thread::id()) owner_ = std::this_thread::get_id();
          threaded_ = owner_ != std::this_thread::get_id();
        }
        if (current_ == nullptr || kBlockBytes - current_->used < need) {
          void* block = spare_ != nullptr ? std::exchange(spare_, nullptr) : std::exchange(fresh, nullptr);
          if (block != nullptr) {
            // The block left behind goes once its last store is freed.
            if (current_ != nullptr && current_->live == 0) unused[0] = current_;
            current_ = ::new (block) BlockHeader{kAlign, 0};
          }
        }
        if (current_ != nullptr && kBlockBytes - current_->used >= need) {
          store = reinterpret_cast<TBGRAPixel*>(reinterpret_cast<std::uint8_t*>(current_) + current_->used);
          current_->used += need;
          ++current_->live;
          // Another thread found room first: the mapped block is kept.
          if (fresh != nullptr && threaded_ && spare_ == nullptr) spare_ = std::exchange(fresh, nullptr);
          unused[1] = fresh;
        }
      }
      for (void* block : unused) {
        if (block != nullptr) ::munmap(block, kBlockBytes);
      }
      if (store != nullptr) return store;
      fresh = MapBlocks(kBlockBytes);
      if (fresh == nullptr) return nullptr;
    }
  }

  void Free(TBGRAPixel* store, std::size_t bytes) noexcept {
    if (bytes > kBlockBytes - kAlign) {
      ::munmap(store, RoundUp(bytes, kPageBytes));
      return;
    }
    auto* block = reinterpret_cast<BlockHeader*>(reinterpret_cast<std::uintptr_t>(store) & ~(kBlockBytes - 1));
    void* unmap = nullptr;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (--block->live != 0) {
        // The store carved last from the current block gives its room back,
        // so that images made and released one after another (a run's
        // tiles) take the same memory.
        const std::size_t room = RoundUp(bytes, kAlign);
        if (block == current_ && reinterpret_cast<std::uint8_t*>(store) + room ==
                                     reinterpret_cast<std::uint8_t*>(block) + block->used) {
          block->used -= room;
        }
        return;
      }
      if (block == current_) {
        block->used = kAlign;  // empty again: carved anew from the start
      } else if (threaded_ && spare_ == nullptr) {
        spare_ = block;
      } else {
        unmap = block;
      }
    }
    if (unmap != nullptr) ::munmap(unmap, kBlockBytes);
  }

 private:
  std::mutex mutex_;
  BlockHeader* current_ = nullptr;
  void* spare_ = nullptr;  // an empty block, mapped and touched
  std::thread::id owner_;  // the first thread to take a store
  bool threaded_ = false;  // another thread has taken one since
};

StorePool& Pool() {
  // Never destroyed: stores of static images may be freed at exit after
  // any other static object.
  static StorePool* pool = new StorePool;
  return *pool;
}
#endif

TBGRAPixel* AllocateStore(std::size_t count, bool heap = false) {
#ifndef FENVISTA_PLAIN_STORES
  const std::size_t bytes = count * sizeof(TBGRAPixel);
  if (bytes >= kPooledBytes && !heap) return Pool().Allocate(bytes);
#else
  (void)heap;
#endif
  // Default-initialised: no zero fill, the caller writes every pixel.
  return new (std::nothrow) TBGRAPixel[count];
}

void FreeStore(TBGRAPixel* store, std::size_t count, bool heap) noexcept {
  if (store == nullptr) return;
#ifndef FENVISTA_PLAIN_STORES
  const std::size_t bytes = count * sizeof(TBGRAPixel);
  if (bytes >= kPooledBytes && !heap) {
    Pool().Free(store, bytes);
    return;
  }
#else
  (void)count;
  (void)heap;
#endif
  delete[] store;
}

}  // namespace

TBGRABitmap::TBGRABitmap(TBGRABitmap&& other) noexcept
    : width_(other.width_), height_(other.height_), pixels_(other.pixels_), heap_(other.heap_) {
  other.width_ = other.height_ = 0;
  other.pixels_ = nullptr;
  other.heap_ = false;
}

TBGRABitmap& TBGRABitmap::operator=(TBGRABitmap&& other) noexcept {
  if (this != &other) {
    FreeStore(pixels_, PixelCount(), heap_);
    width_ = other.width_;
    height_ = other.height_;
    pixels_ = other.pixels_;
    heap_ = other.heap_;
    other.width_ = other.height_ = 0;
    other.pixels_ = nullptr;
    other.heap_ = false;
  }
  return *this;
}

TBGRABitmap::~TBGRABitmap() { FreeStore(pixels_, PixelCount(), heap_); }

void TBGRABitmap::SetSize(std::int32_t width, std::int32_t height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  if (width == width_ && height == height_) return;
  const std::int64_t count = static_cast<std::int64_t>(width) * height;
  if (count > kMaxImagePixels) throw EOutOfMemory("Image too big");
  TBGRAPixel* store = nullptr;
  if (count > 0) {
    store = AllocateStore(static_cast<std::size_t>(count));
    if (store == nullptr) throw EOutOfMemory("Out of memory");
  }
  FreeStore(pixels_, PixelCount(), heap_);
  pixels_ = store;
  heap_ = false;
  width_ = width;
  height_ = height;
}

void TBGRABitmap::Fill(TBGRAPixel colour) noexcept {
  // Opaque white and transparent black, the fills the program makes, are
  // one byte repeated: memset writes them fastest.
  if (colour.blue == colour.green && colour.green == colour.red && colour.red == colour.alpha) {
    if (pixels_ != nullptr) std::memset(pixels_, colour.alpha, PixelCount() * sizeof(TBGRAPixel));
    return;
  }
  std::fill_n(pixels_, PixelCount(), colour);
}

TBGRABitmap TBGRABitmap::Clone() const {
  TBGRABitmap copy;
  copy.SetSize(width_, height_);
  if (PixelCount() != 0) std::memcpy(copy.pixels_, pixels_, PixelCount() * sizeof(TBGRAPixel));
  return copy;
}

TBGRABitmap TBGRABitmap::KeptClone() const {
  TBGRABitmap copy;
  if (PixelCount() == 0) return copy;
  copy.pixels_ = AllocateStore(PixelCount(), true);
  if (copy.pixels_ == nullptr) throw EOutOfMemory("Out of memory");
  copy.heap_ = true;
  copy.width_ = width_;
  copy.height_ = height_;
  std::memcpy(copy.pixels_, pixels_, PixelCount() * sizeof(TBGRAPixel));
  return copy;
}

TBGRABitmap NewFilledImage(std::int32_t width, std::int32_t height, TBGRAPixel colour) {
  TBGRABitmap image;
  image.SetSize(width, height);
  image.Fill(colour);
  return image;
}

}  // namespace fenvista
