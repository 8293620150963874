// The project list: autosave, export and reload over the real core, with
// sources the tests make; torn, garbled and hostile projects; failing saves;
// the reload in the background: the same list, states, tags and refusals
// as the direct reload, in the list's order, and no save of a part of the
// project while it loads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <thread>

#include "creator/core/formats/JrpFile.h"
#include "creator/core/formats/ProjectFiles.h"
#include "tests/common/Clips.h"
#include "tests/common/JRFTestData.h"
#include "tests/common/QtWait.h"
#include "tests/creator/support/TaskManagerSupport.h"

// Every rename of this process passes here: a test sets the rename at which
// its process kills itself (0: none), as an LD_PRELOAD shim would.
namespace {
// renameKillAt is the numbered rename at which this process kills itself (0 means never), and
// renames counts the calls made while a kill point is set.
std::atomic<int> renameKillAt{0};
std::atomic<int> renames{0};
}  // namespace
// When the count reaches renameKillAt, SIGKILL is raised before renameat runs, so that rename
// never takes place. Otherwise the call is passed to renameat relative to the working directory,
// which resolves paths as rename does.
extern "C" int rename(const char* from, const char* to) noexcept {
    if (renameKillAt > 0 && ++renames == renameKillAt) raise(SIGKILL);
    return renameat(AT_FDCWD, from, AT_FDCWD, to);
}

namespace {

using namespace lumo::test;
namespace fs = std::filesystem;
constexpr XREFTIME S = XREFTIME_PER_SECOND;

QByteArray Contents(const QString& file) {
    QFile f(file);
    // A file that cannot be opened reads as "<missing>", so it compares unequal to an empty file.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void Put(const QString& file, const QByteArray& bytes) {
    QFile f(file);
    // A failed assertion here returns only from Put, so a caller that must stop checks with
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Every file of a folder with its bytes.
std::map<QString, QByteArray> Snapshot(const QString& folder) {
    // Hidden and system entries are included, so the temporary files of a broken save and FIFOs
    // show up in a snapshot.
    std::map<QString, QByteArray> files;
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System))
        files[name] = Contents(folder + '/' + name);
    return files;
}

QImage Picture(int width, int height, QRgb colour) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// Each test points XDG_DATA_HOME and XDG_CONFIG_HOME into its own temporary home before reading
// the project paths, so folder, the list and the config file all fall under it. The autoload query
// is reset before and after each test.
struct Project : testing::Test {
    QTemporaryDir home;
    Core core;
    QString folder;

    void SetUp() override {
        qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
        folder = lumo::projectPaths().folder;
        lumo::setAutoloadQuery({});
    }
    void TearDown() override { lumo::setAutoloadQuery({}); }

    // Sources are added without the suffix check; the returned task is null if the add failed.
    std::shared_ptr<xTaskItem> add(const std::string& name) {
        int id = -1;
        EXPECT_EQ(core->addTask(Q(Mp4Named(name)), &id, false), xTaskManager::kAdded) << name;
        return core->findTask(id);
    }
    // Each tag lasts ten seconds and gets thumbs from NewTagThumbs, with thumb 2 at x = 12.9 and
    // thumb 3 hidden (this needs at least four thumbs). It also gets a 24x16 picture of type 1, so
    // the round trip of fractions and hidden thumbs is checked.
    std::shared_ptr<xClip> tag(const std::shared_ptr<xTaskItem>& task, XREFTIME start, const QString& title) {
        auto clip = std::make_shared<xClip>(TM_PAIR{start, start + 10 * S}, task->getTaskId());
        clip->setThumbs(lumo::NewTagThumbs(start));
        clip->setTitle(title);
        clip->setAuthor(QString::fromUtf8("作者 ") + title);
        clip->setDescription(QStringLiteral("about ") + title);
        clip->setUrl(QStringLiteral("https://example.org/") + title);
        clip->getThumbs()[2]->x = 12.9f;
        clip->getThumbs()[3]->hidden = true;
        clip->setTagImage(Picture(24, 16, qRgb(0, 0, 200)));
        clip->setPictureType(1);
        EXPECT_EQ(core->addClip(task->getTaskId(), clip), xTaskManager::kClipAdded);
        return clip;
    }
    QString list() const { return folder + QStringLiteral("/jrp.prj"); }
    std::vector<std::shared_ptr<xTaskItem>> tasks() {
        std::vector<std::shared_ptr<xTaskItem>> out;
        for (int r = 0; r < core->taskCount(); ++r) out.push_back(core->taskAtRow(r));
        return out;
    }
};

// After a reload, a hidden thumb ends where it starts, and x and y lose their fractions: a saved x
// of 12.9 loads as 12.
void ExpectSameTags(const std::shared_ptr<xTaskItem>& saved, const std::shared_ptr<xTaskItem>& loaded) {
    std::vector<std::shared_ptr<xClip>> a, b;
    saved->getOwnClips(a);
    loaded->getOwnClips(b);
    ASSERT_EQ(a.size(), b.size()) << saved->getSourcePath().toStdString();
    for (size_t i = 0; i < a.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(b[i]->getTitle(), a[i]->getTitle());
        EXPECT_EQ(b[i]->getAuthor(), a[i]->getAuthor());
        EXPECT_EQ(b[i]->getDescription(), a[i]->getDescription());
        EXPECT_EQ(b[i]->getUrl(), a[i]->getUrl());
        EXPECT_EQ(b[i]->getRange().start, a[i]->getRange().start);
        EXPECT_EQ(b[i]->getRange().end, a[i]->getRange().end);
        EXPECT_EQ(b[i]->getPictureType(), a[i]->getPictureType());
        EXPECT_EQ(b[i]->getTagImage().size(), a[i]->getTagImage().size());
        EXPECT_EQ(b[i]->getTaskId(), loaded->getTaskId());
        EXPECT_EQ(b[i]->getTaskItem(), loaded);
        ASSERT_EQ(b[i]->getThumbs().size(), a[i]->getThumbs().size());
        for (size_t k = 0; k < a[i]->getThumbs().size(); ++k) {
            const xTagThumb& w = *a[i]->getThumbs()[k];
            const xTagThumb& r = *b[i]->getThumbs()[k];
            EXPECT_EQ(r.start, w.start);
            EXPECT_EQ(r.end, w.hidden ? w.start : w.end);
            EXPECT_EQ(r.x, float(int(w.x)));
            EXPECT_EQ(r.y, float(int(w.y)));
        }
    }
}

