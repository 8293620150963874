/*
 * Implements a tag's state: range checks, a checked state frozen by embedding, marker lookup,
 * copies and the link to the frame cache. Each clip takes a new frame cache key when constructed
 * and removes that entry when destroyed. Frame images are stored and fetched through that key. The
 * free functions build default marker records and convert records to their stored form.
 */
#include "creator/core/tasks/xClip.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "creator/core/engines/FrameCache.h"
#include "platform/ByteOrder.h"

// fetch_add on this counter gives each new clip a distinct id, across threads too.
std::atomic<int> xClip::nextClipId_{0};

xClip::xClip(TM_PAIR range, int taskId)
    : range_(range), frameKey_(lumo::FrameCache::instance().newKey()), taskId_(taskId),
      clipId_(nextClipId_.fetch_add(1, std::memory_order_relaxed)) {}

xClip::~xClip() { lumo::FrameCache::instance().remove(frameKey_); }

bool xClip::setRange(TM_PAIR range) {
    // An empty or reversed range fails before the length check. 0..100000000 (10 s) passes, while
    // 0..40000000 (4 s) fails.
    if (range.end <= range.start) return false;
    const XREFTIME length = range.end - range.start;
    if (length < kMinLength || length > kMaxLength) return false;
    range_ = range;
    return true;
}

void xClip::setChecked(bool checked) {
    // An embedded clip keeps the checked state it already had.
    if (embedded_) return;
    checked_ = checked;
}

std::shared_ptr<xTagThumb> xClip::getThumbAt(XREFTIME t) const {
    // A single record is returned whatever the time or its hidden flag.
    if (thumbs_.size() == 1) return thumbs_.front();
    for (const auto& thumb : thumbs_)
        if (thumb && thumb->start <= t && t <= thumb->end && !thumb->hidden) return thumb;
    return nullptr;
}

void xClip::copyFrom(const xClip& other) {
    if (&other == this) return;
    copyEditsFrom(other);
    // Ids are copied too, so afterwards both clips report the same clipId_ and taskId_.
    serverTagCode_ = other.getServerTagCode();
    owner_ = other.owner_;
    range_ = other.range_;
    selected_ = other.selected_;
    // The frame is copied under this clip's own key, so each clip still removes only its own entry
    // when destroyed.
    lumo::FrameCache::instance().copy(other.frameKey_, frameKey_);
    // Goes through the locked accessors, because another thread may write the other clip's path.
    setSeedImagePath(other.getSeedImagePath());
    checked_ = other.checked_;
    embedded_ = other.embedded_;
    openInEditor_ = other.openInEditor_;
    taskId_ = other.taskId_;
    clipId_ = other.clipId_;
    uploadProgress_ = other.getUploadProgress();
}

void xClip::copyEditsFrom(const xClip& other) {
    if (&other == this) return;
    title_ = other.title_;
    author_ = other.author_;
    description_ = other.description_;
    url_ = other.url_;
    picturePath_ = other.picturePath_;
    pictureType_ = other.pictureType_;
    tagImage_ = other.tagImage_;
    thumbs_.clear();
    // Records are copied deeply, so editing one clip's markers leaves the other's alone; null
    // entries stay null.
    for (const auto& thumb : other.thumbs_) thumbs_.push_back(thumb ? std::make_shared<xTagThumb>(*thumb) : nullptr);
}

QImage xClip::getFrameImage() const { return lumo::FrameCache::instance().get(frameKey_); }

QImage xClip::getWholeFrameImage() const { return lumo::FrameCache::instance().getWhole(frameKey_); }

bool xClip::hasFrameImage(bool whole) const { return lumo::FrameCache::instance().holds(frameKey_, whole); }

QString xClip::getSeedImagePath() const {
    std::lock_guard<std::mutex> lock(sharedLock_);
    return seedImagePath_;
}

void xClip::setSeedImagePath(const QString& path) {
    std::lock_guard<std::mutex> lock(sharedLock_);
    seedImagePath_ = path;
}

void xClip::setFrameImage(const std::shared_ptr<uint8_t[]>& buffer, int length) {
    constexpr int kHeaderSize = 40;
    constexpr int64_t kMaxSide = 32768;
    if (!buffer || length < kHeaderSize) return;
    // The width sits at offset 4 and the height at offset 8. The height's sign only marks row
    // order, so its absolute value is used.
    const int64_t width = int32_t(lumo::GetLE32(buffer.get() + 4));
    const int64_t height = std::llabs(int64_t(int32_t(lumo::GetLE32(buffer.get() + 8))));
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return;
    const int64_t rowBytes = width * 4;
    // The bytes after the header must cover width*4*height: a 100x50 frame needs 20000 bytes plus
    // the 40-byte header.
    if (int64_t(length) - kHeaderSize < rowBytes * height) return;
    QImage image(int(width), int(height), QImage::Format_RGB32);
    // QImage can fail to allocate large sizes, leaving a null image.
    if (image.isNull()) return;
    const uint8_t* pixels = buffer.get() + kHeaderSize;
    // Rows are copied in stored order, whatever the sign of the height.
    for (int64_t row = 0; row < height; ++row)
        std::memcpy(image.scanLine(int(row)), pixels + row * rowBytes, size_t(rowBytes));
    lumo::FrameCache::instance().put(frameKey_, image);
}

namespace lumo {

std::vector<std::shared_ptr<xTagThumb>> NewTagThumbs(XREFTIME start) {
    std::vector<std::shared_ptr<xTagThumb>> thumbs;
    for (int k = 0; k < 10; ++k) {
        auto thumb = std::make_shared<xTagThumb>();
        thumb->start = start + k * XREFTIME_PER_SECOND;
        // Each record ends one unit before the next starts, so the ten records cover ten seconds
        // without overlap.
        thumb->end = thumb->start + XREFTIME_PER_SECOND - 1;
        thumbs.push_back(thumb);
    }
    return thumbs;
}

int32_t TruncatedPercent(float percent) {
    if (std::isnan(percent)) return 0;
    // Clamping comes before the conversion, because converting a float outside the int32 range is
    // undefined behaviour.
    if (percent >= 2147483647.0f) return std::numeric_limits<int32_t>::max();
    if (percent <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
    return int32_t(percent);
}

VideoTagPoint StoredPoint(const xTagThumb& thumb) {
    VideoTagPoint point{};
    point.start = thumb.start;
    // A hidden marker is stored with zero duration, its end equal to its start.
    point.end = thumb.hidden ? thumb.start : thumb.end;
    point.x = TruncatedPercent(thumb.x);
    point.y = TruncatedPercent(thumb.y);
    return point;
}

}  // namespace lumo
