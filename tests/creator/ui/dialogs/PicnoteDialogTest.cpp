// The upload table's painter and the Picnote dialog offscreen, over the real
// core, the real upload engine, the tests' tag server and the real image
// seed library, with tags of a generated source.
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <memory>
#include <vector>

#include "../../common/Clips.h"
#include "ImageTaskInfo.h"
#include "creator/core/engines/Picnote.h"
#include "creator/core/engines/xImageEngine.h"
#include "creator/core/engines/xUploadEngine.h"
#include "creator/core/tasks/CoreTaskManager.h"
#include "creator/core/tasks/xTaskManager.h"
#include "creator/ui/dialogs/picnote/xTableItemDelegate.h"
#include "creator/ui/dialogs/picnote/xUpload_ui.h"
#include "creator/ui/frame/LumoApplication.h"
#include "creator/ui/frame/xMessageBox.h"
#include "creator/ui/frame/xTitleBar_ui.h"
#include "platform/Module.h"
#include "tests/creator/support/TagServer.h"
#include "tests/creator/support/UploadTestSupport.h"
#include "tests/creator/ui/GuiTestMain.h"
#include "transcodecore/LumoTranscodeCore.h"

using lumo::test::ReplyMode;

namespace {

// Stripe colours: rows 0 and 2 paint kEven, row 1 paints kOdd, and cells with nothing to draw are
// a plain stripe.
const QColor kEven(246, 246, 246), kOdd(232, 233, 235);

// A minute at 640x480 (the task list takes sources of a minute or more), its
// colours short of saturation so that every frame carries a watermark.
std::filesystem::path Film() {
    return lumo::test::MakeClip("picnote_dialog_film.mp4",
                                "-f lavfi -i testsrc2=size=640x480:rate=5 -vf eq=saturation=0.6:contrast=0.8 -t 61 "
                                "-c:v libx264 -preset ultrafast "
                                "-pix_fmt yuv420p -g 10 -movflags +faststart");
}

// One cell of `table` painted by its delegate into an image of `size`.
QImage Cell(xUploadTable_ui& table, int row, int column, QSize size) {
    // Magenta is no stripe colour, so any pixel the delegate leaves unpainted fails a Uniform
    // check.
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::magenta);
    QPainter painter(&image);
    // initFrom takes the table's palette and font. The rect starts at the origin so that cell
    // coordinates equal image coordinates.
    QStyleOptionViewItem option;
    option.initFrom(&table);
    option.rect = QRect(QPoint(0, 0), size);
    table.itemDelegate()->paint(&painter, option, table.model()->index(row, column));
    return image;
}

// Both edges are inclusive and the match must be exact. An empty area is vacuously uniform.
bool Uniform(const QImage& image, const QRect& area, const QColor& colour) {
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.pixelColor(x, y) != colour) return false;
    return true;
}

// True when `text` drawn at `baseline` in `pen` over the background gives
// the pixels of `image` in `area`.
bool ShowsText(const QImage& image, const QRect& area, const QColor& background, QPoint baseline, const QString& text,
               const QColor& pen) {
    // Repaints only `area` on a copy, then compares only that area. Pixels outside it, and drift
    // in the text's font or place, make the check fail.
    QImage expect = image.copy();
    QPainter painter(&expect);
    painter.fillRect(area, background);
    painter.setPen(pen);
    painter.drawText(baseline, text);
    painter.end();
    return expect.copy(area) == image.copy(area);
}

// Sorts a pixel as the bluish fill rather than the greyish track. The loose bounds tolerate
// anti-aliasing.
bool IsFill(const QColor& c) { return c.blue() > 200 && c.red() < 140; }

}  // namespace

class PicnoteDialogTest : public QObject {
    Q_OBJECT

