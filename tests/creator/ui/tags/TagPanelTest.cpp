// The tag panel offscreen in the video window over the real core on the
// colour clip: its place, the add area's checks in their order and the tag
// they open in the editor, and opening tags from the strip.
#include <QAction>
#include <QFrame>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include "creator/ui/frame/xMessageBox.h"
#include "creator/ui/tags/xEditTagWnd.h"
#include "creator/ui/video/xProgressBar_ui.h"
#include "creator/ui/video/xVideoWnd_ui.h"
#include "tests/creator/ui/GuiTestMain.h"
#include "tests/creator/ui/TagStripSupport.h"
#include "tests/creator/ui/VideoWindowSupport.h"
#include "tests/creator/ui/WidgetFixtures.h"

using namespace lumo::test;

namespace {

constexpr int kWait = 30'000;

// The ten-tag warning text. Rows expect it as the box text, and addChecks uses it to pick out the
// one box expected to carry three buttons instead of one.
const QString kTenTags = QStringLiteral("Each file can only add 10 tags.New adding tag will not save into JRF file!");

}  // namespace

// Each test function gets a fresh VideoWorld from init() and drops it in cleanup(), so a task id
// is only meaningful within one test run.
class TagPanelTest : public QObject {
    Q_OBJECT

    std::unique_ptr<VideoWorld> world;
    // The colour clip's task in the current world; -1 until a test adds it, and reset by
    // cleanup().
    int id = -1;

    xVideoWnd_ui* window() const { return world->window.get(); }
    xEditPanel_ui* panel() const { return window()->tagPanel(); }
    xClipView_ui* strip() const { return window()->tagStrip(); }
    // Looks the task up in the core on every call, so comparisons see the item the core holds at
    // that moment.
    std::shared_ptr<xTaskItem> task() const { return world->core->findTask(id); }
    // Clicks the centre of the panel's child frame named mFrameAdd, the add area whose checks
    // addChecks walks through.
    void clickAddArea() const {
        QFrame* area = Child<QFrame>(panel(), "mFrameAdd");
        QTest::mouseClick(area, Qt::LeftButton, {}, area->rect().center());
    }
    // Shows the task paused at t.
    bool showAt(XREFTIME t) {
        // Returns false if the bar's duration stays zero for kWait or the position reads back as
        // anything other than t. Callers QVERIFY the result.
        window()->setTask(id);
        if (!WaitUntil([&] { return world->bar()->duration() > 0; }, kWait)) return false;
        world->pauseAndRead();
        world->bar()->setPosition(t);
        return world->bar()->position() == t;
    }

private slots:
    // Every test needs the colour clip; an empty result fails the run before any world is built.
    void initTestCase() { QVERIFY(!ColourClip().isEmpty()); }
    void init() { world = std::make_unique<VideoWorld>(QSize(900, 700)); }
    void cleanup() {
        // An edit left open by a row that returned early is ended before the world goes, so the
        // editor is not torn down mid-edit.
        if (window()->isEditing()) window()->endTagEdit(true);
        world.reset();
        id = -1;
    }

    void panelInTheWindow() {
        QVERIFY(panel());
        QCOMPARE(strip()->parentWidget(), panel());
        QCOMPARE(panel()->height(), xEditPanel_ui::kHeight);
        QCOMPARE(strip()->height(), 94);
        // Under the bar, across the window.
        QVERIFY(panel()->geometry().top() >= world->bar()->geometry().bottom());
        // The panel spans the window less 4 pixels; with a 900 pixel window that is 896.
        QCOMPARE(panel()->width(), window()->width() - 4);
    }

