/*
 * Drives the process-wide upload engine against a local tag server and records what it reports.
 * The constructor resets the engine, points it at a fresh output folder and a fresh config naming
 * the server, and connects its state and progress signals to vectors guarded by one mutex. Run
 * clears the records, queues tags, starts the engine and waits on the condition variable for a
 * final state. ProgressOf and Commands then read what was recorded and what the server logged. The
 * destructor stops the engine before cutting the connections.
 */
#pragma once
// The upload engine pointed at a tag server of the test, with its state and
// progress signals recorded.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <tuple>
#include <vector>

#include "creator/core/engines/TagProtocol.h"
#include "creator/core/engines/xUploadEngine.h"
#include "creator/core/formats/xSettings.h"
#include "tests/creator/support/TagServer.h"

namespace lumo::test {

using Fresh = std::tuple<int, int, int>;

class UploadFixture : public ::testing::Test {
protected:
    // The engine is a singleton shared by every test, so a previous test's run, task manager and
    // frame request are cleared first; folder and config are already constructed when this body
    // runs.
    explicit UploadFixture(bool picnotes) : server(QByteArray(lumo::tag::kBuiltInSignKey)) {
        engine->stop();
        engine->setTaskManager(nullptr);
        engine->setFrameRequest(nullptr);
        engine->setSavePicnotes(picnotes);
        engine->setOutputFolder(folder.path() + QStringLiteral("/"));
        Configure(QStringLiteral("127.0.0.1"), server.port());
        // DirectConnection runs the lambdas on the emitting thread, not the test's, which is why
        // every record goes under the mutex; notify_all wakes WaitForEnd and WaitForState.
        connections.push_back(QObject::connect(
            engine, &xUploadEngine::sig_AsynStateChanged, engine,
            [this](int state) {
                std::lock_guard<std::mutex> lock(mutex);
                states.push_back(state);
                changed.notify_all();
            },
            Qt::DirectConnection));
        connections.push_back(QObject::connect(
            engine, &xUploadEngine::sig_AsynFresh, engine,
            [this](int task, int clip, int progress) {
                std::lock_guard<std::mutex> lock(mutex);
                fresh.emplace_back(task, clip, progress);
            },
            Qt::DirectConnection));
    }
    // Stopping comes first so no signal reaches the lambdas while they are cut off. Disconnecting
    // is needed because the engine outlives the fixture and the lambdas hold this.
    ~UploadFixture() override {
        engine->stop();
        for (const auto& c : connections) QObject::disconnect(c);
        engine->setFrameRequest(nullptr);
    }

    // A null host or key and port 0 leave that entry out, so Configure(QString(), 0) gives an
    // empty file; the old file is removed so no earlier value survives.
    void Configure(const QString& host, int port, const QString& key = QString()) {
        const QString ini = config.filePath(QStringLiteral("config.ini"));
        QFile::remove(ini);
        {
            xSettings settings(ini);
            if (!host.isNull()) settings.setTagServerHost(host);
            if (port != 0) settings.setTagServerPort(port);
            if (!key.isNull()) settings.setSignKey(key.toUtf8());
        }
        // The inner block has ended the xSettings object before the engine reads the file.
        engine->loadSettings(ini);
    }

    // Runs the engine over `tags` to its end; the states seen.
    std::vector<int> Run(const std::vector<std::shared_ptr<xClip>>& tags) {
        // Clearing first keeps a final state from an earlier run from ending the wait at once.
        Reset();
        engine->enqueue(tags);
        engine->start();
        return WaitForEnd(30000);
    }
    void Reset() {
        std::lock_guard<std::mutex> lock(mutex);
        states.clear();
        fresh.clear();
    }
    // Returns the states seen whether or not a final one (2, 12 or 13) came before ms ran out;
    // callers check the last entry.
    std::vector<int> WaitForEnd(int ms) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, std::chrono::milliseconds(ms), [this] {
            return !states.empty() && (states.back() == 2 || states.back() == 12 || states.back() == 13);
        });
        return states;
    }
    // True when state appears anywhere in the list since the last Reset, including before this
    // call.
    bool WaitForState(int state, int ms) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(ms),
                                [&] { return std::find(states.begin(), states.end(), state) != states.end(); });
    }
    // The progress values of one tag in emission order, matched on both task id and clip id.
    std::vector<int> ProgressOf(const std::shared_ptr<xClip>& tag) {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<int> out;
        for (const auto& [task, clip, progress] : fresh)
            if (task == tag->getTaskId() && clip == tag->getClipId()) out.push_back(progress);
        return out;
    }
    std::vector<uint16_t> Commands() {
        std::vector<uint16_t> out;
        for (const auto& r : server.log()) out.push_back(r.command);
        return out;
    }

    xUploadEngine* engine = xUploadEngine::instance();
    TagServer server;
    QTemporaryDir folder;
    QTemporaryDir config;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> states;
    std::vector<Fresh> fresh;
    std::vector<QMetaObject::Connection> connections;
};

}  // namespace lumo::test