TEST_F(Project, ThreeTasksWithTheMiddleOneUntaggedSaveAndReloadWhole) {
    auto a = add("p/a.mp4"), b = add("p/b.mp4"), c = add("p/c.mp4");
    tag(a, 10 * S, QString::fromUtf8("标题 one"));
    tag(a, 30 * S, QString());
    tag(c, 5 * S, QStringLiteral("three"));
    a->setHash(QString(40, 'a'));
    a->setFilmName(QString::fromUtf8("电影"));
    core->moveTask(c->getTaskId(), 0);  // list order, not add order
    ASSERT_TRUE(core->saveProject());

    const QByteArray expected = c->getSourcePath().toUtf8() + "\r\n" + folder.toUtf8() + "/c.mp4.g1.jrp\r\n" +
                                a->getSourcePath().toUtf8() + "\r\n" + folder.toUtf8() + "/a.mp4.g1.jrp\r\n" +
                                b->getSourcePath().toUtf8() + "\r\n\r\n";
    EXPECT_EQ(Contents(list()), expected);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden),
              (QStringList{"a.mp4.g1.jrp", "c.mp4.g1.jrp", "jrp.prj"}));
    // The config file is not written while no autoload query is set.
    EXPECT_FALSE(QFile::exists(lumo::projectPaths().configIni));  // no main window asked for it

    const auto saved = tasks();
    core->clearTasks();
    QSignalSpy clips(core.manager.get(), &xTaskManager::sig_addTaskClip);
    QStringList problems;
    ASSERT_TRUE(core->loadProject(folder, &problems));
    EXPECT_TRUE(problems.isEmpty()) << problems.join('\n').toStdString();
    const auto loaded = tasks();
    ASSERT_EQ(loaded.size(), 3u);
    EXPECT_EQ(clips.count(), 3);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(loaded[i]->getSourcePath(), saved[i]->getSourcePath());
        EXPECT_EQ(loaded[i]->getState(), TASK_WAITING);
        ExpectSameTags(saved[i], loaded[i]);
    }
    // Rows after the move are c, a, b, so row 1 is a. Its lowercase 'a' hash reloads as uppercase
    // 'A'.
    EXPECT_EQ(loaded[1]->getHash(), QString(40, 'A'));
    EXPECT_EQ(loaded[1]->getFilmName(), QString::fromUtf8("电影"));
    EXPECT_EQ(loaded[2]->getClipCount(), 0);
    // b was given no film name, and it reloads with its file name.
    EXPECT_EQ(loaded[2]->getFilmName(), QStringLiteral("b.mp4"));
    EXPECT_EQ(clips.at(0).at(0).toInt(), loaded[0]->getTaskId());
}

// Only the waiting, paused and stopped tasks (indices 0, 3 and 4) are exported. Finished, failed
// and converting tasks are left out, while the autosave keeps all six: 12 CRLF for six pairs.
TEST_F(Project, ExportKeepsWaitingPausedAndStoppedTasks) {
    const int states[] = {TASK_WAITING, TASK_FINISHED, TASK_FAILED, TASK_PAUSED, TASK_STOPPED, TASK_CONVERTING};
    std::vector<std::shared_ptr<xTaskItem>> all;
    for (int i = 0; i < 6; ++i) {
        auto task = add("e/t" + std::to_string(i) + ".mp4");
        tag(task, 10 * S, QString::number(i));
        core->rekeyState(task, states[i]);
        all.push_back(task);
    }
    const QString out = QDir(folder).filePath(QStringLiteral("../export"));
    ASSERT_TRUE(core->exportProject(out));
    // The export path contains "..", so the list is expected to name the tag files by absolute
    // path.
    const QString absolute = QFileInfo(out).absoluteFilePath();
    QByteArray expected;
    for (int i : {0, 3, 4})
        expected += all[size_t(i)]->getSourcePath().toUtf8() + "\r\n" + absolute.toUtf8() + "/t" +
                    QByteArray::number(i) + ".mp4.g1.jrp\r\n";
    EXPECT_EQ(Contents(absolute + "/jrp.prj"), expected);
    EXPECT_EQ(QDir(absolute).entryList(QDir::Files),
              (QStringList{"jrp.prj", "t0.mp4.g1.jrp", "t3.mp4.g1.jrp", "t4.mp4.g1.jrp"}));
    // the autosave keeps every state
    ASSERT_TRUE(core->saveProject());
    EXPECT_EQ(Contents(list()).count("\r\n"), 12);
}

// The embedded tag is never written, so the list holds the JRF path followed by an empty line. The
// own tag file then holds three tags: 10 to 18 s clashes with the embedded 10 to 20 s, 42 to 48 s
// lies inside 40 to 50 s, and only the 40 s tag is kept. The load still returns true, because
// these clashes are not problems.
TEST_F(Project, EmbeddedTagsAreNotSavedAndAClashingReloadedTagIsDroppedSilently) {
    const fs::path jrf = ScratchPath("emb/embedded.jrf");
    std::vector<JRF_VideoTag> embedded;
    embedded.push_back(MakeTag(u"inside", u"", u"", u"", 10 * S, 20 * S, JRF_PICTURE_NONE, {}, 0));
    WriteLongTagFile(jrf, embedded);
    int id = -1;
    ASSERT_EQ(core->addTask(Q(jrf), &id, false), xTaskManager::kAdded);
    ASSERT_EQ(core->findTask(id)->getClipCount(), 1);
    ASSERT_TRUE(core->saveProject());
    EXPECT_EQ(Contents(list()), Q(jrf).toUtf8() + "\r\n\r\n");

    // a tag file for it whose first tag clashes with the embedded one
    auto task = core->findTask(id);
    std::vector<std::shared_ptr<xClip>> own;
    // the same start as the embedded tag; one inside the second
    for (TM_PAIR range : {TM_PAIR{10 * S, 18 * S}, TM_PAIR{40 * S, 50 * S}, TM_PAIR{42 * S, 48 * S}}) {
        auto clip = std::make_shared<xClip>(range, id);
        clip->setTitle(QString::number(range.start / S));
        own.push_back(clip);
    }
    const QString file = folder + QStringLiteral("/own.jrp");
    ASSERT_TRUE(writeJrpFile(task, own, file));
    Put(list(), Q(jrf).toUtf8() + "\r\n" + file.toUtf8() + "\r\n");
    core->clearTasks();
    QSignalSpy clips(core.manager.get(), &xTaskManager::sig_addTaskClip);
    ASSERT_TRUE(core->loadProject(folder, nullptr));
    ASSERT_EQ(core->taskCount(), 1);
    std::vector<std::shared_ptr<xClip>> now;
    core->taskAtRow(0)->getClips(now);
    ASSERT_EQ(now.size(), 2u);
    EXPECT_EQ(now[0]->getTitle(), QStringLiteral("inside"));
    EXPECT_TRUE(now[0]->isEmbedded());
    EXPECT_EQ(now[1]->getTitle(), QStringLiteral("40"));
    EXPECT_EQ(clips.count(), 2);  // the embedded tag and the one kept; the two that clash raise nothing
}