    ITaskManager* core_ = nullptr;
    // Shared, because LumoApplication and the engine both keep it.
    std::shared_ptr<xTaskManager> manager_;
    // The film's task. It carries a hash of forty 'D', which the summary slot later finds in each
    // seed image.
    std::shared_ptr<xTaskItem> task_;
    std::unique_ptr<lumo::test::TagServer> server_;
    // Holds the config.ini that UsePort rewrites to direct uploads to a port.
    QTemporaryDir config_;
    // Replaced in init for every slot, so summary counts only the files of its own run.
    std::unique_ptr<QTemporaryDir> output_;
    // A process-wide engine shared by all slots, and cleanup requires it to be stopped after each
    // one.
    xUploadEngine* engine_ = xUploadEngine::instance();
    // Counts up for the whole run, so every tag gets a distinct title "tag N".
    int titles_ = 0;

    std::vector<std::shared_ptr<xClip>> Tags(int count) {
        std::vector<std::shared_ptr<xClip>> tags;
        for (int i = 0; i < count; ++i)
            tags.push_back(lumo::test::AddTag(task_, i % 50, QStringLiteral("tag %1").arg(++titles_)));
        return tags;
    }

    void UsePort(int port) { lumo::test::UseTagServer(config_.filePath(QStringLiteral("config.ini")), port); }

    // Runs Gen Seed to the summary and returns what the boxes asked.
    void RunToSummary(xUpload_ui& dialog, int answer, std::vector<xMessageBoxQuestion>& asked) {
        // Every message box during the run is recorded and answered with `answer`. The scope ends
        // when this helper returns.
        xMessageBoxAnswerScope scope([&](const xMessageBoxQuestion& q) {
            asked.push_back(q);
            return answer;
        });
        QTest::mouseClick(dialog.form().btnUploadEx, Qt::LeftButton);
        // Waits for either a box or the connect-failure label, then for the engine to stop. A
        // timeout fails the slot but returns only from this helper.
        QTRY_VERIFY_WITH_TIMEOUT(!asked.empty() || dialog.form().label->text() == "Connect server...failure", 120000);
        QTRY_VERIFY_WITH_TIMEOUT(!engine_->isRunning(), 60000);
    }

private slots:
    void initTestCase() {
        QCOMPARE(chdir(lumo::ProgramFolder().c_str()), 0);  // the catalogue and images/ lie there
        QVERIFY(InitLumoTaskManager(&core_));
        // Registered before any task is added, and cleared in cleanupTestCase only after the
        // manager and task are released.
        setCoreTaskManager(core_);
        manager_ = std::make_shared<xTaskManager>(core_);
        LumoApplication::instance()->setTaskManager(manager_);
        const std::filesystem::path film = Film();
        QVERIFY(!film.empty());
        int id = -1;
        QCOMPARE(manager_->addTask(QString::fromStdString(film.string()), &id, false), 0);
        task_ = manager_->findTask(id);
        QVERIFY(task_);
        task_->setHash(QString(40, QLatin1Char('D')));
        // Signs with the built-in key, so the server accepts what the engine sends.
        server_ = std::make_unique<lumo::test::TagServer>(QByteArray(lumo::tag::kBuiltInSignKey));
        engine_->setTaskManager(manager_.get());
        // Frames the engine needs are requested from xImageEngine, whose instance is destroyed in
        // cleanupTestCase.
        engine_->setFrameRequest(
            [](const std::shared_ptr<xClip>& tag) { xImageEngine::instance()->addRequest(tag, true); });
    }
    void init() {
        // Reset before each slot, because closedPortFailsToConnect directs the config to a dead
        // port.
        UsePort(server_->port());
        output_ = std::make_unique<QTemporaryDir>();
        engine_->setOutputFolder(output_->path() + QLatin1Char('/'));
    }
    void cleanup() {
        QVERIFY(!engine_->isRunning());
        server_->clearLog();
    }
    void cleanupTestCase() {
        // Stop the engine and detach the manager first. Only after that are the task, manager and
        // core released, in that order.
        engine_->stop();
        engine_->setTaskManager(nullptr);
        xImageEngine::destroyInstance();
        LumoApplication::instance()->setTaskManager(nullptr);
        task_.reset();
        manager_.reset();
        setCoreTaskManager(nullptr);
        DestroyLumoTaskManager(core_);
    }

