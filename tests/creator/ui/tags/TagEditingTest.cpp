// Tag editing in the video window over the real core on the colour clip:
// opening, keeping and discarding an edit, the tag marker's place and fading,
// the tag popup and the web address it opens, and the marker's drops. Built
// offscreen and, with LUMO_TAG_XVFB, under Xvfb, where the marker is dragged
// with the real pointer.
#include <QDesktopServices>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include <cmath>
#include <memory>

#include "creator/core/formats/JrpFile.h"
#include "creator/core/formats/ProjectFiles.h"
#include "creator/core/tasks/PictureFit.h"
#include "creator/ui/frame/xMessageBox.h"
#include "creator/ui/tags/xEditTagWnd.h"
#include "creator/ui/tags/xTagInfo_ui.h"
#include "creator/ui/tags/xTagTrack.h"
#include "creator/ui/tags/xTag_ui.h"
#include "creator/ui/video/xPlayWnd_ui.h"
#include "creator/ui/video/xProgressBar_ui.h"
#include "creator/ui/video/xVideoWnd_ui.h"
#include "tests/creator/ui/GuiTestMain.h"
#include "tests/creator/ui/VideoWindowSupport.h"
#include "tests/creator/ui/WidgetFixtures.h"

using namespace lumo::test;

namespace {

// Runs one VideoWorld for the whole case: initTestCase adds the colour clip as the shown task, and
// init then discards any open edit, sets the task back to waiting, clears its tags, pauses and
// hides the popup, so each test starts with no tags. Tests make tags in one of two ways: addTag
// goes through the core so the tag joins the task, while newTag only links a tag to the task for a
// new-tag edit. Edits follow beginTagEdit, then changes, then endTagEdit, where endTagEdit(true)
// discards and endTagEdit(false) keeps. Marker and popup places are read in play-surface
// coordinates, because record points are percentages of that surface. kWait is the millisecond
// limit for every polled wait.
constexpr int kWait = 30'000;
// Sixty-one seconds in XREFTIME units, the start of the tags that addTag(61, 71) makes, so an
// offset from it picks a record: kTagStart + 2.5 s falls in the third record.
constexpr XREFTIME kTagStart = 61 * kSecond;

// Records every address handed to the desktop, for the schemes a tag's
// address may carry, so that nothing reaches a real browser.
class UrlCatcher : public QObject {
    Q_OBJECT

public:
    // Makes this object's open slot the handler for each scheme in kSchemes, so
    // QDesktopServices::openUrl for any of them lands in opened instead of starting a program.
    UrlCatcher() {
        for (const char* scheme : kSchemes) QDesktopServices::setUrlHandler(QLatin1String(scheme), this, "open");
    }
    // The handlers point at this object, so they are removed before it goes; each test row makes
    // its own catcher and starts again from the desktop default.
    ~UrlCatcher() override {
        for (const char* scheme : kSchemes) QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
    }
    // Each received address as a string, in the order received; the test compares the whole list,
    // so an empty list means nothing was opened.
    QStringList opened;

public slots:
    // Named by the string "open" in setUrlHandler, so it must stay a slot taking a const QUrl&.
    void open(const QUrl& url) { opened << url.toString(); }

private:
    // Holds the web schemes and also those the popup must not open, so a wrongly opened ftp,
    // javascript or file address is still caught and shows up in the compare.
    static constexpr const char* kSchemes[] = {"http", "https", "ftp", "javascript", "file", "mailto"};
};

#ifdef LUMO_TAG_XVFB
// The tags the saved project holds for `source`.
std::vector<std::shared_ptr<xClip>> SavedTags(const QString& source) {
    // whole and problems are filled by the reader but not checked here; only a failed read
    // matters.
    std::vector<lumo::ProjectListEntry> entries;
    bool whole = false;
    QStringList problems;
    const QString folder = lumo::projectPaths().folder;
    std::vector<std::shared_ptr<xClip>> tags;
    // An unreadable list gives no tags, so the size check in the drag test then fails rather than
    // crashing.
    if (!lumo::ReadProjectList(folder + QStringLiteral("/") + lumo::kProjectListName, &entries, &whole, &problems))
        return tags;
    // Each entry for the same source adds its tag file's tags into the same vector, so a duplicate
    // entry would show as extra tags.
    for (const auto& entry : entries) {
        if (entry.source != source) continue;
        QString hash, film;
        // tagFile is taken relative to the project folder.
        const QString path = QDir(folder).filePath(entry.tagFile);
        // hash and film are read out and then not used.
        readJrpFile(path, tags, hash, film);
    }
    return tags;
}
#endif

// Only the size and content of the image matter: the popup tests check sizes derived from it, and
// the discard test compares images, so a fixed fill gives equal copies.
QImage Picture(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(200, 40, 40));
    return image;
}

}  // namespace

// QtTest fixture: each private slot is a test, run in declaration order, with init before each;
// the tests share world and id, so a test that fails mid-edit relies on init to undo it.
class TagEditingTest : public QObject {
    Q_OBJECT

    std::unique_ptr<VideoWorld> world;
    // -1 until initTestCase adds the clip; every helper looks up the colour clip's task by this
    // id.
    int id = -1;

    xVideoWnd_ui* window() const { return world->window.get(); }
    // The window's one tag marker, reused for whichever tag placeTagMarker or playback shows.
    xTag_ui* marker() const { return window()->tagMarker(); }
    xTagInfo_ui* popup() const { return window()->tagPopup(); }
    // Looked up by id on each call rather than kept.
    std::shared_ptr<xTaskItem> task() const { return world->core->findTask(id); }

