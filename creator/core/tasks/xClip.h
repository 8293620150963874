#pragma once
// One video tag of a task, its per-second marker records and its time range.
// Tags are created and changed on the GUI thread; the engine reads them while
// a task is converting, under the task manager's lock. The fields the upload
// and image threads write (server tag code, upload progress, frame image,
// Picnote path) may be read from any thread: the two numbers are atomic, the
// path is guarded by sharedLock_ (a leaf lock) and the frame image lives in
// the frame cache, which may drop the whole frame and keep a small copy (the
// whole frame is then grabbed again when it is needed).
#include <QImage>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "JRF_VideoTag.h"
#include "XRefTime.h"

class xTaskItem;

// A time range. a < b when a starts earlier and does not end later; equal
// ranges start together or one lies strictly inside the other.
struct TM_PAIR {
    XREFTIME start = 0;
    XREFTIME end = 0;
    bool operator<(const TM_PAIR& other) const { return start < other.start && end <= other.end; }
};

enum E_TASK_STATE : int {
    TASK_CREATED = 0,
    TASK_WAITING = 1,
    TASK_HASHING = 2,
    TASK_CONVERTING = 3,
    TASK_FINISHED = 4,
    TASK_FAILED = 5,
    TASK_PAUSED = 6,
    TASK_STOPPED = 7,
};

// One marker record: where the marker stands during [start, end].
struct xTagThumb {
    XREFTIME start = 0;
    XREFTIME end = 0;
    float x = 50.0f;  // percent of the video's width
    float y = 50.0f;  // percent of the video's height
    bool hidden = false;
    bool placed = false;
    int32_t index = -1;
};

class xClip {
public:
    static constexpr XREFTIME kMinLength = 50'000'000;   // 5 s
    static constexpr XREFTIME kMaxLength = 150'000'000;  // 15 s

    xClip(TM_PAIR range, int taskId);
    ~xClip();

    bool setRange(TM_PAIR range);
    TM_PAIR getRange() const { return range_; }
    int getClipId() const { return clipId_; }

    bool isEmbedded() const { return embedded_; }
    void setEmbedded(bool embedded) { embedded_ = embedded; }
    bool isChecked() const { return checked_; }
    void setChecked(bool checked);
    bool isOpenInEditor() const { return openInEditor_; }
    void setOpenInEditor(bool open) { openInEditor_ = open; }
    bool isSelected() const { return selected_; }
    void setSelected(bool selected) { selected_ = selected; }

    QString getTitle() const { return title_; }
    void setTitle(const QString& text) { title_ = text; }
    QString getAuthor() const { return author_; }
    void setAuthor(const QString& text) { author_ = text; }
    QString getDescription() const { return description_; }
    void setDescription(const QString& text) { description_ = text; }
    QString getUrl() const { return url_; }
    void setUrl(const QString& text) { url_ = text; }
    QString getPicturePath() const { return picturePath_; }
    void setPicturePath(const QString& path) { picturePath_ = path; }
    int getPictureType() const { return pictureType_; }
    void setPictureType(int type) { pictureType_ = type; }
    uint16_t getServerTagCode() const { return serverTagCode_.load(); }
    void setServerTagCode(uint16_t code) { serverTagCode_.store(code); }
    int getTaskId() const { return taskId_; }
    int getUploadProgress() const { return uploadProgress_.load(); }
    void setUploadProgress(int progress) { uploadProgress_.store(progress); }
    QString getSeedImagePath() const;
    void setSeedImagePath(const QString& path);

    // The record covering t: the only one of a single-record tag, else the
    // first visible record with start <= t <= end; null when none.
    std::shared_ptr<xTagThumb> getThumbAt(XREFTIME t) const;
    const std::vector<std::shared_ptr<xTagThumb>>& getThumbs() const { return thumbs_; }
    void setThumbs(const std::vector<std::shared_ptr<xTagThumb>>& thumbs) { thumbs_ = thumbs; }

    // Copies every field, ids included; the marker records are new objects.
    void copyFrom(const xClip& other);
    // Copies what the tag editor changes: the texts, the picture and the
    // marker records (new objects).
    void copyEditsFrom(const xClip& other);

    QImage getTagImage() const { return tagImage_; }
    void setTagImage(const QImage& image) { tagImage_ = image; }
    // The grabbed frame, or its small copy when the frame cache dropped the
    // whole frame (enough for a strip cell); null when none was grabbed.
    QImage getFrameImage() const;
    // The whole grabbed frame only (for a Picnote); null when none was
    // grabbed or the frame cache dropped it.
    QImage getWholeFrameImage() const;
    bool hasFrameImage(bool whole) const;
    // A 40-byte BITMAPINFOHEADER and 32-bit pixels; rows are kept in stored
    // order. A buffer too short for the header's size changes nothing.
    void setFrameImage(const std::shared_ptr<uint8_t[]>& buffer, int length);

    // The bytes the tag took in a JRP file when it was last measured, with a
    // fingerprint of the fields the size depends on; -1 before.
    struct StoredSize {
        size_t fingerprint = 0;
        int64_t bytes = -1;
    };
    StoredSize getStoredSize() const {
        std::lock_guard<std::mutex> lock(sharedLock_);
        return storedSize_;
    }
    void setStoredSize(const StoredSize& size) const {
        std::lock_guard<std::mutex> lock(sharedLock_);
        storedSize_ = size;
    }

    void setTaskItem(const std::shared_ptr<xTaskItem>& task) { owner_ = task; }
    std::shared_ptr<xTaskItem> getTaskItem() const { return owner_.lock(); }

private:
    QString title_, author_, description_, url_;
    QString picturePath_;
    int pictureType_ = 0;
    std::atomic<uint16_t> serverTagCode_{0};
    std::weak_ptr<xTaskItem> owner_;
    TM_PAIR range_;
    std::vector<std::shared_ptr<xTagThumb>> thumbs_;
    bool selected_ = false;
    const uint64_t frameKey_;  // of the frame cache
    bool checked_ = true;
    bool embedded_ = false;
    bool openInEditor_ = false;
    QImage tagImage_;
    int taskId_ = -1;
    int clipId_ = 0;
    std::atomic<int> uploadProgress_{0};
    mutable std::mutex sharedLock_;
    QString seedImagePath_;
    mutable StoredSize storedSize_;

    static std::atomic<int> nextClipId_;
};

namespace lumo {
// Ten one-second marker records from `start`, centred.
std::vector<std::shared_ptr<xTagThumb>> NewTagThumbs(XREFTIME start);
// A marker position in percent as a whole number: truncated towards zero,
// clamped to the int32 range, 0 for NaN.
int32_t TruncatedPercent(float percent);
// A marker record as it is stored: a hidden marker ends where it starts,
// positions as TruncatedPercent gives them.
VideoTagPoint StoredPoint(const xTagThumb& thumb);
}  // namespace lumo