    // The painter.
    void rowsAreStriped() {
        // No tags are added, so the stripe depends on the row index alone, in any column.
        xUploadTable_ui table;
        QVERIFY(Uniform(Cell(table, 0, 1, {270, 30}), QRect(0, 0, 270, 30), kEven));
        QVERIFY(Uniform(Cell(table, 1, 1, {270, 30}), QRect(0, 0, 270, 30), kOdd));
        QVERIFY(Uniform(Cell(table, 2, 3, {120, 30}), QRect(0, 0, 120, 30), kEven));
    }

    // `filled` is progress × 60 / 100 as an integer: 45 gives 27 and 1 gives 0. A value of -1
    // means no track is drawn: 0 and below -1 give a blank cell, and -1 gives red "Failed".
    void progressCell_data() {
        QTest::addColumn<int>("progress");
        QTest::addColumn<int>("filled");  // pixels of the 60-pixel track
        QTest::addColumn<QString>("text");
        QTest::newRow("100") << 100 << 60 << "100.0%";
        QTest::newRow("45") << 45 << 27 << "45.0%";
        QTest::newRow("1") << 1 << 0 << "1.0%";
        QTest::newRow("0") << 0 << -1 << "";
        QTest::newRow("-1") << -1 << -1 << "Failed";
        QTest::newRow("-5") << -5 << -1 << "";
    }
    void progressCell() {
        QFETCH(int, progress);
        QFETCH(int, filled);
        QFETCH(QString, text);
        xUploadTable_ui table;
        const auto tag = Tags(1)[0];
        table.uploadModel()->addTags(tag);
        tag->setUploadProgress(progress);
        const QSize size(120, 30);  // the track is 120 - 60 = 60 pixels wide
        const QImage cell = Cell(table, 0, 3, size);
        const QRect whole(0, 0, 120, 30);
        // No track and no text: the whole cell is the stripe.
        if (progress == 0 || progress < -1) {
            QVERIFY(Uniform(cell, whole, kEven));
            return;
        }
        if (progress == -1) {
            // "Failed" sits with its baseline at (55, 21), that is, 64 left of the right edge and
            // 8 above the bottom.
            QVERIFY(ShowsText(cell, whole, kEven, QPoint(119 - 64, 29 - 8), text, Qt::red));
            return;
        }
        // The track spans x 10..69, y 10..18; the middle row tells fill from track.
        // Two pixels either side of the fill's end may be blended.
        for (int x = 12; x <= 67; ++x) {
            // Skips the blended edge. With filled 27, x from 35 to 38 is ignored, and x below 37
            // must be fill.
            if (x >= 10 + filled - 2 && x <= 10 + filled + 1) continue;
            QCOMPARE(IsFill(cell.pixelColor(x, 14)), x < 10 + filled);
        }
        // x 72 lies past the track's end at 69, so it is never fill, even at 100%.
        QVERIFY(!IsFill(cell.pixelColor(72, 14)));
        // The percentage is drawn with its baseline at (79, 21). The non-uniform check proves that
        // some text actually appears.
        const QRect label(79, 0, 41, 30);
        QVERIFY(ShowsText(cell, label, kEven, QPoint(119 - 40, 29 - 8), text, Qt::black));
        QVERIFY(!Uniform(cell, label, kEven));
    }