    // A tag of the shown task from `start` to `end` seconds, added to it.
    std::shared_ptr<xClip> addTag(int start, int end) {
        auto tag = Tag(id, start, end);
        // Null when the core does not report kClipAdded, so callers check the result with QVERIFY
        // before using it.
        if (world->core->addClip(id, tag) != xTaskManager::kClipAdded) return nullptr;
        return tag;
    }
    // A new tag of the shown task from the time t, not in the task yet.
    std::shared_ptr<xClip> newTag(XREFTIME t) {
        // Ten seconds from t with the shown task's id; setTaskItem only links it, so the task's
        // clip count stays zero until the edit is kept.
        auto tag = std::make_shared<xClip>(TM_PAIR{t, t + 10 * kSecond}, id);
        tag->setTaskItem(task());
        return tag;
    }
    // The marker's foot (the middle of its bottom edge) on the surface.
    QPoint markerFoot() const {
        // Maps the marker's window position onto the play surface, because record points are
        // percentages of the surface, not of the window.
        const QPoint topLeft = window()->playSurface()->mapFrom(window(), marker()->pos());
        // Half the width across and the full height down: a 20 by 30 marker with its top-left at
        // 100,50 has its foot at 110,80.
        return topLeft + QPoint(marker()->width() / 2, marker()->height());
    }
    // The global top-left that puts the marker's foot on a surface point.
    QPoint topLeftFor(QPoint onSurface) const {
        // Subtracts the same offset that markerFoot adds, from the global point, so markerMoved
        // and dragTo get the top-left that puts the foot on onSurface.
        return window()->playSurface()->mapToGlobal(onSurface) - QPoint(marker()->width() / 2, marker()->height());
    }

private slots:
    void initTestCase() {
        world = std::make_unique<VideoWorld>();
        // Added once for all tests; a negative id means the core refused it.
        id = world->add(ColourClip());
        QVERIFY(id >= 0);
        window()->setTask(id);
        // Either the first second comes within kWait or some second is already shown, so decoding
        // has started before any test.
        QVERIFY(world->waitForSecond(0, kWait) || world->shownSecond() >= 0);
    }
    void init() {
        // Discards any edit a failed test left open, before the tags it points at are removed.
        window()->endTagEdit(true);
        // Undoes the converting state that refusedNewTagKeepsTheEdit sets.
        world->core->putState(id, TASK_WAITING);
        // With -1 this clears the task's tags; the tests then expect a clip count of zero.
        world->core->removeClip(id, -1);
        // Some tests switch tasks or remove one, so the colour clip is put back in the window.
        if (window()->taskId() != id) window()->setTask(id);
        world->pauseAndRead();
        // A popup left open would change the marker and popup checks of the next test.
        window()->tagPopup()->hide();
    }
    // Releases the window and core after the last test.
    void cleanupTestCase() { world.reset(); }

#ifdef LUMO_TAG_XVFB
    // The real pointer drags the marker of the edited tag across the video,
    // beyond it and back; the drop sets the selected record's point.
    void dragMarkerWithThePointer_data() {
        // An embedded tag must not move: its marker returns and its records keep their 50 %
        // points.
        QTest::addColumn<bool>("embedded");
        QTest::newRow("own tag") << false;
        QTest::newRow("embedded tag") << true;
    }
    void dragMarkerWithThePointer() {
        QFETCH(bool, embedded);
        const auto tag = addTag(61, 71);
        QVERIFY(tag);
        tag->setEmbedded(embedded);
        // false opens an existing tag, so endTagEdit later keeps or restores it rather than adding
        // it.
        window()->beginTagEdit(tag, false);
        // The third record, picked on the editor's track, as a user does.
        xTagTrack* track = window()->tagEditor()->tagTrack();
        // The middle of the third 60-pixel cell after kLeft: kLeft + 2 * 60 + 30 = kLeft + 150
        // across and 22 down, as the selection check below confirms.
        QTest::mouseClick(track, Qt::LeftButton, {}, QPoint(xTagTrack::kLeft + 2 * 60 + 30, 22));
        const auto selected = tag->getThumbs()[2];
        QCOMPARE(window()->selectedThumb(), selected);
        // Selecting a record seeks to its start; the window must be paused exactly there before
        // the marker is placed.
        QVERIFY(world->waitForPausedAt(selected->start, selected->start, kWait));
        // A short play makes the marker show; pausing and then placing it at the record's start
        // gives it a known place.
        window()->slot_playStatus_toChange(true);
        QTRY_VERIFY_WITH_TIMEOUT(marker()->isVisible(), kWait);
        window()->slot_playStatus_toChange(false);
        window()->placeTagMarker(selected->start);

        const QWidget* surface = window()->playSurface();
        const QPoint grip(marker()->width() / 2, marker()->height() / 2);
        // Kept so the embedded row can check that the marker springs back.
        const QPoint start = marker()->pos();
        // The real X pointer is used here, so the marker gets real press, move and release events
        // rather than synthesised ones.
        RealPointerTo(marker()->mapToGlobal(grip));
        XdoTool({QStringLiteral("mousedown"), QStringLiteral("1")});
        // Far beyond the surface's bottom right: the marker stops at its edge.
        const QPoint beyond = surface->mapToGlobal(QPoint(surface->width() + 150, surface->height() + 120));
        // Each step aims from the grip's current place step/8 of the way to beyond, so step 8
        // lands on beyond and the marker sees several moves instead of one jump.
        for (int step = 1; step <= 8; ++step) {
            const QPoint from = marker()->mapToGlobal(grip);
            RealPointerTo(from + (beyond - from) * step / 8);
        }
        // Gives the X server's motion events time to reach the marker.
        QTest::qWait(50);
        const QPoint edge = surface->mapFrom(window(), marker()->pos());
        // Only an own tag moves, and it stops with its bottom-right on the surface's corner.
        if (!embedded) {
            QCOMPARE(edge, QPoint(surface->width() - marker()->width(), surface->height() - marker()->height()));
        }
        // The foot on (25 %, 75 %) of the video, then the drop.
        const QPoint foot(surface->width() / 4, surface->height() * 3 / 4);
        const QPoint topLeft = surface->mapToGlobal(foot) - QPoint(marker()->width() / 2, marker()->height());
        // The grip was pressed at the same offset inside the marker, so putting the pointer at
        // topLeft + grip puts the marker's top-left at topLeft and its foot on (25 %, 75 %).
        RealPointerTo(topLeft + grip);
        XdoTool({QStringLiteral("mouseup"), QStringLiteral("1")});
        QTest::qWait(50);
        if (embedded) {
            // On release an embedded tag's marker goes back to where it started and no record is
            // touched.
            QCOMPARE(marker()->pos(), start);
            for (const auto& record : tag->getThumbs()) {
                QCOMPARE(record->x, 50.0f);
                QVERIFY(!record->placed);
            }
            return;
        }
        // Within one percent, because the real pointer lands on whole pixels.
        QVERIFY(std::abs(selected->x - 25.0f) < 1.0f);
        QVERIFY(std::abs(selected->y - 75.0f) < 1.0f);
        QVERIFY(selected->placed);
        const auto records = tag->getThumbs();
        // Records before the selected one keep 50 %; later ones copy the selected point but stay
        // unplaced, so a later drop can still move them.
        for (int i = 0; i < 10; ++i) {
            if (i < 2) QCOMPARE(records[i]->x, 50.0f);
            if (i > 2) {
                QCOMPARE(records[i]->x, selected->x);
                QCOMPARE(records[i]->y, selected->y);
                QVERIFY(!records[i]->placed);
            }
        }
        // Kept and saved: the project's tag file holds the points.
        QVERIFY(window()->endTagEdit(false));
        QVERIFY(world->core->saveProject());
        const auto saved = SavedTags(task()->getSourcePath());
        QCOMPARE(int(saved.size()), 1);
        const auto& stored = saved[0]->getThumbs();
        QCOMPARE(int(stored.size()), 10);
        for (int i = 0; i < 10; ++i) {
            // The file holds whole percents, so each float point is compared truncated: for
            // example 24.8 is stored as 24.
            QCOMPARE(int(stored[i]->x), lumo::TruncatedPercent(records[i]->x));
            QCOMPARE(int(stored[i]->y), lumo::TruncatedPercent(records[i]->y));
        }
        // So the selected record is stored as exactly 25 and 75.
        QCOMPARE(int(stored[2]->x), 25);
        QCOMPARE(int(stored[2]->y), 75);
    }
#endif

