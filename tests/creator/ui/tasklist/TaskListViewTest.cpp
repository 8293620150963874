// The task list view over the real task manager on generated clips: what a
// row paints, adding files, the expander press, the menus' enabling, the
// keys and the removals, the launchers and the file manager.
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <memory>

#include "PaintRecorder.h"
#include "creator/core/desktop/Launchers.h"
#include "creator/core/formats/ProjectFiles.h"
#include "creator/ui/frame/xMessageBox.h"
#include "creator/ui/tasklist/xTableModel.h"
#include "creator/ui/tasklist/xTableView_ui.h"
#include "tests/creator/support/FileManagerBus.h"
#include "tests/creator/ui/GuiTestMain.h"
#include "tests/creator/ui/TaskListSupport.h"
#include "tests/creator/ui/WidgetFixtures.h"

using namespace lumo::test;

namespace {

// Re-exports the protected drawRow so a test can paint a single row straight into a recorder,
// outside any viewport paint event.
class ProbeView : public xTableView_ui {
public:
    using xTableView_ui::drawRow;
};

// Prefixes an image name with "images/" so that placesOf lookups use the same name under which the
// recorder logs painted pixmaps.
QString Picture(const char* name) { return QStringLiteral("images/") + QLatin1String(name); }

}  // namespace