    // The rows fix the order of the add area's checks: no task in the list, then no task shown,
    // then a busy state (3 or 6, even at 30 s), then the first minute (even over a tag), then a
    // tag under the bar (even with ten tags), then the ten-tag question. Per the row names,
    // 600'000'000 is exactly 60 s and passes, while one unit less fails. Answers 1, 2 and 0 are
    // Known, Ignore and Cancel.
    void addChecks_data() {
        QTest::addColumn<bool>("listed");  // the task is in the list
        QTest::addColumn<bool>("shown");   // and shown in the window
        QTest::addColumn<int>("state");
        QTest::addColumn<XREFTIME>("at");      // the bar's position
        QTest::addColumn<QString>("tags");     // at 0, 5, 10 ... s: 'o' own, 'u' unchecked, 'e' embedded
        QTest::addColumn<bool>("covered");     // a tag [t - 3 s, t + 3 s) besides
        QTest::addColumn<int>("answer");       // to the ten-tag question
        QTest::addColumn<QString>("message");  // the first box; empty: none
        QTest::addColumn<bool>("opened");
        QTest::addColumn<bool>("askedAgain");  // at the next add
        // Tags from the pattern end by 50 s, so 61 s lies past all of them unless the covered tag
        // is added.
        const XREFTIME t61 = 61 * kSecond, t30 = 30 * kSecond;
        const QString list = QStringLiteral("Please add file to source list!");
        const QString preview =
            QStringLiteral("Only preview file can add tags! Please double-click at file to add tag.");
        const QString busy = QStringLiteral("It is unable to add clip now!");
        const QString minute = QStringLiteral("Video tag can not be add to the previous one minute!");
        const QString covered = QStringLiteral("There was a video tag on current frame!");
        // The mixed pattern still has ten entries; embedded and unchecked tags count toward the
        // ten.
        const QString ten = QStringLiteral("oooooooooo"), mixed = QStringLiteral("oeuoeuooou");
        QTest::newRow("empty list") << false << false << 1 << XREFTIME(0) << "" << false << 1 << list << false << false;
        QTest::newRow("no task shown") << true << false << 1 << XREFTIME(0) << "" << false << 1 << preview << false
                                       << false;
        QTest::newRow("paused, before a minute")
            << true << true << 6 << t30 << "" << false << 1 << busy << false << false;
        QTest::newRow("converting") << true << true << 3 << t61 << "" << false << 1 << busy << false << false;
        QTest::newRow("59.9999999 s") << true << true << 1 << XREFTIME(599'999'999) << "" << false << 1 << minute
                                      << false << false;
        QTest::newRow("before a minute on a tag")
            << true << true << 1 << t30 << "" << true << 1 << minute << false << false;
        QTest::newRow("exactly 60 s") << true << true << 1 << XREFTIME(600'000'000) << "" << false << 1 << "" << true
                                      << false;
        QTest::newRow("stopped, 61 s") << true << true << 7 << t61 << "" << false << 1 << "" << true << false;
        QTest::newRow("on a tag") << true << true << 1 << t61 << "" << true << 1 << covered << false << false;
        QTest::newRow("on a tag with ten tags")
            << true << true << 1 << t61 << ten << true << 1 << covered << false << false;
        QTest::newRow("nine tags") << true << true << 1 << t61 << "ooooooooo" << false << 1 << "" << true << false;
        QTest::newRow("ten tags, Known") << true << true << 1 << t61 << ten << false << 1 << kTenTags << true << true;
        QTest::newRow("ten embedded and unchecked, Known")
            << true << true << 1 << t61 << mixed << false << 1 << kTenTags << true << true;
        QTest::newRow("ten tags, Ignore")
            << true << true << 1 << t61 << mixed << false << 2 << kTenTags << true << false;
        QTest::newRow("ten tags, Cancel") << true << true << 1 << t61 << ten << false << 0 << kTenTags << false << true;
    }
    void addChecks() {
        QFETCH(bool, listed);
        QFETCH(bool, shown);
        QFETCH(int, state);
        QFETCH(XREFTIME, at);
        QFETCH(QString, tags);
        QFETCH(bool, covered);
        QFETCH(int, answer);
        QFETCH(QString, message);
        QFETCH(bool, opened);
        QFETCH(bool, askedAgain);
        if (listed) {
            id = world->add(ColourClip());
            QVERIFY(id >= 0);
            for (int i = 0; i < tags.size(); ++i) {
                // Tag i spans [5i, 5i + 5) seconds; the ninth ends at 45 s and the tenth at 50 s.
                auto tag = Tag(id, 5 * i, 5 * i + 5);
                tag->setEmbedded(tags[i] == QLatin1Char('e'));
                if (tags[i] == QLatin1Char('u')) tag->setChecked(false);
                QCOMPARE(world->core->addClip(id, tag), xTaskManager::kClipAdded);
            }
            // Centres a 6 s tag on the bar's whole second: at 61 s it spans 58 to 64 s, and at 30
            // s it spans 27 to 33 s.
            if (covered) QCOMPARE(world->core->addClip(id, Tag(id, int(at / kSecond) - 3, int(at / kSecond) + 3)), 0);
            if (shown) QVERIFY(showAt(at));
            // The state is put after showAt, so it is the state in force when the add area is
            // clicked.
            world->core->putState(id, state);
        }
        // Captured before the click so the count after it can be compared; without a listed task
        // there is nothing to count.
        const int before = listed ? task()->getClipCount() : 0;

        // Records every message box raised while it lives and answers each with the given button;
        // the rows expect at most one.
        Boxes boxes(answer);
        clickAddArea();
        QCOMPARE(boxes.texts, message.isEmpty() ? QStringList() : QStringList{message});
        for (const auto& q : boxes.asked) {
            QCOMPARE(q.title, QStringLiteral("Tips"));
            if (q.text == kTenTags) {
                // Only the ten-tag box offers three buttons; every other box here has only OK.
                QCOMPARE(q.buttons, QStringList({"btnOK", "btnNo", "btnCancel_2"}));
                QCOMPARE(q.buttonTexts, QStringList({"Known", "Ignore", "Cancel"}));
            } else {
                QCOMPARE(q.buttons, QStringList{"btnOK"});
            }
        }
        QCOMPARE(window()->isEditing(), opened);
        QCOMPARE(window()->tagEditor()->isVisible(), opened);
        if (listed) QCOMPARE(task()->getClipCount(), before);  // a new tag joins when it is saved
        // Only the Ignore answer leaves the panel's warnings silenced.
        QCOMPARE(panel()->warningsSilenced(), answer == 2);
        if (!opened) return;
        const auto tag = window()->editedTag();
        QVERIFY(window()->isNewTag());
        // A new tag starts at the bar's position and runs 10 s, e.g. 61 to 71 s, with ten
        // thumbnails.
        QCOMPARE(tag->getRange().start, at);
        QCOMPARE(tag->getRange().end, at + 10 * kSecond);
        QCOMPARE(tag->getTaskId(), id);
        QCOMPARE(tag->getTaskItem(), task());
        QCOMPARE(tag->getThumbs().size(), size_t(10));
        QCOMPARE(window()->tagEditor()->clip(), tag);

        // The next add, elsewhere, asks again unless "Ignore" silenced it.
        window()->endTagEdit(true);
        // Moves 5 s on (61 s becomes 66 s) before adding again. Answer 1 lets the editor reopen
        // after any ten-tag question.
        QVERIFY(showAt(at + 5 * kSecond));
        Boxes again(1);
        clickAddArea();
        QCOMPARE(again.texts, askedAgain ? QStringList{kTenTags} : QStringList());
        QVERIFY(window()->isEditing());
    }