    void newTagGetsTenCentredOneSecondRecords() {
        const auto tag = newTag(kTagStart);
        // A single stray record set before the edit; beginTagEdit for a new tag replaces it with
        // ten.
        tag->setThumbs({std::make_shared<xTagThumb>()});
        window()->beginTagEdit(tag, true);
        QVERIFY(window()->isEditing());
        QVERIFY(window()->isNewTag());
        QCOMPARE(window()->editedTag(), tag);
        QVERIFY(tag->isOpenInEditor());
        QVERIFY(marker()->editFlag());
        const auto& records = tag->getThumbs();
        QCOMPARE(int(records.size()), 10);
        for (int i = 0; i < 10; ++i) {
            // Record i starts i seconds after kTagStart and ends one unit before the next begins:
            // record 1 runs from 62 s to 63 s minus one.
            QCOMPARE(records[i]->start, kTagStart + i * kSecond);
            QCOMPARE(records[i]->end, records[i]->start + kSecond - 1);
            QCOMPARE(records[i]->x, 50.0f);
            QCOMPARE(records[i]->y, 50.0f);
            QVERIFY(!records[i]->hidden);
            QVERIFY(!records[i]->placed);
        }
        QCOMPARE(task()->getClipCount(), 0);  // joins its task only when kept
        QVERIFY(window()->tagEditor()->isVisible());
    }

    // From the frame's bottom left to the panel's bottom right: at least, as
    // the editor keeps its own height.
    void editorCoversTheAreaUnderTheVideo() {
        window()->beginTagEdit(newTag(kTagStart), true);
        // QRect's bottom and right are inclusive, hence frame.bottom() + 1 for the row just below
        // the frame and width() - 1 for the last column; the bottom may stop up to 3 pixels short
        // of the window's.
        const auto covers = [&] {
            const QRect frame = world->frame()->geometry();
            const QRect editor = window()->tagEditor()->geometry();
            return editor.left() == frame.left() && editor.top() == frame.bottom() + 1 &&
                   editor.right() == window()->width() - 1 && editor.bottom() >= window()->height() - 3;
        };
        // Layout happens after events are handled, so the check is polled rather than made once.
        QTRY_VERIFY_WITH_TIMEOUT(covers(), kWait);
        QVERIFY(window()->tagEditor()->isVisible());
        // Resizing the window keeps it there.
        const QSize before = window()->size();
        // Grows by 40 by 30 and then shrinks back, so both directions of relayout are checked.
        window()->resize(before + QSize(40, 30));
        QTRY_VERIFY_WITH_TIMEOUT(covers(), kWait);
        window()->resize(before);
        QTRY_VERIFY_WITH_TIMEOUT(covers(), kWait);
    }

