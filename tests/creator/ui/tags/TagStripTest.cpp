// The tag strip offscreen over the real task manager and core: scrolling by
// code, by dragging and by the panel's buttons; what a press hits; the
// thumbnails the real image engine grabs from a clip whose seconds have
// colours of their own, the tags' pictures and empty cells; the context
// menu's enabling; removing tags by key and menu; the Picnote signal; and
// export and import through the JRP dialog.
#include <QAction>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <thread>

#include "creator/core/desktop/StyleSheets.h"
#include "creator/core/formats/JrpFile.h"
#include "creator/core/formats/ProjectFiles.h"
#include "creator/core/tasks/PictureFit.h"
#include "creator/ui/dialogs/importjrp/xImportJRP_ui.h"
#include "creator/ui/frame/FileChooser.h"
#include "creator/ui/frame/xMessageBox.h"
#include "tests/creator/ui/GuiTestMain.h"
#include "tests/creator/ui/TagStripSupport.h"
#include "tests/creator/ui/VideoWindowSupport.h"
#include "tests/creator/ui/WidgetFixtures.h"

using namespace lumo::test;

namespace {

// The expected offsets below imply a cell width of 120; for example, ten tags in 700 pixels scroll
// at most 10 × 120 − 700 = 500.
constexpr int kCell = xClipView_ui::kCellWidth;
// The context menu's action texts in the order the menu must list them. Each character of
// menuEnabling's mask strings stands for the action at the same index.
const QStringList kActions = {QStringLiteral("Edit"),
                              QStringLiteral("Remove"),
                              QStringLiteral("Export select tag"),
                              QStringLiteral("Export all tag"),
                              QStringLiteral("Import from jrp file"),
                              QStringLiteral("Generate Picnote"),
                              QStringLiteral("All generate Picnote")};

// A task of the pattern's tags: 'o' own, 'u' own and unchecked, 'e' embedded.
std::vector<std::shared_ptr<xClip>> TagsOf(StripWorld& w, int id, const QString& pattern) {
    // Index i of the result is pattern character i and tag i starts at 5i seconds; a null tag from
    // addTag keeps its place.
    std::vector<std::shared_ptr<xClip>> tags;
    for (int i = 0; i < pattern.size(); ++i) {
        auto tag = w.addTag(id, 5 * i, pattern[i] == QLatin1Char('e'));
        if (tag && pattern[i] == QLatin1Char('u')) tag->setChecked(false);
        tags.push_back(tag);
    }
    return tags;
}

// The picture area of a cell, as the strip paints it.
QRect PictureArea(const QRect& cell) {
    // QRect from two points is inclusive. The area starts 2 pixels in from the left and 4 from the
    // top, stops 2 pixels short of the cell's last column and leaves 20 rows at the bottom. For a
    // 120-pixel cell at x 0, columns 2 to 117 are covered.
    return QRect(QPoint(cell.left() + 2, cell.top() + 4),
                 QPoint(cell.left() + cell.width() - 3, cell.top() + cell.height() - 21));
}

// Every pixel of the cell's picture area left of the check box is the
// cell's colour.
bool IsEmpty(const QImage& shown, const QRect& cell) {
    // Columns stop before cell.left() + width − 18, which keeps clear of the check box drawn from
    // width − 16; every row of the picture area is checked.
    const QRect area = PictureArea(cell);
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x < cell.left() + cell.width() - 18; ++x)
            if (shown.pixel(x, y) != xClipView_ui::kCellColour.rgb()) return false;
    return true;
}

// The check box the strip painted on cell i equals the picture.
bool ShowsBox(xClipView_ui* strip, int i, const QString& picture) {
    const QRect cell = strip->cellRect(i);
    // The box is the 14 × 14 square at 16 pixels from the cell's right edge and 7 from the top,
    // compared with the file's picture in RGB32 form.
    const QImage box = Shown(strip).copy(cell.left() + cell.width() - 16, 7, 14, 14);
    return box == QImage(picture).convertToFormat(QImage::Format_RGB32);
}

// The titles of the task's tags in the saved project; "none" when the
// project holds no tag file of the task, "unsaved" without a project list.
QStringList SavedTitles(const xTaskItem& task) {
    // The sentinels tell the cases apart: "unsaved" when the project list is missing or cannot be
    // read, "unreadable" when the task's tag file cannot be read, and "none" when no entry names
    // the task with a tag file.
    const QString list = lumo::projectPaths().folder + QLatin1Char('/') + lumo::kProjectListName;
    std::vector<lumo::ProjectListEntry> entries;
    bool whole = false;
    QStringList problems;
    if (!QFile::exists(list) || !lumo::ReadProjectList(list, &entries, &whole, &problems)) return {"unsaved"};
    for (const auto& entry : entries) {
        // Entries of other sources, or without a tag file, are skipped; the first matching entry
        // decides the result.
        if (entry.source != task.getSourcePath() || entry.tagFile.isEmpty()) continue;
        std::vector<std::shared_ptr<xClip>> tags;
        QString hash, film;
        if (!readJrpFile(entry.tagFile, tags, hash, film)) return {"unreadable"};
        QStringList titles;
        for (const auto& tag : tags) titles << tag->getTitle();
        return titles;
    }
    return {"none"};
}

