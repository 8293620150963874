// The video window as one whole over the real core, the image engine and
// the colour clip, under Xvfb with the real pointer: a tag chosen in the
// strip is chosen on the bar and shown by the preview; a tag added at 61 s
// from the panel and saved from the editor appears in the strip, on the bar
// and as a marker; reopening the shown task keeps its preview and plays;
// the overlays keep their place on the video when the window moves.
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "creator/core/engines/xImageEngine.h"
#include "creator/core/tasks/CoreTaskManager.h"
#include "creator/ui/frame/FileChooser.h"
#include "creator/ui/frame/xMessageBox.h"
#include "creator/ui/tags/xEditTagWnd.h"
#include "creator/ui/tags/xTagInfo_ui.h"
#include "creator/ui/tags/xTag_ui.h"
#include "creator/ui/video/xGoToWnd.h"
#include "creator/ui/video/xPlayWnd_ui.h"
#include "creator/ui/video/xProgressBar_ui.h"
#include "creator/ui/video/xTools_ui.h"
#include "creator/ui/video/xVideoWnd_ui.h"
#include "tests/creator/ui/GuiTestMain.h"
#include "tests/creator/ui/TagStripSupport.h"
#include "tests/creator/ui/VideoWindowSupport.h"
#include "tests/creator/ui/WidgetFixtures.h"

using namespace lumo::test;

namespace {

// Each WaitUntil allows up to 30 s, because decoding and X events arrive asynchronously.
constexpr int kWait = 30'000;

// Moves the real X pointer and clicks button 1 through xdotool, so the click goes through the X
// server and not through Qt's synthetic events.
void ClickAt(QWidget* widget, QPoint at) {
    RealPointerTo(widget->mapToGlobal(at));
    XdoTool({QStringLiteral("click"), QStringLiteral("1")});
}

void Click(QWidget* widget) { ClickAt(widget, widget->rect().center()); }

// A tag of the task over [s + 0.5 s, s + 8.5 s), in the middle of the
// seconds' colours.
std::shared_ptr<xClip> MidSecondTag(int task, int s) {
    // For s = 12 the range is [12.5 s, 20.5 s) and the title is "at 12".
    const XREFTIME start = s * kSecond + kSecond / 2;
    auto tag = std::make_shared<xClip>(TM_PAIR{start, start + 8 * kSecond}, task);
    tag->setTitle(QStringLiteral("at %1").arg(s));
    tag->setThumbs(lumo::NewTagThumbs(start));
    return tag;
}

// Where a widget stands against the play surface, on the screen.
QPoint OnVideo(QWidget* widget, QWidget* surface) {
    // Both points are global, so the difference changes only when the widget shifts against the
    // surface, not when the whole window moves.
    return widget->mapToGlobal(QPoint(0, 0)) - surface->mapToGlobal(QPoint(0, 0));
}

}  // namespace

// init builds a new VideoWorld for each test and cleanup tears it down.
class TagWindowXvfbTest : public QObject {
    Q_OBJECT

    std::unique_ptr<VideoWorld> world;
    // The task under test. It stays -1 until a test adds one, and cleanup resets it.
    int id = -1;

    xVideoWnd_ui* window() const { return world->window.get(); }
    xClipView_ui* strip() const { return window()->tagStrip(); }
    // The task is looked up again on each call.
    std::shared_ptr<xTaskItem> task() const { return world->core->findTask(id); }
    // The second the strip's cell i shows; -1 for none.
    int cellSecond(int i) const { return SecondOfColour(Shown(strip()).pixel(CellMiddle(strip(), i))); }

private slots:
    void initTestCase() {
        // Every test needs both generated clips.
        QVERIFY(!ColourClip().isEmpty());
        QVERIFY(!ColourJrf().isEmpty());
    }
    void init() {
        world = std::make_unique<VideoWorld>(QSize(900, 700));
        // The strip's thumbnails come from the real core.
        setCoreTaskManager(world->core.core);
    }
    void cleanup() {
        // Ends any open edit before the image engine is destroyed. The core manager is cleared
        // before world.reset() destroys the core it pointed at.
        if (window()->isEditing()) window()->endTagEdit(true);
        xImageEngine::destroyInstance();
        setCoreTaskManager(nullptr);
        world.reset();
        id = -1;
    }