    void existingTagOfAnotherTaskIsNotOpened() {
        // id + 1000 names a task other than the shown one, so the window must refuse to open the
        // tag.
        const auto other = Tag(id + 1000, 61, 71);
        window()->beginTagEdit(other, false);
        QVERIFY(!window()->isEditing());
        QVERIFY(!other->isOpenInEditor());
        QVERIFY(window()->tagEditor()->isHidden());
    }

    void discardRestoresEveryField() {
        const auto tag = addTag(61, 71);
        QVERIFY(tag);
        tag->setAuthor(QStringLiteral("author"));
        tag->setDescription(QStringLiteral("description"));
        tag->setUrl(QStringLiteral("http://a.b/c"));
        tag->setTagImage(Picture(40, 30));
        tag->setPicturePath(QStringLiteral("/tmp/a.png"));
        tag->setPictureType(1);
        // A moved record, so that restoring records to the default 50 % instead of the saved 20 %
        // would be caught.
        tag->getThumbs()[3]->x = 20.0f;
        // A separate xClip filled by copyFrom: the reference copy of every field, made before the
        // edit begins.
        xClip before(tag->getRange(), id);
        before.copyFrom(*tag);

        window()->beginTagEdit(tag, false);
        QVERIFY(window()->isEditing());
        QVERIFY(!window()->isNewTag());
        tag->setTitle(QStringLiteral("changed"));
        tag->setAuthor(QString());
        tag->setDescription(QStringLiteral("other"));
        tag->setUrl(QStringLiteral("http://x.y/z"));
        tag->setTagImage(Picture(10, 10));
        tag->setPicturePath(QStringLiteral("/tmp/b.png"));
        tag->setPictureType(4);
        for (const auto& record : tag->getThumbs()) {
            record->start += kSecond / 2;
            record->x = 90.0f;
            record->y = 10.0f;
            record->hidden = true;
            record->placed = true;
        }
        // true discards; the call returns true because a discard always ends the edit.
        QVERIFY(window()->endTagEdit(true));

        QVERIFY(!window()->isEditing());
        QVERIFY(!tag->isOpenInEditor());
        QCOMPARE(tag->getTitle(), before.getTitle());
        QCOMPARE(tag->getAuthor(), before.getAuthor());
        QCOMPARE(tag->getDescription(), before.getDescription());
        QCOMPARE(tag->getUrl(), before.getUrl());
        QCOMPARE(tag->getTagImage(), before.getTagImage());
        QCOMPARE(tag->getPicturePath(), before.getPicturePath());
        QCOMPARE(tag->getPictureType(), before.getPictureType());
        QCOMPARE(tag->getRange().start, before.getRange().start);
        QCOMPARE(tag->getClipId(), before.getClipId());
        QCOMPARE(tag->getThumbs().size(), before.getThumbs().size());
        for (size_t i = 0; i < before.getThumbs().size(); ++i) {
            const xTagThumb& a = *tag->getThumbs()[i];
            const xTagThumb& b = *before.getThumbs()[i];
            QCOMPARE(a.start, b.start);
            QCOMPARE(a.end, b.end);
            QCOMPARE(a.x, b.x);
            QCOMPARE(a.y, b.y);
            QCOMPARE(a.hidden, b.hidden);
            QCOMPARE(a.placed, b.placed);
        }
        // The task still holds the same object: the discard restores the fields in place instead
        // of swapping in a copy.
        QCOMPARE(task()->findClip(tag->getClipId()), tag);
    }

    // What others change while the tag is open (the strip's selection and
    // check box, an upload) stays when the edit is discarded.
    void discardKeepsWhatOthersChanged() {
        const auto tag = addTag(61, 71);
        QVERIFY(tag);
        window()->beginTagEdit(tag, false);
        tag->setTitle(QStringLiteral("changed"));
        tag->setSelected(true);
        tag->setChecked(false);
        tag->setUploadProgress(95);
        QVERIFY(window()->endTagEdit(true));
        // Only the title goes back to the value the tag had from addTag; selection, check state
        // and upload progress set during the edit stay.
        QCOMPARE(tag->getTitle(), QStringLiteral("tag 61"));
        QVERIFY(tag->isSelected());
        QVERIFY(!tag->isChecked());
        QCOMPARE(tag->getUploadProgress(), 95);
    }

    // A tag shown again in the popup with a new picture gets the new size.
    void popupTakesANewPictureOfTheSameTag() {
        const auto tag = addTag(61, 71);
        QVERIFY(tag);
        tag->setTagImage(Picture(200, 100));
        // true for a tag newly shown in the popup; the rows below fit the picture in a 120 by 120
        // box and add 15 to the height, so 200 by 100 becomes 120 by 60 and then 120 by 75.
        QVERIFY(popup()->setClip(tag));
        QCOMPARE(popup()->size(), QSize(120, 75));
        tag->setTagImage(Picture(60, 240));
        // false because it is the same tag, yet the popup still resizes: 60 by 240 fits as 30 by
        // 120, and with the added height gives 30 by 135.
        QVERIFY(!popup()->setClip(tag));
        QCOMPARE(popup()->size(), QSize(30, 135));
    }