// Closes the JRP dialog once its work ended.
std::unique_ptr<QObject> CloseJrpDialogWhenDone() {
    // Acts only on the import/export JRP dialog and only once its btnCancel1 reads "Close". It
    // returns false for any other modal, or while the button still has another text, and true once
    // it has clicked.
    return WhenModal([](QWidget* modal) {
        if (!qobject_cast<xImportJRP_ui*>(modal)) return false;
        auto* button = modal->findChild<QPushButton*>(QStringLiteral("btnCancel1"));
        if (!button || button->text() != QLatin1String("Close")) return false;
        QTest::mouseClick(button, Qt::LeftButton);
        return true;
    });
}

// The engine runs another task whose hashing is held, paused when asked;
// stopped when this goes.
class HeldEngine {
public:
    // The flag is captured by a shared_ptr copy, so the hashing hook keeps it alive even if it
    // runs after this object is gone.
    HeldEngine(StripWorld& w, bool pause) : manager_(w.manager()) {
        const int id = w.addTask(QStringLiteral("held"));
        manager_->moveTask(id, 0);  // the engine takes the first waiting task
        auto release = release_;
        // Each piece of hashing spins in 5 ms sleeps until release is set, so the engine stays
        // inside the held task.
        manager_->hashOptions_.beforePiece = [release](int32_t) {
            while (!*release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        };
        // ok_ is true only if the engine starts and the held task reaches TASK_HASHING within 20
        // s.
        ok_ = manager_->startEngine() && WaitUntil([&] { return manager_->getTaskState(id) == TASK_HASHING; }, 20'000);
        // The pause is asked for before the hook is released, so the freed piece returns into a
        // pausing engine, which must then report ENGINE_PAUSE within 20 s.
        if (ok_ && pause) {
            manager_->pauseEngine();
            *release_ = true;
            ok_ = WaitUntil([&] { return manager_->getEngineState() == ENGINE_PAUSE; }, 20'000);
        }
    }
    // Stop is asked for first, then the hook is let go so a held piece can return. The wait for
    // ENGINE_STOP is bounded at 20 s and its result is not checked.
    ~HeldEngine() {
        manager_->stopEngine();
        *release_ = true;
        WaitUntil([&] { return manager_->getEngineState() == ENGINE_STOP; }, 20'000);
    }
    bool ok() const { return ok_; }

private:
    ListManager* manager_;
    std::shared_ptr<std::atomic<bool>> release_ = std::make_shared<std::atomic<bool>>(false);
    bool ok_ = false;
};

}  // namespace

// Each test builds its own StripWorld on the stack, so no strip, panel or task outlives a test
// function.
class TagStripTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(!ColourClip().isEmpty()); }

    // The expected offset is −by clamped to the range 0 to max(0, tags × 120 − width). For
    // example, ten tags in 1156 pixels give 1200 − 1156 = 44, and five tags in 700 pixels never
    // scroll because 600 fits.
    void scrollStaysInTheContent_data() {
        QTest::addColumn<int>("tags");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("by");
        QTest::addColumn<int>("offset");
        QTest::newRow("five in 700, far right") << 5 << 700 << -5000 << 0;
        QTest::newRow("five in 700, one cell") << 5 << 700 << -kCell << 0;
        QTest::newRow("ten in 700, one cell") << 10 << 700 << -kCell << kCell;
        QTest::newRow("ten in 700, far right") << 10 << 700 << -5000 << 500;
        QTest::newRow("ten in 700, left of the start") << 10 << 700 << 5000 << 0;
        QTest::newRow("ten in 1156, far right") << 10 << 1156 << -5000 << 44;
        QTest::newRow("ten in 1200, exactly") << 10 << 1200 << -5000 << 0;
        QTest::newRow("ten in 1300") << 10 << 1300 << -kCell << 0;
    }
    void scrollStaysInTheContent() {
        QFETCH(int, tags);
        QFETCH(int, width);
        QFETCH(int, by);
        QFETCH(int, offset);
        StripWorld w(width);
        QCOMPARE(w.strip()->width(), width);
        QVERIFY(w.showTaskWithTags(QStringLiteral("scroll"), tags) >= 0);
        w.strip()->scrollBy(by);
        QCOMPARE(w.strip()->scrollOffset(), offset);
        const int most = std::max(0, tags * kCell - width);
        // A run of mixed steps must keep the offset within 0 to most after every step, not only at
        // the end.
        for (int step : {-50, -300, 70, -999, kCell, 5000, -1, -1000, 7}) {
            w.strip()->scrollBy(step);
            QVERIFY2(w.strip()->scrollOffset() >= 0 && w.strip()->scrollOffset() <= most,
                     qPrintable(QString::number(w.strip()->scrollOffset())));
        }
    }

    // The offset after a drag is from − dx, clamped to 0 to 500. For example, from 480 with dx −50
    // gives 530, clamped to 500; from 20 with dx 50 gives −30, clamped to 0.
    void dragMovesTheContentWithTheMouse_data() {
        QTest::addColumn<int>("tags");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("dx");
        QTest::addColumn<int>("offset");
        QTest::newRow("50 left from the start") << 10 << 0 << -50 << 50;
        QTest::newRow("50 left near the end") << 10 << 480 << -50 << 500;
        QTest::newRow("50 left at the end") << 10 << 500 << -50 << 500;
        QTest::newRow("50 right") << 10 << 100 << 50 << 50;
        QTest::newRow("50 right near the start") << 10 << 20 << 50 << 0;
        QTest::newRow("five tags stay") << 5 << 0 << -50 << 0;
    }
    void dragMovesTheContentWithTheMouse() {
        QFETCH(int, tags);
        QFETCH(int, from);
        QFETCH(int, dx);
        QFETCH(int, offset);
        StripWorld w(700);
        xClipView_ui* strip = w.strip();
        QVERIFY(w.showTaskWithTags(QStringLiteral("drag"), tags) >= 0);
        // A negative scrollBy moves the content left, so −from sets the starting offset to from.
        strip->scrollBy(-from);
        QCOMPARE(strip->scrollOffset(), from);
        const QPoint start(400, 50);
        QTest::mousePress(strip, Qt::LeftButton, {}, start);
        // Five moves of dx/5 each; the offset must follow the mouse through every move, not only
        // the release.
        for (int k = 1; k <= 5; ++k) QTest::mouseMove(strip, start + QPoint(dx * k / 5, 0));
        QTest::mouseRelease(strip, Qt::LeftButton, {}, start + QPoint(dx, 0));
        QCOMPARE(strip->scrollOffset(), offset);
        // The cells stand where the content is: the second cell in view
        // begins 5 pixels after the gap.
        const QImage shown = Shown(strip);
        // The first cell boundary after the view's left edge is at (offset / 120 + 1) × 120 −
        // offset. At offset 50 that is 70: pixel 74 is background and pixel 75 is cell colour.
        const int left = (offset / kCell + 1) * kCell - offset;
        QCOMPARE(shown.pixel(left + 4, 50), xClipView_ui::kBackground.rgb());
        QCOMPARE(shown.pixel(left + 5, 50), xClipView_ui::kCellColour.rgb());
        // A move after the release scrolls nothing.
        QTest::mouseMove(strip, start);
        QCOMPARE(strip->scrollOffset(), offset);
        // Nor one after a press whose release a menu or a box took.
        QTest::mousePress(strip, Qt::LeftButton, {}, start);
        // A move with no button held, sent directly, stands for a press whose release never
        // reached the strip. Dragging must not resume without a held button.
        QMouseEvent hover(QEvent::MouseMove, QPointF(start + QPoint(-200, 0)),
                          QPointF(strip->mapToGlobal(start + QPoint(-200, 0))), Qt::NoButton, Qt::NoButton,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(strip, &hover);
        QCOMPARE(strip->scrollOffset(), offset);
    }

    // The buttons scroll by one cell; a filter from the view menu goes back
    // to the start.
    void panelButtonsScrollAndFilterResets() {
        StripWorld w(700);
        xClipView_ui* strip = w.strip();
        QVERIFY(w.showTaskWithTags(QStringLiteral("buttons"), 10) >= 0);
        const struct {
            const char* button;
            int offset;
        } steps[] = {{"btnMoveRight", 120}, {"btnMoveRight", 240}, {"btnMoveRight", 360}, {"btnMoveRight", 480},
                     {"btnMoveRight", 500}, {"btnMoveLeft", 380},  {"btnMoveLeft", 260},  {"btnMoveRight", 380}};
        for (const auto& step : steps) {
            QTest::mouseClick(Button(w.panel.get(), step.button), Qt::LeftButton);
            QCOMPARE(strip->scrollOffset(), step.offset);
        }
        const MenuState menu =
            WithMenu([&] { QTest::mouseClick(Button(w.panel.get(), "btnViewMode"), Qt::LeftButton); }, "Only Mine");
        // WithMenu clicks the view button and picks "Only Mine" from its three actions; the filter
        // change resets the offset to 0.
        QCOMPARE(menu.size(), size_t(3));
        QCOMPARE(strip->filter(), xClipView_ui::kOwnTags);
        QCOMPARE(strip->scrollOffset(), 0);
    }

    // Filters are 0 for all, 1 for own and 2 for checked, as in viewMenuAndSwitch. The box toggles
    // own tags, including in state 6, but not embedded tags or in state 3. A press on the already
    // selected tag sends no signal. Under a filter the cell index counts only visible tags: in
    // "eoeoo" with filter 1, cell 1 is tag 3.
    void pressHits_data() {
        QTest::addColumn<QString>("tags");  // 'o' own, 'u' unchecked, 'e' embedded
        QTest::addColumn<int>("filter");
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("before");  // the tag selected before; -1 none
        QTest::addColumn<QString>("at");  // "middle", "box" or "outside"
        QTest::addColumn<int>("cell");
        QTest::addColumn<int>("selected");  // index into the task's tags; -1 none
        QTest::addColumn<bool>("signalled");
        QTest::addColumn<bool>("toggled");
        QTest::newRow("middle selects") << "ooo" << 0 << 1 << -1 << "middle" << 1 << 1 << true << false;
        QTest::newRow("another selects") << "ooo" << 0 << 1 << 0 << "middle" << 2 << 2 << true << false;
        QTest::newRow("the selected again") << "ooo" << 0 << 1 << 1 << "middle" << 1 << 1 << false << false;
        QTest::newRow("box unticks an own tag") << "ooo" << 0 << 1 << -1 << "box" << 2 << 2 << true << true;
        QTest::newRow("box ticks an unchecked tag") << "ouo" << 0 << 7 << -1 << "box" << 1 << 1 << true << true;
        QTest::newRow("box of an embedded tag") << "oeo" << 0 << 1 << -1 << "box" << 1 << 1 << true << false;
        QTest::newRow("box while converting") << "ooo" << 0 << 3 << -1 << "box" << 0 << 0 << true << false;
        QTest::newRow("box while paused") << "ooo" << 0 << 6 << -1 << "box" << 0 << 0 << true << true;
        QTest::newRow("Only Mine: the n-th own tag") << "eoeoo" << 1 << 1 << -1 << "middle" << 1 << 3 << true << false;
        QTest::newRow("Only Mine: its box") << "eoeoo" << 1 << 1 << -1 << "box" << 2 << 4 << true << true;
        QTest::newRow("Only Checked: the n-th checked")
            << "ouoo" << 2 << 1 << -1 << "middle" << 1 << 2 << true << false;
        QTest::newRow("outside deselects") << "oo" << 0 << 1 << 0 << "outside" << 0 << -1 << false << false;
    }
    void pressHits() {
        QFETCH(QString, tags);
        QFETCH(int, filter);
        QFETCH(int, state);
        QFETCH(int, before);
        QFETCH(QString, at);
        QFETCH(int, cell);
        QFETCH(int, selected);
        QFETCH(bool, signalled);
        QFETCH(bool, toggled);
        StripWorld w(700);
        xClipView_ui* strip = w.strip();
        const int id = w.addTask(QStringLiteral("hits"));
        const auto clips = TagsOf(w, id, tags);
        w.manager()->putState(id, state);
        strip->setTask(id);
        strip->setFilter(filter);
        if (before >= 0) strip->selectClip(clips[size_t(before)]);
        QSignalSpy spy(strip, &xClipView_ui::sig_clipSelected);

        const QRect box = strip->cellRect(cell);
        // The box point sits 10 pixels in from the cell's right edge at y 10, inside the check
        // box. The outside point is 30 pixels past the last cell.
        const QPoint p = at == QLatin1String("middle") ? CellMiddle(strip, cell)
                         : at == QLatin1String("box")  ? QPoint(box.left() + box.width() - 10, 10)
                                                       : QPoint(kCell * tags.size() + 30, 50);
        const auto target = selected >= 0 ? clips[size_t(selected)] : nullptr;
        // Read before the press, so toggled can be checked against the state before it.
        const bool wasChecked = target && target->isChecked();
        PressAt(strip, p);

        QCOMPARE(strip->selectedClip(), target);
        // Selection clears every other tag's selected flag; a press outside clears them all.
        for (size_t i = 0; i < clips.size(); ++i) QCOMPARE(clips[i]->isSelected(), int(i) == selected);
        QCOMPARE(spy.size(), signalled ? 1 : 0);
        if (signalled) {
            // The signal carries the clip id, then the task id.
            QCOMPARE(spy[0][0].toInt(), target->getClipId());
            QCOMPARE(spy[0][1].toInt(), id);
        }
        if (!target) return;
        QCOMPARE(target->isChecked(), toggled ? !wasChecked : wasChecked);
        // The user sees the frame of the selected cell and its box.
        const QImage shown = Shown(strip);
        // The selected cell's frame is painted in its second column from the left.
        QCOMPARE(shown.pixel(box.left() + 1, 50), xClipView_ui::kSelectedColour.rgb());
        // An embedded tag always shows the disabled checked box, whatever its checked flag.
        const QString picture = target->isEmbedded()  ? QStringLiteral("images/checkbox_checked_dis.png")
                                : target->isChecked() ? QStringLiteral("images/checkbox_checked.png")
                                                      : QStringLiteral("images/checkbox_unchecked.png");
        QVERIFY(ShowsBox(strip, cell, picture));
    }

    // Over the real image engine and core: each cell shows its tag's start
    // second.
    void thumbnailsShowTheFrameAtEachStart() {
        StripWorld w(700, true);
        const int id = AddTask(w.manager(), ColourClip());
        QVERIFY(id >= 0);
        const int seconds[] = {3, 17, 33, 48, 62};
        for (int s : seconds) {
            // Each tag starts half a second into second s and lasts 6 s, so its first frame lies
            // inside s rather than on a boundary between two colours.
            const XREFTIME start = s * kSecond + kSecond / 2;
            QCOMPARE(w.manager()->addClip(id, std::make_shared<xClip>(TM_PAIR{start, start + 6 * kSecond}, id)),
                     xTaskManager::kClipAdded);
        }
        w.strip()->setTask(id);
        const auto shownSeconds = [&] {
            const QImage shown = Shown(w.strip());
            QList<int> found;
            // SecondOfColour turns the colour at each cell's middle back into the second it was
            // grabbed from.
            for (int i = 0; i < 5; ++i) found << SecondOfColour(shown.pixel(CellMiddle(w.strip(), i)));
            return found;
        };
        // Frames are grabbed by the image engine while this polls, for up to 60 s, until all five
        // cells show their start seconds.
        QVERIFY2(WaitUntil(
                     [&] {
                         return shownSeconds() == QList<int>({3, 17, 33, 48, 62});
                     },
                     60'000),
                 qPrintable(QString::number(shownSeconds().size())));
    }

    void picturesFitTheirCell_data() {
        QTest::addColumn<QSize>("size");
        QTest::newRow("wide") << QSize(200, 50);
        QTest::newRow("tall") << QSize(50, 200);
        QTest::newRow("square") << QSize(64, 64);
        QTest::newRow("small grows") << QSize(8, 6);
        QTest::newRow("large") << QSize(1920, 1080);
    }
    void picturesFitTheirCell() {
        QFETCH(QSize, size);
        StripWorld w(700);
        xClipView_ui* strip = w.strip();
        const int id = w.addTask(QStringLiteral("pictures"));
        const auto clips = TagsOf(w, id, QStringLiteral("oo"));
        QImage picture(size, QImage::Format_RGB32);
        picture.fill(QColor(230, 40, 40));
        clips[0]->setTagImage(picture);
        strip->setTask(id);
        // The switch starts in frame mode; one click shows the tags' pictures instead.
        QTest::mouseClick(Button(w.panel.get(), "btnSwitch"), Qt::LeftButton);
        QVERIFY(!strip->showFrames());

        const QImage shown = Shown(strip);
        const QRect area = PictureArea(strip->cellRect(0));
        // fitAspect gives the picture's size scaled to the area with its aspect kept, and the
        // result is centred by integer halves. For example, "small grows" scales 8 × 6 up to the
        // area.
        const auto [fw, fh] = fitAspect(area.width(), area.height(), size.width(), size.height());
        const QRect fitted(area.left() + (area.width() - fw) / 2, area.top() + (area.height() - fh) / 2, fw, fh);
        QCOMPARE(shown.pixel(fitted.center()), picture.pixel(0, 0));
        QCOMPARE(shown.pixel(fitted.left() + 1, fitted.center().y()), picture.pixel(0, 0));
        QCOMPARE(shown.pixel(fitted.center().x(), fitted.bottom() - 1), picture.pixel(0, 0));
        // The outer checks run only where the fit leaves a margin on that side. A wide picture
        // fills the width, so only its bottom margin is checked.
        if (fitted.left() > area.left())
            QCOMPARE(shown.pixel(fitted.left() - 1, fitted.center().y()), xClipView_ui::kCellColour.rgb());
        if (fitted.bottom() < area.bottom())
            QCOMPARE(shown.pixel(fitted.center().x(), fitted.bottom() + 1), xClipView_ui::kCellColour.rgb());
        // The tag without a picture paints an empty cell; so does every tag
        // in frame mode while no frame was grabbed.
        QVERIFY(IsEmpty(shown, strip->cellRect(1)));
        QTest::mouseClick(Button(w.panel.get(), "btnSwitch"), Qt::LeftButton);
        QVERIFY(strip->showFrames());
        QVERIFY(IsEmpty(Shown(strip), strip->cellRect(0)));
        QVERIFY(IsEmpty(Shown(strip), strip->cellRect(1)));
    }

    // A worked mask: "0001101" with no tag selected enables only Export all tag, Import from jrp
    // file and All generate Picnote. States 2, 3 and 6 disable all seven actions. An uploaded tag
    // loses Generate Picnote. A running or paused engine disables both Picnote actions.
    void menuEnabling_data() {
        QTest::addColumn<QString>("tags");     // 'o' own, 'e' embedded
        QTest::addColumn<int>("state");        // of the shown task
        QTest::addColumn<int>("selected");     // index into the tags; -1 none
        QTest::addColumn<bool>("uploaded");    // the selected tag's progress is 100
        QTest::addColumn<int>("engine");       // 0 stopped, 1 transcoding, 2 paused
        QTest::addColumn<bool>("shown");       // the task stays shown
        QTest::addColumn<QString>("enabled");  // over kActions
        for (int state = 1; state <= 7; ++state) {
            const bool busy = state == 2 || state == 3 || state == 6;
            QTest::addRow("state %d, own tag", state)
                << "oe" << state << 0 << false << 0 << true << (busy ? "0000000" : "1111111");
        }
        QTest::newRow("embedded tag") << "oe" << 1 << 1 << false << 0 << true << "0100111";
        QTest::newRow("no tag selected") << "oe" << 1 << -1 << false << 0 << true << "0001101";
        QTest::newRow("only embedded tags, none selected") << "ee" << 1 << -1 << false << 0 << true << "0000101";
        QTest::newRow("uploaded tag") << "oe" << 1 << 0 << true << 0 << true << "1111101";
        QTest::newRow("engine transcoding") << "oe" << 1 << 0 << false << 1 << true << "1111100";
        QTest::newRow("engine paused") << "oe" << 1 << 0 << false << 2 << true << "1111100";
        QTest::newRow("no task, a tag kept selected") << "oe" << 1 << 0 << false << 0 << false << "1110010";
        QTest::newRow("no task, nothing selected") << "oe" << 1 << -1 << false << 0 << false << "0000000";
    }
    void menuEnabling() {
        QFETCH(QString, tags);
        QFETCH(int, state);
        QFETCH(int, selected);
        QFETCH(bool, uploaded);
        QFETCH(int, engine);
        QFETCH(bool, shown);
        QFETCH(QString, enabled);
        StripWorld w(700);
        xClipView_ui* strip = w.strip();
        QStringList order;
        // The action order is checked first, since each mask is read against kActions by index.
        for (QAction* action : strip->menu()->actions()) order << action->text();
        QCOMPARE(order, kActions);

        const int id = w.addTask(QStringLiteral("menu"));
        const auto clips = TagsOf(w, id, tags);
        strip->setTask(id);
        // Selecting by press goes through the strip's own hit handling; the upload progress is set
        // on the tag that press selected.
        if (selected >= 0) PressAt(strip, CellMiddle(strip, selected));
        if (uploaded) clips[size_t(selected)]->setUploadProgress(100);
        w.manager()->putState(id, state);
        std::unique_ptr<HeldEngine> held;
        if (engine) {
            held = std::make_unique<HeldEngine>(w, engine == 2);
            QVERIFY(held->ok());
            // The engine's state value equals the row's engine number, 1 running and 2 paused.
            QCOMPARE(w.manager()->getEngineState(), engine);
        }
        // Clearing the task after the press keeps the tag selected, which the "kept selected" row
        // relies on.
        if (!shown) strip->setTask(-1);

        // x 650 lies past both 120-pixel cells, so the menu opens over empty space and the
        // press-made selection decides.
        const MenuState menu = StripMenu(strip, QString(), QPoint(650, 50));
        QCOMPARE(int(menu.size()), kActions.size());
        QString mask;
        for (const QString& action : kActions) mask += menu.at(action) ? QLatin1Char('1') : QLatin1Char('0');
        QCOMPARE(mask, enabled);
    }

    // Delete and X remove after the question, in every state except 3 and 6, which get the busy
    // box instead. A tag open in the editor is asked about but kept. Cancel (answer 0) keeps it,
    // and Y asks nothing.
    void removeByKeyOrMenu_data() {
        QTest::addColumn<QString>("via");  // a key or "menu"
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("editing");  // the tag is open in the editor
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("asked");
        QTest::addColumn<bool>("removed");
        const QString question = QStringLiteral("Do you sure to remove the tag?");
        const QString busy = QStringLiteral("The file is converting now.Can not remove it!");
        const QString menuQuestion = QStringLiteral("The tag will be removed,are you sure?");
        QTest::newRow("Delete, OK") << "Delete" << 1 << false << 1 << question << true;
        QTest::newRow("X, OK") << "X" << 1 << false << 1 << question << true;
        QTest::newRow("Delete, Cancel") << "Delete" << 1 << false << 0 << question << false;
        for (int state : {2, 4, 5, 7})
            QTest::addRow("Delete, state %d", state) << "Delete" << state << false << 1 << question << true;
        QTest::newRow("Delete, converting") << "Delete" << 3 << false << 1 << busy << false;
        QTest::newRow("X, paused") << "X" << 6 << false << 1 << busy << false;
        QTest::newRow("Delete, open in the editor") << "Delete" << 1 << true << 1 << question << false;
        QTest::newRow("another key") << "Y" << 1 << false << 1 << QString() << false;
        QTest::newRow("menu, OK") << "menu" << 1 << false << 1 << menuQuestion << true;
        QTest::newRow("menu, Cancel") << "menu" << 1 << false << 0 << menuQuestion << false;
        QTest::newRow("menu, open in the editor") << "menu" << 1 << true << 1 << menuQuestion << false;
    }
    void removeByKeyOrMenu() {
        QFETCH(QString, via);
        QFETCH(int, state);
        QFETCH(bool, editing);
        QFETCH(int, answer);
        QFETCH(QString, asked);
        QFETCH(bool, removed);
        StripWorld w(700);
        xClipView_ui* strip = w.strip();
        const int id = w.addTask(QStringLiteral("remove"));
        const auto clips = TagsOf(w, id, QStringLiteral("oo"));
        const auto task = w.manager()->findTask(id);
        strip->setTask(id);
        PressAt(strip, CellMiddle(strip, 1));
        clips[1]->setOpenInEditor(editing);
        w.manager()->putState(id, state);
        // With the project list deleted, SavedTitles reads "unsaved" unless the removal saved the
        // project.
        QFile::remove(lumo::projectPaths().folder + QLatin1Char('/') + lumo::kProjectListName);
        QSignalSpy spy(strip, &xClipView_ui::sig_clipSelected);

        Boxes boxes(answer);
        if (via == QLatin1String("menu")) {
            StripMenu(strip, QStringLiteral("Remove"), CellMiddle(strip, 1));
        } else {
            const Qt::Key key = via == QLatin1String("Delete") ? Qt::Key_Delete
                                : via == QLatin1String("X")    ? Qt::Key_X
                                                               : Qt::Key_Y;
            QTest::keyClick(strip, key);
        }
        QCOMPARE(boxes.texts, asked.isEmpty() ? QStringList() : QStringList{asked});
        QCOMPARE(!task->findClip(clips[1]->getClipId()), removed);
        // Removal of the selected tag drops it from the strip's visible list at once.
        QCOMPARE(strip->visibleClips().size(), size_t(removed ? 1 : 2));
        if (removed) {
            QVERIFY(!strip->selectedClip());
            QCOMPARE(spy.size(), 1);
            // Deselection is signalled with clip id −1 and the task's id.
            QCOMPARE(spy[0][0].toInt(), -1);
            QCOMPARE(spy[0][1].toInt(), id);
            // The project was saved without it.
            QCOMPARE(SavedTitles(*task), QStringList{clips[0]->getTitle()});
            // The first cell alone stays, the second place is empty.
            QVERIFY(strip->cellRect(1).isEmpty());
            // x = 120 + 60 is the middle of the now empty second slot.
            QCOMPARE(Shown(strip).pixel(kCell + 60, 50), xClipView_ui::kBackground.rgb());
        } else {
            QCOMPARE(strip->selectedClip(), clips[1]);
            QVERIFY(spy.isEmpty());
            QCOMPARE(SavedTitles(*task), QStringList{"unsaved"});
        }
    }

    // sig_upload carries the task id, then the clip id, or −1 for the all-tags action, whether or
    // not a tag is selected.
    void generatePicnote_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("selected");
        QTest::addColumn<bool>("all");
        QTest::newRow("one tag") << "Generate Picnote" << 1 << false;
        QTest::newRow("all tags, one selected") << "All generate Picnote" << 1 << true;
        QTest::newRow("all tags, none selected") << "All generate Picnote" << -1 << true;
    }
    void generatePicnote() {
        QFETCH(QString, action);
        QFETCH(int, selected);
        QFETCH(bool, all);
        StripWorld w(700);
        xClipView_ui* strip = w.strip();
        const int id = w.addTask(QStringLiteral("picnote"));
        const auto clips = TagsOf(w, id, QStringLiteral("oo"));
        strip->setTask(id);
        if (selected >= 0) PressAt(strip, CellMiddle(strip, selected));
        QSignalSpy spy(strip, &xClipView_ui::sig_upload);
        StripMenu(strip, action, QPoint(650, 50));
        QCOMPARE(spy.size(), 1);
        QCOMPARE(spy[0][0].toInt(), id);
        QCOMPARE(spy[0][1].toInt(), all ? -1 : clips[size_t(selected)]->getClipId());
    }

    // Exporting the selection writes only cell 1's tag. Exporting all writes the own tags "tag 0"
    // and "tag 5", but not the embedded third tag.
    void exportThroughTheJrpDialog_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("folder");  // the output folder check gives one
        QTest::addColumn<QStringList>("titles");
        QTest::newRow("select tag") << "Export select tag" << true << QStringList{"tag 5"};
        QTest::newRow("select tag, no output folder") << "Export select tag" << false << QStringList{"tag 5"};
        QTest::newRow("all tags") << "Export all tag" << true << QStringList{"tag 0", "tag 5"};
    }
    void exportThroughTheJrpDialog() {
        QFETCH(QString, action);
        QFETCH(bool, folder);
        QFETCH(QStringList, titles);
        QTemporaryDir out;
        QVERIFY(out.isValid());
        StripWorld w(700);
        xClipView_ui* strip = w.strip();
        const int id = w.addTask(QStringLiteral("export"));
        TagsOf(w, id, QStringLiteral("ooe"));
        const QString hash(40, QLatin1Char('E'));
        w.manager()->findTask(id)->setHash(hash);
        strip->setTask(id);
        PressAt(strip, CellMiddle(strip, 1));
        int checks = 0;
        // The output folder check must be consulted exactly once, and its answer becomes the save
        // dialog's starting folder, empty when it gives none.
        strip->setOutputFolderCheck([&] {
            ++checks;
            return folder ? out.path() + QLatin1Char('/') : QString();
        });
        const QString path = out.filePath(QStringLiteral("out.jrp"));
        lumo::ChooserRequest asked;
        // While this scope lives, file choosing is answered by this function: it records the
        // request and returns the path.
        lumo::ChooserScope chooser([&](const lumo::ChooserRequest& request) {
            asked = request;
            return QStringList{path};
        });
        // Set up before the menu action, so the JRP dialog that action raises is closed once it
        // offers "Close".
        const auto closer = CloseJrpDialogWhenDone();
        StripMenu(strip, action, CellMiddle(strip, 1));

        QCOMPARE(checks, 1);
        QCOMPARE(asked.kind, lumo::ChooserRequest::SaveFile);
        QCOMPARE(asked.caption, QStringLiteral("Save File"));
        QCOMPARE(asked.dir, folder ? out.path() + QLatin1Char('/') : QString());
        QCOMPARE(asked.filter, QStringLiteral("JRP (*.jrp)"));
        QCOMPARE(asked.parent, strip);
        std::vector<std::shared_ptr<xClip>> stored;
        QString storedHash, film;
        QVERIFY(readJrpFile(path, stored, storedHash, film));
        QStringList storedTitles;
        for (const auto& tag : stored) storedTitles << tag->getTitle();
        QCOMPARE(storedTitles, titles);
        // The task's 40-character hash is written into the file and read back unchanged.
        QCOMPARE(storedHash, hash);
    }

    void importThroughTheJrpDialog() {
        QTemporaryDir out;
        QVERIFY(out.isValid());
        StripWorld w(700);
        xClipView_ui* strip = w.strip();
        const QString hash(40, QLatin1Char('D'));
        // A file of two tags of another task of the same film.
        const int source = w.addTask(QStringLiteral("import-source"));
        const auto written = TagsOf(w, source, QStringLiteral("oo"));
        w.manager()->findTask(source)->setHash(hash);
        const QString path = out.filePath(QStringLiteral("in.jrp"));
        // Another task with the same hash writes the file, so importing into this task matches on
        // the hash.
        QVERIFY(writeJrpFile(w.manager()->findTask(source), written, path));

        const int id = w.addTask(QStringLiteral("import"));
        w.manager()->findTask(id)->setHash(hash);
        strip->setTask(id);
        lumo::ChooserRequest asked;
        lumo::ChooserScope chooser([&](const lumo::ChooserRequest& request) {
            asked = request;
            return QStringList{path};
        });
        const auto closer = CloseJrpDialogWhenDone();
        StripMenu(strip, QStringLiteral("Import from jrp file"));

        QCOMPARE(asked.kind, lumo::ChooserRequest::OpenFile);
        QCOMPARE(asked.caption, QStringLiteral("Select a jrp file to open"));
        QCOMPARE(asked.dir, QString());
        QCOMPARE(asked.filter, QStringLiteral("JRP files (*.jrp)"));
        QCOMPARE(w.manager()->findTask(id)->getClipCount(), 2);
        // The strip shows them.
        QCOMPARE(strip->visibleClips().size(), size_t(2));
        const QImage shown = Shown(strip);
        // Imported tags carry no picture and no frame has been grabbed, so the middle of each cell
        // is plain cell colour.
        QCOMPARE(shown.pixel(CellMiddle(strip, 0)), xClipView_ui::kCellColour.rgb());
        QCOMPARE(shown.pixel(CellMiddle(strip, 1)), xClipView_ui::kCellColour.rgb());
    }

    // Each mode of the view menu filters the strip
    // and gives the button its sheet; the switch changes the thumbnails.
    void viewMenuAndSwitch_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("filter");
        QTest::addColumn<QString>("sheet");
        QTest::addColumn<int>("cells");
        QTest::newRow("Only Mine") << "Only Mine" << 1 << styleSheetViewSelf << 3;
        QTest::newRow("Only Checked") << "Only Checked" << 2 << styleSheetViewChecked << 3;
        QTest::newRow("All TAG") << "All TAG" << 0 << styleSheetViewAll << 4;
    }
    void viewMenuAndSwitch() {
        QFETCH(QString, mode);
        QFETCH(int, filter);
        QFETCH(QString, sheet);
        QFETCH(int, cells);
        StripWorld w(700);
        const int task = w.addTask(QStringLiteral("view"));
        // Own, embedded, unchecked, own.
        w.addTag(task, 0);
        w.addTag(task, 5, true);
        w.addTag(task, 10)->setChecked(false);
        w.addTag(task, 15);
        w.strip()->setTask(task);
        QPushButton* view = Button(w.panel.get(), "btnViewMode");
        QCOMPARE(view->styleSheet(), styleSheetViewAll);
        QCOMPARE(view->toolTip(), QStringLiteral("View Mode"));
        // For the All TAG row, Only Mine is chosen first, so picking All TAG is a real change back
        // and the sheet check is not met by the starting state.
        if (filter == 0) WithMenu([&] { QTest::mouseClick(view, Qt::LeftButton); }, "Only Mine");
        const MenuState menu = WithMenu([&] { QTest::mouseClick(view, Qt::LeftButton); }, mode);
        QCOMPARE(menu, MenuState({{"All TAG", true}, {"Only Mine", true}, {"Only Checked", true}}));
        for (QAction* action : w.panel->viewMenu()->actions()) QVERIFY(!action->icon().isNull());
        QCOMPARE(w.strip()->filter(), filter);
        QCOMPARE(view->styleSheet(), sheet);
        QCOMPARE(int(w.strip()->visibleClips().size()), cells);
        // cellRect is empty for an index past the last visible cell.
        QVERIFY(!w.strip()->cellRect(cells - 1).isEmpty());
        QVERIFY(w.strip()->cellRect(cells).isEmpty());

        QPushButton* change = Button(w.panel.get(), "btnSwitch");
        QCOMPARE(change->toolTip(), QStringLiteral("Frame Picture Switch"));
        // Each click flips both the switch's sheet and the strip's frame mode, and two clicks
        // restore both.
        QCOMPARE(change->styleSheet(), styleSheetSwitch1);
        QTest::mouseClick(change, Qt::LeftButton);
        QCOMPARE(change->styleSheet(), styleSheetSwitch2);
        QVERIFY(!w.strip()->showFrames());
        QTest::mouseClick(change, Qt::LeftButton);
        QCOMPARE(change->styleSheet(), styleSheetSwitch1);
        QVERIFY(w.strip()->showFrames());
    }