    // States 1 and 4 open the editor. States 3 and 6 show the edit-busy box. An embedded tag opens
    // nothing and shows no box. A tag of a task that is not shown is ignored.
    void openTagFromTheStrip_data() {
        QTest::addColumn<QString>("via");  // "double click", "menu" or "other task"
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("embedded");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("opened");
        const QString busy = QStringLiteral("It is unable to edit clip now!");
        QTest::newRow("double click") << "double click" << 1 << false << "" << true;
        QTest::newRow("double click, finished") << "double click" << 4 << false << "" << true;
        QTest::newRow("double click, converting") << "double click" << 3 << false << busy << false;
        QTest::newRow("double click, paused") << "double click" << 6 << false << busy << false;
        QTest::newRow("double click, embedded") << "double click" << 1 << true << "" << false;
        QTest::newRow("menu Edit") << "menu" << 1 << false << "" << true;
        QTest::newRow("a task not shown") << "other task" << 1 << false << "" << false;
    }
    void openTagFromTheStrip() {
        QFETCH(QString, via);
        QFETCH(int, state);
        QFETCH(bool, embedded);
        QFETCH(QString, message);
        QFETCH(bool, opened);
        id = world->add(ColourClip());
        QVERIFY(id >= 0);
        // Both tasks get a tag at 20 to 28 s, so the only difference in the "other task" row is
        // whose task the ids name.
        auto tag = Tag(id, 20, 28);
        tag->setEmbedded(embedded);
        QCOMPARE(world->core->addClip(id, tag), xTaskManager::kClipAdded);
        const int other = world->add(ClipOfSize(320, 240));
        QVERIFY(other >= 0);
        auto otherTag = Tag(other, 20, 28);
        QCOMPARE(world->core->addClip(other, otherTag), xTaskManager::kClipAdded);
        window()->setTask(id);
        world->pauseAndRead();
        world->core->putState(id, state);

        Boxes boxes;
        // The shown task has one tag, so cell 0 is it.
        const QPoint cell = CellMiddle(strip(), 0);
        if (via == QLatin1String("double click")) {
            QTest::mouseDClick(strip(), Qt::LeftButton, {}, cell);
        } else if (via == QLatin1String("menu")) {
            // The press selects the cell first; the context menu's Edit then acts on that
            // selection at the same point.
            PressAt(strip(), cell);
            StripMenu(strip(), QStringLiteral("Edit"), cell);
        } else {
            // Calls the panel's slot directly with the other task's ids, as the strip of another
            // task would, bypassing the shown strip.
            panel()->slot_editClip(other, otherTag->getClipId());
        }
        QCOMPARE(boxes.texts, message.isEmpty() ? QStringList() : QStringList{message});
        QCOMPARE(window()->isEditing(), opened);
        if (!opened) return;
        // An existing tag is edited in place: the editor holds the strip's own xClip object, not a
        // new tag.
        QVERIFY(!window()->isNewTag());
        QCOMPARE(window()->editedTag(), tag);
        QVERIFY(tag->isOpenInEditor());
        QVERIFY(window()->tagEditor()->isVisible());
    }
};

LUMO_GUI_TEST_MAIN(TagPanelTest)
#include "TagPanelTest.moc"
