// The saved project and the settings when their files are damaged or cannot
// be written, over the real main window (offscreen), task manager and core
// on generated clips: what the window tells, and that nothing saved before
// is lost. The full data folder and the read-only config folder are made in
// a child of this program in a user namespace of its own.
#include <sys/mount.h>

#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QTest>

#include <map>
#include <memory>

#include "creator/core/formats/JrpFile.h"
#include "creator/core/formats/ProjectFiles.h"
#include "creator/ui/dialogs/setting/xParameterEx_ui.h"
#include "creator/ui/frame/LumoApplication.h"
#include "creator/ui/mainwindow/xMain_UI.h"
#include "creator/ui/mainwindow/xTranscoder.h"
#include "creator/ui/tasklist/xTableView_ui.h"
#include "tests/creator/ui/GuiTestMain.h"
#include "tests/creator/ui/TaskListSupport.h"
#include "tests/creator/ui/WidgetFixtures.h"

using namespace lumo::test;

namespace {

constexpr int kWait = 60'000;
constexpr char kChild[] = "LUMO_PROJECT_FAULT_CHILD";

QString ConfigIni() { return lumo::projectPaths().configIni; }
QString ProjectFolder() { return lumo::projectPaths().folder; }
QString ListPath() { return ProjectFolder() + QStringLiteral("/jrp.prj"); }

// Every file below the project folder with its bytes.
using Files = std::map<QString, QByteArray>;
Files FolderFiles(const QString& folder = ProjectFolder()) {
    Files files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        files[QDir(folder).relativeFilePath(path)] = file.open(QIODevice::ReadOnly) ? file.readAll() : "(unreadable)";
    }
    return files;
}
QString Names(const Files& files) {
    QStringList names;
    for (const auto& [name, bytes] : files) names << name;
    return names.join(' ');
}

// Each source of the saved list with the titles of its tags.
using Project = std::map<QString, QStringList>;
Project SavedProject() {
    std::vector<lumo::ProjectListEntry> entries;
    bool whole = true;
    QStringList problems;
    Project project;
    if (!lumo::ReadProjectList(ListPath(), &entries, &whole, &problems)) return project;
    for (const auto& entry : entries) {
        QStringList titles;
        lumo::JrpContent content;
        QString error;
        if (!entry.tagFile.isEmpty() && lumo::ReadJrp(entry.tagFile, 0, &content, &error))
            for (const auto& tag : content.tags) titles << tag->getTitle();
        project[entry.source] = titles;
    }
    return project;
}

QByteArray RandomBytes(int size, unsigned seed) {
    QByteArray bytes;
    for (int i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        bytes.append(char(seed >> 16));
    }
    return bytes;
}

bool WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// The program's main window over the core of this process, as start-up
// makes it.
class World {
public:
    World() {
        window = std::make_unique<xTranscoder>(core.manager);
        LumoApplication::instance()->mainWindow = window.get();
    }
    ~World() { destroyWindow(); }
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    bool show() {
        window->show();
        window->installVideoEventFilter();
        // The saved project loads after the window shows.
        return QTest::qWaitForWindowExposed(window.get(), kWait) &&
               WaitUntil([&] { return !core->isLoadingProject(); }, kWait);
    }
    // As start-up does after the event loop; the destructor saves.
    void destroyWindow() {
        if (!window) return;
        LumoApplication::instance()->mainWindow = nullptr;
        window.reset();
    }
    xTableView_ui* list() const { return window->widgets()->tableView; }
    // Adds through the list as the file dialog or a drop would.
    int add(const QString& path) {
        const int before = core->taskCount();
        list()->addFiles({path});
        return core->taskCount() == before + 1 ? core->taskAtRow(before)->getTaskId() : -1;
    }
    bool tag(int task, int start, const QString& title) {
        return core->addClip(task, Tag(task, start, start + 6, title)) == xTaskManager::kClipAdded;
    }
    // The window's close with the given answer to the reload question.
    void close(int answer) {
        Boxes boxes(answer);
        window->close();
        destroyWindow();
    }

    ListCore core;
    std::unique_ptr<xTranscoder> window;
};