    // While paused, the outer window shown again (after a minimise) starts
    // no position ticks: the popup stays open.
    void pausedPopupStaysWhenTheOuterWindowShows() {
        QWidget outer;
        // Embeds the window in outer, and the filter lets the window see outer's show and hide
        // events.
        window()->setParent(&outer);
        outer.installEventFilter(window());
        outer.resize(window()->size());
        outer.show();
        window()->show();
        QVERIFY(QTest::qWaitForWindowExposed(&outer));
        const auto tag = addTag(61, 71);
        QVERIFY(tag);
        window()->placeTagMarker(kTagStart);
        window()->slot_tagClicked();
        QVERIFY(popup()->isVisible());
        // A hide followed by a show, as after a minimise; this is what could restart position
        // ticks.
        outer.hide();
        outer.show();
        // Long enough for ticks that had started to move the position and close the popup.
        QTest::qWait(600);
        QCOMPARE(window()->previewStatus(), xVideoWnd_ui::kPaused);
        window()->placeTagMarker(kTagStart);  // as a paused panel is asked to
        window()->slot_tagClicked();
        QTest::qWait(600);
        // Read before the window leaves outer: outer is a local and deletes its children, so the
        // window must be unparented before any QVERIFY can return early.
        const bool stayed = popup()->isVisible();
        outer.removeEventFilter(window());
        window()->setParent(nullptr);
        window()->show();
        QVERIFY(QTest::qWaitForWindowExposed(window()));
        QVERIFY(stayed);
    }

    void keptNewTagJoinsItsTaskAndTheVideoSeeksToIt() {
        // Half a second into a record, so the seek target differs from any record start.
        const auto tag = newTag(kTagStart + kSecond / 2);
        window()->beginTagEdit(tag, true);
        QVERIFY(window()->endTagEdit(false));
        QVERIFY(!window()->isEditing());
        QVERIFY(!tag->isOpenInEditor());
        QVERIFY(window()->tagEditor()->isHidden());
        QCOMPARE(task()->findClip(tag->getClipId()), tag);
        // The bar moves to 61.5 s at once, while the decoder pauses on a frame somewhere between
        // 61 s and 62 s.
        QCOMPARE(world->bar()->position(), kTagStart + kSecond / 2);
        QVERIFY(world->waitForPausedAt(kTagStart, kTagStart + kSecond, kWait));
    }

    void discardedNewTagIsDropped() {
        const auto tag = newTag(kTagStart);
        window()->beginTagEdit(tag, true);
        QVERIFY(window()->endTagEdit(true));
        // A discarded new tag never joins the task.
        QCOMPARE(task()->getClipCount(), 0);
        QVERIFY(!tag->isOpenInEditor());
    }

    // A new tag the task refuses stays in the editor with the reason shown.
    void refusedNewTagKeepsTheEdit_data() {
        QTest::addColumn<bool>("converting");
        QTest::addColumn<QString>("message");
        // The later tag from 63 to 69 s lies inside the new tag's 61 to 71 s, so the add is
        // refused.
        QTest::newRow("nests a later tag") << false << QStringLiteral("There was a video tag on current frame!");
        QTest::newRow("task converting") << true << QStringLiteral("It is unable to add clip now!");
    }
    void refusedNewTagKeepsTheEdit() {
        QFETCH(bool, converting);
        QFETCH(QString, message);
        const auto later = addTag(63, 69);  // inside the new tag's ten seconds
        QVERIFY(!converting || later);
        if (converting) {
            // In the converting row the nested tag is removed, so only the converting state causes
            // the refusal.
            world->core->removeClip(id, -1);
            world->core->putState(id, TASK_CONVERTING);
        }
        const auto tag = newTag(kTagStart);
        tag->setTitle(QStringLiteral("typed"));
        window()->beginTagEdit(tag, true);
        Boxes boxes;
        // Keeping fails, and the refusal reason is expected as the only text that boxes records.
        QVERIFY(!window()->endTagEdit(false));
        QCOMPARE(boxes.texts, QStringList{message});
        QVERIFY(window()->isEditing());
        QVERIFY(window()->isNewTag());
        QCOMPARE(window()->editedTag(), tag);
        QVERIFY(tag->isOpenInEditor());
        QCOMPARE(tag->getTitle(), QStringLiteral("typed"));
        QVERIFY(window()->tagEditor()->isVisible());
        QVERIFY(!task()->findClip(tag->getClipId()));
        // Once the obstacle is gone the same edit is kept.
        world->core->putState(id, TASK_WAITING);
        world->core->removeClip(id, -1);
        QVERIFY(window()->endTagEdit(false));
        QCOMPARE(task()->findClip(tag->getClipId()), tag);
    }

    void anotherTaskOrRemovalEndsTheEditWithDiscard_data() {
        QTest::addColumn<bool>("remove");
        QTest::newRow("another task shown") << false;
        QTest::newRow("shown task removed") << true;
    }
    void anotherTaskOrRemovalEndsTheEditWithDiscard() {
        QFETCH(bool, remove);
        // In the remove row, the task that will be removed is the one whose tag is edited.
        const int other = world->add(LinkToClip(remove ? QStringLiteral("removed.mp4") : QStringLiteral("other.mp4")));
        QVERIFY(other >= 0);
        const int edited = remove ? other : id;
        window()->setTask(edited);
        auto tag = Tag(edited, 61, 71);
        QCOMPARE(world->core->addClip(edited, tag), xTaskManager::kClipAdded);
        window()->beginTagEdit(tag, false);
        QVERIFY(window()->isEditing());
        tag->setTitle(QStringLiteral("changed"));
        // Either removing the task or showing another one ends the edit as a discard, so the title
        // reverts.
        if (remove) QVERIFY(world->core->removeTask(other));
        else window()->setTask(other);
        QVERIFY(!window()->isEditing());
        QVERIFY(!tag->isOpenInEditor());
        QCOMPARE(tag->getTitle(), QStringLiteral("tag 61"));
        QVERIFY(window()->tagEditor()->isHidden());
        // In the switch row the other task is still there and is removed here; in the remove row
        // it is already gone.
        if (!remove) QVERIFY(world->core->removeTask(other));
        // The next tests expect the colour clip's task to be shown.
        window()->setTask(id);
    }

