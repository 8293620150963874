#pragma once
// The grabbed video frames of the tags. Whole frames are held up to a byte
// budget: beyond it the least recently used go, and a tag that needs its
// whole frame again (a Picnote) has it grabbed again. Every frame also keeps
// a small lossless copy (a few KiB to some tens of KiB) for as long as its
// tag lives, so the tag strip's cells show it whatever the tag count. Any thread may call it; lock_ (a leaf
// lock) guards every field.
#include <QByteArray>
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
    // The small copy fits this size (twice a strip cell's picture); it is
    // kept as PNG.
    static constexpr int kSmallWidth = 256;
    static constexpr int kSmallHeight = 144;

    static FrameCache& instance();

    // A key no other holder has.
    uint64_t newKey();
    // Replaces the frame of key; a null image removes it.
    void put(uint64_t key, const QImage& image);
    // The whole frame of key, else its small copy; null when none was put.
    QImage get(uint64_t key);
    // The whole frame only; null when it was never put or was dropped.
    QImage getWhole(uint64_t key);
    // Whether get (whole false) or getWhole (whole true) would give a frame.
    bool holds(uint64_t key, bool whole) const;
    // Gives `to` the frame of `from`, in what form it is held.
    void copy(uint64_t from, uint64_t to);
    void remove(uint64_t key);

    void setBudget(int64_t bytes);
    // Bytes of the whole frames held, and of the small copies.
    int64_t bytesHeld() const;
    int64_t smallBytesHeld() const;

    // The small copy of a frame, as it is stored.
    static QByteArray smallCopy(const QImage& image);

private:
    using Entry = std::pair<uint64_t, QImage>;
    void drop(uint64_t key);  // lock_ held
    void trim();              // lock_ held

    mutable std::mutex lock_;
    std::list<Entry> recent_;  // whole frames, most recently used first
    std::unordered_map<uint64_t, std::list<Entry>::iterator> byKey_;
    std::unordered_map<uint64_t, QByteArray> small_;
    int64_t bytes_ = 0;
    int64_t smallBytes_ = 0;
    int64_t budget_ = kDefaultBudget;
    uint64_t nextKey_ = 1;
};

}  // namespace lumo