    // "Only Mine" over a JRF source whose tags are all embedded.
    void onlyMineOfOnlyEmbeddedTagsIsEmpty() {
        StripWorld w(300);
        // All four tags come from the JRF source as embedded tags, so the task holds four tags and
        // none is its own.
        const int id =
            AddTask(w.manager(), JrfWithTags(QStringLiteral("embedded.jrf"),
                                             {{u"a", 5, 11}, {u"b", 12, 18}, {u"c", 20, 26}, {u"d", 30, 36}}));
        QVERIFY(id >= 0);
        QCOMPARE(w.manager()->findTask(id)->getClipCount(), 4);
        xClipView_ui* strip = w.strip();
        strip->setTask(id);
        QCOMPARE(strip->visibleClips().size(), size_t(4));
        // Four 120-pixel cells in 300 pixels allow scrolling, so 100 is reached before the filter
        // empties the strip.
        strip->scrollBy(-100);
        QCOMPARE(strip->scrollOffset(), 100);
        WithMenu([&] { QTest::mouseClick(Button(w.panel.get(), "btnViewMode"), Qt::LeftButton); }, "Only Mine");
        QVERIFY(strip->visibleClips().empty());
        // An empty view resets the offset to 0 and allows no scrolling in either direction.
        QCOMPARE(strip->scrollOffset(), 0);
        for (int d : {-120, -500, 120}) {
            strip->scrollBy(d);
            QCOMPARE(strip->scrollOffset(), 0);
        }
        const QImage shown = Shown(strip);
        // Every seventh pixel along row 50 is background: no cell is painted anywhere.
        for (int x = 0; x < shown.width(); x += 7) QCOMPARE(shown.pixel(x, 50), xClipView_ui::kBackground.rgb());
    }
};

LUMO_GUI_TEST_MAIN(TagStripTest)
#include "TagStripTest.moc"