    // The marker fades over each record's second; it stands still while editing.
    void markerOpacity_data() {
        // Opacity falls from 1 at a record's start by the fraction of its second that has passed:
        // a quarter second in gives 0.75 and half a second gives 0.5.
        QTest::addColumn<XREFTIME>("at");  // after the tag's start
        QTest::addColumn<bool>("editing");
        QTest::addColumn<bool>("hideRecord");
        QTest::addColumn<double>("opacity");  // 0: hidden
        QTest::newRow("a record's start") << XREFTIME(0) << false << false << 1.0;
        QTest::newRow("a quarter second in") << kSecond / 4 << false << false << 0.75;
        QTest::newRow("half a second in") << kSecond / 2 << false << false << 0.5;
        // Each record starts its fade again, so halfway through the third record is 0.5 as well.
        QTest::newRow("third record, half in") << 2 * kSecond + kSecond / 2 << false << false << 0.5;
        QTest::newRow("editing, half in") << kSecond / 2 << true << false << 1.0;
        QTest::newRow("before the tag") << -kSecond << false << false << 0.0;
        // Eleven seconds after the start is 72 s, past the tag's 71 s end.
        QTest::newRow("after the tag") << 11 * kSecond << false << false << 0.0;
        // A hidden record hides the marker for its whole second.
        QTest::newRow("hidden record") << kSecond / 2 << false << true << 0.0;
    }
    void markerOpacity() {
        QFETCH(XREFTIME, at);
        QFETCH(bool, editing);
        QFETCH(bool, hideRecord);
        QFETCH(double, opacity);
        const auto tag = addTag(61, 71);
        QVERIFY(tag);
        if (hideRecord) tag->getThumbs()[0]->hidden = true;
        if (editing) window()->beginTagEdit(tag, false);
        window()->placeTagMarker(kTagStart + at);
        QVERIFY(std::abs(marker()->opacity() - opacity) < 1e-6);
        // Zero opacity is expected only when the marker is hidden, not drawn transparent.
        QCOMPARE(marker()->isVisible(), opacity > 0.0);
        if (opacity > 0.0) QCOMPARE(marker()->clip(), tag);
    }

    // The marker's foot stands on the record's point of the displayed video.
    void markerStandsOnTheRecordPoint_data() {
        QTest::addColumn<QSize>("frame");
        QTest::addColumn<float>("x");
        QTest::addColumn<float>("y");
        // 800 by 600 is larger than the 320 by 240 surface limit and 240 by 180 is smaller, so
        // both capped and uncapped surfaces are checked.
        for (QSize frame : {QSize(800, 600), QSize(240, 180)})
            for (float v : {0.0f, 50.0f, 100.0f}) {
                const QByteArray name = QByteArray::number(frame.width()) + " " + QByteArray::number(v) + "%";
                QTest::newRow(name + " both") << frame << v << v;
                QTest::newRow(name + " x, 30% y") << frame << v << 30.0f;
            }
    }
    void markerStandsOnTheRecordPoint() {
        QFETCH(QSize, frame);
        QFETCH(float, x);
        QFETCH(float, y);
        world->frame()->setFixedSize(frame);
        QTRY_COMPARE_WITH_TIMEOUT(world->frame()->size(), frame, kWait);
        window()->fitVideo();
        const QSize surface = window()->playSurface()->size();
        // The surface is capped at 320 by 240 when the frame is at least 320 wide, otherwise it
        // matches the frame.
        QCOMPARE(surface, frame.width() >= 320 ? QSize(320, 240) : frame);
        const auto tag = addTag(61, 71);
        QVERIFY(tag);
        tag->getThumbs()[1]->x = x;
        tag->getThumbs()[1]->y = y;
        // 1.1 s after the start falls in the second record, hence getThumbs()[1].
        window()->placeTagMarker(kTagStart + kSecond + kSecond / 10);
        // For example, 50 % x and 30 % y on a 320 by 240 surface put the foot at 160,72.
        const QPoint expected(int(surface.width() * x / 100.0), int(surface.height() * y / 100.0));
        const QPoint foot = markerFoot();
        // One pixel of slack for rounding between the percent and the marker's place.
        QVERIFY2(std::abs(foot.x() - expected.x()) <= 1 && std::abs(foot.y() - expected.y()) <= 1,
                 qPrintable(QStringLiteral("foot %1,%2 expected %3,%4")
                                .arg(foot.x())
                                .arg(foot.y())
                                .arg(expected.x())
                                .arg(expected.y())));
        // Removes the fixed size and waits for the frame to grow past 800 again, so later tests
        // get the large frame.
        world->frame()->setMinimumSize(0, 0);
        world->frame()->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        QTRY_VERIFY_WITH_TIMEOUT(world->frame()->width() > 800, kWait);
    }

