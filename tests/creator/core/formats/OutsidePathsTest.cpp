// Every reader of a path that comes from outside (the project list and its
// lines, a dropped or command-line source, a JRP import, the hasher, the
// media information, the JRF reader) over paths that are not regular files:
// each fails at once, blocks on nothing and leaves no thread behind; a
// regular file of its kind it still reads.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <thread>

#include "creator/core/engines/xFileHash.h"
#include "creator/core/engines/xHashJob.h"
#include "creator/core/formats/JrpFile.h"
#include "creator/core/formats/ProjectFiles.h"
#include "mediainfo/JRFReader.h"
#include "tests/common/Clips.h"
#include "tests/common/NonRegularPaths.h"
#include "tests/creator/support/TaskManagerSupport.h"
#include "transcodecore/LumoTranscodeCore.h"

namespace {

using namespace lumo::test;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One reader under test. The label goes into the trace of every failing expectation, and both
// checks return true on success, so the loops below need only EXPECT_TRUE.
struct Reader {
    const char* what;
    // The result for a path that is not a regular file: true when refused.
    std::function<bool(const QString& path)> refuses;
    // Reads a regular file of the reader's kind: true when it was read.
    std::function<bool()> readsRegular;
};

// A core whose project and settings live in a folder of the test.
struct OutsidePaths : testing::Test {
    // Declared before core, so the folder is constructed first and destroyed after the core is
    // gone.
    QTemporaryDir home;
    Core core;
    void SetUp() override {
        // Both variables are process-wide, so each test's SetUp points them at its own temporary
        // folder and overwrites what an earlier test set.
        qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    }
};

TEST_F(OutsidePaths, EveryReaderRefusesWhatIsNotARegularFileAtOnce) {
    // The special paths live under the scratch folder "sp". paths() yields each path with its
    // label, and returnsWithin reports whether a call returned inside the given time.
    const NonRegularPaths special(ScratchPath("sp"));
    // Counts refusal calls so each one gets a fresh project folder and never finds the link of an
    // earlier call.
    int projects = 0;

    const std::vector<Reader> readers = {
        {"project list",
         [&](const QString& path) {
             // For example, the third call makes home/p3.
             const QString folder = home.filePath(QStringLiteral("p%1").arg(++projects));
             QDir().mkpath(folder);
             // jrp.prj becomes a symbolic link to the special path, so loadProject meets the
             // non-regular file under the very name it reads.
             QFile::link(path, folder + "/jrp.prj");
             QStringList problems;
             // A refusal needs both a false result and at least one reported problem.
             return !core->loadProject(folder, &problems) && !problems.isEmpty();
         },
         [&] {
             // The regular case adds one task, saves, clears, then loads the saved project back.
             int id = -1;
             if (core->addTask(Q(Mp4Named("sp/listed.mp4")), &id, false) != xTaskManager::kAdded) return false;
             const bool saved = core->saveProject();
             // Cleared before loading, so the count of one can only come from the file.
             core->clearTasks();
             QStringList problems;
             const bool loaded = saved && core->loadProject(lumo::projectPaths().folder, &problems);
             const bool whole = loaded && problems.isEmpty() && core->taskCount() == 1;
             // Cleared again so the next reader starts from an empty task list.
             core->clearTasks();
             return whole;
         }},
        {"source added from a drop or the command line",
         [&](const QString& path) {
             int id = -1;
             // The refusal counts on the list being empty when it runs. Any task left in it would
             // fail this check.
             return core->addTask(path, &id, true) != xTaskManager::kAdded && core->taskCount() == 0;
         },
         [&] {
             int id = -1;
             const bool added = core->addTask(Q(Mp4Named("sp/added.mp4")), &id, true) == xTaskManager::kAdded;
             // Leaves no task behind for the readers that follow.
             core->clearTasks();
             return added;
         }},
        {"JRP import",
         [&](const QString& path) {
             std::vector<std::shared_ptr<xClip>> tags;
             QString hash, film;
             // The refusal also requires that the head digest of the same path comes back empty.
             return !readJrpFile(path, tags, hash, film) && tags.empty() && fileHeadMd5(path).isEmpty();
         },
         [&] {
             // The regular case builds a task with a 40-character hash and one ten-second clip,
             // writes it, and reads it back. It passes only with exactly one tag and a
             // 32-character head digest of the written file.
             auto task = std::make_shared<xTaskItem>(1);
             task->setSourcePath(Q(Mp4Named("sp/tagged.mp4")));
             task->setHash(QString(40, QLatin1Char('A')));
             auto clip = std::make_shared<xClip>(TM_PAIR{0, 10 * XREFTIME_PER_SECOND}, 1);
             clip->setTitle(QStringLiteral("read"));
             const QString file = home.filePath(QStringLiteral("regular.jrp"));
             std::vector<std::shared_ptr<xClip>> tags;
             QString hash, film;
             return writeJrpFile(task, {clip}, file) && readJrpFile(file, tags, hash, film) && tags.size() == 1 &&
                    fileHeadMd5(file).size() == 32;
         }},
        {"file hasher",
         [&](const QString& path) {
             std::unique_ptr<xFileHash> hasher;
             const int code = xFileHash::create(
                 hasher, path, [](const std::u16string&, int, bool) {},
                 [](const std::u16string&, const std::string&) {}, true);
             // The code depends on what QFileInfo sees. A path it reports as existing must give
             // kCannotOpen; one it does not (such as a link to nothing) must give kNoFile.
             const int expected = QFileInfo(path).exists() ? xFileHash::kCannotOpen : xFileHash::kNoFile;
             // No hasher object may be left behind on refusal.
             return code == expected && !hasher;
         },
         [&] {
             std::unique_ptr<xFileHash> hasher;
             const int code = xFileHash::create(
                 hasher, Q(Mp4Named("sp/hashed.mp4")), [](const std::u16string&, int, bool) {},
                 [](const std::u16string&, const std::string&) {}, true);
             // The hasher is released before the result is checked; a code of 0 means it was
             // created.
             xFileHash::destroy(hasher);
             return code == 0;
         }},
        {"hash job",
         [&](const QString& path) {
             xHashJob job(path);
             // Either way the job must finish within 5 s: with an empty hash for a special path,
             // with a 40-character hash for the regular file.
             return job.wait(5000) == xHashJob::kFinished && job.getHash().empty();
         },
         [&] {
             xHashJob job(Q(Mp4Named("sp/job.mp4")));
             return job.wait(5000) == xHashJob::kFinished && job.getHash().size() == 40;
         }},
        {"JRF reader",
         [&](const QString& path) {
             lumo::jrf::CJRFReader reader;
             // Only OpenFailed counts as a refusal; any other error fails the check.
             return reader.Open(path.toStdString()) == lumo::jrf::ReadError::OpenFailed;
         },
         [&] {
             const fs::path file = ScratchPath("sp/regular.jrf");
             // A JRF file written from an empty list, which Open must accept with ReadError::None.
             WriteLongTagFile(file, {});
             lumo::jrf::CJRFReader reader;
             return reader.Open(file.string()) == lumo::jrf::ReadError::None;
         }},
        {"media information",
         [&](const QString& path) {
             auto info = std::make_shared<Lumo_DetailMediaInfo>();
             // The path is handed over as QString's own UTF-16 buffer, which stays valid while
             // path lives.
             GetMediaInfo(reinterpret_cast<const WCHAR*>(path.utf16()), info);
             // A refused path leaves the size, duration and video count at zero.
             return info->fileSize == 0 && info->duration == 0 && info->videoCount == 0;
         },
         [&] {
             auto info = std::make_shared<Lumo_DetailMediaInfo>();
             const QString path = Q(Mp4Named("sp/info.mp4"));
             GetMediaInfo(reinterpret_cast<const WCHAR*>(path.utf16()), info);
             // The regular clip must report a size, a duration of at least 60'000, and exactly one
             // video stream.
             return info->fileSize > 0 && info->duration >= 60'000 && info->videoCount == 1;
         }},
    };

    // The first use loads the media libraries: not part of what is timed.
    int warm = -1;
    // The warm-up task is added and removed before any timed call, so loading the libraries does
    // not count against the limits.
    ASSERT_EQ(core->addTask(Q(Mp4Named("sp/warm.mp4")), &warm, false), xTaskManager::kAdded);
    core->removeTask(warm);

    // A thread of the core that ends by itself may still be going.
    const auto expectNoThreadLeft = [](int threads) {
        // Polls up to 100 times at 20 ms, about two seconds, for the thread count to fall back to
        // its level before the call.
        for (int wait = 0; wait < 100 && ThreadCount() > threads; ++wait) std::this_thread::sleep_for(20ms);
        EXPECT_LE(ThreadCount(), threads);
    };
    // What they are for, they still read.
    for (const Reader& reader : readers) {
        SCOPED_TRACE(std::string("a regular file through the ") + reader.what);
        const int threads = ThreadCount();
        bool read = false;
        EXPECT_TRUE(special.returnsWithin([&] { read = reader.readsRegular(); }, 5000ms));
        EXPECT_TRUE(read);
        expectNoThreadLeft(threads);
    }
    // Then every special path goes through every reader, in that nesting order.
    for (const SpecialPath& entry : special.paths()) {
        const QString path = Q(entry.path);
        for (const Reader& reader : readers) {
            SCOPED_TRACE(entry.what + " through the " + reader.what);
            const int threads = ThreadCount();
            bool refused = false;
            // One second instead of five: a refusal has to come at once.
            EXPECT_TRUE(special.returnsWithin([&] { refused = reader.refuses(path); }, 1000ms));
            EXPECT_TRUE(refused);
            expectNoThreadLeft(threads);
        }
    }
}

// A list naming each kind of path as a source and as a tag file loads the
// tasks around them and reports every such entry.
TEST_F(OutsidePaths, TheLoaderReportsEachSuchEntryAndLoadsTheRest) {
    // A scratch folder of its own, "sl", apart from the other test's "sp".
    const NonRegularPaths special(ScratchPath("sl"));
    int first = -1, last = -1;
    // Two real tasks, each given one clip from 10 s to 20 s, frame the damaged entries so the
    // loader must get past them.
    ASSERT_EQ(core->addTask(Q(Mp4Named("sl/first.mp4")), &first, false), xTaskManager::kAdded);
    ASSERT_EQ(core->addTask(Q(Mp4Named("sl/last.mp4")), &last, false), xTaskManager::kAdded);
    for (int id : {first, last}) {
        auto clip = std::make_shared<xClip>(TM_PAIR{10 * XREFTIME_PER_SECOND, 20 * XREFTIME_PER_SECOND}, id);
        clip->setTitle(QStringLiteral("kept"));
        ASSERT_EQ(core->addClip(id, clip), xTaskManager::kClipAdded);
    }
    ASSERT_TRUE(core->saveProject());
    const QString folder = lumo::projectPaths().folder;
    // The saved list is read back and split on '\n' to be rebuilt around the damaged lines.
    const QList<QByteArray> saved = [&] {
        QFile list(folder + "/jrp.prj");
        EXPECT_TRUE(list.open(QIODevice::ReadOnly));
        return list.readAll().split('\n');
    }();
    ASSERT_GE(saved.size(), 4);

    QByteArray damaged = saved[0] + '\n' + saved[1] + '\n';
    int extra = 0;
    for (const SpecialPath& entry : special.paths()) {
        // Each special path appears as a source with an empty tag-file line, ended by CRLF, so
        // Windows line ends are read as well.
        damaged += Q(entry.path).toUtf8() + "\r\n\r\n";  // as a source
        // Each real clip tagged1.mp4, tagged2.mp4, … appears as a source whose tag file is the
        // special path; extra counts these entries.
        damaged += Q(Mp4Named("sl/tagged" + std::to_string(++extra) + ".mp4")).toUtf8() + "\r\n" +
                   Q(entry.path).toUtf8() + "\r\n";  // as a tag file
    }
    damaged += saved[2] + '\n' + saved[3] + '\n';
    {
        QFile list(folder + "/jrp.prj");
        ASSERT_TRUE(list.open(QIODevice::WriteOnly | QIODevice::Truncate));
        list.write(damaged);
    }
    // Cleared so every task counted below comes from loading the damaged list.
    core->clearTasks();
    QStringList problems;
    bool loaded = true;
    // The whole load, with every special entry in it, must finish within ten seconds.
    ASSERT_TRUE(special.returnsWithin([&] { loaded = core->loadProject(folder, &problems); }, 10'000ms));
    // The load reports failure because of the problems, yet it still loads the tasks around them.
    EXPECT_FALSE(loaded);
    // That is first, one task per tagged source, and last; a special path given as a source adds
    // no task.
    ASSERT_EQ(core->taskCount(), 2 + extra);
    // The first and last tasks keep their one clip, while the tagged sources get none because
    // their tag files are refused.
    EXPECT_EQ(core->taskAtRow(0)->getClipCount(), 1);
    EXPECT_EQ(core->taskAtRow(1 + extra)->getClipCount(), 1);
    for (int r = 1; r <= extra; ++r) EXPECT_EQ(core->taskAtRow(r)->getClipCount(), 0) << r;
    const QString all = problems.join('\n');
    // Each special path must be named in the problems at least twice, once as a source and once as
    // a tag file.
    for (const SpecialPath& entry : special.paths())
        EXPECT_GE(all.count(Q(entry.path)), 2) << entry.what << "\n" << all.toStdString();
    // The loader must leave no file with a ".bad" suffix beside any special path.
    for (const SpecialPath& entry : special.paths()) EXPECT_FALSE(QFileInfo::exists(Q(entry.path) + ".bad"));
}

}  // namespace
