// The project reloaded in the background: the same list, states, tags and
// refusals as the direct reload, in the list's order, and no save of a part
// of the project while it loads.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <filesystem>
#include <map>

#include "creator/core/JrpFile.h"
#include "creator/core/ProjectFiles.h"
#include "tests/common/Clips.h"
#include "tests/common/JRFTestData.h"
#include "tests/common/QtWait.h"
#include "tests/creator/support/TaskManagerSupport.h"

namespace {

using namespace lumo::test;
namespace fs = std::filesystem;
// One second in XREFTIME units, so a tag from `start` to `start + 10 * S` spans ten seconds of
// clip time.
constexpr XREFTIME S = XREFTIME_PER_SECOND;

// A file that cannot be opened reads as "<missing>", so a file that vanished compares unequal to
// an empty one.
QByteArray Contents(const QString& file) {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Maps each top-level file name, hidden files included, to its bytes. Comparing two snapshots
// catches any write, creation, removal or rename in the folder, but not changes in subfolders.
std::map<QString, QByteArray> Snapshot(const QString& folder) {
    std::map<QString, QByteArray> files;
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
        files[name] = Contents(folder + '/' + name);
    return files;
}

// Copies only the top-level files. QFile::copy does not overwrite, so `to` must not already hold
// these names; each copy then starts from the same bytes as `from`.
void CopyFolder(const QString& from, const QString& to) {
    QDir().mkpath(to);
    for (const QString& name : QDir(from).entryList(QDir::Files | QDir::Hidden))
        ASSERT_TRUE(QFile::copy(from + '/' + name, to + '/' + name));
}

// What a load leaves: every signal with its task's row, the rows with their
// facts and tags, and the problems with the folder's name taken out.
struct LoadRecord {
    // One "task R" or "tag R title" entry per signal, in arrival order, with R being the task's
    // row when the signal arrived.
    QStringList emitted;
    // One line per row after the load ends, built in load().
    QStringList rows;
    QStringList problems;
    // The loader's own verdict: loadProject's return value for a direct load, or
    // sig_projectLoaded's first argument for a background load.
    bool whole = false;
    // Set when any recorded signal was handled on a thread other than the one that called load().
    bool offGuiThread = false;
};

struct ProjectLoad : testing::Test {
    QTemporaryDir home;
    Core core;
    QString folder;

    void SetUp() override {
        // Points the data and config locations into `home` so the project folder lies inside the
        // test's temporary directory. This must happen before projectPaths() is read on the next
        // line.
        qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
        folder = lumo::projectPaths().folder;
        // Reset to empty here and in TearDown, so every test starts and ends with the same value.
        lumo::setAutoloadQuery({});
    }
    void TearDown() override { lumo::setAutoloadQuery({}); }

    std::shared_ptr<xTaskItem> add(const fs::path& file) {
        int id = -1;
        // EXPECT rather than ASSERT, so a refused add is reported and the caller still gets
        // whatever findTask returns for the id.
        EXPECT_EQ(core->addTask(Q(file), &id, false), xTaskManager::kAdded) << file;
        return core->findTask(id);
    }
    void tag(const std::shared_ptr<xTaskItem>& task, XREFTIME start, const QString& title) {
        // A ten-second tag: for example, start 10 * S covers 10 s to 20 s. It gets thumbnails for
        // `start` and the given title.
        auto clip = std::make_shared<xClip>(TM_PAIR{start, start + 10 * S}, task->getTaskId());
        clip->setThumbs(lumo::NewTagThumbs(start));
        clip->setTitle(title);
        EXPECT_EQ(core->addClip(task->getTaskId(), clip), xTaskManager::kClipAdded);
    }
    // Three tagged tasks in the project folder, saved.
    void saveThree(const std::string& prefix) {
        // Each of the three tasks gets one tag at 10 s, titled with its file name. After the save
        // the list is cleared, so the folder holds the project while the manager holds no tasks.
        for (const char* name : {"a.mp4", "b.mp4", "c.mp4"}) {
            auto task = add(Mp4Named(prefix + "/" + name));
            tag(task, 10 * S, QString::fromLatin1(name));
        }
        ASSERT_TRUE(core->saveProject());
        core->clearTasks();
    }
    // The row is looked up when the signal is handled, so the record shows where the task sat at
    // that moment.
    QString rowOf(int id) { return QString::number(core->rowOfTask(id)); }

    // Loads from `from` directly or in the background, recording.
    LoadRecord load(const QString& from, bool background) {
        LoadRecord record;
        const auto thread = QThread::currentThread();
        // The connections are tied to this local object, so they are dropped on return. A later
        // load's signals then never reach this call's `record` or `ended`, which the lambdas
        // capture by reference.
        QObject context;
        xTaskManager* m = core.manager.get();
        QObject::connect(m, &xTaskManager::sig_addTask, &context, [&](int id) {
            record.emitted << "task " + rowOf(id);
            record.offGuiThread |= QThread::currentThread() != thread;
        });
        QObject::connect(m, &xTaskManager::sig_addTaskClip, &context, [&](int id, int clip) {
            const auto task = core->findTask(id);
            // When the task or its clip is not found at the time of the signal, the title is
            // recorded as "?".
            const auto tag = task ? task->findClip(clip) : nullptr;
            record.emitted << "tag " + rowOf(id) + " " + (tag ? tag->getTitle() : QStringLiteral("?"));
            record.offGuiThread |= QThread::currentThread() != thread;
        });
        bool ended = false;
        QObject::connect(m, &xTaskManager::sig_projectLoaded, &context, [&](bool whole, const QStringList& problems) {
            ended = true;
            record.whole = whole;
            record.problems = problems;
        });
        if (background) {
            EXPECT_TRUE(core->startProjectLoad(from));
            // Nothing joins the list before the event loop runs.
            EXPECT_TRUE(core->isLoadingProject());
            EXPECT_EQ(core->taskCount(), 0);
            // The background load ends only through sig_projectLoaded, which sets `ended`; the
            // event loop must run for it to be delivered.
            EXPECT_TRUE(PumpUntil([&] { return ended; }));
            EXPECT_FALSE(core->isLoadingProject());
        } else {
            record.whole = core->loadProject(from, &record.problems);
        }
        // Both folders' paths are replaced by the same marker, so problems from the direct and the
        // background copy compare equal.
        record.problems.replaceInStrings(from, QStringLiteral("<folder>"));
        for (int r = 0; r < core->taskCount(); ++r) {
            const auto task = core->taskAtRow(r);
            // Each row records the source, state, hash and film name. Then, per clip, it records
            // the title, " embedded" if set, and 1 or 0 for whether the clip's task id matches its
            // row's task.
            QString row = task->getSourcePath() + " state " + QString::number(task->getState()) + " hash " +
                          task->getHash() + " film " + task->getFilmName();
            std::vector<std::shared_ptr<xClip>> clips;
            task->getClips(clips);
            for (const auto& clip : clips)
                row += " | " + clip->getTitle() + (clip->isEmbedded() ? " embedded" : "") + " task " +
                       QString::number(clip->getTaskId() == task->getTaskId());
            record.rows << row;
        }
        return record;
    }
};

TEST_F(ProjectLoad, InTheBackgroundGivesWhatTheDirectLoadGives) {
    const fs::path jrf = ScratchPath("bg/embedded.jrf");
    std::vector<JRF_VideoTag> inside;
    // A tag file holding one tag, "inside", from 10 s to 20 s, is itself added as a task. Its own
    // tag "own" is then added beside it.
    inside.push_back(MakeTag(u"inside", u"", u"", u"", 10 * S, 20 * S, JRF_PICTURE_NONE, {}, 0));
    WriteLongTagFile(jrf, inside);
    auto first = add(Mp4Named("bg/first.mp4"));
    tag(first, 10 * S, QStringLiteral("one"));
    tag(first, 30 * S, QStringLiteral("two"));
    first->setHash(QString(40, 'b'));
    add(Mp4Named("bg/untagged.mp4"));
    auto embedded = add(jrf);
    tag(embedded, 40 * S, QStringLiteral("own"));
    auto broken = add(Mp4Named("bg/broken.mp4"));
    tag(broken, 10 * S, QStringLiteral("lost"));
    auto last = add(Mp4Named("bg/last.mp4"));
    tag(last, 20 * S, QStringLiteral("last"));
    ASSERT_TRUE(core->saveProject());
    core->clearTasks();

    // Beside what was saved: a missing file, a short clip, a text file, a
    // line twice and a garbled tag file.
    const QString text = Q(ScratchPath("bg/notes.mp4"));
    // The file is opened for writing and closed without writing, leaving an empty file with a
    // video suffix.
    QFile(text).open(QIODevice::WriteOnly);
    QByteArray list = Contents(folder + "/jrp.prj");
    // Each entry is two lines: the source, then its tag file, here empty. After the untagged
    // entry, this inserts entries for a missing file, a 25-unit clip, the empty text file, and the
    // untagged source a second time.
    list.replace(QByteArray(Q(Mp4Named("bg/untagged.mp4")).toUtf8() + "\r\n\r\n"),
                 Q(Mp4Named("bg/untagged.mp4")).toUtf8() + "\r\n\r\n" + Q(ScratchPath("bg/gone.mp4")).toUtf8() +
                     "\r\n\r\n" + Q(Mp4Clip(25)).toUtf8() + "\r\n\r\n" + text.toUtf8() + "\r\n\r\n" +
                     Q(Mp4Named("bg/untagged.mp4")).toUtf8() + "\r\n\r\n");
    {
        QFile file(folder + "/jrp.prj");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(list);
    }
    // Every tag file whose name starts with "broken" is overwritten with bytes that are not a tag
    // file.
    for (const QString& name : QDir(folder).entryList({QStringLiteral("broken*.jrp")}, QDir::Files)) {
        QFile file(folder + '/' + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("<not a tag file");
    }
    // Two separate copies, so the direct load's changes to its folder cannot affect what the
    // background load reads.
    const QString direct = home.filePath(QStringLiteral("direct")), background = home.filePath(QStringLiteral("bg"));
    CopyFolder(folder, direct);
    CopyFolder(folder, background);

    const LoadRecord expected = load(direct, false);
    core->clearTasks();
    const LoadRecord got = load(background, true);

    // Five rows, the number of tasks saved, so none of the inserted entries adds a task.
    EXPECT_EQ(expected.rows.size(), 5);
    EXPECT_FALSE(expected.whole);
    EXPECT_EQ(got.rows, expected.rows);
    EXPECT_EQ(got.emitted, expected.emitted);
    EXPECT_EQ(got.problems, expected.problems);
    EXPECT_EQ(got.whole, expected.whole);
    // Even when loading in the background, every signal reaches its handler on the thread that
    // asked for the load.
    EXPECT_FALSE(got.offGuiThread);
    EXPECT_EQ(Snapshot(background).size(), Snapshot(direct).size());  // the garbled file moved aside in both
}

TEST_F(ProjectLoad, ASaveAskedForDuringTheLoadWaitsForItsEnd) {
    ASSERT_NO_FATAL_FAILURE(saveThree("save"));
    const auto before = Snapshot(folder);
    // The save asked for during the load reports success, but the snapshot below shows it has not
    // yet written anything.
    ASSERT_TRUE(core->startProjectLoad(folder));
    EXPECT_TRUE(core->saveProject());
    EXPECT_EQ(Snapshot(folder), before);
    // A second load waits for the first.
    EXPECT_FALSE(core->startProjectLoad(folder));
    // The load must finish and all three saved tasks must be back before the deferred save is
    // looked for.
    ASSERT_TRUE(PumpUntil([&] { return !core->isLoadingProject() && core->taskCount() == 3; }));
    // The save made at the end holds the whole project.
    ASSERT_TRUE(PumpUntil([&] { return Snapshot(folder) != before; }));
    const QByteArray saved = Contents(folder + "/jrp.prj");
    for (const char* name : {"a.mp4", "b.mp4", "c.mp4"})
        EXPECT_TRUE(saved.contains(Q(Mp4Named(std::string("save/") + name)).toUtf8())) << name;
    // One .jrp tag file for each of the three tagged tasks.
    EXPECT_EQ(QDir(folder).entryList({QStringLiteral("*.jrp")}, QDir::Files).size(), 3);
}

TEST_F(ProjectLoad, AnExportOrAnEndDuringTheLoadLosesNothing) {
    ASSERT_NO_FATAL_FAILURE(saveThree("export"));
    const auto before = Snapshot(folder);
    // An export finishes the load first.
    ASSERT_TRUE(core->startProjectLoad(folder));
    const QString out = home.filePath(QStringLiteral("export"));
    // The export returns only after the load has finished, so the exported list holds all three
    // tasks.
    ASSERT_TRUE(core->exportProject(out));
    EXPECT_FALSE(core->isLoadingProject());
    EXPECT_EQ(core->taskCount(), 3);
    // Three entries of two lines each, source and tag file, give 3 × 2 = 6 line ends.
    EXPECT_EQ(Contents(out + "/jrp.prj").count("\r\n"), 6);
    EXPECT_EQ(QDir(out).entryList({QStringLiteral("*.jrp")}, QDir::Files).size(), 3);

    // The manager ends in the middle of a load: nothing is written.
    core->clearTasks();
    ASSERT_TRUE(core->startProjectLoad(folder));
    EXPECT_TRUE(core->saveProject());
    // Destroying the manager mid-load drops both the load and the save requested during it. The
    // folder must match its state before the load.
    core.manager.reset();
    EXPECT_EQ(Snapshot(folder), before);
}

}  // namespace