// Two sources named film.avi in different folders each get a tag file whose name starts with
// "film.avi-", while other.avi keeps the plain generation name.
TEST_F(Project, SameNamedSourcesGetTheirOwnTagFiles) {
    auto one = add("x/film.avi"), two = add("y/film.avi"), other = add("z/other.avi");
    tag(one, 10 * S, QStringLiteral("first"));
    tag(two, 20 * S, QStringLiteral("second"));
    tag(two, 40 * S, QStringLiteral("second again"));
    tag(other, 10 * S, QStringLiteral("other"));
    ASSERT_TRUE(core->saveProject());
    const QStringList files = QDir(folder).entryList({QStringLiteral("*.jrp")}, QDir::Files);
    ASSERT_EQ(files.size(), 3) << files.join(' ').toStdString();
    EXPECT_TRUE(files.contains(QStringLiteral("other.avi.g1.jrp")));
    for (const QString& name : files) {
        const bool expected =
            name == QStringLiteral("other.avi.g1.jrp") || name.startsWith(QStringLiteral("film.avi-"));
        EXPECT_TRUE(expected) << name.toStdString();
    }

    const auto saved = tasks();
    core->clearTasks();
    ASSERT_TRUE(core->loadProject(folder, nullptr));
    const auto loaded = tasks();
    ASSERT_EQ(loaded.size(), 3u);
    for (size_t i = 0; i < 3; ++i) ExpectSameTags(saved[i], loaded[i]);
}

// Four of six tag files are spoiled: b torn after 200 bytes, c deleted, d replaced by a FIFO, and
// e's list entry pointed at /dev/zero. All six sources still load, the load reports failure within
// 20 s, and only a and f keep their tags.
TEST_F(Project, UnreadableTagFilesAreReportedMovedAsideAndTheRestLoads) {
    std::vector<std::shared_ptr<xTaskItem>> made;
    for (const char* name : {"u/a.mp4", "u/b.mp4", "u/c.mp4", "u/d.mp4", "u/e.mp4", "u/f.mp4"}) {
        made.push_back(add(name));
        tag(made.back(), 10 * S, QString::fromLatin1(name));
    }
    ASSERT_TRUE(core->saveProject());
    const QString b = folder + "/b.mp4.g1.jrp", c = folder + "/c.mp4.g1.jrp", d = folder + "/d.mp4.g1.jrp",
                  e = folder + "/e.mp4.g1.jrp";
    Put(b, Contents(b).left(200));  // torn
    QFile::remove(c);               // missing
    QFile::remove(d);
    ASSERT_EQ(mkfifo(QFile::encodeName(d).constData(), 0600), 0);  // a FIFO in its place
    QByteArray listed = Contents(list());
    listed.replace(e.toUtf8(), "/dev/zero");  // a device
    Put(list(), listed);

    core->clearTasks();
    QStringList problems;
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(core->loadProject(folder, &problems));
    // A FIFO or a device read as a tag file must not hold the load for long.
    EXPECT_LT(timer.elapsed(), 20000);
    const auto loaded = tasks();
    ASSERT_EQ(loaded.size(), 6u);  // every source, past the bad files
    const int counts[] = {1, 0, 0, 0, 0, 1};
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(loaded[i]->getClipCount(), counts[i]) << i;
    const QString all = problems.join('\n');
    // Each spoiled file is named in the problems, as is b.bad, the name b was moved to.
    for (const QString& named : {b, c, d, QStringLiteral("/dev/zero"), b + ".bad"})
        EXPECT_TRUE(all.contains(named)) << named.toStdString() << "\n" << all.toStdString();
    EXPECT_TRUE(QFile::exists(b + ".bad"));
    EXPECT_FALSE(QFile::exists(b));
    // Only the torn regular file is moved aside; the FIFO and /dev/zero stay where they are.
    EXPECT_TRUE(QFileInfo::exists(d));  // the FIFO is not moved
    EXPECT_TRUE(QFile::exists(QStringLiteral("/dev/zero")));
    // the next autosave leaves the refused file alone
    ASSERT_TRUE(core->saveProject());
    // The next save leaves b.bad at its 200 bytes.
    EXPECT_EQ(Contents(b + ".bad").size(), 200);
}

// The list is cut every 7 bytes. Only pairs whose two lines both end in '\n' load: a cut after
// three newlines gives one task. Row 1 is always the untagged b. Then 40 rounds, with a fixed
// seed, overwrite four random bytes each; the load may drop pairs but must never invent a fourth
// task.
TEST_F(Project, TornAndGarbledListsLoadThePairsThatStand) {
    auto a = add("t/a.mp4"), b = add("t/b.mp4"), c = add("t/c.mp4");
    tag(a, 10 * S, QStringLiteral("a"));
    tag(c, 10 * S, QStringLiteral("c"));
    ASSERT_TRUE(core->saveProject());
    const QByteArray whole = Contents(list());
    const QString cutFolder = home.filePath(QStringLiteral("cut"));
    ASSERT_TRUE(QDir().mkpath(cutFolder));
    for (qsizetype cut = 0; cut <= whole.size(); cut += 7) {
        const QByteArray part = whole.left(cut);
        Put(cutFolder + "/jrp.prj", part);
        core->clearTasks();
        QStringList problems;
        core->loadProject(cutFolder, &problems);
        // complete pairs: both lines ended
        const qsizetype lines = part.count('\n');
        const int pairs = int(lines / 2);
        ASSERT_EQ(core->taskCount(), pairs) << cut;
        for (int r = 0; r < pairs; ++r) EXPECT_EQ(core->taskAtRow(r)->getClipCount(), r == 1 ? 0 : 1) << cut;
    }
    std::mt19937 random(3);
    for (int round = 0; round < 40; ++round) {
        QByteArray garbled = whole;
        for (int k = 0; k < 4; ++k) garbled[random() % garbled.size()] = char(random());
        Put(cutFolder + "/jrp.prj", garbled);
        core->clearTasks();
        core->loadProject(cutFolder, nullptr);
        EXPECT_LE(core->taskCount(), 3);
    }
    // A folder that does not exist loads nothing and reports failure.
    EXPECT_FALSE(core->loadProject(home.filePath(QStringLiteral("nowhere")), nullptr));
}