    void selectInTheStripShowsTheTag() {
        id = world->add(ColourClip());
        QVERIFY(id >= 0);
        std::vector<std::shared_ptr<xClip>> tags;
        for (int s : {12, 37, 52}) {
            tags.push_back(MidSecondTag(id, s));
            QCOMPARE(world->core->addClip(id, tags.back()), xTaskManager::kClipAdded);
        }
        window()->setTask(id);
        QVERIFY(WaitUntil([&] { return cellSecond(0) == 12 && cellSecond(1) == 37 && cellSecond(2) == 52; }, kWait));

        // The order 1, 2, 0 makes each click change the selection.
        for (int i : {1, 2, 0}) {
            const XREFTIME start = tags[size_t(i)]->getRange().start;
            ClickAt(strip(), CellMiddle(strip(), i));
            QVERIFY(WaitUntil([&] { return strip()->selectedClip() == tags[size_t(i)]; }, kWait));
            QCOMPARE(world->bar()->position(), start);
            // Playback pauses within one colour frame of the tag's start.
            QVERIFY(world->waitForPausedAt(start - kColourFrame, start + kColourFrame));
            // Start 37.5 s gives shown second 37.
            QVERIFY(world->waitForSecond(int(start / kSecond)));
            // The clicked cell's left edge is painted in the selection colour.
            QCOMPARE(Shown(strip()).pixel(strip()->cellRect(i).left() + 1, 50), xClipView_ui::kSelectedColour.rgb());
        }
    }

    void addTagFromThePanel() {
        QTemporaryDir pictures;
        QVERIFY(pictures.isValid());
        const QString picture = pictures.filePath(QStringLiteral("tag.png"));
        QVERIFY(WritePicture(picture, QSize(120, 90), QColor(40, 200, 90)));
        id = world->add(ColourClip());
        QVERIFY(id >= 0);
        window()->setTask(id);
        // A seek is only tried once the bar knows the clip's duration.
        QVERIFY(WaitUntil([&] { return world->bar()->duration() > 0; }, kWait));
        const XREFTIME t = 61 * kSecond;
        window()->seek_to(t);
        QVERIFY(world->waitForPausedAt(t - kColourFrame, t + kColourFrame));

        // Pressing the panel's add frame opens the editor on a new tag starting at the paused
        // time.
        QFrame* add = Child<QFrame>(window()->tagPanel(), "mFrameAdd");
        Click(add);
        QVERIFY(WaitUntil([&] { return window()->isEditing(); }, kWait));
        const auto tag = window()->editedTag();
        QCOMPARE(tag->getRange().start, t);
        xEditTagWnd* editor = window()->tagEditor();
        QVERIFY(editor->isVisible());

        // The picture through the chooser behind the picture's button, which
        // shows under the pointer.
        lumo::ChooserScope chooser([&](const lumo::ChooserRequest&) { return QStringList{picture}; });
        QWidget* frame = Child<QWidget>(editor, "frame");
        RealPointerTo(frame->mapToGlobal(frame->rect().center()));
        QPushButton* choose = Button(editor, "btnSelectDirectory_3");
        // The picture button may only show after the hover is handled, hence the wait.
        QVERIFY(WaitUntil([&] { return choose->isVisible(); }, kWait));
        // The chooser set up above answers any request with the picture's path, so no dialog waits
        // for input.
        Click(choose);
        QVERIFY(WaitUntil([&] { return !editor->picture().isNull(); }, kWait));
        const struct {
            const char* field;
            const char* text;
        } texts[] = {{"le_film", "Colours"},
                     {"le_title", "Sixty one"},
                     {"le_author", "Me"},
                     {"le_description", "A tag"},
                     {"le_url", "http://example.org/61"}};
        // The editor's five line edits are filled by object name.
        for (const auto& text : texts) Child<QLineEdit>(editor, text.field)->setText(QLatin1String(text.text));
        Click(Button(editor, "btnSave"));
        // After saving, editing must end before the tag is looked for in the task.
        QVERIFY(WaitUntil([&] { return !window()->isEditing(); }, kWait));

        // In the task, selected in the strip with the frame of its start.
        QCOMPARE(task()->findClip(tag->getClipId()), tag);
        // The new tag is the only visible clip.
        QCOMPARE(strip()->visibleClips(), std::vector<std::shared_ptr<xClip>>{tag});
        QCOMPARE(strip()->selectedClip(), tag);
        QVERIFY(tag->isSelected());
        QVERIFY(WaitUntil([&] { return cellSecond(0) == 61; }, kWait));
        // On the bar: its range in the tag colour.
        xProgressBar_ui* bar = world->bar();
        // kTrackOffset is added because timeToPixel counts from the track's start. The test
        // expects the new tag's range to cover t + 5 s.
        const int middle = xProgressBar_ui::kTrackOffset + bar->timeToPixel(t + 5 * kSecond);
        QCOMPARE(bar->grab().toImage().pixel(middle, bar->height() / 2), xProgressBar_ui::kTagColour.rgb());
        // The marker, over the video at its first record's point.
        QVERIFY(world->waitForPausedAt(t - kColourFrame, t + kColourFrame));
        xTag_ui* marker = window()->tagMarker();
        QVERIFY(WaitUntil([&] { return marker->isVisible() && marker->opacity() > 0.5; }, kWait));
        const auto record = tag->getThumbs().front();
        // The foot is the marker's bottom centre in surface coordinates. It must equal the first
        // record's percentage point on the surface.
        const QPoint foot =
            window()->playSurface()->mapFrom(window(), marker->pos()) + QPoint(marker->width() / 2, marker->height());
        QCOMPARE(foot, window()->percentToSurface(record->x, record->y));
    }

