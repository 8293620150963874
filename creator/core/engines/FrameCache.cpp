/*
 * Caches grabbed frames under keys from newKey. Whole frames sit in recent_ in most-recently-used
 * order, with byKey_ pointing into that list and bytes_ tracking their size against budget_. A PNG
 * small copy in small_ is kept apart from the budget. put replaces both forms of a key. get
 * promotes a whole frame, or else decodes the small copy. trim evicts whole frames from the back
 * until the budget is met. drop and trim expect lock_ already held.
 */
#include "creator/core/engines/FrameCache.h"

#include <new>

#include "creator/core/formats/ImageBytes.h"

namespace lumo {

FrameCache& FrameCache::instance() {
    // Never destroyed: tags held by other statics may end after it would.
    alignas(FrameCache) static unsigned char storage[sizeof(FrameCache)];
    static FrameCache* const cache = ::new (storage) FrameCache;
    return *cache;
}

QByteArray FrameCache::smallCopy(const QImage& image) {
    if (image.isNull()) return {};
    // Only images larger than 256x144 are scaled, keeping the aspect ratio: 1920x1080 becomes
    // 256x144 and 1000x1000 becomes 144x144. Smaller images are encoded at their own size.
    const QImage small = image.width() > kSmallWidth || image.height() > kSmallHeight
                             ? image.scaled(kSmallWidth, kSmallHeight, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                             : image;
    return encodeImage(small, "png");
}

uint64_t FrameCache::newKey() {
    std::lock_guard<std::mutex> guard(lock_);
    // Starts at 1, so 0 is never handed out.
    return nextKey_++;
}

void FrameCache::drop(uint64_t key) {
    if (const auto found = byKey_.find(key); found != byKey_.end()) {
        // The list iterator in byKey_ reaches the image so that its size can be taken off bytes_
        // before erasing.
        bytes_ -= found->second->second.sizeInBytes();
        recent_.erase(found->second);
        byKey_.erase(found);
    }
    if (const auto found = small_.find(key); found != small_.end()) {
        smallBytes_ -= found->second.size();
        small_.erase(found);
    }
}

void FrameCache::put(uint64_t key, const QImage& image) {
    // A null image gives an empty small copy, and the null check below then leaves the key
    // removed.
    const QByteArray small = smallCopy(image);  // outside the lock: it takes a while
    std::lock_guard<std::mutex> guard(lock_);
    // Dropping first keeps bytes_ and smallBytes_ from counting a replaced frame twice.
    drop(key);
    if (image.isNull()) return;
    recent_.emplace_front(key, image);
    byKey_[key] = recent_.begin();
    bytes_ += image.sizeInBytes();
    if (!small.isEmpty()) {
        small_[key] = small;
        smallBytes_ += small.size();
    }
    trim();
}

QImage FrameCache::getWhole(uint64_t key) {
    std::lock_guard<std::mutex> guard(lock_);
    const auto found = byKey_.find(key);
    if (found == byKey_.end()) return QImage();
    // splice moves the node to the front without invalidating the iterator stored in byKey_.
    recent_.splice(recent_.begin(), recent_, found->second);
    return found->second->second;
}

QImage FrameCache::get(uint64_t key) {
    QByteArray small;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (const auto found = byKey_.find(key); found != byKey_.end()) {
            recent_.splice(recent_.begin(), recent_, found->second);
            return found->second->second;
        }
        const auto found = small_.find(key);
        if (found == small_.end()) return QImage();
        small = found->second;
    }
    QImage image;
    // Decoded outside the lock. The PNG may load in another pixel format, so it is converted to
    // RGB32 to match what callers get from whole frames.
    image.loadFromData(small, "png");
    return image.isNull() ? image : image.convertToFormat(QImage::Format_RGB32);
}

bool FrameCache::holds(uint64_t key, bool whole) const {
    std::lock_guard<std::mutex> guard(lock_);
    return byKey_.count(key) || (!whole && small_.count(key));
}

void FrameCache::copy(uint64_t from, uint64_t to) {
    // Without this, drop(to) would erase the source before it is copied.
    if (from == to) return;
    std::lock_guard<std::mutex> guard(lock_);
    drop(to);
    if (const auto found = small_.find(from); found != small_.end()) {
        small_[to] = found->second;
        smallBytes_ += found->second.size();
    }
    if (const auto found = byKey_.find(from); found != byKey_.end()) {
        const QImage image = found->second->second;
        recent_.emplace_front(to, image);
        byKey_[to] = recent_.begin();
        bytes_ += image.sizeInBytes();
        // Only whole frames count toward the budget, so trim is needed only on this branch.
        trim();
    }
}

void FrameCache::remove(uint64_t key) {
    std::lock_guard<std::mutex> guard(lock_);
    drop(key);
}

void FrameCache::setBudget(int64_t bytes) {
    std::lock_guard<std::mutex> guard(lock_);
    budget_ = bytes;
    trim();
}

int64_t FrameCache::bytesHeld() const {
    std::lock_guard<std::mutex> guard(lock_);
    return bytes_;
}

int64_t FrameCache::smallBytesHeld() const {
    std::lock_guard<std::mutex> guard(lock_);
    return smallBytes_;
}

void FrameCache::trim() {
    // The frame used last stays, even alone over the budget; a dropped frame
    // keeps its small copy.
    while (bytes_ > budget_ && recent_.size() > 1) {
        // A reference into the back node, so its key is used before pop_back destroys it. For
        // scale, a 1920x1080 RGB32 frame is 8,294,400 bytes, so the default budget holds about 32
        // frames.
        const Entry& oldest = recent_.back();
        bytes_ -= oldest.second.sizeInBytes();
        byKey_.erase(oldest.first);
        recent_.pop_back();
    }
}

}  // namespace lumo
