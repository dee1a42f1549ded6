// Pixel stores of every size class: small ones from the heap, mid-sized ones
// carved from shared 2 MiB blocks, large ones in blocks of their own. Live
// stores never overlap, freed room is taken again, and a store keeps its
// pixels whatever happens to its neighbours.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <thread>
#include <utility>
#include <vector>

#include "raster/raster.h"

namespace fenvista {
namespace {

TBGRAPixel Mark(std::size_t image, std::size_t i) {
  return TBGRAPixel{static_cast<std::uint8_t>(image), static_cast<std::uint8_t>(i),
                    static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(image * 7 + 1)};
}

void Stamp(TBGRABitmap& image, std::size_t id) {
  for (std::size_t i = 0; i < image.PixelCount(); ++i) image.Data()[i] = Mark(id, i);
}

bool Intact(const TBGRABitmap& image, std::size_t id) {
  for (std::size_t i = 0; i < image.PixelCount(); ++i)
    if (!(image.Data()[i] == Mark(id, i))) return false;
  return true;
}

// Sides around the size classes: 64 KiB is 128 × 128 pixels, a 2 MiB block
// holds a little less than 724 × 724.
const std::int32_t kSides[] = {1, 100, 127, 128, 129, 200, 400, 700, 723, 724, 725, 1000, 2000};

TEST(PixelStores, LiveStoresKeepTheirPixelsWhileOthersComeAndGo) {
  std::vector<TBGRABitmap> images;
  std::vector<std::size_t> ids;
  std::size_t next = 0;
  for (int round = 0; round < 3; ++round) {
    for (std::int32_t side : kSides) {
      images.push_back(NewFilledImage(side, side + round, kTransparent));
      Stamp(images.back(), next);
      ids.push_back(next++);
    }
    // Free every other one, oldest first, then check the rest.
    for (std::size_t k = 0; k < images.size(); k += 2) images[k] = TBGRABitmap();
    for (std::size_t k = 0; k < images.size(); ++k) {
      if (images[k].PixelCount() == 0) continue;
      EXPECT_TRUE(Intact(images[k], ids[k])) << "image " << ids[k] << ", " << images[k].Width() << " wide";
    }
  }
}

// Threads that make, stamp, check and release stores at once (the workers
// of fenvista-render): no store is given out twice, and the blocks they
// empty are taken again, so memory stays put.
TEST(PixelStores, ThreadsMakingAndReleasingStoresAtOnceKeepTheirPixels) {
  constexpr int kThreads = 8;
  std::vector<int> broken(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &broken] {
      std::vector<TBGRABitmap> held(3);
      for (int round = 0; round < 60; ++round) {
        const std::size_t slot = static_cast<std::size_t>(round % 3);
        const std::size_t id = static_cast<std::size_t>(t * 1000 + round);
        if (held[slot].PixelCount() > 0 && !Intact(held[slot], id - 3)) ++broken[static_cast<std::size_t>(t)];
        held[slot] = NewFilledImage(kSides[(t + round) % 13], 400, kTransparent);
        Stamp(held[slot], id);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(broken, std::vector<int>(kThreads, 0));
}

TEST(PixelStores, StoresAreAlignedAndDisjoint) {
  std::vector<TBGRABitmap> images;
  for (int k = 0; k < 40; ++k) images.push_back(NewFilledImage(200, 200, kOpaqueWhite));  // 160000 bytes each
  std::vector<std::pair<std::uintptr_t, std::uintptr_t>> spans;
  for (const TBGRABitmap& image : images) {
    const auto start = reinterpret_cast<std::uintptr_t>(image.Data());
    EXPECT_EQ(start % alignof(std::max_align_t), 0u);
    spans.emplace_back(start, start + image.PixelCount() * sizeof(TBGRAPixel));
  }
  std::sort(spans.begin(), spans.end());
  for (std::size_t k = 1; k < spans.size(); ++k) EXPECT_LE(spans[k - 1].second, spans[k].first);
}

// Tiles made and released one after another while a picture stays alive,
// as a run decodes its tiles: each takes the room of the one before, so
// that the mapped memory does not grow with their number.
TEST(PixelStores, AStoreReleasedRightAfterItWasMadeGivesItsRoomBack) {
  const TBGRABitmap picture = NewFilledImage(400, 400, kOpaqueWhite);
  std::vector<const TBGRAPixel*> places;
  for (int k = 0; k < 60; ++k) {
    TBGRABitmap tile = NewFilledImage(200, 200, TBGRAPixel{1, 2, 3, static_cast<std::uint8_t>(k)});
    ASSERT_EQ(tile.GetPixel(199, 199).alpha, k);
    places.push_back(tile.Data());
  }
  ASSERT_EQ(picture.GetPixel(399, 399), kOpaqueWhite);
#if !defined(__SANITIZE_ADDRESS__)
  // (Sanitizer builds take every store from the heap.)
  EXPECT_EQ(std::count(places.begin(), places.end(), places.front()), 60);
#endif
}

// The process's mapped memory in bytes (its virtual size).
std::size_t MappedBytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

TEST(PixelStores, ManyRunsOfCreateAndReleaseReuseTheirRoom) {
  // A million-pixel store and a tile-sized one, made and dropped many times
  // in alternation, as successive runs in one process do: each comes back
  // fully writable and readable, and the memory of the ones dropped is
  // given back or taken again. Kept, it would grow by some 8 MB a round.
  [[maybe_unused]] std::size_t mapped_after_first = 0;
  for (int k = 0; k < 200; ++k) {
    if (k == 1) mapped_after_first = MappedBytes();
    TBGRABitmap tile = NewFilledImage(200, 200, TBGRAPixel{1, 2, 3, 4});
    TBGRABitmap big = NewFilledImage(1000, 1000, TBGRAPixel{5, 6, 7, 8});
    ASSERT_EQ(tile.GetPixel(199, 199), (TBGRAPixel{1, 2, 3, 4}));
    ASSERT_EQ(big.GetPixel(999, 999), (TBGRAPixel{5, 6, 7, 8}));
    TBGRABitmap copy = big.Clone();
    ASSERT_EQ(copy.GetPixel(0, 0), (TBGRAPixel{5, 6, 7, 8}));
  }
#if !defined(__SANITIZE_ADDRESS__)
  // (AddressSanitizer holds freed heap memory back on purpose.)
  ASSERT_GT(mapped_after_first, 0u);
  EXPECT_LE(MappedBytes(), mapped_after_first + (std::size_t{8} << 20));
#endif
}

}  // namespace
}  // namespace fenvista
