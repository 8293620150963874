/*
 * Carries one task through the core in the order the task manager calls it. prepare clears the
 * shared abort flag, the progress and the handed-over mark. hashSource fills in a missing hash
 * with the caller's lock released. handOver and sendTags give the core the record and the tag
 * records. startCore sets the handed-over mark, which dropPartialOutput and abandon later need
 * before they delete an incomplete output. The task list, the settings, the abort flag and the
 * hash options belong to the task manager and are held here by reference.
 */
#include "creator/core/tasks/xTaskRun.h"

#include <QFile>
#include <QImage>

#include <algorithm>
#include <thread>

#include "JRF_VideoTag.h"
#include "creator/core/engines/xHashJob.h"
#include "creator/core/formats/ImageBytes.h"
#include "creator/core/tasks/xTaskList.h"
#include "creator/core/tasks/xTranscodeSettings.h"
#include "platform/Processors.h"
#include "transcodecore/LumoTranscodeCore.h"

namespace {

// Turns one clip into a core tag record. A GIF picture is encoded as JPEG instead, an empty
// encoding leaves the record without a picture, and null thumbs are skipped.
std::unique_ptr<JRF_VideoTag> CoreTagRecord(const xClip& clip) {
    auto record = std::make_unique<JRF_VideoTag>();
    record->title = clip.getTitle().toStdU16String();
    record->description = clip.getDescription().toStdU16String();
    record->author = clip.getAuthor().toStdU16String();
    record->url = clip.getUrl().toStdU16String();
    record->start = clip.getRange().start;
    record->end = clip.getRange().end;
    int kind = clip.getPictureType();
    if (kind == JRF_PICTURE_GIF) kind = JRF_PICTURE_JPEG;
    record->kind = kind;
    const QImage picture = clip.getTagImage();
    if (kind != JRF_PICTURE_NONE) {
        const QByteArray bytes = encodePictureOfType(picture, kind);
        if (!bytes.isEmpty()) record->SetPicture(bytes.constData(), uint32_t(bytes.size()), kind);
    }
    std::vector<VideoTagPoint> points;
    for (const auto& thumb : clip.getThumbs())
        if (thumb) points.push_back(lumo::StoredPoint(*thumb));
    record->SetPoints(points.data(), int32_t(points.size()));
    return record;
}

}  // namespace

xTaskRun::xTaskRun(ITaskManager* core, xTaskList& list, const xTranscodeSettings& settings,
                   std::atomic<bool>& abortHashing, const lumo::FileHashOptions& hashOptions)
    : core_(core), list_(list), settings_(settings), abortHashing_(abortHashing), hashOptions_(hashOptions) {}

void xTaskRun::prepare(const std::shared_ptr<xTaskItem>& task) {
    // The flag is shared by every task, so a true left over from an earlier abort would end this
    // task's hashing wait at once.
    abortHashing_ = false;
    task->setProgress(0);
    // Cleared so that dropPartialOutput leaves an existing file alone until startCore has actually
    // run this task.
    task->setHandedToCore(false);
}

bool xTaskRun::hashSource(const std::shared_ptr<xTaskItem>& task, std::recursive_mutex& held,
                          const HashProgress& report) {
    // The state index shows the task as hashing while the lock is released and other threads look
    // at the list.
    list_.rekeyState(task, TASK_HASHING);
    QString hash;
    {
        // The GUI may stop, pause, remove or clear while the file is read.
        struct Relock {
            std::recursive_mutex& m;
            // Unlocks once, so the caller must hold the lock exactly once. The destructor takes it
            // back on every way out of the block, exceptions included.
            explicit Relock(std::recursive_mutex& mutex) : m(mutex) { m.unlock(); }
            ~Relock() { m.lock(); }
        } relock(held);
        xHashJob job(task->getSourcePath(), hashOptions_);
        bool finished = false;
        // Each wait returns either kFinished or a percent after up to kHashPollMs, so an abort is
        // noticed within about one poll interval.
        while (!abortHashing_) {
            const int percent = job.wait(kHashPollMs);
            if (percent == xHashJob::kFinished) {
                finished = true;
                break;
            }
            report(task->getTaskId(), percent);
        }
        // An abort that came while the last piece was read still counts.
        if (finished && !abortHashing_) hash = QString::fromStdString(job.getHash());
        job.close();
    }
    // Checked after the lock is taken again: the task may have been removed or the list cleared
    // while the file was read. An empty hash means failure or abort.
    if (hash.isEmpty() || !list_.contains(task)) return false;
    task->setHash(hash);
    return true;
}

bool xTaskRun::claimTagUpload(const std::shared_ptr<xTaskItem>& task) {
    // A task without clips leaves the flag unset, so tags added later can still be claimed at a
    // later start.
    if (task->getTagsAutoUploaded() || !task->hasClips()) return false;
    task->setTagsAutoUploaded(true);
    return true;
}

bool xTaskRun::handOver(const std::shared_ptr<xTaskItem>& task, TRANSCODE_CONFIG* params) {
    settings_.buildTranscodeParams(task, params);
    return core_->SetTranscodeConfig(task->getTaskId(), params) >= 0;
}

bool xTaskRun::sendTags(const std::shared_ptr<xTaskItem>& task, const std::vector<std::shared_ptr<xClip>>& tags) {
    if (!core_) return true;
    std::vector<std::unique_ptr<JRF_VideoTag>> records;
    for (const auto& clip : tags) records.push_back(CoreTagRecord(*clip));
    // With no tags, the function returns before SetYFInfoLst is called, which leaves the core's
    // list untouched.
    if (records.empty()) return true;
    std::vector<JRF_VideoTag*> list;
    // The raw pointers stay valid because records owns the tag records until this function
    // returns.
    for (const auto& record : records) list.push_back(record.get());
    return core_->SetYFInfoLst(task->getTaskId(), list) >= 0;
}

bool xTaskRun::startCore(const std::shared_ptr<xTaskItem>& task, const TRANSCODE_CONFIG& params) {
    // The thread count is only set for H264 output.
    if (params.videoCodec == E_V_H264) core_->SetThreadCount(int32_t(lumo::UsableProcessors()));
    // Set before StartTask, so abandon after a failed start still deletes the output path.
    task->setHandedToCore(true);
    return core_->StartTask(task->getTaskId()) >= 0;
}

bool xTaskRun::resumeCore(const std::shared_ptr<xTaskItem>& task) {
    return core_ && core_->StartTask(task->getTaskId()) >= 0;
}

bool xTaskRun::stopCore(const std::shared_ptr<xTaskItem>& task) {
    return core_ && task && core_->StopTask(task->getTaskId()) >= 0;
}

bool xTaskRun::pauseCore(const std::shared_ptr<xTaskItem>& task) {
    return core_ && task && core_->PauseTask(task->getTaskId()) >= 0;
}

void xTaskRun::dropPartialOutput(const std::shared_ptr<xTaskItem>& task, int progress) {
    // Only a conversion the core was running leaves a partial output.
    if (task->getHandedToCore() && progress < LUMO_PROGRESS_DONE && !task->getOutputPath().isEmpty())
        QFile::remove(task->getOutputPath());
}

void xTaskRun::abandon(const std::shared_ptr<xTaskItem>& task) {
    // The progress is read before the stop, and that value decides whether the output is deleted.
    const int progress = task->getProgress();
    stopCore(task);
    dropPartialOutput(task, progress);
}