    void tagCells() {
        xUploadTable_ui table;
        const auto tags = Tags(1);
        table.uploadModel()->addTags(tags[0]);
        // An orphan: its task is not in the list.
        auto orphan = std::make_shared<xClip>(TM_PAIR{0, 100'000'000}, 987654);
        orphan->setTitle(QStringLiteral("orphan"));
        orphan->setUploadProgress(45);
        table.uploadModel()->addTags(orphan);
        const QSize box(50, 30), text(270, 30);
        const QImage checked = Cell(table, 0, 0, box);
        // The check box occupies x 12 to 25 and y 5 to 18. The first 12 pixels stay plain stripe.
        QVERIFY(!Uniform(checked, QRect(12, 5, 14, 14), kEven));
        QVERIFY(Uniform(checked, QRect(0, 0, 12, 30), kEven));
        // Unchecking must change the box's pixels.
        table.uploadModel()->item(0, 0)->setData(false, xUploadTableModel::kCheckedRole);
        QVERIFY(Cell(table, 0, 0, box) != checked);
        // Columns 1 and 2 (title and film) both draw something for a tag of a listed task.
        QVERIFY(!Uniform(Cell(table, 0, 1, text), QRect(0, 0, 270, 30), kEven));
        QVERIFY(!Uniform(Cell(table, 0, 2, text), QRect(0, 0, 270, 30), kEven));
        // The orphan: title and progress, no box, no film.
        QVERIFY(Uniform(Cell(table, 1, 0, box), QRect(0, 0, 50, 30), kOdd));
        QVERIFY(Uniform(Cell(table, 1, 2, text), QRect(0, 0, 270, 30), kOdd));
        const QImage title = Cell(table, 1, 1, text);
        QImage expect(text, QImage::Format_RGB32);
        expect.fill(kOdd);
        {
            // The expected title uses the table's font in black, left-aligned from x 10 and
            // centred vertically.
            QPainter painter(&expect);
            painter.setFont(table.font());
            painter.setPen(Qt::black);
            painter.drawText(QRect(10, 0, 260, 30), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("orphan"));
        }
        QCOMPARE(title, expect);
        // At 45% the fill runs from x 10 to 36, so x 20 is fill.
        QVERIFY(IsFill(Cell(table, 1, 3, {120, 30}).pixelColor(20, 14)));
    }

    // A task in the list whose source path is empty, as the painter reads
    // it: its tag shows title and progress, no box and no film.
    void taskWithoutSourcePathShowsNoBox() {
        QTemporaryDir folder;
        // A link under a new name gives the task a source path of its own, and this slot can clear
        // it without touching task_.
        const QString link = folder.filePath(QStringLiteral("pathless.mp4"));
        QVERIFY(QFile::link(QString::fromStdString(Film().string()), link));
        int id = -1;
        QCOMPARE(manager_->addTask(link, &id, false), 0);
        const auto task = manager_->findTask(id);
        QVERIFY(task);
        const auto tag = lumo::test::AddTag(task, 3, QStringLiteral("pathless"));
        tag->setUploadProgress(45);
        xUploadTable_ui table;
        table.uploadModel()->addTags(tag);
        const QSize box(50, 30), text(270, 30);
        QVERIFY(!Uniform(Cell(table, 0, 0, box), QRect(12, 5, 14, 14), kEven));  // with its path: a box
        task->setSourcePath(QString());
        const QImage cells[] = {Cell(table, 0, 0, box), Cell(table, 0, 1, text), Cell(table, 0, 2, text),
                                Cell(table, 0, 3, {120, 30})};
        // The path is restored and the task removed before the checks, so a failing check leaves
        // no task behind.
        task->setSourcePath(link);
        manager_->removeTask(id);
        QVERIFY(Uniform(cells[0], QRect(0, 0, 50, 30), kEven));
        QVERIFY(!Uniform(cells[1], QRect(0, 0, 270, 30), kEven));
        QVERIFY(Uniform(cells[2], QRect(0, 0, 270, 30), kEven));
        QVERIFY(IsFill(cells[3].pixelColor(20, 14)));
    }