// The tag file holds no tags. The reload must still give the source over kHashLimit the forty-'F'
// hash, and a film name taken from its file name.
TEST_F(Project, ReloadKeepsWhatTheTagFileDoesNotHold) {
    ASSERT_TRUE(QDir().mkpath(folder));
    Put(folder + "/bare.jrp", "<?xml version=\"1.0\"?><JRP version=\"4\"><VideoTag/></JRP>");
    // the task as the reload makes it: a source over 3 GiB has the unhashed hash
    const fs::path big = ScratchPath("k/big.mp4");
    fs::create_directories(big.parent_path());
    fs::copy_file(Mp4Clip(1500), big, fs::copy_options::overwrite_existing);
    fs::resize_file(big, uint64_t(xTaskItem::kHashLimit) + 4096);
    Put(list(), Q(big).toUtf8() + "\r\n" + folder.toUtf8() + "/bare.jrp\r\n");
    core->clearTasks();
    ASSERT_TRUE(core->loadProject(folder, nullptr));
    ASSERT_EQ(core->taskCount(), 1);
    EXPECT_EQ(core->taskAtRow(0)->getHash(), QString(40, 'F'));
    EXPECT_EQ(core->taskAtRow(0)->getFilmName(), QStringLiteral("big.mp4"));
    fs::remove(big);
}

// The autoload key is written only when the query returns true. The config and data paths fall
// under the temporary home, in "config/JRFCreator/" and "data/JRFCreator/jrp".
TEST_F(Project, AutosaveMarksAutoloadWhenTheMainWindowAsks) {
    add("m/a.mp4");
    lumo::setAutoloadQuery([] { return false; });
    ASSERT_TRUE(core->saveProject());
    EXPECT_FALSE(QFile::exists(lumo::projectPaths().configIni));
    lumo::setAutoloadQuery([] { return true; });
    ASSERT_TRUE(core->saveProject());
    QSettings settings(lumo::projectPaths().configIni, QSettings::IniFormat);
    EXPECT_TRUE(settings.value(QStringLiteral("autoload")).toBool());
    EXPECT_TRUE(lumo::projectPaths().configIni.startsWith(home.filePath(QStringLiteral("config/JRFCreator/"))));
    EXPECT_EQ(folder, home.filePath(QStringLiteral("data/JRFCreator/jrp")));
}

TEST_F(Project, AFolderThatCannotBeMadeFailsTheSave) {
    Put(home.filePath(QStringLiteral("blocked")), "a file");
    // The data home is a regular file, so the project folder under it cannot be created.
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("blocked"))));
    add("f/a.mp4");
    EXPECT_FALSE(core->saveProject());
}

QtMessageHandler previousHandler = nullptr;
QString* warnings = nullptr;
// Every message type is collected while warnings is set; the text is appended with a newline.
void Collect(QtMsgType, const QMessageLogContext&, const QString& text) {
    if (warnings) *warnings += text + '\n';
}

// Saves the project with the warnings it writes collected.
bool SaveCollecting(xTaskManager* manager, QString* collected) {
    warnings = collected;
    // The previous handler is restored right after the save, and warnings is cleared, so later
    // messages do not write into the caller's string once it is gone.
    previousHandler = qInstallMessageHandler(Collect);
    const bool saved = manager->saveProject();
    qInstallMessageHandler(previousHandler);
    warnings = nullptr;
    return saved;
}

// A source path holding a line break would split its pair in the line-based list. That task is
// left out of the list along with its tag file, the rest is saved, and the warning mentions "line
// break".
TEST_F(Project, ASourcePathWithALineBreakIsLeftOutAndReported) {
    auto a = add("l/a.mp4");
    auto broken = add("l/line\nbreak.mp4");
    ASSERT_TRUE(broken);
    tag(broken, 10 * S, QStringLiteral("lost"));
    tag(a, 10 * S, QStringLiteral("kept"));
    QString collected;
    const bool saved = SaveCollecting(core.manager.get(), &collected);
    ASSERT_TRUE(saved);
    EXPECT_EQ(Contents(list()), a->getSourcePath().toUtf8() + "\r\n" + folder.toUtf8() + "/a.mp4.g1.jrp\r\n");
    EXPECT_TRUE(collected.contains(QStringLiteral("line break"))) << collected.toStdString();
}

// A save in a child process whose files may not grow past `limit` bytes.
int SaveUnderFileSizeLimit(xTaskManager* manager, rlim_t limit) {
    // The child ignores SIGXFSZ, so a write past RLIMIT_FSIZE fails with an error instead of
    // killing the process. The child then exits with 0 for a saved project and 1 for a failed
    // save. The parent returns the exit code, or 100 plus the signal number, so a crash cannot
    // pass as a failed save.
    const pid_t child = fork();
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit rl{limit, limit};
        setrlimit(RLIMIT_FSIZE, &rl);
        _exit(manager->saveProject() ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

// The noise picture makes c's tag file larger than 100,000 bytes, so every limit tried cuts a file
// short. Each failed save must leave the folder byte for byte as before.
TEST_F(Project, ASaveThatFailsPartWayLeavesThePreviousFiles) {
    auto a = add("s/a.mp4"), b = add("s/b.mp4"), c = add("s/c.mp4");
    tag(a, 10 * S, QStringLiteral("a"));
    auto big = tag(c, 10 * S, QStringLiteral("c"));
    QImage noise(400, 300, QImage::Format_RGB32);
    std::mt19937 random(1);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x) noise.setPixel(x, y, random());
    big->setTagImage(noise);  // a tag file of several hundred kilobytes
    ASSERT_TRUE(core->saveProject());
    const auto before = Snapshot(folder);
    ASSERT_GT(before.at(QStringLiteral("c.mp4.g1.jrp")).size(), 100000);
    tag(b, 10 * S, QStringLiteral("new"));
    tag(a, 30 * S, QStringLiteral("new"));
    for (rlim_t limit : {rlim_t(0), rlim_t(100), rlim_t(5000), rlim_t(60000)}) {
        EXPECT_EQ(SaveUnderFileSizeLimit(core.manager.get(), limit), 1) << limit;
        EXPECT_EQ(Snapshot(folder), before) << limit;
    }
    // what a killed save leaves goes with the next save; other hidden files stay
    Put(folder + "/.a.mp4.jrp.Ab12Cd", "half");
    Put(folder + "/.jrp.prj.zzzzzz", "half");
    Put(folder + "/.keep", "mine");
    EXPECT_EQ(SaveUnderFileSizeLimit(core.manager.get(), RLIM_INFINITY), 0);
    EXPECT_NE(Snapshot(folder), before);
    // b is now tagged, so all three tag files move to generation 2.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden),
              (QStringList{".keep", "a.mp4.g2.jrp", "b.mp4.g2.jrp", "c.mp4.g2.jrp", "jrp.prj"}));
}

// Each of the two threads saves 15 times. The generation ends at 30 only if all 30 saves ran one
// after another, each whole, and only that generation's files remain.
TEST_F(Project, SavesFromTwoThreadsAreSerialised) {
    std::vector<std::shared_ptr<xTaskItem>> made;
    for (const char* name : {"c/a.mp4", "c/b.mp4", "c/c.mp4"}) {
        made.push_back(add(name));
        tag(made.back(), 10 * S, QString::fromLatin1(name));
        tag(made.back(), 30 * S, QString::fromLatin1(name));
    }
    std::atomic<int> failures{0};
    auto saver = [&] {
        for (int k = 0; k < 15; ++k)
            if (!core->saveProject()) ++failures;
    };
    std::thread other(saver);
    saver();
    other.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden),
              (QStringList{"a.mp4.g30.jrp", "b.mp4.g30.jrp", "c.mp4.g30.jrp", "jrp.prj"}));
    core->clearTasks();
    ASSERT_TRUE(core->loadProject(folder, nullptr));
    ASSERT_EQ(core->taskCount(), 3);
    for (int r = 0; r < 3; ++r) ExpectSameTags(made[size_t(r)], core->taskAtRow(r));
}

