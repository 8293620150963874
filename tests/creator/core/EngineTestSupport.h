#pragma once
// The task manager with its engine worker for the engine tests: a recording
// stand-in core, a manager that records its upload and JRP steps, a receiver
// of the worker's queued signals and a wait that runs the event loop.
#include <gtest/gtest.h>

#include <QCoreApplication>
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

#include "creator/core/xTaskManager.h"

namespace lumo::test {

// Runs the event loop until `done` holds or `ms` passed; the last value.
inline bool WaitFor(const std::function<bool()>& done, int ms = 10'000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The manager with its worker; the upload and JRP steps are counted.
class EngineManager : public xTaskManager {
public:
    using xTaskManager::abortHashing_;
    using xTaskManager::hashOptions_;
    explicit EngineManager(ITaskManager* core) : xTaskManager(core) {}
    ~EngineManager() override { shutdownWorker(); }

    std::mutex mutex;
    std::map<int, int> uploads;                                // task id -> upload calls
    std::map<int, std::vector<std::shared_ptr<xClip>>> jrps;  // task id -> tags of the last JRP

    int uploadsOf(int id) {
        std::lock_guard<std::mutex> guard(mutex);
        return uploads[id];
    }

protected:
    bool uploadTaskTags(const std::shared_ptr<xTaskItem>& task) override {
        std::lock_guard<std::mutex> guard(mutex);
        ++uploads[task->getTaskId()];
        return true;
    }
    bool writeTaskJrp(const std::shared_ptr<xTaskItem>& task,
                      const std::vector<std::shared_ptr<xClip>>& tags) override {
        std::lock_guard<std::mutex> guard(mutex);
        jrps[task->getTaskId()] = tags;
        return true;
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
