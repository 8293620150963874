#pragma once
// One source file of the task list with its tags. The GUI thread changes the
// texts and the tags; the state and the progress are also written by the
// engine and the core's progress callback, so both are atomic. The task
// manager's lock covers the tag container while a task may convert.
#include <QString>

#include <atomic>
#include <boost/multi_index/mem_fun.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index/tag.hpp>
#include <boost/multi_index_container.hpp>
#include <memory>
#include <mutex>
#include <vector>

#include "ITaskManager.h"
#include "creator/core/tasks/xClip.h"

struct TAG_BY_TIME {};
struct TAG_BY_ID {};

using xClipSet = boost::multi_index_container<
    std::shared_ptr<xClip>,
    boost::multi_index::indexed_by<
        boost::multi_index::ordered_unique<boost::multi_index::tag<TAG_BY_TIME>,
                                           boost::multi_index::const_mem_fun<xClip, TM_PAIR, &xClip::getRange>>,
        boost::multi_index::ordered_unique<boost::multi_index::tag<TAG_BY_ID>,
                                           boost::multi_index::const_mem_fun<xClip, int, &xClip::getClipId>>>>;

class xTaskItem : public std::enable_shared_from_this<xTaskItem> {
public:
    static constexpr int64_t kHashLimit = 3'221'225'472;  // 3 GiB: larger files are not hashed
    static const QString kUnhashedHash;                   // forty "F"

    explicit xTaskItem(int taskId);

    int getTaskId() const { return taskId_; }
    int getState() const { return state_.load(); }
    // Only the task manager calls this, so that its state index follows.
    void setState(int state) { state_.store(state); }
    int getProgress() const { return progress_.load(); }
    void setProgress(int progress) { progress_.store(progress); }
    int getContainer() const { return container_; }
    void setContainer(int container) { container_ = container; }

    QString getSourcePath() const { return sourcePath_; }
    // Also sets the film name to the file name.
    void setSourcePath(const QString& path);
    // The duplicate key: the clean absolute path.
    QString getPathKey() const { return pathKey_; }
    QString getFileName() const;
    QString getBaseName() const;
    QString getOutputPath() const { return outputPath_; }
    void setOutputPath(const QString& path) { outputPath_ = path; }
    QString getSubtitlePath() const { return subtitlePath_; }
    void setSubtitlePath(const QString& path) { subtitlePath_ = path; }
    QString getFilmName() const { return filmName_; }
    void setFilmName(const QString& name) { filmName_ = name; }
    QString getHash() const { return hash_; }
    void setHash(const QString& hash) { hash_ = hash.toUpper(); }
    QString getEmbeddedHash() const { return embeddedHash_; }
    void setEmbeddedHash(const QString& hash) { embeddedHash_ = hash.toUpper(); }
    std::shared_ptr<IPreview> getPreview() const { return preview_; }
    void setPreview(const std::shared_ptr<IPreview>& preview) { preview_ = preview; }
    bool getTagsAutoUploaded() const { return tagsAutoUploaded_; }
    void setTagsAutoUploaded(bool done) { tagsAutoUploaded_ = done; }
    // The conversion was handed to the core since the task last waited.
    bool getHandedToCore() const { return handedToCore_; }
    void setHandedToCore(bool handed) { handedToCore_ = handed; }
    // Why the task last failed, for the user; empty when it did not say.
    QString getFailure() const {
        std::lock_guard<std::mutex> guard(failureLock_);
        return failure_;
    }
    void setFailure(const QString& text) {
        std::lock_guard<std::mutex> guard(failureLock_);
        failure_ = text;
    }
    // The tag server's 30-byte session block; only the upload worker uses it.
    static constexpr int kServerBlockSize = 30;
    bool isServerBlockValid() const { return serverBlockValid_; }
    const uint8_t* getServerBlock() const { return serverBlock_; }
    void setServerBlock(const uint8_t* block) {
        for (int i = 0; i < kServerBlockSize; ++i) serverBlock_[i] = block[i];
        serverBlockValid_ = true;
    }

    std::shared_ptr<xClipSet> getClipSet();
    int getClipCount() const;
    bool hasClips() const { return getClipCount() > 0; }
    void getClips(std::vector<std::shared_ptr<xClip>>& out) const;
    void getOwnClips(std::vector<std::shared_ptr<xClip>>& out) const;
    void getCheckedClips(std::vector<std::shared_ptr<xClip>>& out) const;
    std::shared_ptr<xClip> findClip(int clipId) const;
    // False for a clip id already present or a range equal to a present one.
    bool insertClip(const std::shared_ptr<xClip>& clip);
    // False when absent or open in the editor.
    bool removeClip(int clipId);
    bool isEditingClip() const;

private:
    std::atomic<int> state_{TASK_CREATED};
    QString sourcePath_;
    QString pathKey_;
    QString outputPath_;
    QString subtitlePath_;
    int container_ = 0;
    std::atomic<int> progress_{0};
    int taskId_;
    std::shared_ptr<xClipSet> clipSet_;
    QString filmName_;
    QString hash_;
    QString embeddedHash_;
    std::shared_ptr<IPreview> preview_;
    uint8_t serverBlock_[30] = {};
    bool serverBlockValid_ = false;
    bool tagsAutoUploaded_ = false;
    bool handedToCore_ = false;
    mutable std::mutex failureLock_;  // a leaf: guards failure_ only
    QString failure_;
};
