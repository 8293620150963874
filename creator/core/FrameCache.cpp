/*
 * Frames are kept in a list ordered newest first, with a map from key to list node for direct
 * lookup. put and setBudget both end in trim, which drops from the list's back until the byte
 * total fits, while get moves a hit to the front. Every public method holds the one mutex.
 */
#include "creator/core/FrameCache.h"

#include <new>

namespace lumo {

FrameCache& FrameCache::instance() {
    // Never destroyed: tags held by other statics may end after it would.
    alignas(FrameCache) static unsigned char storage[sizeof(FrameCache)];
    // Placement new into static storage means no destructor is registered for exit.
    static FrameCache* const cache = ::new (storage) FrameCache;
    return *cache;
}

uint64_t FrameCache::newKey() {
    std::lock_guard<std::mutex> guard(lock_);
    return nextKey_++;
}

void FrameCache::put(uint64_t key, const QImage& image) {
    std::lock_guard<std::mutex> guard(lock_);
    // The old entry goes first, so a replaced frame is not counted twice and the new one lands at
    // the front.
    if (const auto found = byKey_.find(key); found != byKey_.end()) {
        bytes_ -= found->second->second.sizeInBytes();
        recent_.erase(found->second);
        byKey_.erase(found);
    }
    if (image.isNull()) return;
    recent_.emplace_front(key, image);
    byKey_[key] = recent_.begin();
    bytes_ += image.sizeInBytes();
    trim();
}

QImage FrameCache::get(uint64_t key) {
    std::lock_guard<std::mutex> guard(lock_);
    const auto found = byKey_.find(key);
    if (found == byKey_.end()) return QImage();
    // splice relinks the node without copying, so the map's iterators stay valid.
    recent_.splice(recent_.begin(), recent_, found->second);
    return found->second->second;
}

void FrameCache::remove(uint64_t key) { put(key, QImage()); }

void FrameCache::setBudget(int64_t bytes) {
    std::lock_guard<std::mutex> guard(lock_);
    budget_ = bytes;
    trim();
}

int64_t FrameCache::bytesHeld() const {
    std::lock_guard<std::mutex> guard(lock_);
    return bytes_;
}

void FrameCache::trim() {
    // The frame used last stays, even alone over the budget.
    while (bytes_ > budget_ && recent_.size() > 1) {
        const Entry& oldest = recent_.back();
        bytes_ -= oldest.second.sizeInBytes();
        byKey_.erase(oldest.first);
        recent_.pop_back();
    }
}

}  // namespace lumo
