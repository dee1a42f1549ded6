// PictureCache: a map from key to list position over a list kept in order
// of use, all under one mutex.
#include "serve/serve.h"

namespace fenvista::serve {

PictureCache::PictureCache(std::size_t capacityBytes) : capacity_(capacityBytes) {}

std::size_t PictureCache::Cost(const std::string& key, const Bytes& picture) noexcept {
  // The list node, the map node and bucket, the two control blocks.
  constexpr std::size_t kBookkeeping = 160;
  return key.capacity() + picture.capacity() + kBookkeeping;
}

SharedBytes PictureCache::Find(const std::string& key) {
  if (capacity_ == 0) return nullptr;
  const std::lock_guard lock(mutex_);
  const auto found = index_.find(key);
  if (found == index_.end()) return nullptr;
  order_.splice(order_.begin(), order_, found->second);
  return found->second->picture;
}

void PictureCache::Insert(const std::string& key, SharedBytes picture) {
  const std::size_t cost = Cost(key, *picture);
  if (cost > capacity_) return;
  const std::lock_guard lock(mutex_);
  if (const auto found = index_.find(key); found != index_.end()) {
    // The index's key views the entry's key: the index goes first.
    const auto entry = found->second;
    size_ -= entry->cost;
    index_.erase(found);
    order_.erase(entry);
  }
  order_.push_front(Entry{key, std::move(picture), cost});
  index_.emplace(order_.front().key, order_.begin());
  size_ += cost;
  while (size_ > capacity_) {
    const Entry& last = order_.back();
    size_ -= last.cost;
    index_.erase(last.key);
    order_.pop_back();
  }
}

std::size_t PictureCache::SizeBytes() const {
  const std::lock_guard lock(mutex_);
  return size_;
}

std::size_t PictureCache::Count() const {
  const std::lock_guard lock(mutex_);
  return order_.size();
}

}  // namespace fenvista::serve