    void reopenTheShownTask() {
        id = world->add(ColourJrf());
        QVERIFY(id >= 0);
        // The tag starts at 30.5 s.
        QCOMPARE(world->core->addClip(id, MidSecondTag(id, 30)), xTaskManager::kClipAdded);
        window()->setTask(id);
        const auto preview = window()->preview();
        QVERIFY(preview);
        world->pauseAndRead();
        // A changed film name and a scrolled strip show whether reopening resets them.
        task()->setFilmName(QStringLiteral("changed"));
        strip()->scrollBy(-50);

        window()->setTask(id);
        // Reopening keeps the same preview object, restores the film name, restarts playback, and
        // puts the strip back at offset 0.
        QCOMPARE(window()->preview(), preview);
        QCOMPARE(task()->getFilmName(), FilmName());
        QCOMPARE(window()->previewStatus(), int(xVideoWnd_ui::kPlaying));
        QCOMPARE(strip()->visibleClips().size(), size_t(1));
        QCOMPARE(strip()->scrollOffset(), 0);
        // It plays: the picture moves on.
        const int first = world->shownSecond();
        // A later shown second proves the video plays.
        QVERIFY(WaitUntil([&] { return world->shownSecond() > first; }, kWait));
        QVERIFY(WaitUntil([&] { return cellSecond(0) == 30; }, kWait));
    }

    void overlaysStayOnTheVideoWhenTheWindowMoves() {
        id = world->add(ColourClip());
        QVERIFY(id >= 0);
        QCOMPARE(world->core->addClip(id, MidSecondTag(id, 20)), xTaskManager::kClipAdded);
        window()->setTask(id);
        QVERIFY(WaitUntil([&] { return world->bar()->duration() > 0; }, kWait));
        // This is the start of the tag from MidSecondTag(id, 20), so its marker is due.
        const XREFTIME t = 20 * kSecond + kSecond / 2;
        window()->seek_to(t);
        QVERIFY(world->waitForPausedAt(t - kColourFrame, t + kColourFrame));
        xPlayWnd_ui* surface = world->surface();
        xTag_ui* marker = window()->tagMarker();
        QVERIFY(WaitUntil([&] { return marker->isVisible() && marker->opacity() > 0.5; }, kWait));
        // Clicking the marker opens the tag popup.
        Click(marker);
        xTagInfo_ui* popup = window()->tagPopup();
        QVERIFY(WaitUntil([&] { return popup->isVisible(); }, kWait));
        // Moving the pointer into the surface's lower-left quarter brings up the tools.
        RealPointerTo(surface->mapToGlobal(QPoint(surface->width() / 4, surface->height() * 3 / 4)));
        xTools_ui* tools = world->tools();
        QVERIFY(WaitUntil([&] { return tools->isVisible(); }, kWait));

        const QList<QWidget*> overlays = {marker, popup, tools};
        QList<QPoint> before;
        for (QWidget* overlay : overlays) before << OnVideo(overlay, surface);
        const QPoint from = window()->mapToGlobal(QPoint(0, 0));
        // Moves the real window by (60, 40) through xdotool, outside Qt.
        XdoTool({QStringLiteral("windowmove"), QString::number(window()->winId()), QString::number(from.x() + 60),
                 QString::number(from.y() + 40)});
        QVERIFY(WaitUntil([&] { return window()->mapToGlobal(QPoint(0, 0)) != from; }, kWait));
        for (int i = 0; i < overlays.size(); ++i) {
            // The failure message names the overlay's class.
            QVERIFY2(overlays[i]->isVisible(), overlays[i]->metaObject()->className());
            // Each overlay keeps its offset from the video.
            QCOMPARE(OnVideo(overlays[i], surface), before[i]);
        }

        // The go-to popup above the time label, likewise.
        QWidget* label = window()->findChild<xTLWnd*>();
        // Clicking the time label opens the go-to popup.
        Click(label);
        xGoToWnd* goTo = world->goTo();
        QVERIFY(WaitUntil([&] { return goTo->isVisible(); }, kWait));
        const QPoint above = goTo->mapToGlobal(QPoint(0, 0)) - label->mapToGlobal(QPoint(0, 0));
        const QPoint moved = window()->mapToGlobal(QPoint(0, 0));
        // A second move, by (-30, +20), checks that the popup follows the label.
        XdoTool({QStringLiteral("windowmove"), QString::number(window()->winId()), QString::number(moved.x() - 30),
                 QString::number(moved.y() + 20)});
        QVERIFY(WaitUntil([&] { return window()->mapToGlobal(QPoint(0, 0)) != moved; }, kWait));
        QVERIFY(goTo->isVisible());
        QCOMPARE(goTo->mapToGlobal(QPoint(0, 0)) - label->mapToGlobal(QPoint(0, 0)), above);
    }
};

LUMO_GUI_TEST_MAIN(TagWindowXvfbTest)
#include "TagWindowXvfbTest.moc"