    // The dialog.
    void fillingTheTable_data() {
        QTest::addColumn<int>("tags");
        QTest::addColumn<int>("done");
        QTest::addColumn<int>("rows");
        QTest::newRow("five") << 5 << 0 << 12;
        QTest::newRow("fourteen") << 14 << 0 << 14;
        QTest::newRow("fourteen, two done") << 14 << 2 << 12;
    }
    void fillingTheTable() {
        QFETCH(int, tags);
        QFETCH(int, done);
        QFETCH(int, rows);
        xUpload_ui dialog;
        auto list = Tags(tags);
        for (int i = 0; i < done; ++i) list[i]->setUploadProgress(100);
        // The last tag starts as failed; fillTable must reset it to 0 and still list it.
        list.back()->setUploadProgress(-1);
        dialog.fillTable(list);
        xUploadTableModel* model = dialog.form().tableView->uploadModel();
        QCOMPARE(model->rowCount(), rows);
        for (int r = 0; r < rows; ++r) {
            const int id = model->item(r, 0)->data(xUploadTableModel::kClipIdRole).toInt();
            const int listed = tags - done;
            // Listed rows keep the order of the tags after the done ones, and padding rows carry
            // id -1.
            QCOMPARE(id, r < listed ? list[done + r]->getClipId() : -1);
        }
        QCOMPARE(list.back()->getUploadProgress(), 0);
        // Every listed tag starts checked.
        QCOMPARE(int(model->checkedUnfinishedTags().size()), tags - done);
        QCOMPARE(dialog.form().tableView->columnWidth(1), 270);
    }