TEST_F(Project, ADamagedListLeavesEveryVideoInPlaceAndLoadsTheRest) {
    auto a = add("dm/a.mp4"), c = add("dm/c.mp4");
    tag(a, 10 * S, QStringLiteral("a"));
    tag(c, 10 * S, QStringLiteral("c"));
    ASSERT_TRUE(core->saveProject());
    const QByteArray saved = Contents(list());
    // Splitting on '\n' leaves the '\r' on each line, so appending "\n" restores the original
    // endings. lines[0] and lines[1] are a's pair, and lines[2] and lines[3] are c's pair.
    const QList<QByteArray> lines = saved.split('\n');
    ASSERT_GE(lines.size(), 4);
    // a video inside the project folder, listed as a task and as its own tag file
    const QString video = folder + QStringLiteral("/b.avi");
    fs::copy_file(Mp4Clip(1500), video.toStdString(), fs::copy_options::overwrite_existing);
    const QByteArray bytes = Contents(video);
    // a video named like a tag file, listed as another task's tag file
    const QString named = folder + QStringLiteral("/clip.jrp");
    fs::copy_file(Mp4Clip(1500), named.toStdString(), fs::copy_options::overwrite_existing);
    // The NUL sits inside the source line, and the pair's tag file line is empty.
    const QByteArray nul = Q(Mp4Named("dm/n.mp4")).toUtf8() + QByteArray(1, '\0') + "junk";
    // b.avi is listed both as a task and as its own tag file. d.mp4 is given clip.jrp, a video
    // with a tag file's suffix, as its tag file.
    Put(list(), lines[0] + "\n" + lines[1] + "\n" + video.toUtf8() + "\r\n" + video.toUtf8() + "\r\n" + nul +
                    "\r\n\r\n" + Q(Mp4Named("dm/d.mp4")).toUtf8() + "\r\n" + named.toUtf8() + "\r\n" + lines[2] + "\n" +
                    lines[3] + "\n");
    core->clearTasks();
    QStringList problems;
    EXPECT_FALSE(core->loadProject(folder, &problems));
    const QString all = problems.join('\n');
    EXPECT_EQ(Contents(video), bytes);
    EXPECT_EQ(Contents(named), bytes);
    // Neither video may be changed or moved aside, although both were listed as tag files.
    EXPECT_FALSE(QFileInfo::exists(video + ".bad"));
    EXPECT_FALSE(QFileInfo::exists(named + ".bad"));
    EXPECT_TRUE(all.contains(video)) << all.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("NUL"))) << all.toStdString();
    const auto loaded = tasks();
    // Four tasks load: a, b.avi, d and c, with only a and c keeping tags.
    ASSERT_EQ(loaded.size(), 4u);  // a, b.avi, d and c; the line with a NUL is refused
    EXPECT_EQ(loaded[0]->getClipCount(), 1);
    EXPECT_EQ(loaded[1]->getSourcePath(), video);
    EXPECT_EQ(loaded[1]->getClipCount(), 0);
    EXPECT_EQ(loaded[2]->getClipCount(), 0);
    EXPECT_EQ(loaded[3]->getClipCount(), 1);
    // The same path with its NUL is refused by addTask as well.
    EXPECT_EQ(core->addTask(QString::fromUtf8(nul), nullptr, false), xTaskManager::kUnsupported);
    // the next save names neither the NUL line nor a foreign file
    ASSERT_TRUE(core->saveProject());
    EXPECT_FALSE(Contents(list()).contains('\0'));
    EXPECT_FALSE(Contents(list()).contains("clip.jrp"));
    EXPECT_EQ(Contents(named), bytes);
    EXPECT_EQ(Contents(video), bytes);
}

// The shape of save k: task i has 1 + (k + i) % 3 tags titled "k:i:j".
void ShapeProject(Project& p, int k) {
    const auto all = p.tasks();
    for (size_t i = 0; i < all.size(); ++i) {
        std::vector<std::shared_ptr<xClip>> own;
        all[i]->getOwnClips(own);
        for (const auto& clip : own) all[i]->removeClip(clip->getClipId());
        const int count = 1 + (k + int(i)) % 3;
        for (int j = 0; j < count; ++j) {
            // Tag j runs from 10 + 20j to 20 + 20j seconds, so the tags of a task never overlap.
            auto clip = std::make_shared<xClip>(TM_PAIR{(10 + 20 * j) * S, (20 + 20 * j) * S}, all[i]->getTaskId());
            clip->setTitle(QStringLiteral("%1:%2:%3").arg(k).arg(i).arg(j));
            clip->setThumbs(lumo::NewTagThumbs(clip->getRange().start));
            clip->setTagImage(Picture(32, 24, qRgb(k % 256, j * 40, 9)));
            clip->setPictureType(1);
            EXPECT_EQ(p.core->addClip(all[i]->getTaskId(), clip), xTaskManager::kClipAdded);
        }
    }
}

// The save whose shape the loaded project has; -1 when it is none (a mix).
int LoadedSave(Project& p) {
    // LoadedSave returns the k shared by every title, but only if each title's i and j match the
    // tag's place and each task has the count save k gives it. Every shape has at least one tag,
    // so a task without tags also yields -1.
    const auto all = p.tasks();
    int save = -1;
    for (size_t i = 0; i < all.size(); ++i) {
        std::vector<std::shared_ptr<xClip>> own;
        all[i]->getOwnClips(own);
        for (size_t j = 0; j < own.size(); ++j) {
            const QStringList parts = own[j]->getTitle().split(':');
            if (parts.size() != 3 || parts[1].toInt() != int(i) || parts[2].toInt() != int(j)) return -1;
            if (save == -1) save = parts[0].toInt();
            if (parts[0].toInt() != save) return -1;
        }
        if (save < 0 || int(own.size()) != 1 + (save + int(i)) % 3) return -1;
    }
    return save;
}