// init gives each test function, and each data row, a fresh ListCore and a shown view. The helpers
// below map task ids to model indexes and send synthetic mouse and context-menu events to the
// viewport.
class TaskListViewTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ListCore> core;
    // Members are destroyed in reverse order, so declaring view after core destroys the view
    // before the manager it shows, even without cleanup.
    std::unique_ptr<ProbeView> view;
    // The model belongs to the view, so the pointer is only usable while view is set, between init
    // and cleanup.
    xTableModel* model() const { return view->tableModel(); }
    // The manager lives inside core and goes away when cleanup resets it.
    ListManager* manager() const { return core->manager.get(); }

    // The task's row painted into a recorder.
    std::unique_ptr<PaintRecorder> paintRow(const QModelIndex& index) {
        // The recorder is sized to the viewport, so the recorded text and pixmap positions are in
        // viewport coordinates and can be compared with visualRect.
        auto recorder = std::make_unique<PaintRecorder>(view->viewport()->size());
        QPainter painter(recorder.get());
        // initFrom takes the palette and widget state from the viewport, as a real paint would.
        // The rect is then widened to the full viewport width from x = 0, so the offsets checked
        // later (5, 13, right - 80) count from the viewport's left edge.
        QStyleOptionViewItem option;
        option.initFrom(view->viewport());
        option.rect = view->visualRect(index);
        option.rect.setLeft(0);
        option.rect.setRight(view->viewport()->width() - 1);
        // Calling drawRow directly captures only this row's drawing, with no other rows or
        // background.
        view->drawRow(&painter, option, index);
        return recorder;
    }
    // Scans only the top-level rows, comparing the taskId of the column-0 table item. Tag rows are
    // never matched, and an invalid index comes back when no row has the id, for example after
    // removal.
    QModelIndex rowOf(int id) const {
        for (int row = 0; row < model()->rowCount(); ++row)
            if (model()->tableItem(row, 0)->taskId == id) return model()->item(row, 0)->index();
        return {};
    }
    // The caller picks x, and y is the row's vertical centre, so horizontal hit zones can be
    // probed while the point stays inside the row.
    QPoint pointIn(const QModelIndex& index, int x) const { return QPoint(x, view->visualRect(index).center().y()); }
    // A button-less move updates the view's hover tracking. The default x of 200 lies well right
    // of the 6–20 expander zone, so hovering never lands on it.
    void hover(const QModelIndex& index, int x = 200) {
        QMouseEvent move(QEvent::MouseMove, pointIn(index, x), view->viewport()->mapToGlobal(pointIn(index, x)),
                         Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &move);
    }
    // Two pixels above the bottom of the 500-pixel viewport is empty space while the list holds a
    // few rows, so after this move no row is hovered when painting.
    void unhover() {
        const QPoint below(200, view->viewport()->height() - 2);
        QMouseEvent move(QEvent::MouseMove, below, view->viewport()->mapToGlobal(below), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &move);
    }
    // The menu a right click at `at` opens; `pick` is chosen from it.
    MenuState contextMenuAt(QPoint at, const QString& pick = QString()) {
        return WithMenu(
            [&] {
                QContextMenuEvent event(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
                QApplication::sendEvent(view->viewport(), &event);
            },
            pick);
    }
    // Returns the new task id, or a negative value on failure, which is why every caller checks id
    // >= 0.
    int add(const QString& name) { return AddTask(manager(), LinkToClip(name)); }

private slots:
    // Shown at 600x500. The point (200, 450) used for empty space and the pixel geometry checked
    // below assume this size.
    void init() {
        core = std::make_unique<ListCore>();
        view = std::make_unique<ProbeView>();
        QVERIFY(ShowList(*view, *core, QSize(600, 500)));
    }
    // The view goes first because its model mirrors the manager's tasks.
    void cleanup() {
        view.reset();
        core.reset();
    }

    // Badge counts one to nine are drawn as the digit, ten and above collapse to "N", and zero
    // tags draw no badge text at all.
    void badgeAndExpander_data() {
        QTest::addColumn<int>("tags");
        QTest::addColumn<QString>("badge");
        QTest::newRow("none") << 0 << QString();
        QTest::newRow("one") << 1 << QStringLiteral("1");
        QTest::newRow("nine") << 9 << QStringLiteral("9");
        QTest::newRow("ten") << 10 << QStringLiteral("N");
        QTest::newRow("twelve") << 12 << QStringLiteral("N");
    }
    void badgeAndExpander() {
        QFETCH(int, tags);
        QFETCH(QString, badge);
        const int id = add(QStringLiteral("badge.mp4"));
        QVERIFY(id >= 0);
        // Tag i spans i*5 to i*5+5 (0–5, 5–10, …), so the tags touch but never overlap. addClip
        // returns 0 when the clip is accepted.
        for (int i = 0; i < tags; ++i) QCOMPARE(manager()->addClip(id, Tag(id, i * 5, i * 5 + 5)), 0);
        // Without this move, the hover state left by an earlier row could change what is painted.
        unhover();
        const auto rec = paintRow(rowOf(id));
        QStringList texts;
        for (const auto& t : rec->texts) texts << t.text;
        const QString name = QStringLiteral("badge.mp4");
        // Texts are recorded in paint order. The badge is drawn before the name, and an untagged
        // row paints the name alone.
        QCOMPARE(texts.first(), badge.isEmpty() ? name : badge);
        QCOMPARE(texts.size(), badge.isEmpty() ? 1 : 2);
        const QRect row = view->visualRect(rowOf(id));
        // A tagged row uses the "_n" expander image, and an untagged one uses the plain image.
        const QString expander = Picture(tags ? "list_branch_coll_n.png" : "list_branch_coll.png");
        const auto places = rec->placesOf(expander);
        QCOMPARE(places.size(), size_t(1));
        // The tagged expander starts at x = 5, and the untagged one is drawn 8 pixels further
        // right, at 13.
        QCOMPARE(int(places[0].left()), tags ? 5 : 13);
        if (tags) {
            QCOMPARE(rec->texts.front().pen, QColor(Qt::white));
            // The badge sits 3 pixels inside the expander's left edge (x = 8), with its baseline
            // 10 pixels above the row's bottom.
            QCOMPARE(rec->texts.front().at, QPointF(5 + 3, row.bottom() - 10));
        }
    }

    // setProgress(3750) shows as "37.5%", i.e. 3750 / 100, for the hashing and converting states.
    // Paused, finished and failed show words in yellow, green and red, or in white when hovered.
    // States 0, 1 and 7 paint no status text.
    void statusText_data() {
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("hovered");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QColor>("pen");
        for (bool h : {false, true}) {
            const char* tag = h ? "hovered" : "plain";
            QTest::addRow("hashing-%s", tag) << 2 << h << QStringLiteral("37.5%") << QColor(Qt::white);
            QTest::addRow("converting-%s", tag) << 3 << h << QStringLiteral("37.5%") << QColor(Qt::white);
            QTest::addRow("paused-%s", tag) << 6 << h << QStringLiteral("Pause") << QColor(h ? Qt::white : Qt::yellow);
            QTest::addRow("finished-%s", tag)
                << 4 << h << QStringLiteral("Complete") << QColor(h ? Qt::white : Qt::green);
            QTest::addRow("failed-%s", tag) << 5 << h << QStringLiteral("Error") << QColor(h ? Qt::white : Qt::red);
            for (int quiet : {0, 1, 7}) QTest::addRow("state%d-%s", quiet, tag) << quiet << h << QString() << QColor();
        }
    }
    // Each row of the table adds one task, sets its progress and state, sets the hover, and checks
    // both the recorded pen and the pixels on screen.
    void statusText() {
        QFETCH(int, state);
        QFETCH(bool, hovered);
        QFETCH(QString, text);
        QFETCH(QColor, pen);
        const int id = add(QStringLiteral("status.mp4"));
        QVERIFY(id >= 0);
        manager()->findTask(id)->setProgress(3750);
        // Progress is set before the state, so the percentage is ready when the state calls for
        // it.
        manager()->putState(id, state);
        if (hovered) hover(rowOf(id));
        else unhover();
        const auto rec = paintRow(rowOf(id));
        // The name is one text, and a status adds a second that is painted last.
        QCOMPARE(int(rec->texts.size()), text.isEmpty() ? 1 : 2);
        if (text.isEmpty()) return;
        QCOMPARE(rec->texts.back().text, text);
        QCOMPARE(rec->texts.back().pen, pen);
        // Where the user sees it: the status column, the 75 pixels that end 5
        // inside the row's right edge, shows the colour.
        const QImage shot = view->viewport()->grab().toImage();
        const QRect row = view->visualRect(rowOf(id));
        bool seen = false;
        // Scans a grab of the real viewport from right - 80 to right - 6 on every line of the row,
        // stopping at the first pixel of the expected colour. This checks the rendering itself,
        // not only the recorded pen.
        for (int y = row.top(); y <= row.bottom() && !seen; ++y)
            for (int x = row.right() - 80; x < row.right() - 5 && !seen; ++x) seen = QColor(shot.pixel(x, y)) == pen;
        QVERIFY2(seen, qPrintable(text));
    }

    void subtitleIconOnceAFileIsSet() {
        const int id = add(QStringLiteral("sub.mp4"));
        QVERIFY(id >= 0);
        QVERIFY(paintRow(rowOf(id))->placesOf(Picture("status_title.png")).empty());
        SubtitleConfig config;
        // Only a configured path matters here. The file itself is never opened.
        config.path = u"/tmp/some.srt";
        manager()->setSubtitleConfig(id, &config);
        const auto places = paintRow(rowOf(id))->placesOf(Picture("status_title.png"));
        QCOMPARE(places.size(), size_t(1));
        const QRect row = view->visualRect(rowOf(id));
        // The icon starts 100 pixels left of the row's right edge (5 - 25 - 80). With right = 580
        // that is x = 480.
        QCOMPARE(int(places[0].left()), 5 + row.right() - 25 - 80);
    }

    void addFilesReportsTheLastRefusalOnceAndSaves() {
        // The list file is removed first, so its existence afterwards shows that addFiles saved
        // the list.
        const QString prj = lumo::projectPaths().folder + QStringLiteral("/") + lumo::kProjectListName;
        QFile::remove(prj);
        // A text file in the link folder is refused as non-video.
        const QString text = LinkFolder() + QStringLiteral("/notes.txt");
        {
            QFile file(text);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("not a video\n");
        }
        Boxes boxes;
        // Of the three files only ClipOf(61) is accepted, and ClipOf(30) is refused for its
        // duration. Only one box is shown, carrying the last refusal, so the earlier non-video
        // refusal goes unreported.
        view->addFiles({text, ClipOf(61), ClipOf(30)});
        QCOMPARE(boxes.texts, QStringList{QStringLiteral("The video duration is not enough!")});
        QCOMPARE(model()->rowCount(), 1);
        QVERIFY(QFile::exists(prj));
        QFile::remove(prj);
        boxes.texts.clear();
        // Adding the same clip again shows no box and adds no row, yet the list is still saved.
        view->addFiles({ClipOf(61)});
        QVERIFY(boxes.texts.isEmpty());
        QCOMPARE(model()->rowCount(), 1);
        QVERIFY(QFile::exists(prj));
        QFile::remove(prj);
        // A non-video file alone gets its own message, and the list is saved even though nothing
        // was added.
        view->addFiles({text});
        QCOMPARE(boxes.texts, QStringList{QStringLiteral("The adding file contains non-video format files!")});
        QVERIFY(QFile::exists(prj));
    }

    // The menu opens only for x from 6 to 20 inclusive. Rows 5 and 21 sit just outside that zone,
    // and 200 is far from it.
    void expanderZoneOpensTheTaskMenu_data() {
        QTest::addColumn<int>("x");
        QTest::addColumn<bool>("menu");
        QTest::newRow("x5") << 5 << false;
        QTest::newRow("x6") << 6 << true;
        QTest::newRow("x13") << 13 << true;
        QTest::newRow("x20") << 20 << true;
        QTest::newRow("x21") << 21 << false;
        QTest::newRow("x200") << 200 << false;
    }
    void expanderZoneOpensTheTaskMenu() {
        QFETCH(int, x);
        QFETCH(bool, menu);
        // A task is added first so the tested row is not the list's first row. Its tag gives it an
        // expander.
        const int first = add(QStringLiteral("e1.mp4"));
        const int id = add(QStringLiteral("e2.mp4"));
        QVERIFY(first >= 0 && id >= 0);
        QCOMPARE(manager()->addClip(id, Tag(id, 10, 16)), 0);
        const QModelIndex index = rowOf(id);
        // WithMenu wraps only the press because the menu opens on the press. The release is sent
        // after the menu has closed.
        const MenuState state =
            WithMenu([&] { QTest::mousePress(view->viewport(), Qt::LeftButton, {}, pointIn(index, x)); });
        QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, pointIn(index, x));
        QCOMPARE(!state.empty(), menu);
        // Whether or not a menu opens, the press selects exactly the pressed task.
        QCOMPARE(view->selectedItems(), QList<int>{id});
        // Elsewhere the press toggles the expansion.
        QCOMPARE(view->isExpanded(index), !menu);
    }

    void taskMenuByState_data() {
        QTest::addColumn<int>("state");
        // Covers states 1 to 7, one data row each.
        for (int s = 1; s <= 7; ++s) QTest::addRow("state%d", s) << s;
    }
    void taskMenuByState() {
        QFETCH(int, state);
        const int a = add(QStringLiteral("t1.mp4"));
        const int b = add(QStringLiteral("t2.mp4"));
        const int c = add(QStringLiteral("t3.mp4"));
        QVERIFY(a >= 0 && b >= 0 && c >= 0);
        QCOMPARE(manager()->addClip(b, Tag(b, 10, 16)), 0);
        manager()->putState(b, state);
        const QModelIndex index = rowOf(b);
        // Selecting and hovering the row first makes the menu reflect a selected, hovered task.
        view->selectItem(b);
        hover(index);
        const MenuState m = contextMenuAt(pointIn(index, 200));
        // All 12 actions are present in every state, and only their enabled flags change.
        QCOMPARE(int(m.size()), 12);
        // States 1, 4 and 7 count as idle and allow subtitles and JRP import. States 3 and 6 block
        // export, and only state 4, shown as "Complete", enables the output actions.
        const bool idle = state == 1 || state == 4 || state == 7;
        const bool busy = state == 3 || state == 6;
        // These seven actions stay enabled in every state.
        QCOMPARE(m.at("Add TAG"), true);
        QCOMPARE(m.at("Up"), true);
        QCOMPARE(m.at("Down"), true);
        QCOMPARE(m.at("Open source folder"), true);
        QCOMPARE(m.at("Remove"), true);
        QCOMPARE(m.at("Clear task list"), true);
        QCOMPARE(m.at("Media information"), true);
        QCOMPARE(m.at("Set subtitle"), idle);
        QCOMPARE(m.at("Import JRP"), idle);
        QCOMPARE(m.at("Export JRP"), !busy);
        QCOMPARE(m.at("Play output file"), state == 4);
        QCOMPARE(m.at("Open output folder"), state == 4);
    }

    void taskMenuBySelectionAndTags_data() {
        QTest::addColumn<int>("selected");
        QTest::addColumn<QString>("tags");  // own, embedded, none
        // Every pairing of 0, 1 or 2 selected tasks with own, embedded or no tags.
        for (int s : {0, 1, 2})
            for (const char* t : {"own", "embedded", "none"}) QTest::addRow("sel%d-%s", s, t) << s << QString(t);
    }
    void taskMenuBySelectionAndTags() {
        QFETCH(int, selected);
        QFETCH(QString, tags);
        const int other = add(QStringLiteral("o1.mp4"));
        QVERIFY(other >= 0);
        int id = -1;
        if (tags == QLatin1String("embedded")) {
            // A .jrf that carries its own tags gives the task clips, yet Export JRP below stays
            // disabled for it. Only tags added through addClip enable export.
            id = AddTask(manager(), JrfWithTags(QStringLiteral("embedded.jrf"), {{u"inside", 10, 16}}));
            QVERIFY(id >= 0);
            QVERIFY(manager()->findTask(id)->hasClips());
        } else {
            id = add(QStringLiteral("o2.mp4"));
            QVERIFY(id >= 0);
            if (tags == QLatin1String("own")) QCOMPARE(manager()->addClip(id, Tag(id, 10, 16)), 0);
        }
        // With 0 the hovered row is not selected, and with 2 the other task joins the selection.
        if (selected >= 1) view->selectItem(id);
        if (selected >= 2) view->selectItem(other);
        const QModelIndex index = rowOf(id);
        hover(index);
        const MenuState m = contextMenuAt(pointIn(index, 200));
        // Set subtitle needs exactly one selected task. Folder and media information allow at most
        // one.
        QCOMPARE(m.at("Set subtitle"), selected == 1);
        QCOMPARE(m.at("Open source folder"), selected <= 1);
        QCOMPARE(m.at("Media information"), selected <= 1);
        QCOMPARE(m.at("Export JRP"), tags == QLatin1String("own"));
        // The tested task is the second and last of two, so Up is enabled and Down is not.
        QCOMPARE(m.at("Up"), true);
        QCOMPARE(m.at("Down"), false);
    }

    void emptySpaceOffersOnlyClearing() {
        // An empty list opens no menu at all.
        QVERIFY(contextMenuAt(QPoint(200, 450)).empty());  // an empty list opens no menu
        QVERIFY(add(QStringLiteral("x1.mp4")) >= 0);
        // After unhovering, a point below the only row counts as empty space.
        unhover();
        const MenuState m = contextMenuAt(QPoint(200, 450));
        QCOMPARE(int(m.size()), 12);
        // The full 12-action menu appears, with Clear task list as its only enabled entry.
        for (const auto& [text, enabled] : m) QCOMPARE(enabled, text == QLatin1String("Clear task list"));
    }

    void tagMenu_data() {
        QTest::addColumn<bool>("busy");
        QTest::addColumn<bool>("editing");
        QTest::addColumn<bool>("preview");
        QTest::addColumn<bool>("embedded");
        QTest::addColumn<bool>("edit");
        QTest::addColumn<bool>("remove");
        QTest::addColumn<bool>("clear");
        // Edit is enabled only with a preview open on a tag that is not embedded. A tag open in
        // the editor, or a task in state 3, disables all three actions.
        QTest::newRow("plain") << false << false << false << false << false << true << true;
        QTest::newRow("preview") << false << false << true << false << true << true << true;
        QTest::newRow("preview-embedded") << false << false << true << true << false << true << true;
        QTest::newRow("editing") << false << true << true << false << false << false << false;
        QTest::newRow("busy") << true << false << true << false << false << false << false;
    }
    void tagMenu() {
        QFETCH(bool, busy);
        QFETCH(bool, editing);
        QFETCH(bool, preview);
        QFETCH(bool, embedded);
        QFETCH(bool, edit);
        QFETCH(bool, remove);
        QFETCH(bool, clear);
        const int id = add(QStringLiteral("tag.mp4"));
        QVERIFY(id >= 0);
        auto tag = Tag(id, 10, 16);
        QCOMPARE(manager()->addClip(id, tag), 0);
        tag->setEmbedded(embedded);
        tag->setOpenInEditor(editing);
        // A preview must open for the rows that need one, otherwise the Edit expectation is
        // meaningless.
        if (preview) QVERIFY(manager()->getPreview(id));
        if (busy) manager()->putState(id, 3);
        // The task is expanded so its tag row has a visual rect to hover and click.
        view->setExpanded(rowOf(id), true);
        // The only task is row 0, and its first child is the tag just added.
        const QModelIndex tagRow = model()->item(0, 0)->child(0)->index();
        hover(tagRow);
        const MenuState m = contextMenuAt(pointIn(tagRow, 200));
        QCOMPARE(int(m.size()), 3);
        QCOMPARE(m.at("Edit TAG"), edit);
        QCOMPARE(m.at("Delete TAG"), remove);
        QCOMPARE(m.at("Clear TAG"), clear);
    }

    void keys_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("selection");  // busy, editing, tagged, tags, tagEditing, tagBusy
        QTest::addColumn<int>("answer");
        QTest::addColumn<QStringList>("asked");
        QTest::addColumn<int>("tasksLeft");
        QTest::addColumn<int>("tagsLeft");  // of the other task
        // Box texts are compared character for character, wording included.
        const QString converting = QStringLiteral("The file is converting now.Do you sure?");
        // Delete and X are expected to behave identically.
        for (int key : {int(Qt::Key_Delete), int(Qt::Key_X)}) {
            const char* k = key == Qt::Key_Delete ? "delete" : "x";
            // One "converting" question covers both the busy task and the selected tag. OK removes
            // both (1 task, 1 tag left), and Cancel removes nothing.
            QTest::addRow("%s-busy-ok", k) << key << "busy" << 1 << QStringList{converting} << 1 << 1;
            QTest::addRow("%s-busy-cancel", k) << key << "busy" << 0 << QStringList{converting} << 2 << 2;
            // Discarding the edit does not cover the selected tags: they are asked for.
            QTest::addRow("%s-editing-ok", k) << key << "editing" << 1
                                              << QStringList{QStringLiteral("The file is editing now.Discard it?"),
                                                             QStringLiteral("Do you sure to remove the tag?")}
                                              << 1 << 1;
            QTest::addRow("%s-editing-cancel", k)
                << key << "editing" << 0 << QStringList{QStringLiteral("The file is editing now.Discard it?")} << 2
                << 2;
            // The question about the task's own tag also covers the selected tag of the other
            // task.
            QTest::addRow("%s-tagged-ok", k)
                << key << "tagged" << 1 << QStringList{QStringLiteral("The file has tag.Do you sure?")} << 1 << 1;
            // With only a tag selected, OK removes just that tag, and both tasks remain.
            QTest::addRow("%s-tags-ok", k)
                << key << "tags" << 1 << QStringList{QStringLiteral("Do you sure to remove the tag?")} << 2 << 1;
            QTest::addRow("%s-tags-cancel", k)
                << key << "tags" << 0 << QStringList{QStringLiteral("Do you sure to remove the tag?")} << 2 << 2;
            // A tag open in the editor, or a task in state 6, is refused with a message whatever
            // the answer, and nothing is removed.
            QTest::addRow("%s-tagEditing", k)
                << key << "tagEditing" << 1 << QStringList{QStringLiteral("The tag is editing now.Can not remove it!")}
                << 2 << 2;
            QTest::addRow("%s-tagBusy", k)
                << key << "tagBusy" << 1 << QStringList{QStringLiteral("The file is converting now.Can not remove it!")}
                << 2 << 2;
        }
        // Any other key asks nothing and removes nothing, even with a busy task selected. Row
        // names give the key in hex.
        for (int key : {int(Qt::Key_Up), int(Qt::Key_Down), int(Qt::Key_Left), int(Qt::Key_Return), int(Qt::Key_A),
                        int(Qt::Key_Backspace)})
            QTest::addRow("key%x", key) << key << "busy" << 1 << QStringList{} << 2 << 2;
    }
    void keys() {
        QFETCH(int, key);
        QFETCH(QString, selection);
        QFETCH(int, answer);
        QFETCH(QStringList, asked);
        QFETCH(int, tasksLeft);
        QFETCH(int, tagsLeft);
        // The first task is the one selected; the second has two tags, the
        // first of which is selected in every case.
        const int first = add(QStringLiteral("k1.mp4"));
        const int second = add(QStringLiteral("k2.mp4"));
        QVERIFY(first >= 0 && second >= 0);
        auto tag1 = Tag(second, 10, 16);
        QCOMPARE(manager()->addClip(second, tag1), 0);
        QCOMPARE(manager()->addClip(second, Tag(second, 20, 26)), 0);
        view->setExpanded(rowOf(second), true);
        const QModelIndex tagRow = model()->item(1, 0)->child(0)->index();
        // Select|Rows adds the tag row to the selection without clearing it, so later selectItem
        // calls extend it.
        view->selectionModel()->select(tagRow, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        std::shared_ptr<xClip> firstTag;
        const QStringList tagsOnly = {QStringLiteral("tags"), QStringLiteral("tagEditing"), QStringLiteral("tagBusy")};
        // Task cases also select the first task. Tag-only cases leave just the tag selected.
        if (!tagsOnly.contains(selection)) view->selectItem(first);
        if (selection == QLatin1String("busy")) manager()->putState(first, 3);
        // The first task gets a tag, which is open in the editor only for the editing case.
        if (selection == QLatin1String("editing") || selection == QLatin1String("tagged")) {
            firstTag = Tag(first, 30, 36);
            QCOMPARE(manager()->addClip(first, firstTag), 0);
            firstTag->setOpenInEditor(selection == QLatin1String("editing"));
        }
        if (selection == QLatin1String("tagEditing")) tag1->setOpenInEditor(true);
        if (selection == QLatin1String("tagBusy")) manager()->putState(second, 6);
        // Boxes records each message box text and answers every box with `answer`.
        Boxes boxes;
        boxes.answer = answer;
        // Focus is set so the key click reaches the view's key handler.
        view->setFocus();
        QTest::keyClick(view.get(), Qt::Key(key));
        QCOMPARE(boxes.texts, asked);
        QCOMPARE(manager()->taskCount(), tasksLeft);
        // Counts the second task's remaining tags, the ones the selected tag belongs to.
        QCOMPARE(manager()->findTask(second)->getClipCount(), tagsLeft);
    }

    void removeAsksForEveryTaskWithAnOpenTag() {
        const int a = add(QStringLiteral("r1.mp4"));
        const int b = add(QStringLiteral("r2.mp4"));
        QVERIFY(a >= 0 && b >= 0);
        auto open = Tag(b, 10, 16);
        QCOMPARE(manager()->addClip(b, open), 0);
        open->setOpenInEditor(true);
        view->selectItem(a);
        view->selectItem(b);
        // The menu is opened on the task without tags; the other one edits.
        const QModelIndex index = rowOf(a);
        hover(index);
        // The Cancel round runs first and leaves both tasks, so the OK round starts from the same
        // state.
        for (int answer : {0, 1}) {
            Boxes boxes;
            boxes.answer = answer;
            // The question comes after the menu closes, hence the wait below for the first box.
            WithMenu(
                [&] {
                    QContextMenuEvent event(QContextMenuEvent::Mouse, pointIn(index, 200),
                                            view->viewport()->mapToGlobal(pointIn(index, 200)));
                    QApplication::sendEvent(view->viewport(), &event);
                },
                QStringLiteral("Remove"));
            QVERIFY(WaitUntil([&] { return !boxes.texts.isEmpty(); }));
            // Only b has a tag open in the editor, so exactly one question is asked even though
            // two tasks are selected.
            QCOMPARE(boxes.texts, QStringList{QStringLiteral("The file is editing now.Discard it?")});
            QCOMPARE(manager()->taskCount(), answer ? 0 : 2);
        }
    }

    void aRemovedRowLeavesNoHoveredIndex() {
        const int a = add(QStringLiteral("h1.mp4"));
        QVERIFY(a >= 0);
        // The hovered row is removed while the mouse stays over it.
        hover(rowOf(a));
        QVERIFY(manager()->removeTask(a));
        // The new task takes the removed row's place under the unmoved pointer.
        const int b = add(QStringLiteral("h2.mp4"));
        QVERIFY(b >= 0);
        // The new row in the old place is not painted as hovered.
        QVERIFY(paintRow(rowOf(b))->placesOf(Picture("list_view_hover.png")).empty());
    }

    void playAndOpenReachTheLaunchers() {
        QTemporaryDir programs;
        QVERIFY(programs.isValid());
        const QString player = programs.path() + QStringLiteral("/rodureravu");
        {
            QFile file(player);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The script writes each argument on its own line to a temporary file and then moves
            // it to "record". The file therefore appears only once complete, and the wait never
            // reads it half written.
            file.write(
                "#!/bin/sh\nout=\"$(dirname \"$0\")/record\"\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> "
                "\"$out.tmp\"; done\nmv \"$out.tmp\" \"$out\"\n");
        }
        // Only the owner needs to be able to execute the script.
        QVERIFY(QFile::setPermissions(player, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // Launchers look in the script's folder, and the bus name has no service behind it.
        lumo::SetLaunchSettings({programs.path(), QStringLiteral("no-such-bus")});
        const int id = add(QStringLiteral("p1.mp4"));
        QVERIFY(id >= 0);
        // The space in the output path checks that the path arrives as a single argument.
        const QString output = LinkFolder() + QStringLiteral("/p1 out.jrf");
        manager()->findTask(id)->setOutputPath(output);
        manager()->putState(id, 4);
        view->selectItem(id);
        const QModelIndex index = rowOf(id);
        hover(index);
        contextMenuAt(pointIn(index, 200), QStringLiteral("Play output file"));
        const QString record = programs.path() + QStringLiteral("/record");
        QVERIFY(WaitUntil([&] { return QFile::exists(record); }));
        QFile file(record);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The player gets "-localfile" followed by the output path, exactly two arguments.
        QCOMPARE(QString::fromUtf8(file.readAll()), QStringLiteral("-localfile\n") + output + QLatin1Char('\n'));
        // Launch settings are reset so the following tests start without them.
        lumo::SetLaunchSettings({});
    }

    void openFoldersReachTheFileManager_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("output");
        QTest::newRow("source") << QStringLiteral("Open source folder") << false;
        QTest::newRow("output") << QStringLiteral("Open output folder") << true;
    }
    void openFoldersReachTheFileManager() {
        QFETCH(QString, action);
        QFETCH(bool, output);
        // A session bus of this test only, with the file manager on it.
        PrivateSessionBus bus;
        QVERIFY2(bus.isRunning(), "dbus-daemon is needed (package dbus-daemon)");
        // The file manager is served on the private bus, and the launcher connects under its own
        // name.
        FakeFileManager fake;
        QVERIFY(bus.serve(&fake, QStringLiteral("list-file-manager")));
        QVERIFY(bus.connect(QStringLiteral("list-launcher")).isConnected());
        UrlReceiver receiver;
        // Any file URL sent to QDesktopServices lands in receiver, so a fallback path would be
        // seen. The Unset guard removes the handler on every exit, including a failed QVERIFY.
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &receiver, "open");
        struct Unset {
            ~Unset() { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
        } unset;
        // An empty program folder, with the launcher bus name the file manager is reached through.
        lumo::SetLaunchSettings({QString(), QStringLiteral("list-launcher")});

        const int first = add(QStringLiteral("f0.mp4"));
        // The space and '#' in the name must survive encoding into the file URL compared below.
        const int id = add(QStringLiteral("f1 #a.mp4"));
        QVERIFY(first >= 0 && id >= 0);
        const QString outputPath = LinkFolder() + QStringLiteral("/f1 out.jrf");
        manager()->findTask(id)->setOutputPath(outputPath);
        manager()->putState(id, 4);
        view->selectItem(id);
        const QModelIndex index = rowOf(id);
        hover(index);
        contextMenuAt(pointIn(index, 200), action);
        QVERIFY(WaitUntil([&] { return !fake.calls.isEmpty(); }));
        const QString expected = output ? outputPath : manager()->findTask(id)->getSourcePath();
        // Exactly one call carrying one argument, the file URL of the expected path. An empty
        // receiver shows there was no fallback through QDesktopServices.
        QCOMPARE(fake.calls, QList<QStringList>{QStringList{QUrl::fromLocalFile(expected).toString()}});
        QVERIFY(receiver.urls.isEmpty());
    }
};

// The moc include is needed because the Q_OBJECT class is defined in this .cpp file.
LUMO_GUI_TEST_MAIN(TaskListViewTest)
#include "TaskListViewTest.moc"
