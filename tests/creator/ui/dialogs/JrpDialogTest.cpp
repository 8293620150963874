// The JRP import/export dialog with the real hasher and JRP files over the
// real task manager: import acceptance, hashing first, export of several
// tasks, reported failures, and cancelling a hash that runs.
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "creator/core/engines/xFileHash.h"
#include "creator/core/formats/JrpFile.h"
#include "creator/core/formats/ProjectFiles.h"
#include "creator/ui/dialogs/importjrp/xImportJRP_ui.h"
#include "tests/creator/ui/GuiTestMain.h"
#include "tests/creator/ui/TaskListSupport.h"

using namespace lumo::test;

namespace {

// The film hash of a file, by the real hasher; empty when it fails.
QString FilmHash(const QString& path) {
    // The waiting state is shared with the hasher's callbacks, which take these locals by
    // reference.
    std::mutex mutex;
    std::condition_variable done;
    QString hash;
    bool finished = false;
    std::unique_ptr<xFileHash> hasher;
    const int created = xFileHash::create(
        hasher, path,
        [&](const std::u16string&, int, bool error) {
            // Only an error report ends the wait; ordinary progress is ignored.
            if (!error) return;
            std::lock_guard<std::mutex> guard(mutex);
            finished = true;
            done.notify_all();
        },
        [&](const std::u16string&, const std::string& h) {
            std::lock_guard<std::mutex> guard(mutex);
            hash = QString::fromStdString(h);
            finished = true;
            done.notify_all();
        },
        true);
    // A negative result from create means no hasher, so the hash is empty.
    if (created < 0) return {};
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate covers a notify that comes before the wait and any spurious wakeups. After
        // 60 s the wait gives up, and the hash stays empty unless it arrived.
        done.wait_for(lock, std::chrono::seconds(60), [&] { return finished; });
    }
    // The hasher is destroyed before returning because its callbacks refer to these stack
    // variables.
    xFileHash::destroy(hasher);
    return hash;
}

QString Label(QWidget* dialog) { return dialog->findChild<QLabel*>(QStringLiteral("label"))->text(); }
QString ButtonText(QWidget* dialog) { return dialog->findChild<QPushButton*>(QStringLiteral("btnCancel1"))->text(); }
// A failure shows as red (#FF0000) in the label's style sheet.
bool IsRed(QWidget* dialog) {
    return dialog->findChild<QLabel*>(QStringLiteral("label"))->styleSheet().contains(QLatin1String("#FF0000"));
}

// Each piece waits 100 ms before it is read, and is counted.
lumo::FileHashOptions Paced(std::atomic<int>& pieces) {
    // Slows each piece, so a hash lasts long enough for the test to act while it runs. `pieces`
    // must outlive every use of these options.
    lumo::FileHashOptions options;
    options.beforePiece = [&pieces](int32_t) {
        ++pieces;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    };
    return options;
}

QString ProjectList() { return lumo::projectPaths().folder + QLatin1Char('/') + lumo::kProjectListName; }

}  // namespace

class JrpDialogTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ListCore> core;
    ListManager* manager() const { return core->manager.get(); }

    // A JRP file with `tags` tags of a task whose hash is `hash`.
    QString writeJrp(const QString& name, const QString& hash, int tags) {
        // A helper task only for writing. It gets the given hash and film name, then is removed,
        // so only the JRP file stays.
        const int id = AddTask(manager(), LinkToClip(QStringLiteral("writer-") + name + QStringLiteral(".mp4")));
        if (id < 0) return {};
        const auto task = manager()->findTask(id);
        task->setHash(hash);
        task->setFilmName(QStringLiteral("film ") + name);
        std::vector<std::shared_ptr<xClip>> list;
        // Tag i spans 10+10i to 16+10i; for example, tag 2 is 30–36.
        for (int i = 0; i < tags; ++i) list.push_back(Tag(id, 10 + i * 10, 16 + i * 10, QStringLiteral("t%1").arg(i)));
        const QString path = LinkFolder() + QLatin1Char('/') + name + QStringLiteral(".jrp");
        if (!writeJrpFile(task, list, path)) return {};
        manager()->removeTask(id);
        return path;
    }