// A project of three tasks, the second without tags, saved by a run that
// closed with "Yes".
Project SaveThreeTasks() {
    QSettings(ConfigIni(), QSettings::IniFormat).setValue(QStringLiteral("autoload"), true);
    World world;
    if (!world.show()) return {};
    const int a = world.add(LinkToClip(QStringLiteral("first.mp4")));
    world.add(LinkToClip(QStringLiteral("second.mp4")));
    const int c = world.add(LinkToClip(QStringLiteral("third.mp4")));
    if (!world.tag(a, 5, QStringLiteral("one")) || !world.tag(a, 20, QStringLiteral("two")) ||
        !world.tag(c, 5, QStringLiteral("three")))
        return {};
    world.core->saveProject();
    world.close(1);
    return SavedProject();
}

// Waits until the window has told something (or a while passed).
QStringList ToldWithin(Boxes& boxes, int ms = kWait) {
    WaitUntil([&] { return !boxes.texts.isEmpty(); }, ms);
    QTest::qWait(100);
    return boxes.texts;
}

bool Mount(const char* source, const QString& target, const char* type, unsigned long flags, const char* data) {
    return ::mount(source, QFile::encodeName(target).constData(), type, flags, data) == 0;
}

}  // namespace

class ProjectFaultsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        qApp->setQuitOnLastWindowClosed(false);
        QVERIFY(QDir::setCurrent(QStringLiteral(LUMO_PROGRAM_DIR)));
        QVERIFY(!LinkToClip(QStringLiteral("warm.mp4")).isEmpty());
    }
    void init() {
        QFile::remove(ConfigIni());
        QDir(ProjectFolder()).removeRecursively();
        QDir().mkpath(QFileInfo(ConfigIni()).absolutePath());
    }

    // config.ini missing or damaged beside a saved project: the project is
    // not loaded ("autoload" is false by default) and stays as it was; the
    // settings fall back to their defaults.
    void configIniBesideASavedProject_data() {
        QTest::addColumn<QByteArray>("ini");  // "-": no file
        QTest::addColumn<bool>("loaded");
        QTest::newRow("missing") << QByteArray("-") << false;
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("random bytes") << RandomBytes(4096, 7) << false;
        QTest::newRow("a flag that is neither yes nor no") << QByteArray("[General]\nautoload=maybe\n") << false;
        QTest::newRow("numbers out of range")
            << QByteArray(
                   "[General]\nautoload=true\neditmode=7\nport=99999999999\n[paramex]\nmodel=99999999999\n"
                   "vb=99999999999Kbps\nab=nan\nresolution=-5x99999999999\nspeed=Hyper\n")
            << true;
        QTest::newRow("not finite in Custom mode")
            << QByteArray("[General]\nautoload=1\n[paramex]\nmodel=3\nvideo=H264+OGG\nvb=infKbps\nab=-64Kbps\n")
            << true;
    }
    void configIniBesideASavedProject() {
        QFETCH(QByteArray, ini);
        QFETCH(bool, loaded);
        const Project saved = SaveThreeTasks();
        QCOMPARE(int(saved.size()), 3);
        if (ini == "-") QVERIFY(QFile::remove(ConfigIni()));
        else QVERIFY(WriteFile(ConfigIni(), ini));
        const Files before = FolderFiles();

        World world;
        Boxes boxes(1);
        QVERIFY(world.show());
        QCOMPARE(world.core->taskCount(), loaded ? 3 : 0);
        QCOMPARE(world.list()->model()->rowCount(), loaded ? 3 : 0);
        // Defined values, in range, from the defaults where the file had none.
        TRANSCODE_CONFIG config{};
        world.window->widgets()->settingDlg->fillTranscodeConfig(&config);
        QVERIFY2(config.videoBitrate >= 0 && config.audioBitrate >= 0,
                 qPrintable(QStringLiteral("%1 %2").arg(config.videoBitrate).arg(config.audioBitrate)));
        // No entry from the file that the lists cannot use.
        const auto& form = world.window->widgets()->settingDlg->form();
        for (const QComboBox* box : {form.cbx_video_bitrate, form.cbx_audio_bitrate, form.cbx_resolution})
            for (int i = 0; i < box->count(); ++i)
                QVERIFY2(!box->itemText(i).contains(QRegularExpression(QStringLiteral("nan|inf|-|99999"))),
                         qPrintable(box->itemText(i)));
        QVERIFY(config.width >= 0 && config.height >= 0);
        QVERIFY(config.speed >= 5 && config.speed <= 12);
        QVERIFY(world.window->isEditMode());
        QCOMPARE(ToldWithin(boxes, 500), QStringList());

        world.close(1);
        if (loaded) QCOMPARE(SavedProject(), saved);
        else QCOMPARE(FolderFiles(), before);
    }

    // A jrp.prj that cannot be read is kept aside with the tag files it may
    // name; the window says where; the next save does not touch it.
    void damagedProjectList_data() {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<int>("tasks");  // loaded from the readable part
        QTest::newRow("random bytes") << QStringLiteral("random") << 0;
        QTest::newRow("last line cut off") << QStringLiteral("cut") << 1;
        QTest::newRow("a folder in its place") << QStringLiteral("folder") << 0;
    }
    void damagedProjectList() {
        QFETCH(QString, damage);
        QFETCH(int, tasks);
        const Project saved = SaveThreeTasks();
        QCOMPARE(int(saved.size()), 3);
        QFile list(ListPath());
        QVERIFY(list.open(QIODevice::ReadOnly));
        const QByteArray whole = list.readAll();
        list.close();
        QByteArray damaged;
        if (damage == QLatin1String("random")) damaged = RandomBytes(2000, 11);
        if (damage == QLatin1String("cut")) damaged = whole.left(whole.indexOf('\n', whole.indexOf('\n') + 1) + 10);
        if (damage == QLatin1String("folder")) {
            QVERIFY(QFile::remove(ListPath()));
            QVERIFY(QDir().mkpath(ListPath()));
        } else {
            QVERIFY(WriteFile(ListPath(), damaged));
        }
        const Files before = FolderFiles();

        World world;
        Boxes boxes(1);
        QVERIFY(world.show());
        const QString aside = ListPath() + QStringLiteral(".bad");
        QCOMPARE(ToldWithin(boxes),
                 QStringList{QStringLiteral("The project list %1 could not be read; it was kept as %2 and is not "
                                            "overwritten.")
                                 .arg(ListPath(), aside)});
        QCOMPARE(world.core->taskCount(), tasks);
        if (damage != QLatin1String("folder")) {
            QFile kept(aside);
            QVERIFY(kept.open(QIODevice::ReadOnly));
            QCOMPARE(kept.readAll(), damaged);
        } else {
            QVERIFY(QFileInfo(aside).isDir());
        }
        // What was not loaded is kept aside too: nothing of the folder is gone.
        const Files after = FolderFiles();
        for (const auto& [name, bytes] : before) {
            const bool kept = after.count(name) ? after.at(name) == bytes : after.count(name + ".bad") == 1;
            QVERIFY2(kept, qPrintable(name + QStringLiteral(" after: ") + Names(after)));
        }
        // A save and the close keep the list aside as it is.
        QVERIFY(world.add(LinkToClip(QStringLiteral("fourth.mp4"))) >= 0);
        world.close(1);
        QVERIFY(QFileInfo::exists(aside));
        if (damage != QLatin1String("folder")) QCOMPARE(FolderFiles()[QStringLiteral("jrp.prj.bad")], damaged);
        QCOMPARE(int(SavedProject().size()), tasks + 1);
    }

    // A tag file that cannot be read: the window names the task and where
    // the file went; the other tasks keep their tags.
    void damagedTagFile_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("movedAside");
        QTest::newRow("XML cut off") << QByteArray("<?xml version=\"1.0\"?>\n<JRP version=\"4\"><VideoTag>") << true;
        QTest::newRow("random bytes") << RandomBytes(700, 3) << false;
    }
    void damagedTagFile() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, movedAside);
        const Project saved = SaveThreeTasks();
        QCOMPARE(int(saved.size()), 3);
        std::vector<lumo::ProjectListEntry> entries;
        bool whole = true;
        QStringList problems;
        QVERIFY(lumo::ReadProjectList(ListPath(), &entries, &whole, &problems));
        const QString third = entries[2].source;
        const QString tagFile = entries[2].tagFile;
        QVERIFY(WriteFile(tagFile, bytes));

        World world;
        Boxes boxes(1);
        QVERIFY(world.show());
        const QString told =
            movedAside ? QStringLiteral(
                             "The tags of %1 could not be read; the task is back without them and the tag "
                             "file was moved to %2.")
                             .arg(third, tagFile + QStringLiteral(".bad"))
                       : QStringLiteral("The tags of %1 could not be read from %2; the task is back without them.")
                             .arg(third, tagFile);
        QCOMPARE(ToldWithin(boxes), QStringList{told});
        QCOMPARE(world.core->taskCount(), 3);
        std::vector<std::shared_ptr<xClip>> tags;
        world.core->taskAtRow(0)->getClips(tags);
        QCOMPARE(int(tags.size()), 2);
        tags.clear();
        world.core->taskAtRow(2)->getClips(tags);
        QCOMPARE(int(tags.size()), 0);
        if (movedAside) {
            QFile kept(tagFile + QStringLiteral(".bad"));
            QVERIFY(kept.open(QIODevice::ReadOnly));
            QCOMPARE(kept.readAll(), bytes);
        }
        world.close(1);
        Project expected = saved;
        expected[third] = QStringList();
        QCOMPARE(SavedProject(), expected);
        if (movedAside) QVERIFY(QFileInfo::exists(tagFile + QStringLiteral(".bad")));
    }

    // A name the list cannot hold is refused when it is added, not dropped
    // at the next save.
    void aLineBreakInAName() {
        const QString broken = LinkToClip(QStringLiteral("two\nlines.mp4"));
        const QString plain = LinkToClip(QStringLiteral("plain.mp4"));
        QVERIFY(QFileInfo::exists(broken));
        World world;
        QVERIFY(world.show());
        Boxes boxes(1);
        world.list()->addFiles({broken, plain});
        QCOMPARE(boxes.texts,
                 QStringList{QStringLiteral("Not added: a file name with a line break cannot be kept in "
                                            "the project. Rename the file and add it again.\ntwo↵lines.mp4")});
        QCOMPARE(world.core->taskCount(), 1);
        QCOMPARE(world.core->taskAtRow(0)->getSourcePath(), plain);
        world.close(1);
        QCOMPARE(SavedProject(), (Project{{plain, {}}}));
    }

    // Without an answer the close deletes only what this run loaded or
    // wrote.
    void closeWithNoDeletesOnlyThisRunsFiles() {
        const Project saved = SaveThreeTasks();
        QCOMPARE(int(saved.size()), 3);
        QSettings(ConfigIni(), QSettings::IniFormat).setValue(QStringLiteral("autoload"), false);
        const Files before = FolderFiles();
        {
            World world;
            QVERIFY(world.show());
            QCOMPARE(world.core->taskCount(), 0);
            world.close(1);
        }
        QCOMPARE(FolderFiles(), before);
        // A run that loaded it and answers "No" deletes it.
        QSettings(ConfigIni(), QSettings::IniFormat).setValue(QStringLiteral("autoload"), true);
        World world;
        QVERIFY(world.show());
        QCOMPARE(world.core->taskCount(), 3);
        world.close(2);
        QVERIFY2(FolderFiles().empty(), qPrintable(Names(FolderFiles())));
    }

    // A run that did not load the saved project keeps it aside before its
    // first save replaces the list.
    void anUnloadedProjectIsKeptAsideBeforeASave() {
        const Project saved = SaveThreeTasks();
        QCOMPARE(int(saved.size()), 3);
        QVERIFY(QFile::remove(ConfigIni()));
        const Files before = FolderFiles();
        World world;
        Boxes boxes(1);
        QVERIFY(world.show());
        QCOMPARE(world.core->taskCount(), 0);
        const QString added = LinkToClip(QStringLiteral("new.mp4"));
        QVERIFY(world.add(added) >= 0);
        const QString aside = ListPath() + QStringLiteral(".bad");
        QCOMPARE(ToldWithin(boxes), QStringList{QStringLiteral("The project saved before was not loaded at start; it "
                                                               "was kept as %1 with its tag files (ending in .jrp.bad) "
                                                               "before this list was saved.")
                                                    .arg(aside)});
        // A second save tells nothing more and keeps it.
        QVERIFY(world.add(LinkToClip(QStringLiteral("newer.mp4"))) >= 0);
        world.close(1);
        QCOMPARE(boxes.texts.size(), 1);
        const Files after = FolderFiles();
        for (const auto& [name, bytes] : before) {
            const auto kept = after.find(name + QStringLiteral(".bad"));
            QVERIFY2(kept != after.end() && kept->second == bytes, qPrintable(name + " after: " + Names(after)));
        }
        QCOMPARE(int(SavedProject().size()), 2);
        QVERIFY(SavedProject().count(added));
    }

    // ---- in a user namespace: a full data folder, a read-only config folder ----

    void savingFaults() {
        if (qEnvironmentVariableIsSet(kChild)) QSKIP("the parent's side");
        const ChildRun child =
            RunInOwnNamespace({QStringLiteral("dataFolderFullThenFreed"), QStringLiteral("configFolderReadOnly")},
                              {{QLatin1String(kChild), QStringLiteral("1")}}, 300'000);
        // A child that could not start has not finished either.
        QVERIFY(child.finished);
        const QString& output = child.output;
        if (output.contains(QStringLiteral("unshare: "))) QSKIP("no user namespace here");
        if (const qsizetype skip = output.indexOf(QStringLiteral("SKIP   : ProjectFaultsTest::")); skip >= 0)
            QSKIP(qPrintable(output.mid(skip, output.indexOf('\n', skip) - skip)));
        QVERIFY2(child.normalExit && child.exitCode == 0, qPrintable(output));
        QVERIFY2(output.contains(QStringLiteral("PASS   : ProjectFaultsTest::dataFolderFullThenFreed()")) &&
                     output.contains(QStringLiteral("PASS   : ProjectFaultsTest::configFolderReadOnly()")),
                 qPrintable(output));
    }
    void dataFolderFullThenFreed() {
        if (!qEnvironmentVariableIsSet(kChild)) QSKIP("run by savingFaults");
        const QString data = QFileInfo(ProjectFolder()).absolutePath();
        QVERIFY(QDir().mkpath(data));
        if (!Mount("none", data, "tmpfs", 0, "size=256k")) QSKIP("no tmpfs");
        const Project saved = SaveThreeTasks();
        QCOMPARE(int(saved.size()), 3);
        const Files before = FolderFiles();
        // Fill the folder's disk.
        const QString filler = data + QStringLiteral("/filler");
        {
            QFile file(filler);
            QVERIFY(file.open(QIODevice::WriteOnly));
            const QByteArray block(4096, 'x');
            while (file.write(block) == block.size() && file.flush()) {}
        }

        World world;
        Boxes boxes(1);
        QVERIFY(world.show());
        QCOMPARE(world.core->taskCount(), 3);
        QVERIFY(world.add(LinkToClip(QStringLiteral("full1.mp4"))) >= 0);
        const QString told = QStringLiteral(
                                 "The project cannot be saved in %1: No space left on device.\nWhat you "
                                 "change now is not there at the next start until a save succeeds.")
                                 .arg(ProjectFolder());
        QCOMPARE(ToldWithin(boxes), QStringList{told});
        // Once per cause.
        QVERIFY(world.add(LinkToClip(QStringLiteral("full2.mp4"))) >= 0);
        QTest::qWait(300);
        QCOMPARE(boxes.texts, QStringList{told});
        QCOMPARE(FolderFiles(), before);
        // Freed: the next save holds every task.
        QVERIFY(QFile::remove(filler));
        QVERIFY(world.add(LinkToClip(QStringLiteral("free.mp4"))) >= 0);
        QCOMPARE(int(SavedProject().size()), 6);
        const Project now = SavedProject();
        for (const auto& [source, titles] : saved) QCOMPARE(now.at(source), titles);
        world.close(1);
        QCOMPARE(int(SavedProject().size()), 6);
        QCOMPARE(boxes.texts, QStringList{told});
        ::umount(QFile::encodeName(data).constData());
    }
    void configFolderReadOnly() {
        if (!qEnvironmentVariableIsSet(kChild)) QSKIP("run by savingFaults");
        const QString config = QFileInfo(ConfigIni()).absolutePath();
        QSettings(ConfigIni(), QSettings::IniFormat).setValue(QStringLiteral("editmode"), true);
        QVERIFY(QFileInfo::exists(ConfigIni()));
        const Files before = FolderFiles(config);
        if (!Mount(QFile::encodeName(config).constData(), config, nullptr, MS_BIND, nullptr) ||
            !Mount(nullptr, config, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr))
            QSKIP("no read-only bind mount");
        World world;
        Boxes boxes(1);
        QVERIFY(world.show());
        const QString told =
            QStringLiteral("The settings cannot be saved in %1: the folder cannot be written.").arg(ConfigIni());
        QCOMPARE(ToldWithin(boxes), QStringList{told});
        // The autosave's mark fails for the same cause: not told again.
        QVERIFY(world.add(LinkToClip(QStringLiteral("ro.mp4"))) >= 0);
        QTest::qWait(300);
        QCOMPARE(boxes.texts, QStringList{told});
        QCOMPARE(int(SavedProject().size()), 1);
        world.close(1);
        QCOMPARE(FolderFiles(config), before);
        ::umount(QFile::encodeName(config).constData());
    }
};

LUMO_GUI_TEST_MAIN(ProjectFaultsTest)
#include "ProjectFaultsTest.moc"
