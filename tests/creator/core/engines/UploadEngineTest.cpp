// The upload engine against the tests' tag server.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "creator/core/engines/xFileHash.h"
#include "creator/core/engines/xUploadEngine.h"
#include "tests/common/Clips.h"
#include "tests/common/NonRegularPaths.h"
#include "tests/creator/support/TagServer.h"
#include "tests/creator/support/UploadFixture.h"
#include "tests/creator/support/UploadTestSupport.h"

namespace lumo::test {
namespace {

using Clock = std::chrono::steady_clock;

class EngineTest : public UploadFixture {
protected:
    EngineTest() : UploadFixture(false) {}
};

TEST_F(EngineTest, SettingsAndTheirDefaults) {
    struct Case {
        QString host;
        int port;
        QString key;
        QString wantHost;
        int wantPort;
    };
    const Case cases[] = {
        {QString(), 0, QString(), defaultTagServerHost, 8802},
        {QStringLiteral(""), -1, QStringLiteral(""), defaultTagServerHost, 8802},
        {QStringLiteral("tags.example.org"), 9000, QStringLiteral("k"), QStringLiteral("tags.example.org"), 9000},
        {QStringLiteral("h"), 70000, QString(), QStringLiteral("h"), 8802},
    };
    for (const Case& c : cases) {
        Configure(c.host, c.port, c.key);
        EXPECT_EQ(engine->host(), c.wantHost);
        EXPECT_EQ(engine->port(), c.wantPort);
    }
    // Hosts under .invalid never resolve, so the default host cannot reach a real server.
    EXPECT_TRUE(defaultTagServerHost.endsWith(QLatin1String(".invalid")));
}

TEST_F(EngineTest, TwoTagsUploadAndEndAt95WithoutPicnotes) {
    auto task = HashedTask(1);
    auto a = AddTag(task, 0, QStringLiteral("a")), b = AddTag(task, 20, QStringLiteral("b"));
    // Codes are handed out from 300 upwards, one per tag in upload order.
    server.setNextTagId(300);
    EXPECT_EQ(Run({a, b}), (std::vector<int>{1, 3, 9, 9, 12}));
    // Without Picnotes a tag's progress stops at 95 and never reaches 100.
    EXPECT_EQ(ProgressOf(a), (std::vector<int>{95}));
    EXPECT_EQ(ProgressOf(b), (std::vector<int>{95}));
    EXPECT_EQ(a->getServerTagCode(), 300);
    EXPECT_EQ(b->getServerTagCode(), 301);
    EXPECT_EQ(Commands(), (std::vector<uint16_t>{100, 101, 101}));
    for (const auto& r : server.log()) EXPECT_EQ(r.error, "");
    EXPECT_TRUE(QDir(folder.path()).entryList(QDir::Files).isEmpty());
    EXPECT_EQ(engine->lastResult(), 0);
    // The worker has already ended; stop only joins it.
    engine->stop();  // joins the ended worker
    EXPECT_FALSE(engine->isRunning());
}

TEST_F(EngineTest, SignedWithTheConfiguredKey) {
    // This server accepts only requests signed with this key.
    TagServer keyed(QByteArray("configured-key-0123456789abcdefg"));
    struct Case {
        QString key;
        std::vector<int> states;
        const char* error;
    };
    const Case cases[] = {
        {QStringLiteral("configured-key-0123456789abcdefg"), {1, 3, 9, 12}, ""},
        {QString(), {1, 3, 9, 7, 12}, "signature"},
        {QStringLiteral("another-key"), {1, 3, 9, 7, 12}, "signature"},
    };
    // Each case gets a fresh task id, so its tags are new to the server.
    int id = 1;
    for (const Case& c : cases) {
        Configure(QStringLiteral("127.0.0.1"), keyed.port(), c.key);
        auto task = HashedTask(id++);
        auto a = AddTag(task, 0, QStringLiteral("a"));
        EXPECT_EQ(Run({a}), c.states) << c.key.toStdString();
        // A wrong or empty key makes the server log a signature error and adds a 7 to the states.
        EXPECT_EQ(keyed.log().back().error, c.error) << c.key.toStdString();
        engine->stop();
    }
}

TEST_F(EngineTest, NoConnection) {
    int refusedPort;
    {
        TagServer probe(QByteArray("x"));
        refusedPort = probe.port();
    }
    struct Case {
        const char* name;
        QString host;
        int port;
    };
    const Case cases[] = {
        {"refused", QStringLiteral("127.0.0.1"), refusedPort},
        {"default host", QString(), 0},
    };
    for (const Case& c : cases) {
        Configure(c.host, c.port);
        auto task = HashedTask(1);
        auto a = AddTag(task, 0, QStringLiteral("a"));
        const auto begin = Clock::now();
        EXPECT_EQ(Run({a}), (std::vector<int>{1, 2})) << c.name;
        // Both failures must come within 3.5 seconds.
        EXPECT_LT(Clock::now() - begin, std::chrono::milliseconds(3500)) << c.name;
        // The run ends with result 1 and the tag keeps progress 0, not -1.
        EXPECT_EQ(engine->lastResult(), 1) << c.name;
        EXPECT_EQ(a->getUploadProgress(), 0) << c.name;
        engine->stop();
    }
    // Neither case reached the fixture's own server.
    EXPECT_EQ(server.connectionCount(), 0);
}

TEST_F(EngineTest, RefusedFirstTagFailsAndTheRunGoesOn) {
    auto task = HashedTask(1);
    auto a = AddTag(task, 0, QStringLiteral("a")), b = AddTag(task, 20, QStringLiteral("b"));
    // Only the first upload is answered with code 243; later ones get the normal reply.
    server.scriptUploads({ReplyMode::Code243});
    EXPECT_EQ(Run({a, b}), (std::vector<int>{1, 3, 9, 7, 9, 12}));
    EXPECT_EQ(ProgressOf(a), (std::vector<int>{95, -1}));
    EXPECT_EQ(ProgressOf(b), (std::vector<int>{95}));
    EXPECT_EQ(a->getServerTagCode(), 0);
    EXPECT_NE(b->getServerTagCode(), 0);
}

TEST_F(EngineTest, AFailedReplyReconnectsForTheNextTag) {
    auto task = HashedTask(1);
    auto a = AddTag(task, 0, QStringLiteral("a")), b = AddTag(task, 20, QStringLiteral("b"));
    server.scriptUploads({ReplyMode::CloseMidReply});
    EXPECT_EQ(Run({a, b}), (std::vector<int>{1, 3, 9, 7, 9, 12}));
    EXPECT_EQ(a->getUploadProgress(), -1);
    EXPECT_EQ(b->getUploadProgress(), 95);
    // The closed connection is replaced by a second one for b, which sends no second 100 command.
    EXPECT_EQ(server.connectionCount(), 2);
    EXPECT_EQ(Commands(), (std::vector<uint16_t>{100, 101, 101}));
}

TEST_F(EngineTest, AConnectionTheServerClosedIsOpenedAgain) {
    auto task = HashedTask(1);
    auto a = AddTag(task, 0, QStringLiteral("a")), b = AddTag(task, 20, QStringLiteral("b"));
    server.scriptUploads({ReplyMode::OkThenClose});
    // The server closes while the first tag's Picnote is being written.
    engine->setSavePicnotes(true);
    engine->setFrameRequest(
        [](const std::shared_ptr<xClip>&) { std::this_thread::sleep_for(std::chrono::milliseconds(200)); });
    EXPECT_EQ(Run({a, b}), (std::vector<int>{1, 3, 9, 9, 12}));
    EXPECT_EQ(a->getUploadProgress(), -1);  // no frame: no Picnote
    EXPECT_NE(a->getServerTagCode(), 0);
    EXPECT_EQ(b->getUploadProgress(), -1);
    EXPECT_NE(b->getServerTagCode(), 0);
    EXPECT_EQ(server.connectionCount(), 2);
}

TEST_F(EngineTest, StopMidRun) {
    auto task = HashedTask(1);
    auto a = AddTag(task, 0, QStringLiteral("a")), b = AddTag(task, 20, QStringLiteral("b")),
         c = AddTag(task, 40, QStringLiteral("c"));
    // The first upload is answered at once and the second only after 2.5 seconds, so b's request
    // is still waiting when stop is called.
    server.scriptUploads({ReplyMode::Ok, ReplyMode::OkAfter2500ms});
    Reset();
    engine->enqueue({a, b, c});
    engine->start();
    ASSERT_TRUE(server.waitForRequests(3, 5000));  // b is waiting for its reply
    const auto begin = Clock::now();
    engine->stop();
    // stop must not wait out the 2.5 s reply, so it has to return within 1 second.
    EXPECT_LT(Clock::now() - begin, std::chrono::milliseconds(1000));
    std::vector<int> seen = WaitForEnd(1000);
    EXPECT_EQ(seen, (std::vector<int>{1, 3, 9, 9, 13}));
    // The 13 ends the states exactly once.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 13), 1);
    EXPECT_EQ(a->getUploadProgress(), 95);
    // b's interrupted upload leaves it at 0, and c is never started.
    EXPECT_EQ(b->getUploadProgress(), 0);
    EXPECT_EQ(c->getUploadProgress(), 0);
    EXPECT_TRUE(ProgressOf(c).empty());
    EXPECT_FALSE(engine->isRunning());
    // Nothing is left queued for the next run.
    Reset();
    engine->start();
    // A fresh start with nothing enqueued shows that b and c were not kept for it.
    EXPECT_EQ(WaitForEnd(5000), (std::vector<int>{1, 3, 12}));
}

TEST_F(EngineTest, EnqueueSkipsUploadedTagsAndResetsTheOthers) {
    auto task = HashedTask(1);
    auto a = AddTag(task, 0, QStringLiteral("a")), b = AddTag(task, 20, QStringLiteral("b")),
         c = AddTag(task, 40, QStringLiteral("c"));
    // A failed tag (-1) and one stuck at 95 are both reset to 0 and uploaded again; one at 100 is
    // left as it is and skipped.
    a->setUploadProgress(-1);
    b->setUploadProgress(100);
    c->setUploadProgress(95);
    engine->enqueue({a, b, c});
    EXPECT_EQ(a->getUploadProgress(), 0);
    EXPECT_EQ(b->getUploadProgress(), 100);
    EXPECT_EQ(c->getUploadProgress(), 0);
    engine->start();
    EXPECT_EQ(WaitForEnd(10000), (std::vector<int>{1, 3, 9, 9, 12}));
    EXPECT_EQ(Commands(), (std::vector<uint16_t>{100, 101, 101}));
    EXPECT_TRUE(ProgressOf(b).empty());
}

TEST_F(EngineTest, OneSessionPerTaskAcrossRuns) {
    auto t1 = HashedTask(1), t2 = HashedTask(2);
    auto a = AddTag(t1, 0, QStringLiteral("a")), b = AddTag(t1, 20, QStringLiteral("b"));
    auto c = AddTag(t2, 0, QStringLiteral("c"));
    EXPECT_EQ(Run({a}), (std::vector<int>{1, 3, 9, 12}));
    engine->stop();
    EXPECT_EQ(Run({b, c, a}), (std::vector<int>{1, 3, 9, 9, 9, 12}));
    EXPECT_EQ(Commands(), (std::vector<uint16_t>{100, 101, 101, 100, 101, 101}));
    const auto log = server.log();
    // Sequence numbers go on by one across both runs and both connections.
    for (size_t i = 1; i < log.size(); ++i) EXPECT_EQ(log[i].sequence, uint16_t(log[i - 1].sequence + 1));
    EXPECT_EQ(log[0].connection, 1);
    // The second run opens a new connection.
    EXPECT_EQ(log[2].connection, 2);
}

TEST_F(EngineTest, TheFilmHashIsComputedFirst) {
    // A source of 5 MiB; its hash from the hasher itself.
    const QString source = folder.filePath(QStringLiteral("source.bin"));
    {
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        QByteArray block(1 << 20, '\0');
        for (int i = 0; i < 5; ++i) {
            // Each MiB block gets a slightly different byte pattern, so the blocks differ from
            // each other.
            for (int j = 0; j < block.size(); ++j) block[j] = char((j * 7 + i) & 0xFF);
            file.write(block);
        }
    }
    std::string expected;
    {
        std::mutex m;
        std::condition_variable cv;
        std::unique_ptr<xFileHash> hasher;
        ASSERT_EQ(xFileHash::create(
                      hasher, source, [](const std::u16string&, int, bool) {},
                      [&](const std::u16string&, const std::string& hash) {
                          std::lock_guard<std::mutex> lock(m);
                          expected = hash;
                          cv.notify_all();
                      },
                      true),
                  0);
        std::unique_lock<std::mutex> lock(m);
        // Waits up to 10 seconds for the callback; an empty result then fails the size check
        // below.
        cv.wait_for(lock, std::chrono::seconds(10), [&] { return !expected.empty(); });
        lock.unlock();
        xFileHash::destroy(hasher);
    }
    ASSERT_EQ(expected.size(), 40u);

    // This task has no hash yet, so the engine has to compute it before uploading.
    auto task = std::make_shared<xTaskItem>(5);
    task->setSourcePath(source);
    auto a = AddTag(task, 0, QStringLiteral("a"));
    EXPECT_EQ(Run({a}), (std::vector<int>{1, 3, 9, 12}));
    EXPECT_EQ(task->getHash().toStdString(), expected);
    const std::vector<int> progress = ProgressOf(a);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 95);
    // Hashing progress must stay within 0..95 and never go down.
    for (size_t i = 0; i < progress.size(); ++i) {
        EXPECT_GE(progress[i], 0);
        EXPECT_LE(progress[i], 95);
        if (i > 0) { EXPECT_GE(progress[i], progress[i - 1]); }
    }
    // The last request's HAS1 field holds the hash text as sent.
    EXPECT_EQ(server.log().back().find("HAS1")->data, std::vector<uint8_t>(expected.begin(), expected.end()));
}

TEST_F(EngineTest, AHashThatCannotStartFailsTheTagAtOnce) {
    auto task = std::make_shared<xTaskItem>(6);
    task->setSourcePath(folder.filePath(QStringLiteral("missing.mp4")));
    auto a = AddTag(task, 0, QStringLiteral("a"));
    auto other = HashedTask(7);
    auto b = AddTag(other, 0, QStringLiteral("b"));
    const auto begin = Clock::now();
    EXPECT_EQ(Run({a, b}), (std::vector<int>{1, 3, 9, 9, 12}));
    // The missing source has to fail at once, well under 1.5 seconds, instead of stalling the run.
    EXPECT_LT(Clock::now() - begin, std::chrono::milliseconds(1500));
    EXPECT_EQ(ProgressOf(a), (std::vector<int>{-1}));
    EXPECT_EQ(b->getUploadProgress(), 95);
    // Only b sends commands; a fails before anything reaches the server.
    EXPECT_EQ(Commands(), (std::vector<uint16_t>{100, 101}));
}

// A source that is no regular file (it may have become a FIFO after its task
// was added) fails its tag at once, as a missing one does; stop returns.
TEST_F(EngineTest, ASourceThatIsNoRegularFileFailsItsTagAtOnce) {
    const NonRegularPaths special(ScratchPath("up"));
    int id = 10;
    for (const SpecialPath& entry : special.paths()) {
        SCOPED_TRACE(entry.what);
        auto task = std::make_shared<xTaskItem>(++id);
        task->setSourcePath(QString::fromStdString(entry.path.string()));
        auto a = AddTag(task, 0, QStringLiteral("a"));
        std::vector<int> states;
        // Both the run and the stop after it must return within 1.5 seconds for every kind of
        // special path.
        EXPECT_TRUE(special.returnsWithin(
            [&] {
                states = Run({a});
                engine->stop();
            },
            std::chrono::milliseconds(1500)));
        EXPECT_EQ(states, (std::vector<int>{1, 3, 9, 12}));
        EXPECT_EQ(ProgressOf(a), (std::vector<int>{-1}));
        // No hash is stored for a source that could not be hashed.
        EXPECT_TRUE(task->getHash().isEmpty());
        EXPECT_FALSE(engine->isRunning());
    }
}

TEST_F(EngineTest, AConversionStartReplacesADialogRun) {
    auto dialogTask = HashedTask(1);
    auto d1 = AddTag(dialogTask, 0, QStringLiteral("d1")), d2 = AddTag(dialogTask, 20, QStringLiteral("d2"));
    auto task = HashedTask(2);
    auto t1 = AddTag(task, 0, QStringLiteral("t1")), t2 = AddTag(task, 20, QStringLiteral("t2"));
    // The task run also uploads an unchecked tag: t2 still reaches 95 below.
    t2->setChecked(false);
    server.scriptUploads({ReplyMode::OkAfter2500ms});
    engine->setSavePicnotes(true);
    Reset();
    engine->enqueue({d1, d2});
    engine->start();
    // Two requests mean d1's upload is waiting on the delayed reply.
    ASSERT_TRUE(server.waitForRequests(2, 5000));
    engine->uploadTaskTags(task);
    // Starting a task's run switches Picnotes off again.
    EXPECT_FALSE(engine->savePicnotes());
    {
        // The dialog's run stopped, then the task's run over all its tags.
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(10), [this] { return states.size() >= 9; });
        EXPECT_EQ(states, (std::vector<int>{1, 3, 9, 13, 1, 3, 9, 9, 12}));
    }
    // The dialog's tags are reset to 0 by the stopped run.
    EXPECT_EQ(d1->getUploadProgress(), 0);
    EXPECT_EQ(d2->getUploadProgress(), 0);
    EXPECT_EQ(t1->getUploadProgress(), 95);
    EXPECT_EQ(t2->getUploadProgress(), 95);
}

}  // namespace
}  // namespace lumo::test
