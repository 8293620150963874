// Every reader of a path that comes from outside (the project list and its
// lines, a dropped or command-line source, a JRP import, the hasher, the
// media information, the JRF reader) over paths that are not regular files:
// each fails at once, blocks on nothing and leaves no thread behind.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <thread>

#include "creator/core/JrpFile.h"
#include "creator/core/ProjectFiles.h"
#include "creator/core/xFileHash.h"
#include "creator/core/xHashJob.h"
#include "mediainfo/JRFReader.h"
#include "tests/common/Clips.h"
#include "tests/common/NonRegularPaths.h"
#include "tests/creator/support/TaskManagerSupport.h"

namespace {

using namespace lumo::test;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Reader {
    const char* what;
    // The result for a path that is not a regular file: true when refused.
    std::function<bool(const QString& path)> refuses;
};

// A core whose project and settings live in a folder of the test.
struct OutsidePaths : testing::Test {
    QTemporaryDir home;
    Core core;
    void SetUp() override {
        qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    }
};

TEST_F(OutsidePaths, EveryReaderRefusesWhatIsNotARegularFileAtOnce) {
    const NonRegularPaths special(ScratchPath("sp"));
    int projects = 0;

    const std::vector<Reader> readers = {
        {"project list",
         [&](const QString& path) {
             const QString folder = home.filePath(QStringLiteral("p%1").arg(++projects));
             QDir().mkpath(folder);
             QFile::link(path, folder + "/jrp.prj");
             QStringList problems;
             return !core->loadProject(folder, &problems) && !problems.isEmpty();
         }},
        {"source added from a drop or the command line",
         [&](const QString& path) {
             int id = -1;
             return core->addTask(path, &id, true) != xTaskManager::kAdded && core->taskCount() == 0;
         }},
        {"JRP import",
         [&](const QString& path) {
             std::vector<std::shared_ptr<xClip>> tags;
             QString hash, film;
             return !readJrpFile(path, tags, hash, film) && tags.empty() && fileHeadMd5(path).isEmpty();
         }},
        {"file hasher",
         [&](const QString& path) {
             std::unique_ptr<xFileHash> hasher;
             const int code = xFileHash::create(
                 hasher, path, [](const std::u16string&, int, bool) {},
                 [](const std::u16string&, const std::string&) {}, true);
             const int expected = QFileInfo(path).exists() ? xFileHash::kCannotOpen : xFileHash::kNoFile;
             return code == expected && !hasher;
         }},
        {"hash job",
         [&](const QString& path) {
             xHashJob job(path);
             return job.wait(5000) == xHashJob::kFinished && job.getHash().empty();
         }},
        {"JRF reader",
         [&](const QString& path) {
             lumo::jrf::CJRFReader reader;
             return reader.Open(path.toStdString()) == lumo::jrf::ReadError::OpenFailed;
         }},
    };

    // The first use loads the media libraries: not part of what is timed.
    int warm = -1;
    ASSERT_EQ(core->addTask(Q(Mp4Named("sp/warm.mp4")), &warm, false), xTaskManager::kAdded);
    core->removeTask(warm);

    for (const SpecialPath& entry : special.paths()) {
        const QString path = Q(entry.path);
        for (const Reader& reader : readers) {
            SCOPED_TRACE(entry.what + " through the " + reader.what);
            const int threads = ThreadCount();
            bool refused = false;
            EXPECT_TRUE(special.returnsWithin([&] { refused = reader.refuses(path); }, 1000ms));
            EXPECT_TRUE(refused);
            // a thread of the core that ends by itself may still be going
            for (int wait = 0; wait < 100 && ThreadCount() > threads; ++wait) std::this_thread::sleep_for(20ms);
            EXPECT_LE(ThreadCount(), threads);
        }
    }
}

// A list naming each kind of path as a source and as a tag file loads the
// tasks around them and reports every such entry.
TEST_F(OutsidePaths, TheLoaderReportsEachSuchEntryAndLoadsTheRest) {
    const NonRegularPaths special(ScratchPath("sl"));
    int first = -1, last = -1;
    ASSERT_EQ(core->addTask(Q(Mp4Named("sl/first.mp4")), &first, false), xTaskManager::kAdded);
    ASSERT_EQ(core->addTask(Q(Mp4Named("sl/last.mp4")), &last, false), xTaskManager::kAdded);
    for (int id : {first, last}) {
        auto clip = std::make_shared<xClip>(TM_PAIR{10 * XREFTIME_PER_SECOND, 20 * XREFTIME_PER_SECOND}, id);
        clip->setTitle(QStringLiteral("kept"));
        ASSERT_EQ(core->addClip(id, clip), xTaskManager::kClipAdded);
    }
    ASSERT_TRUE(core->saveProject());
    const QString folder = lumo::projectPaths().folder;
    const QList<QByteArray> saved = [&] {
        QFile list(folder + "/jrp.prj");
        EXPECT_TRUE(list.open(QIODevice::ReadOnly));
        return list.readAll().split('\n');
    }();
    ASSERT_GE(saved.size(), 4);

    QByteArray damaged = saved[0] + '\n' + saved[1] + '\n';
    int extra = 0;
    for (const SpecialPath& entry : special.paths()) {
        damaged += Q(entry.path).toUtf8() + "\r\n\r\n";  // as a source
        damaged += Q(Mp4Named("sl/tagged" + std::to_string(++extra) + ".mp4")).toUtf8() + "\r\n" +
                   Q(entry.path).toUtf8() + "\r\n";  // as a tag file
    }
    damaged += saved[2] + '\n' + saved[3] + '\n';
    {
        QFile list(folder + "/jrp.prj");
        ASSERT_TRUE(list.open(QIODevice::WriteOnly | QIODevice::Truncate));
        list.write(damaged);
    }
    core->clearTasks();
    QStringList problems;
    bool loaded = true;
    ASSERT_TRUE(special.returnsWithin([&] { loaded = core->loadProject(folder, &problems); }, 10'000ms));
    EXPECT_FALSE(loaded);
    ASSERT_EQ(core->taskCount(), 2 + extra);
    EXPECT_EQ(core->taskAtRow(0)->getClipCount(), 1);
    EXPECT_EQ(core->taskAtRow(1 + extra)->getClipCount(), 1);
    for (int r = 1; r <= extra; ++r) EXPECT_EQ(core->taskAtRow(r)->getClipCount(), 0) << r;
    const QString all = problems.join('\n');
    for (const SpecialPath& entry : special.paths())
        EXPECT_GE(all.count(Q(entry.path)), 2) << entry.what << "\n" << all.toStdString();
    for (const SpecialPath& entry : special.paths()) EXPECT_FALSE(QFileInfo::exists(Q(entry.path) + ".bad"));
}

}  // namespace