// The save generation in a tag file's name, 0 for none.
int GenerationOf(const QString& name) {
    // For example, "a.mp4.g12.jrp" gives 12, and "a.mp4.jrp" gives 0.
    static const QRegularExpression generation(QStringLiteral("\\.g([0-9]+)\\.jrp$"));
    const QRegularExpressionMatch match = generation.match(name);
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

// Kills a child that saves in a loop at each rename of its first two saves
// and at random moments; each time the project loads as one save, old or new.
TEST_F(Project, AKilledSaveLeavesOneWholeSave) {
    for (const char* name : {"k/a.mp4", "k/b.mp4", "k/c.mp4"}) add(name);
    ShapeProject(*this, 0);
    ASSERT_TRUE(core->saveProject());
    // A save is taken to rename once per task's tag file and once for the list: 4 renames with
    // three tasks.
    const int renamesPerSave = int(tasks().size()) + 1;
    std::mt19937 random(7);
    int last = 0;
    int kills = 0;
    for (int round = 0; round < 52; ++round) {
        // The first 32 rounds kill at renames 1 to 8 in turn, that is at every rename of the
        // child's first two saves, four times over. The remaining 20 rounds kill after a random
        // wait of up to 30 ms.
        const bool atRename = round < 4 * 2 * renamesPerSave;
        const int killAt = atRename ? 1 + round % (2 * renamesPerSave) : 0;
        // Each round saves with k from its own range (1000 onward, 2000 onward, ...), so a loaded
        // k tells which round and which save it came from.
        const int base = (round + 1) * 1000;
        SCOPED_TRACE(testing::Message() << "round " << round << " kill at rename " << killAt);
        const pid_t child = fork();
        if (child == 0) {
            // After fork, these counters are the child's copies; the parent's stay at zero.
            renames = 0;
            renameKillAt = killAt;
            for (int k = base; k < base + 500; ++k) {
                ShapeProject(*this, k);
                core->saveProject();
            }
            // _exit is reached only if the child was never killed, which the parent then reports
            // as a failure. _exit also skips the destructors of the forked fixture.
            _exit(3);
        }
        ASSERT_GT(child, 0);
        if (!atRename) {
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 30'000));
            kill(child, SIGKILL);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        ++kills;

        core->clearTasks();
        QStringList problems;
        ASSERT_TRUE(core->loadProject(folder, &problems)) << problems.join('\n').toStdString();
        ASSERT_EQ(core->taskCount(), renamesPerSave - 1);
        const int save = LoadedSave(*this);
        ASSERT_GE(save, 0) << "a mix of saves";
        if (atRename) {
            // With 4 renames per save, a kill at renames 1 to 4 means no save was committed, so
            // the previous round's save must load. A kill at renames 5 to 8 means the first save
            // was committed, so save base must load. The kill at rename 4 counts as uncommitted,
            // because that rename never runs.
            const int committed = (killAt - 1) / renamesPerSave;  // whole saves before the kill
            EXPECT_EQ(save, committed == 0 ? last : base + committed - 1);
        } else {
            // A random kill may leave the previous round's save or any save of this round, but
            // never a mix.
            EXPECT_TRUE(save == last || save >= base) << save;
        }
        last = save;
        // a committed save leaves no tag file older than its own; newer ones
        // are what saves killed before their commit wrote
        if (atRename) {
            const QString listed = QString::fromUtf8(Contents(list()).split('\n').value(1).trimmed());
            const int own = GenerationOf(QFileInfo(listed).fileName());
            ASSERT_GT(own, 0) << listed.toStdString();
            for (const QString& name : QDir(folder).entryList({QStringLiteral("*.jrp")}, QDir::Files))
                EXPECT_GE(GenerationOf(name), own) << name.toStdString();
        }
    }
    EXPECT_GE(kills, 50);
    // One clean save must leave only the list and the four... tag files it names, with every
    // leftover of the killed saves gone.
    ASSERT_TRUE(core->saveProject());
    QStringList expected{QStringLiteral("jrp.prj")};
    for (const QByteArray& line : Contents(list()).split('\n'))
        if (line.trimmed().endsWith(".jrp"))
            expected.push_back(QFileInfo(QString::fromUtf8(line.trimmed())).fileName());
    expected.sort();
    EXPECT_EQ(expected.size(), renamesPerSave);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), expected);
}

// A project saved by the earlier form (tag files without a generation) loads,
// and the first save replaces its files.
TEST_F(Project, AProjectOfTheEarlierFormLoadsAndIsReplaced) {
    auto a = add("o/a.mp4"), b = add("o/b.mp4");
    tag(a, 10 * S, QStringLiteral("old a"));
    tag(b, 10 * S, QStringLiteral("old b"));
    ASSERT_TRUE(QDir().mkpath(folder));
    std::vector<std::shared_ptr<xClip>> tags;
    QByteArray listed;
    for (const auto& task : {a, b}) {
        const QString file = folder + '/' + task->getFileName() + ".jrp";
        task->getOwnClips(tags);
        ASSERT_TRUE(writeJrpFile(task, {tags.back()}, file));
        listed += task->getSourcePath().toUtf8() + "\r\n" + file.toUtf8() + "\r\n";
    }
    Put(list(), listed);
    Put(folder + "/notes.jrp", "not the project's");
    const auto saved = tasks();
    core->clearTasks();
    ASSERT_TRUE(core->loadProject(folder, nullptr));
    ASSERT_EQ(core->taskCount(), 2);
    for (int r = 0; r < 2; ++r) ExpectSameTags(saved[size_t(r)], core->taskAtRow(r));
    ASSERT_TRUE(core->saveProject());
    EXPECT_EQ(QDir(folder).entryList(QDir::Files),
              (QStringList{"a.mp4.g1.jrp", "b.mp4.g1.jrp", "jrp.prj", "notes.jrp"}));
}

// A tag beyond the tag limits is refused when it is added, with the reason.
TEST_F(Project, ATagBeyondTheLimitsIsRefusedWhenAdded) {
    // A picture one pixel wider than kMaxTagPictureSide is refused with a reason that contains
    // "larger than". At exactly that side, the same clip is added and the reason stays empty.
    auto task = add("lim/a.mp4");
    auto wide = std::make_shared<xClip>(TM_PAIR{10 * S, 20 * S}, task->getTaskId());
    wide->setTagImage(Picture(lumo::kMaxTagPictureSide + 1, 1, qRgb(1, 2, 3)));
    wide->setPictureType(1);
    QString why;
    EXPECT_EQ(core->addClip(task->getTaskId(), wide, &why), xTaskManager::kClipRefused);
    EXPECT_TRUE(why.contains(QStringLiteral("larger than"))) << why.toStdString();
    EXPECT_EQ(task->getClipCount(), 0);
    wide->setTagImage(Picture(lumo::kMaxTagPictureSide, 1, qRgb(1, 2, 3)));
    why.clear();
    EXPECT_EQ(core->addClip(task->getTaskId(), wide, &why), xTaskManager::kClipAdded);
    EXPECT_TRUE(why.isEmpty());
}