    void nothingCheckedAsksForATag() {
        xUpload_ui dialog;
        dialog.fillTable(Tags(2));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        xUploadTable_ui* table = dialog.form().tableView;
        // Clicking each box unchecks both tags, leaving nothing checked.
        for (int r = 0; r < 2; ++r)
            QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                              table->visualRect(table->model()->index(r, 0)).center());
        std::vector<xMessageBoxQuestion> asked;
        {
            xMessageBoxAnswerScope scope([&](const xMessageBoxQuestion& q) {
                asked.push_back(q);
                return 1;
            });
            QTest::mouseClick(dialog.form().btnUploadEx, Qt::LeftButton);
        }
        QCOMPARE(int(asked.size()), 1);
        QCOMPARE(asked[0].title, QStringLiteral("Tips"));
        QCOMPARE(asked[0].text, QStringLiteral("Please select at least one tag!"));
        QCOMPARE(asked[0].buttons, QStringList({"btnOK"}));
        QVERIFY(!engine_->isRunning());
        // Only the tip appears: the engine never starts and the server sees no request.
        QCOMPARE(server_->requestCount(), size_t(0));
    }

    // Refused indexes get Code243 from the server. "View pictures?" and a Cancel button appear
    // only when at least one tag succeeds.
    void summary_data() {
        QTest::addColumn<QList<int>>("refused");  // indexes of refused uploads
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("buttons");
        QTest::newRow("three good") << QList<int>{} << "Image seed has already generated 3. View pictures?"
                                    << QStringList{"btnOK", "btnCancel_2"};
        QTest::newRow("one refused") << QList<int>{1} << "Image seed has already generated 2,Failed 1. View pictures?"
                                     << QStringList{"btnOK", "btnCancel_2"};
        QTest::newRow("all refused") << QList<int>{0, 1, 2} << "Image seed has already generated 0,Failed 3."
                                     << QStringList{"btnOK"};
    }
    void summary() {
        QFETCH(QList<int>, refused);
        QFETCH(QString, text);
        QFETCH(QStringList, buttons);
        std::deque<ReplyMode> uploads;
        for (int i = 0; i < 3; ++i) uploads.push_back(refused.contains(i) ? ReplyMode::Code243 : ReplyMode::Ok);
        server_->scriptUploads(uploads);
        std::vector<QString> shown;
        xUploadExplorerScope explorer([&](const QString& path) { shown.push_back(path); });
        xUpload_ui dialog;
        auto tags = Tags(3);
        // Whatever path the title forms, the seed must be saved in the output folder with a name
        // containing "x".
        tags[2]->setTitle(QStringLiteral("../x"));
        dialog.fillTable(tags);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        std::vector<xMessageBoxQuestion> asked;
        RunToSummary(dialog, 1, asked);
        // A timeout in RunToSummary returns only from the helper, so the slot stops here.
        if (QTest::currentTestFailed()) return;
        QCOMPARE(int(asked.size()), 1);
        QCOMPARE(asked[0].text, text);
        QCOMPARE(asked[0].buttons, buttons);
        QCOMPARE(dialog.form().label->text(), QStringLiteral("Complete"));
        QCOMPARE(dialog.form().btnUploadCancel->text(), QStringLiteral("Close"));
        QVERIFY(dialog.form().btnUploadEx->isEnabled());
        std::shared_ptr<xClip> first;
        for (int i = 0; i < 3; ++i) {
            if (refused.contains(i)) {
                QCOMPARE(tags[i]->getUploadProgress(), -1);
                continue;
            }
            if (!first) first = tags[i];
            QCOMPARE(tags[i]->getUploadProgress(), 100);
            const QString path = tags[i]->getSeedImagePath();
            const QFileInfo file(path);
            QCOMPARE(file.absolutePath(), QFileInfo(output_->path()).absoluteFilePath());
            QVERIFY2(file.completeBaseName().contains(i == 2 ? QStringLiteral("x") : tags[i]->getTitle()),
                     qPrintable(path));
            QCOMPARE(QImage(path).format() != QImage::Format_Invalid, true);
            QProcess exiftool;
            exiftool.start(QStringLiteral("exiftool"), {"-a", "-s3", "-FileType", "-Copyright", path});
            QVERIFY(exiftool.waitForFinished(60000));
            const QString out = QString::fromUtf8(exiftool.readAllStandardOutput());
            QVERIFY2(out.startsWith("JPEG") && out.contains("lumo://") && out.contains(QString(40, 'D')),
                     qPrintable(out));
            ImageTaskInfo info;
            // Zeroed before each read, so values from one read cannot satisfy the next read's
            // checks.
            std::memset(&info, 0, sizeof(info));
            const std::u16string wide = path.toStdU16String();
            QCOMPARE(GetImageTaskInfo(wide.c_str(), &info, 0), 0);
            QCOMPARE(QByteArray(info.filmHash), QByteArray(40, 'D'));
            QCOMPARE(QString::fromLatin1(info.tagCode), lumo::tagCodeText(tags[i]->getServerTagCode()));
            std::memset(&info, 0, sizeof(info));
            // The grabbed frame carries the watermark too.
            QCOMPARE(GetImageTaskInfo(wide.c_str(), &info, 1), 0);
            QCOMPARE(QByteArray(info.filmHash), QByteArray(40, 'D'));
        }
        // Answering 1 shows the first successful tag's image once. With no success, nothing is
        // shown.
        if (first) {
            QCOMPARE(int(shown.size()), 1);
            QCOMPARE(shown[0], first->getSeedImagePath());
        } else {
            QVERIFY(shown.empty());
        }
        // Only successful uploads leave a file, and the folder holds only this slot's files.
        QCOMPARE(QDir(output_->path()).entryList(QDir::Files).size(), qsizetype(3 - refused.size()));
    }

    void closedPortFailsToConnect() {
        // Binds a free port, then closes it, so nothing listens there during the run.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const int port = probe.serverPort();
        probe.close();
        UsePort(port);
        xUpload_ui dialog;
        dialog.fillTable(Tags(2));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        std::vector<xMessageBoxQuestion> asked;
        RunToSummary(dialog, 1, asked);
        if (QTest::currentTestFailed()) return;
        QVERIFY(asked.empty());
        // The failure label may arrive after the engine stops, so the check waits for it.
        QTRY_COMPARE_WITH_TIMEOUT(dialog.form().label->text(), QStringLiteral("Connect server...failure"), 30000);
        QCOMPARE(dialog.form().btnUploadCancel->text(), QStringLiteral("Close"));
        QVERIFY(dialog.form().btnUploadEx->isEnabled());
    }

    void stoppingARun_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("cancel twice") << "cancel";
        QTest::newRow("title bar") << "titlebar";
        QTest::newRow("cancel at once") << "at once";
    }
    void stoppingARun() {
        QFETCH(QString, how);
        // Silent replies keep the run in progress until the slot stops it.
        server_->scriptSessions({ReplyMode::Silent, ReplyMode::Silent, ReplyMode::Silent});
        server_->scriptUploads({ReplyMode::Silent, ReplyMode::Silent, ReplyMode::Silent});
        xUpload_ui dialog;
        auto tags = Tags(3);
        dialog.fillTable(tags);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto& ui = dialog.form();
        QTest::mouseClick(ui.btnUploadEx, Qt::LeftButton);
        // The engine is running as soon as the click returns.
        QVERIFY(engine_->isRunning());
        if (how == QLatin1String("at once")) {
            QTest::mouseClick(ui.btnUploadCancel, Qt::LeftButton);
            QVERIFY(!engine_->isRunning());
            QVERIFY(dialog.isVisible());
            QCOMPARE(ui.btnUploadCancel->text(), QStringLiteral("Close"));
            QTest::qWait(200);  // the stopped run's queued states change nothing
            QCOMPARE(ui.btnUploadCancel->text(), QStringLiteral("Close"));
            QVERIFY(ui.btnUploadEx->isEnabled());
            return;
        }
        // The button becomes "Cancel" once the run's state reaches the dialog, and Gen Seed stays
        // disabled throughout.
        QTRY_COMPARE_WITH_TIMEOUT(ui.btnUploadCancel->text(), QStringLiteral("Cancel"), 30000);
        QVERIFY(!ui.btnUploadEx->isEnabled());
        // Clicks on the boxes change nothing during the run.
        xUploadTable_ui* table = ui.tableView;
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                          table->visualRect(table->model()->index(0, 0)).center());
        // The click left the box checked.
        QVERIFY(table->uploadModel()->item(0, 0)->data(xUploadTableModel::kCheckedRole).toBool());
        // Waits for a request, so the stop comes while one is open.
        QVERIFY(server_->waitForRequests(1, 30000));
        if (how == QLatin1String("titlebar")) {
            // Closing from the title bar stops the run, hides the dialog and leaves every tag at
            // 0.
            QTest::mouseClick(dialog.titleBar()->findChild<QPushButton*>(QStringLiteral("btnClose1")), Qt::LeftButton);
            QVERIFY(!engine_->isRunning());
            QVERIFY(!dialog.isVisible());
            for (const auto& tag : tags) QCOMPARE(tag->getUploadProgress(), 0);
            return;
        }
        // The first Cancel stops the run but keeps the dialog open. The button then reads "Close",
        // and a second click hides the dialog.
        QTest::mouseClick(ui.btnUploadCancel, Qt::LeftButton);
        QVERIFY(!engine_->isRunning());
        QVERIFY(dialog.isVisible());
        QCOMPARE(ui.btnUploadCancel->text(), QStringLiteral("Close"));
        QVERIFY(ui.btnUploadEx->isEnabled());
        for (const auto& tag : tags) QCOMPARE(tag->getUploadProgress(), 0);
        QTest::mouseClick(ui.btnUploadCancel, Qt::LeftButton);
        QVERIFY(!dialog.isVisible());
    }
};

LUMO_GUI_TEST_MAIN(PicnoteDialogTest)
#include "PicnoteDialogTest.moc"
