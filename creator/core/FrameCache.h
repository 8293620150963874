#pragma once
// The grabbed video frames of the tags, held up to a byte budget: beyond it
// the least recently used frames are dropped, and a tag whose frame was
// dropped has it grabbed again when it is needed (the upload engine asks the
// image engine). Any thread may call it; lock_ (a leaf lock) guards every
// field.
#include <QImage>

#include <cstdint>
#include <list>
#include <mutex>
#include <unordered_map>

namespace lumo {

class FrameCache {
public:
    // About thirty 1080p frames.
    static constexpr int64_t kDefaultBudget = int64_t(256) << 20;

    static FrameCache& instance();

    // A key no other holder has.
    uint64_t newKey();
    // Replaces the frame of key; a null image removes it.
    void put(uint64_t key, const QImage& image);
    // The frame of key, null when it was never put or was dropped.
    QImage get(uint64_t key);
    void remove(uint64_t key);

    void setBudget(int64_t bytes);
    int64_t bytesHeld() const;

private:
    using Entry = std::pair<uint64_t, QImage>;
    void trim();  // lock_ held

    mutable std::mutex lock_;
    std::list<Entry> recent_;  // most recently used first
    std::unordered_map<uint64_t, std::list<Entry>::iterator> byKey_;
    int64_t bytes_ = 0;
    int64_t budget_ = kDefaultBudget;
    uint64_t nextKey_ = 1;
};

}  // namespace lumo