// A task whose JRP file would grow past what the reader takes (its film name
// grew after its tags were added) fails the save; the save before it stays
// and loads whole.
TEST_F(Project, ASaveThatWouldWriteAnUnreadableTagFileKeepsThePreviousSave) {
    // b's film name is grown to 26 million characters after its tag was added, so its tag file
    // would pass the 64 MiB the reader takes. That save fails as a whole, so a's new tag is not
    // written either, and the folder stays byte for byte as before. Once the name is restored, a
    // save succeeds and reloads whole.
    auto a = add("big/a.mp4"), b = add("big/b.mp4");
    tag(a, 10 * S, QStringLiteral("a"));
    tag(b, 10 * S, QStringLiteral("b"));
    ASSERT_TRUE(core->saveProject());
    const auto before = Snapshot(folder);
    const QString film = b->getFilmName();
    b->setFilmName(QString(26'000'000, QLatin1Char('f')));
    tag(a, 30 * S, QStringLiteral("a2"));
    QString collected;
    const bool saved = SaveCollecting(core.manager.get(), &collected);
    EXPECT_FALSE(saved);
    EXPECT_TRUE(collected.contains(QStringLiteral("64 MiB"))) << collected.left(300).toStdString();
    EXPECT_EQ(Snapshot(folder), before);
    b->setFilmName(film);
    ASSERT_TRUE(core->saveProject());
    const auto made = tasks();
    core->clearTasks();
    ASSERT_TRUE(core->loadProject(folder, nullptr));
    ASSERT_EQ(core->taskCount(), 2);
    for (int r = 0; r < 2; ++r) ExpectSameTags(made[size_t(r)], core->taskAtRow(r));
}

// ---- the load in the background ----

// Three tagged tasks saved in the project folder; the list emptied.
void SaveThree(Project& project, const std::string& prefix) {
    // A failed assertion returns only from this helper, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    for (const char* name : {"a.mp4", "b.mp4", "c.mp4"}) {
        auto task = project.add(prefix + "/" + name);
        project.tag(task, 10 * S, QString::fromLatin1(name));
    }
    ASSERT_TRUE(project.core->saveProject());
    project.core->clearTasks();
}

// What a load leaves: every signal with its task's row, the rows with their
// facts and tags, and the problems with the folder's name taken out.
struct LoadRecord {
    // Each signal is logged as "task <row>" or "tag <row> <title>", with the row the task holds at
    // the moment of the signal.
    QStringList emitted;
    QStringList rows;
    QStringList problems;
    // whole is the load's own verdict; offGuiThread becomes true if any signal arrives off the
    // calling thread.
    bool whole = false;
    bool offGuiThread = false;
};