    // A press on the marker pauses and shows the tag in the popup, sized to
    // its picture.
    void markerClickOpensThePopup_data() {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<QSize>("size");
        QTest::newRow("wide picture") << QSize(200, 100) << QSize(120, 75);
        QTest::newRow("tall picture") << QSize(60, 240) << QSize(30, 135);
        // A square picture fits as 120 by 120, and with the added height the popup is 120 by 135.
        QTest::newRow("square picture") << QSize(300, 300) << QSize(120, 135);
        // Without a picture the popup takes the full 120 by 135.
        QTest::newRow("no picture") << QSize() << QSize(120, 135);
    }
    void markerClickOpensThePopup() {
        QFETCH(QSize, picture);
        QFETCH(QSize, size);
        const auto tag = addTag(61, 71);
        QVERIFY(tag);
        if (picture.isValid()) tag->setTagImage(Picture(picture.width(), picture.height()));
        window()->seek_to(kTagStart + kSecond);
        // Paused within one colour-clip frame either side of 62 s.
        QVERIFY(world->waitForPausedAt(kTagStart + kSecond - kColourFrame, kTagStart + kSecond + kColourFrame, kWait));
        // The marker shows only once playback runs, and the click must be seen to pause that
        // playback.
        window()->slot_playStatus_toChange(true);
        QCOMPARE(window()->previewStatus(), xVideoWnd_ui::kPlaying);
        QTRY_VERIFY_WITH_TIMEOUT(marker()->isVisible(), kWait);
        QTest::mouseClick(marker(), Qt::LeftButton, {}, marker()->rect().center());
        QCOMPARE(window()->previewStatus(), xVideoWnd_ui::kPaused);
        QVERIFY(popup()->isVisible());
        QCOMPARE(popup()->clip(), tag);
        QCOMPARE(popup()->size(), size);
        // The popup must be able to paint at the size it chose.
        QVERIFY(!popup()->grab().isNull());
    }

    void noPopupForAnOwnTagBeingEdited() {
        const auto tag = addTag(61, 71);
        QVERIFY(tag);
        window()->beginTagEdit(tag, false);
        window()->placeTagMarker(kTagStart + kSecond / 2);
        QVERIFY(marker()->isVisible());
        QTest::mouseClick(marker(), Qt::LeftButton, {}, marker()->rect().center());
        // Editing one's own tag turns the marker into a drag handle: a click opens no popup and
        // playback stays paused.
        QVERIFY(popup()->isHidden());
        QCOMPARE(window()->previewStatus(), xVideoWnd_ui::kPaused);
    }

    // A popup that would cross the surface's right or bottom edge moves in.
    void popupStaysOnTheSurface_data() {
        QTest::addColumn<float>("x");
        QTest::addColumn<float>("y");
        QTest::addColumn<bool>("movedLeft");
        QTest::addColumn<bool>("movedUp");
        QTest::newRow("middle") << 30.0f << 50.0f << false << false;
        QTest::newRow("right edge") << 95.0f << 50.0f << true << false;
        QTest::newRow("bottom edge") << 30.0f << 100.0f << false << true;
        QTest::newRow("bottom right") << 100.0f << 100.0f << true << true;
    }
    void popupStaysOnTheSurface() {
        QFETCH(float, x);
        QFETCH(float, y);
        QFETCH(bool, movedLeft);
        QFETCH(bool, movedUp);
        const auto tag = addTag(61, 71);
        QVERIFY(tag);
        tag->setTagImage(Picture(200, 100));
        for (const auto& record : tag->getThumbs()) {
            record->x = x;
            record->y = y;
        }
        window()->placeTagMarker(kTagStart);
        window()->slot_tagClicked();
        QVERIFY(popup()->isVisible());
        const QWidget* surface = window()->playSurface();
        // The popup's default place is just right of the marker's top-right; QRect's right is
        // inclusive, hence the + 1.
        const QPoint corner = surface->mapFrom(window(), marker()->geometry().topRight() + QPoint(1, 0));
        const QPoint at = surface->mapFrom(window(), popup()->pos());
        const int sw = surface->width(), sh = surface->height();
        // Moved left, its right edge stops one marker width short of the surface's right: with a
        // 320-wide surface and a 120-wide popup, x = 200 - marker width.
        QCOMPARE(at.x(), movedLeft ? sw - popup()->width() - marker()->width() : corner.x());
        QCOMPARE(at.y(), movedUp ? sh - popup()->height() - marker()->height() : corner.y());
        QVERIFY(at.x() + popup()->width() <= sw);
        QVERIFY(at.y() + popup()->height() <= sh);
    }