private slots:
    // init and cleanup run around every test function and every data row, so each starts with an
    // empty task list.
    void init() { core = std::make_unique<ListCore>(); }
    void cleanup() { core.reset(); }

    void import_data() {
        // fileHash picks the hash written into the JRP file. taskHash is what the task holds
        // before import. `saved` says whether the project list file appears.
        QTest::addColumn<QString>("fileHash");  // "own", "md5", "other", "real"
        QTest::addColumn<QString>("taskHash");  // "own", "other", "none"
        QTest::addColumn<int>("tags");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<bool>("saved");
        QTest::newRow("equal film hash") << "own"
                                         << "own" << 3 << true << true;
        // The head MD5 of the source is accepted even though the task holds a different film hash.
        QTest::newRow("head md5, other film hash") << "md5"
                                                   << "other" << 2 << true << true;
        // Import succeeds, but with no tags nothing is saved.
        QTest::newRow("matching without tags") << "own"
                                               << "own" << 0 << true << false;
        QTest::newRow("other hash") << "other"
                                    << "own" << 2 << false << false;
        // The task has no hash, so the dialog hashes the source before comparing.
        QTest::newRow("hashed first") << "real"
                                      << "none" << 2 << true << true;
    }
    void import() {
        QFETCH(QString, fileHash);
        QFETCH(QString, taskHash);
        QFETCH(int, tags);
        QFETCH(bool, ok);
        QFETCH(bool, saved);
        const QString own = QString(40, QLatin1Char('A'));
        const QString other = QString(40, QLatin1Char('B'));
        const QString source = LinkToClip(QStringLiteral("import.mp4"));
        // "real" computes the film hash of the clip with the real hasher.
        const QString hash = fileHash == QLatin1String("own")     ? own
                             : fileHash == QLatin1String("md5")   ? fileHeadMd5(source)
                             : fileHash == QLatin1String("other") ? other
                                                                  : FilmHash(source);
        QVERIFY(!hash.isEmpty());
        const QString jrp =
            writeJrp(QStringLiteral("import-%1").arg(QTest::currentDataTag()).replace(' ', '_'), hash, tags);
        QVERIFY(!jrp.isEmpty());
        const int id = AddTask(manager(), source);
        QVERIFY(id >= 0);
        const auto task = manager()->findTask(id);
        if (taskHash == QLatin1String("own")) task->setHash(own);
        if (taskHash == QLatin1String("other")) task->setHash(other);
        // Removed first, so its existence afterwards shows whether the import saved.
        QFile::remove(ProjectList());
        xImportJRP_ui dialog;
        std::vector<int> bar;
        // Records every value of the progress bar, in order.
        connect(dialog.findChild<QProgressBar*>(QStringLiteral("progressBar")), &QProgressBar::valueChanged, this,
                [&](int v) { bar.push_back(v); });
        dialog.startImport(task, jrp);
        dialog.show();
        // The button turns to "Close" when the work has ended, whether it succeeded or failed.
        QVERIFY(WaitUntil([&] { return ButtonText(&dialog) == QLatin1String("Close"); }));
        QCOMPARE(Label(&dialog),
                 ok ? QStringLiteral("Import Successful") : QStringLiteral("Hash is diffirent.Import failing!"));
        QCOMPARE(IsRed(&dialog), !ok);
        QCOMPARE(task->getClipCount(), ok ? tags : 0);
        QCOMPARE(QFile::exists(ProjectList()), saved);
        // On success with tags, the task takes the film name from the file.
        if (ok && tags)
            QCOMPARE(
                task->getFilmName(),
                QStringLiteral("film ") + QStringLiteral("import-%1").arg(QTest::currentDataTag()).replace(' ', '_'));
        // Hashing first stores the hash on the task. Every value before the last is at most 80, so
        // only the final step reaches 100.
        if (taskHash == QLatin1String("none")) {
            QCOMPARE(task->getHash(), hash);
            for (size_t i = 0; i + 1 < bar.size(); ++i) QVERIFY(bar[i] <= 80);
        }
        // The bar ends at 100 on success and at 80 on failure; -1 means it never changed.
        QCOMPARE(bar.empty() ? -1 : bar.back(), ok ? 100 : 80);
        // Close hides the dialog and leaves no worker running.
        QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("btnCancel1")), Qt::LeftButton);
        QVERIFY(!dialog.isVisible());
        QVERIFY(dialog.isWorkerDone());
    }

    // Mended: these ended in the progress state before.
    void importFailuresEndWithATextAndClose_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");
        QTest::newRow("missing file") << "missing"
                                      << "The JRP file cannot be read.Import failing!";
        QTest::newRow("corrupt file") << "corrupt"
                                      << "The JRP file cannot be read.Import failing!";
        QTest::newRow("source gone") << "unhashable"
                                     << "The video file cannot be hashed.Import failing!";
    }
    void importFailuresEndWithATextAndClose() {
        QFETCH(QString, kind);
        QFETCH(QString, text);
        const QString source = LinkToClip(QStringLiteral("failing.mp4"));
        const int id = AddTask(manager(), source);
        QVERIFY(id >= 0);
        const auto task = manager()->findTask(id);
        // Giving the task a hash makes the failure come from reading the file; the unhashable row
        // has none, so the dialog must hash the removed source.
        if (kind != QLatin1String("unhashable")) task->setHash(QString(40, QLatin1Char('C')));
        QString jrp = LinkFolder() + QStringLiteral("/broken.jrp");
        // Removes any file left by an earlier row.
        QFile::remove(jrp);
        // With the suffix, the path names a file that does not exist.
        if (kind == QLatin1String("missing")) jrp += QStringLiteral(".none");
        if (kind != QLatin1String("missing")) {
            QFile file(jrp);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("<?xml version=\"1.0\"?><JRP><VideoTag><unclosed>");
        }
        if (kind == QLatin1String("unhashable")) QVERIFY(QFile::remove(source));
        xImportJRP_ui dialog;
        dialog.startImport(task, jrp);
        dialog.show();
        QVERIFY(WaitUntil([&] { return ButtonText(&dialog) == QLatin1String("Close"); }));
        QCOMPARE(Label(&dialog), text);
        QVERIFY(IsRed(&dialog));
        QCOMPARE(task->getClipCount(), 0);
    }

    void exportThreeTasksIntoAFolderLastFirst() {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        std::vector<xImportJRP_ui::ExportEntry> list;
        QStringList names;
        for (int i = 0; i < 3; ++i) {
            const QString name = QStringLiteral("export%1").arg(i);
            const int id = AddTask(manager(), LinkToClip(name + QStringLiteral(".mp4")));
            QVERIFY(id >= 0);
            const auto task = manager()->findTask(id);
            // Task i gets a hash of forty copies of the digit i and i+1 tags.
            task->setHash(QString(40, QLatin1Char('0' + i)));
            xImportJRP_ui::ExportEntry entry{task, {}};
            for (int t = 0; t <= i; ++t)
                entry.tags.push_back(Tag(id, 10 + t * 10, 16 + t * 10, name + QString::number(t)));
            list.push_back(entry);
            names << name;
        }
        // An entry without tags writes nothing.
        const int bare = AddTask(manager(), LinkToClip(QStringLiteral("bare.mp4")));
        QVERIFY(bare >= 0);
        // Inserting the bare entry at index 1 makes the list export0, bare, export1, export2. That
        // is why task i's entry is at list index 0 for i = 0 and i+1 otherwise.
        list.insert(list.begin() + 1, xImportJRP_ui::ExportEntry{manager()->findTask(bare), {}});
        xImportJRP_ui dialog;
        dialog.setExportFolder(folder.path());
        // With an empty target, each file is named after its clip inside the export folder, for
        // example export1.jrp.
        dialog.startExport(list, QString());
        dialog.show();
        QVERIFY(WaitUntil([&] { return ButtonText(&dialog) == QLatin1String("Close"); }));
        QCOMPARE(Label(&dialog), QStringLiteral("Export Successful"));
        QVERIFY(!QFile::exists(folder.path() + QStringLiteral("/bare.jrp")));
        std::vector<std::filesystem::file_time_type> times;
        for (int i = 0; i < 3; ++i) {
            const QString path = folder.path() + QLatin1Char('/') + names[i] + QStringLiteral(".jrp");
            QVERIFY2(QFile::exists(path), qPrintable(path));
            std::vector<std::shared_ptr<xClip>> tags;
            QString hash, film;
            QVERIFY(readJrpFile(path, tags, hash, film));
            QCOMPARE(hash, QString(40, QLatin1Char('0' + i)));
            QCOMPARE(int(tags.size()), i + 1);
            for (int t = 0; t <= i; ++t) {
                QCOMPARE(tags[size_t(t)]->getTitle(), names[i] + QString::number(t));
                QCOMPARE(tags[size_t(t)]->getRange().start,
                         list[size_t(i == 0 ? 0 : i + 1)].tags[size_t(t)]->getRange().start);
            }
            times.push_back(std::filesystem::last_write_time(path.toStdString()));
        }
        // The last entry is written first, so the write times fall from export0 to export2.
        QVERIFY(times[2] <= times[1] && times[1] <= times[0]);
        QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("btnCancel1")), Qt::LeftButton);
        // A successful export closes as Accepted.
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }

    // Mended: these were reported as "Export Successful".
    void exportFailuresAreReported_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("unwritable target") << "unwritable";
        QTest::newRow("source not hashable") << "unhashable";
    }
    void exportFailuresAreReported() {
        QFETCH(QString, kind);
        const QString source = LinkToClip(QStringLiteral("exfail.mp4"));
        const int id = AddTask(manager(), source);
        QVERIFY(id >= 0);
        const auto task = manager()->findTask(id);
        // The unwritable row keeps this path in a folder that does not exist and gives the task a
        // hash. The unhashable row removes the source, leaves the task without a hash, and targets
        // a path in an existing folder.
        QString target = LinkFolder() + QStringLiteral("/no such folder/out.jrp");
        if (kind == QLatin1String("unhashable")) {
            QVERIFY(QFile::remove(source));
            target = LinkFolder() + QStringLiteral("/exfail.jrp");
            QFile::remove(target);
        } else {
            task->setHash(QString(40, QLatin1Char('D')));
        }
        xImportJRP_ui dialog;
        dialog.startExport({{task, {Tag(id, 10, 16)}}}, target);
        dialog.show();
        QVERIFY(WaitUntil([&] { return ButtonText(&dialog) == QLatin1String("Close"); }));
        // Both failures name the clip in the label, and no target file is left.
        QCOMPARE(Label(&dialog), QStringLiteral("Export failing:exfail.mp4"));
        QVERIFY(IsRed(&dialog));
        QVERIFY(!QFile::exists(target));
    }

    void cancelWhileHashingEndsTheWorker() {
        const int id = AddTask(manager(), LinkToClip(QStringLiteral("paced.mp4")));
        QVERIFY(id >= 0);
        const auto task = manager()->findTask(id);
        std::atomic<int> pieces{0};
        const lumo::FileHashOptions options = Paced(pieces);
        auto dialog = std::make_unique<xImportJRP_ui>();
        dialog->setHashOptions(options);
        // The JRP path is never read, because the cancel comes while the task's missing hash is
        // still being computed.
        dialog->startImport(task, LinkFolder() + QStringLiteral("/never-read.jrp"));
        dialog->show();
        // The first piece shows that the hash has started.
        QVERIFY(WaitUntil([&] { return pieces.load() > 0; }));
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("btnCancel1")), Qt::LeftButton);
        // The click joins the worker: it has ended when the click returns.
        QVERIFY(dialog->isWorkerDone());
        QVERIFY(!dialog->isVisible());
        // Cancelling mid-hash rejects the dialog and stores no hash on the task.
        QCOMPARE(dialog->result(), int(QDialog::Rejected));
        QVERIFY(task->getHash().isEmpty());
        const int seen = pieces.load();
        // After destruction, 300 ms with no new pieces shows that the reader has stopped.
        dialog.reset();
        QTest::qWait(300);
        QCOMPARE(pieces.load(), seen);  // no reader runs on
    }

    void destroyingARunningDialogJoinsIt() {
        const int id = AddTask(manager(), LinkToClip(QStringLiteral("paced2.mp4")));
        QVERIFY(id >= 0);
        std::atomic<int> pieces{0};
        const lumo::FileHashOptions options = Paced(pieces);
        auto dialog = std::make_unique<xImportJRP_ui>();
        dialog->setHashOptions(options);
        // Never shown: destroying the dialog while its export is hashing must end the worker by
        // itself.
        dialog->startExport({{manager()->findTask(id), {Tag(id, 10, 16)}}}, LinkFolder() + QStringLiteral("/p2.jrp"));
        QVERIFY(WaitUntil([&] { return pieces.load() > 0; }));
        dialog.reset();
        // The count is taken after the reset, so any piece started later would show as a change.
        const int seen = pieces.load();
        QTest::qWait(300);
        QCOMPARE(pieces.load(), seen);
    }
};

// Defines the program's entry point for this test class.
LUMO_GUI_TEST_MAIN(JrpDialogTest)
#include "JrpDialogTest.moc"
