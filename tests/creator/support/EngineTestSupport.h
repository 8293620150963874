#pragma once
// The task manager with its engine worker for the engine tests: a recording
// stand-in core, a manager that records its upload and JRP steps and a
// receiver of the worker's queued signals (waits: tests/common/QtWait.h).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QObject>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "JRF_VideoTag.h"
#include "creator/core/tasks/xTaskManager.h"
#include "tests/common/QtWait.h"

namespace lumo::test {

// A tag of `task` from `second`, 6 s long, with texts from its title and ten
// marker records (the first at 12.9 %, -3.7 %, the second hidden); a
// picture of 8x6 in `colour` unless `pictureType` is none.
inline std::shared_ptr<xClip> EngineTag(int task, int second, const QString& title, int pictureType, QRgb colour,
                                        bool checked) {
    auto clip = std::make_shared<xClip>(TM_PAIR{second * 10'000'000LL, (second + 6) * 10'000'000LL}, task);
    clip->setTitle(title);
    clip->setAuthor(title + " author");
    clip->setDescription(title + " text");
    clip->setUrl("https://example.org/" + title);
    clip->setPictureType(pictureType);
    if (pictureType) {
        QImage picture(8, 6, QImage::Format_RGB32);
        picture.fill(colour);
        clip->setTagImage(picture);
    }
    auto thumbs = lumo::NewTagThumbs(clip->getRange().start);
    thumbs[0]->x = 12.9f;
    thumbs[0]->y = -3.7f;
    thumbs[1]->hidden = true;
    clip->setThumbs(thumbs);
    clip->setChecked(checked);
    return clip;
}

// The manager with its worker; the upload and JRP steps are counted.
class EngineManager : public xTaskManager {
public:
    using xTaskManager::abortHashing_;
    using xTaskManager::hashOptions_;
    explicit EngineManager(ITaskManager* core) : xTaskManager(core) {}
    ~EngineManager() override { shutdownWorker(); }

    bool realUpload = false;  // through the upload engine, else only counted
    std::mutex mutex;
    std::map<int, int> uploads;                               // task id -> upload calls
    std::map<int, std::vector<std::shared_ptr<xClip>>> jrps;  // task id -> tags of the last JRP

    int uploadsOf(int id) {
        std::lock_guard<std::mutex> guard(mutex);
        return uploads[id];
    }

protected:
    bool uploadTaskTags(const std::shared_ptr<xTaskItem>& task) override {
        {
            std::lock_guard<std::mutex> guard(mutex);
            ++uploads[task->getTaskId()];
        }
        return realUpload ? xTaskManager::uploadTaskTags(task) : true;
    }
    bool writeTaskJrp(const std::shared_ptr<xTaskItem>& task,
                      const std::vector<std::shared_ptr<xClip>>& tags) override {
        {
            std::lock_guard<std::mutex> guard(mutex);
            jrps[task->getTaskId()] = tags;
        }
        return xTaskManager::writeTaskJrp(task, tags);
    }
};

// Records the signals that reach the GUI thread.
class SignalLog : public QObject {
public:
    explicit SignalLog(xTaskManager* manager) {
        connect(manager, &xTaskManager::sig_engine_states_changed, this,
                [this](E_ENGINE_STATES s) { engineStates.push_back(int(s)); });
        connect(manager, &xTaskManager::sig_AsynItemStatusChanged, this,
                [this](int id, int state) { statuses.emplace_back(id, state); });
        connect(manager, qOverload<int>(&xTaskManager::sig_AsynFresh), this, [this](int id) { fresh.push_back(id); });
        connect(manager, &xTaskManager::sig_AsynDiskFull, this, [this] { ++diskFull; });
    }
    std::vector<int> engineStates;
    std::vector<std::pair<int, int>> statuses;
    std::vector<int> fresh;
    int diskFull = 0;
};

}  // namespace lumo::test