    // Only web pages are opened from the popup.
    void popupOpensWebAddressesOnly_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("opened");
        QTest::newRow("http") << QStringLiteral("http://a.b/c") << QStringLiteral("http://a.b/c");
        QTest::newRow("https") << QStringLiteral("https://a.b/c?d=1") << QStringLiteral("https://a.b/c?d=1");
        // Blanks around the address are trimmed, and backslashes after the scheme become slashes.
        QTest::newRow("with blanks") << QStringLiteral(" http://a.b/c ") << QStringLiteral("http://a.b/c");
        QTest::newRow("backslashes") << QStringLiteral("http:\\\\a.b/c") << QStringLiteral("http://a.b/c");
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("ftp") << QStringLiteral("ftp://a.b/c") << QString();
        QTest::newRow("javascript") << QStringLiteral("javascript:alert(1)") << QString();
        QTest::newRow("file") << QStringLiteral("file:///etc/passwd") << QString();
        // An http address without a host is not opened.
        QTest::newRow("no host") << QStringLiteral("http:///etc/passwd") << QString();
    }
    void popupOpensWebAddressesOnly() {
        QFETCH(QString, url);
        QFETCH(QString, opened);
        const auto tag = addTag(61, 71);
        QVERIFY(tag);
        tag->setUrl(url);
        window()->placeTagMarker(kTagStart);
        window()->slot_tagClicked();
        QVERIFY(popup()->isVisible());
        // Made after the popup shows, so only the click's address is recorded; its destructor
        // unregisters the schemes at the end of the row.
        UrlCatcher catcher;
        QTest::mouseClick(popup(), Qt::LeftButton, {}, popup()->rect().center());
        QCOMPARE(catcher.opened, opened.isEmpty() ? QStringList() : QStringList{opened});
    }

    void seekWithinTheShownTagHidesThePopup() {
        const auto tag = addTag(61, 71);
        QVERIFY(tag);
        window()->placeTagMarker(kTagStart);
        window()->slot_tagClicked();
        QVERIFY(popup()->isVisible());
        window()->seek_to(kTagStart + 3 * kSecond);
        // Seeking within the same tag still closes the popup.
        QVERIFY(popup()->isHidden());
        // Playing hides it too.
        window()->slot_tagClicked();
        QVERIFY(popup()->isVisible());
        window()->slot_playStatus_toChange(true);
        QVERIFY(popup()->isHidden());
    }

    // A drop sets the selected record's point; later unplaced records follow.
    void dropSetsTheSelectedRecord_data() {
        QTest::addColumn<bool>("embedded");
        QTest::newRow("own tag") << false;
        QTest::newRow("embedded tag") << true;
    }
    void dropSetsTheSelectedRecord() {
        QFETCH(bool, embedded);
        const auto tag = addTag(61, 71);
        QVERIFY(tag);
        tag->setEmbedded(embedded);
        // Record 6 is placed by the user at 5 %, so it must not follow the drop.
        tag->getThumbs()[6]->placed = true;
        tag->getThumbs()[6]->x = 5.0f;
        window()->beginTagEdit(tag, false);
        const auto selected = tag->getThumbs()[3];
        window()->selectThumb(selected);
        QCOMPARE(window()->selectedThumb(), selected);
        // Clicks the middle of the fourth cell, again selecting record 3 the way a user would.
        QTest::mouseClick(window()->tagEditor()->tagTrack(), Qt::LeftButton, {},
                          QPoint(xTagTrack::kLeft + 3 * 60 + 30, 22));
        const QSize surface = window()->playSurface()->size();
        const QPoint point(surface.width() / 4, surface.height() * 3 / 4);
        const QPoint topLeft = topLeftFor(point);
        // Passes the top-left as a drop would, with no pointer events involved.
        window()->markerMoved(topLeft.x(), topLeft.y());
        const auto& records = tag->getThumbs();
        if (embedded) {
            // An embedded tag keeps every point: each x is still 50 % or record 6's 5 %.
            for (const auto& record : records) QVERIFY(record->x == 50.0f || record->x == 5.0f);
            QVERIFY(!selected->placed);
            return;
        }
        // Tighter than the pointer test, because the exact top-left is passed in.
        QVERIFY(std::abs(selected->x - 25.0f) < 0.5f);
        QVERIFY(std::abs(selected->y - 75.0f) < 0.5f);
        QVERIFY(selected->placed);
        for (int i = 0; i < 10; ++i) {
            const xTagThumb& r = *records[i];
            if (i < 3) QCOMPARE(r.x, 50.0f);       // earlier records keep theirs
            else if (i == 6) QCOMPARE(r.x, 5.0f);  // placed by the user
            else if (i > 3) QCOMPARE(r.x, selected->x);
            // Only the selected record becomes placed, record 6 stays placed, and every other
            // record stays unplaced.
            if (i != 3) QVERIFY(i == 6 ? r.placed : !r.placed);
        }
    }

    // A drag step keeps the marker on the surface; only an own tag in edit
    // mode moves.
    void dragStaysOnTheSurface_data() {
        QTest::addColumn<QPoint>("to");  // on the surface, for the top-left
        QTest::addColumn<QPoint>("clamped");
        QTest::newRow("inside") << QPoint(40, 50) << QPoint(40, 50);
        QTest::newRow("left and above") << QPoint(-200, -90) << QPoint(0, 0);
        // (-1, -1) stands for the far corner, worked out in the test because it depends on the
        // surface and marker sizes.
        QTest::newRow("right and below") << QPoint(5000, 4000) << QPoint(-1, -1);  // the far corner
    }
    void dragStaysOnTheSurface() {
        QFETCH(QPoint, to);
        QFETCH(QPoint, clamped);
        const auto tag = addTag(61, 71);
        QVERIFY(tag);
        window()->beginTagEdit(tag, false);
        window()->placeTagMarker(kTagStart);
        const QWidget* surface = window()->playSurface();
        if (clamped == QPoint(-1, -1))
            clamped = QPoint(surface->width() - marker()->width(), surface->height() - marker()->height());
        marker()->dragTo(surface->mapToGlobal(to), false);
        // The top-left is clamped so that the whole marker stays on the surface.
        QCOMPARE(surface->mapFrom(window(), marker()->pos()), clamped);
        // Out of edit mode the marker does not move.
        window()->endTagEdit(true);
        window()->placeTagMarker(kTagStart);
        const QPoint still = marker()->pos();
        marker()->dragTo(surface->mapToGlobal(QPoint(3, 3)), true);
        QCOMPARE(marker()->pos(), still);
    }
};

// The .moc include after it is needed because both UrlCatcher and the fixture declare Q_OBJECT in
// this source file.
LUMO_GUI_TEST_MAIN(TagEditingTest)
#include "TagEditingTest.moc"