// Loads from `from` directly or in the background, recording.
LoadRecord RecordLoad(Core& core, const QString& from, bool background) {
    LoadRecord record;
    const auto rowOf = [&](int id) { return QString::number(core->rowOfTask(id)); };
    const auto thread = QThread::currentThread();
    // context owns the connections, so they end when RecordLoad returns, before the lambdas'
    // references to locals would dangle.
    QObject context;
    xTaskManager* m = core.manager.get();
    QObject::connect(m, &xTaskManager::sig_addTask, &context, [&](int id) {
        record.emitted << "task " + rowOf(id);
        record.offGuiThread |= QThread::currentThread() != thread;
    });
    QObject::connect(m, &xTaskManager::sig_addTaskClip, &context, [&](int id, int clip) {
        const auto task = core->findTask(id);
        // A clip that cannot be found is logged as "?".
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
        // PumpUntil runs the event loop until sig_projectLoaded has been handled.
        EXPECT_TRUE(PumpUntil([&] { return ended; }));
        EXPECT_FALSE(core->isLoadingProject());
    } else {
        record.whole = core->loadProject(from, &record.problems);
    }
    // Each load reads its own copy of the project, so the folder names are replaced to let the
    // problems of the two loads compare equal.
    record.problems.replaceInStrings(from, QStringLiteral("<folder>"));
    for (int r = 0; r < core->taskCount(); ++r) {
        const auto task = core->taskAtRow(r);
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

void CopyFolder(const QString& from, const QString& to) {
    QDir().mkpath(to);
    for (const QString& name : QDir(from).entryList(QDir::Files | QDir::Hidden))
        ASSERT_TRUE(QFile::copy(from + '/' + name, to + '/' + name));
}

// The list gets four extra entries after the untagged pair: a missing file, a 25-frame clip, an
// empty text file and the untagged source again. Broken's tag file is garbled. Each load reads its
// own copy, since a load moves the garbled file aside. Five rows load, and the background load
// must match the direct one in rows, signal order, problems and verdict, with every signal raised
// on the calling thread.
TEST_F(Project, ALoadInTheBackgroundGivesWhatTheDirectLoadGives) {
    const fs::path jrf = ScratchPath("bg/embedded.jrf");
    std::vector<JRF_VideoTag> inside;
    inside.push_back(MakeTag(u"inside", u"", u"", u"", 10 * S, 20 * S, JRF_PICTURE_NONE, {}, 0));
    WriteLongTagFile(jrf, inside);
    auto first = add("bg/first.mp4");
    tag(first, 10 * S, QStringLiteral("one"));
    tag(first, 30 * S, QStringLiteral("two"));
    first->setHash(QString(40, 'B'));
    add("bg/untagged.mp4");
    int jrfId = -1;
    ASSERT_EQ(core->addTask(Q(jrf), &jrfId, false), xTaskManager::kAdded);
    auto embedded = core->findTask(jrfId);
    tag(embedded, 40 * S, QStringLiteral("own"));
    auto broken = add("bg/broken.mp4");
    tag(broken, 10 * S, QStringLiteral("lost"));
    auto last = add("bg/last.mp4");
    tag(last, 20 * S, QStringLiteral("last"));
    ASSERT_TRUE(core->saveProject());
    core->clearTasks();

    // Beside what was saved: a missing file, a short clip, a text file, a
    // line twice and a garbled tag file.
    const QString text = Q(ScratchPath("bg/notes.mp4"));
    // Opening the file for writing creates it empty; the temporary QFile closes at the end of the
    // statement.
    QFile(text).open(QIODevice::WriteOnly);
    QByteArray list = Contents(folder + "/jrp.prj");
    list.replace(QByteArray(Q(Mp4Named("bg/untagged.mp4")).toUtf8() + "\r\n\r\n"),
                 Q(Mp4Named("bg/untagged.mp4")).toUtf8() + "\r\n\r\n" + Q(ScratchPath("bg/gone.mp4")).toUtf8() +
                     "\r\n\r\n" + Q(Mp4Clip(25)).toUtf8() + "\r\n\r\n" + text.toUtf8() + "\r\n\r\n" +
                     Q(Mp4Named("bg/untagged.mp4")).toUtf8() + "\r\n\r\n");
    ASSERT_NO_FATAL_FAILURE(Put(folder + "/jrp.prj", list));
    for (const QString& name : QDir(folder).entryList({QStringLiteral("broken*.jrp")}, QDir::Files))
        ASSERT_NO_FATAL_FAILURE(Put(folder + '/' + name, "<not a tag file"));
    const QString direct = home.filePath(QStringLiteral("direct")), background = home.filePath(QStringLiteral("bg"));
    CopyFolder(folder, direct);
    CopyFolder(folder, background);

    const LoadRecord expected = RecordLoad(core, direct, false);
    core->clearTasks();
    const LoadRecord got = RecordLoad(core, background, true);

    EXPECT_EQ(expected.rows.size(), 5);
    EXPECT_FALSE(expected.whole);
    EXPECT_EQ(got.rows, expected.rows);
    EXPECT_EQ(got.emitted, expected.emitted);
    EXPECT_EQ(got.problems, expected.problems);
    EXPECT_EQ(got.whole, expected.whole);
    EXPECT_FALSE(got.offGuiThread);
    EXPECT_EQ(Snapshot(background).size(), Snapshot(direct).size());  // the garbled file moved aside in both
}

// A save asked for while the background load runs returns true but writes nothing then, and a
// second load is refused. Once the load ends with three tasks, a save follows that lists all three
// sources and writes three tag files.
TEST_F(Project, ASaveAskedForDuringABackgroundLoadWaitsForItsEnd) {
    ASSERT_NO_FATAL_FAILURE(SaveThree(*this, "save"));
    const auto before = Snapshot(folder);
    ASSERT_TRUE(core->startProjectLoad(folder));
    EXPECT_TRUE(core->saveProject());
    EXPECT_EQ(Snapshot(folder), before);
    // A second load waits for the first.
    EXPECT_FALSE(core->startProjectLoad(folder));
    ASSERT_TRUE(PumpUntil([&] { return !core->isLoadingProject() && core->taskCount() == 3; }));
    // The save made at the end holds the whole project.
    ASSERT_TRUE(PumpUntil([&] { return Snapshot(folder) != before; }));
    const QByteArray saved = Contents(folder + "/jrp.prj");
    for (const char* name : {"a.mp4", "b.mp4", "c.mp4"})
        EXPECT_TRUE(saved.contains(Q(Mp4Named(std::string("save/") + name)).toUtf8())) << name;
    EXPECT_EQ(QDir(folder).entryList({QStringLiteral("*.jrp")}, QDir::Files).size(), 3);
}

TEST_F(Project, AnExportOrAnEndDuringABackgroundLoadLosesNothing) {
    ASSERT_NO_FATAL_FAILURE(SaveThree(*this, "export"));
    const auto before = Snapshot(folder);
    // An export finishes the load first.
    ASSERT_TRUE(core->startProjectLoad(folder));
    const QString out = home.filePath(QStringLiteral("export"));
    ASSERT_TRUE(core->exportProject(out));
    EXPECT_FALSE(core->isLoadingProject());
    EXPECT_EQ(core->taskCount(), 3);
    // 6 CRLF is three pairs, one per loaded task.
    EXPECT_EQ(Contents(out + "/jrp.prj").count("\r\n"), 6);
    EXPECT_EQ(QDir(out).entryList({QStringLiteral("*.jrp")}, QDir::Files).size(), 3);

    // The manager ends in the middle of a load: nothing is written.
    core->clearTasks();
    ASSERT_TRUE(core->startProjectLoad(folder));
    // The manager is destroyed in the middle of the load, after a save was asked for, and the
    // folder must stay untouched.
    EXPECT_TRUE(core->saveProject());
    core.manager.reset();
    EXPECT_EQ(Snapshot(folder), before);
}

}  // namespace

// What the window is told: a save that cannot make its folder, and each
// file a load sets aside; discarding removes only what this manager loaded
// or wrote.
TEST_F(Project, NoticesAndDiscardKeepToWhatThisRunTouched) {
    // A discard first removes only what this manager wrote and keeps foreign.jrp. Next the saved
    // files are put back and the tag file is cut short; the load then raises TagFileSetAside with
    // the source, the tag file and its .bad name. A second discard removes the list but keeps the
    // .bad file and foreign.jrp.
    QSignalSpy notices(core.manager.get(), &xTaskManager::sig_projectNotice);
    auto a = add("nd/a.mp4");
    tag(a, 10 * S, QStringLiteral("a"));
    ASSERT_TRUE(core->saveProject());
    EXPECT_EQ(notices.count(), 0);
    const auto saved = Snapshot(folder);
    // A foreign JRP file beside the project stays through a discard.
    const QString foreign = folder + QStringLiteral("/foreign.jrp");
    Put(foreign, "<?xml version=\"1.0\"?><JRP/>");
    core->discardProject(folder);
    EXPECT_EQ(Snapshot(folder), (std::map<QString, QByteArray>{{QStringLiteral("foreign.jrp"), Contents(foreign)}}));

    // A loaded project: its damaged tag file is named with its task.
    for (const auto& [name, bytes] : saved) Put(folder + '/' + name, bytes);
    std::vector<lumo::ProjectListEntry> entries;
    bool whole = true;
    QStringList problems;
    ASSERT_TRUE(lumo::ReadProjectList(list(), &entries, &whole, &problems));
    ASSERT_EQ(entries.size(), 1u);
    // The XML is cut off mid-tag, so the load must set this file aside.
    Put(entries[0].tagFile, "<?xml version=\"1.0\"?><JRP");
    core->clearTasks();
    EXPECT_FALSE(core->loadProject(folder, &problems));
    ASSERT_EQ(notices.count(), 1);
    EXPECT_EQ(notices[0][0].toInt(), ProjectNotice::TagFileSetAside);
    EXPECT_EQ(notices[0][1].toString(), a->getSourcePath());
    EXPECT_EQ(notices[0][2].toString(), entries[0].tagFile);
    EXPECT_EQ(notices[0][3].toString(), entries[0].tagFile + QStringLiteral(".bad"));
    core->discardProject(folder);
    EXPECT_FALSE(QFileInfo::exists(list()));
    EXPECT_TRUE(QFileInfo::exists(entries[0].tagFile + QStringLiteral(".bad")));
    EXPECT_TRUE(QFileInfo::exists(foreign));

    // A folder that cannot be made: not saved, and why.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    // A regular file now stands where the folder goes. The save fails with NotSaved, the folder at
    // index 2 and a non-empty reason at index 3.
    Put(folder, "a file where the folder goes");
    EXPECT_FALSE(core->saveProject());
    ASSERT_EQ(notices.count(), 2);
    EXPECT_EQ(notices[1][0].toInt(), ProjectNotice::NotSaved);
    EXPECT_EQ(notices[1][2].toString(), folder);
    EXPECT_FALSE(notices[1][3].toString().isEmpty());
}
