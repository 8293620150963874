// The task list's rows over the real task manager on generated clips: tag
// rows in time order, moves, the hint frame, clearing, the refresh signals
// and the scroll-bar rule.
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <memory>

#include "creator/ui/tasklist/xTableModel.h"
#include "creator/ui/tasklist/xTableView_ui.h"
#include "tests/creator/ui/GuiTestMain.h"
#include "tests/creator/ui/TaskListSupport.h"

using namespace lumo::test;

namespace {

// Counts the repaint requests the model forwards.
class CountingView : public xTableView_ui {
public:
    // Tests set this to 0 before counting.
    int refreshes = 0;
    void refreshItem(int id) override {
        ++refreshes;
        // Passing the call on keeps the view's own repaint.
        xTableView_ui::refreshItem(id);
    }
};

// The clip ids under a task row, in row order.
std::vector<int> TagRows(xTableModel* model, int row) {
    std::vector<int> ids;
    QStandardItem* parent = model->item(row, 0);
    for (int i = 0; parent && i < parent->rowCount(); ++i) {
        auto* child = static_cast<xTableItem*>(parent->child(i));
        // A child row that is not a tag shows as -1. A missing task row gives an empty list.
        ids.push_back(child->rowType == xTableItem::kTagRow ? child->clipId : -1);
    }
    return ids;
}

std::vector<XREFTIME> Starts(ListManager* manager, int task, const std::vector<int>& clips) {
    std::vector<XREFTIME> starts;
    const auto item = manager->findTask(task);
    // -1 stands for a task or clip the manager does not hold.
    for (int id : clips) starts.push_back(item && item->findClip(id) ? item->findClip(id)->getRange().start : -1);
    return starts;
}

}  // namespace

class TaskListModelTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ListCore> core;
    std::unique_ptr<CountingView> view;

    xTableModel* model() const { return view->tableModel(); }

private slots:
    void init() {
        core = std::make_unique<ListCore>();
        view = std::make_unique<CountingView>();
        // Each test starts from a new core and a new shown view.
        QVERIFY(ShowList(*view, *core, QSize(600, 400)));
    }
    void cleanup() {
        view.reset();
        core.reset();
    }

    void jrfSourceBringsItsTagRowsInTimeOrder() {
        // Written out of time order; the rows follow time.
        const QString jrf =
            JrfWithTags(QStringLiteral("tagged.jrf"), {{u"third", 40, 46}, {u"first", 5, 11}, {u"second", 20, 26}});
        // The JRF lists its tags in the order 40, 5, 20 s.
        const int id = AddTask(core->manager.get(), jrf);
        QVERIFY(id >= 0);
        QCOMPARE(model()->rowCount(), 1);
        const auto rows = TagRows(model(), 0);
        QCOMPARE(rows.size(), size_t(3));
        // At 10,000,000 units per second, 5 s is 50,000,000.
        QCOMPARE(Starts(core->manager.get(), id, rows), (std::vector<XREFTIME>{50'000'000, 200'000'000, 400'000'000}));
        QCOMPARE(model()->tableItem(0, 0)->text(), QStringLiteral("tagged.jrf"));
    }

    void newTagsAreInsertedByTime() {
        const int id = AddTask(core->manager.get(), LinkToClip(QStringLiteral("times.mp4")));
        QVERIFY(id >= 0);
        struct Step {
            int start, end;
        };
        // After [10,16] and [30,36]: one between, one before all, one starting
        // where the last ends (before it: the first tag ending at or after a
        // new start is the one it goes in front of), one after all.
        const Step steps[] = {{10, 16}, {30, 36}, {20, 26}, {0, 6}, {36, 42}, {50, 56}};
        // [36,42] goes before [30,36], because [30,36] ends at 36, which is at or after 36.
        for (const Step& s : steps)
            QCOMPARE(core->manager->addClip(id, Tag(id, s.start, s.end)), xTaskManager::kClipAdded);
        // The rows end up [0,6], [10,16], [20,26], [36,42], [30,36], [50,56].
        QCOMPARE(Starts(core->manager.get(), id, TagRows(model(), 0)),
                 (std::vector<XREFTIME>{0, 100'000'000, 200'000'000, 360'000'000, 300'000'000, 500'000'000}));
        // A tag the manager does not hold gets no row.
        model()->slot_addClip(id, 999'999);
        // Clip 999999 is unknown, so the count stays at 6.
        QCOMPARE(model()->item(0, 0)->rowCount(), 6);
        // Removed tags leave.
        const auto second = TagRows(model(), 0)[1];
        QVERIFY(core->manager->removeClip(id, second));
        QCOMPARE(model()->item(0, 0)->rowCount(), 5);
    }

    // Beside [10,20] and [40,50]: where the new tag's row goes.
    void aNewTagGoesBeforeTheFirstThatEndsAtOrAfterItsStart_data() {
        // [20,30] goes before [10,20], whose end 20 equals its start. For [21,30], [10,20] ends
        // too early and [40,50] ends at 50, so it lands at row 1. [51,60] finds no such tag and
        // goes last.
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("end");
        QTest::addColumn<int>("row");
        QTest::newRow("ends where the first starts") << 0 << 10 << 0;
        QTest::newRow("starts where the first ends") << 20 << 30 << 0;
        QTest::newRow("a second after the first") << 21 << 30 << 1;
        QTest::newRow("ends where the last starts") << 30 << 40 << 1;
        QTest::newRow("starts where the last ends") << 50 << 60 << 1;
        QTest::newRow("after all") << 51 << 60 << 2;
    }
    void aNewTagGoesBeforeTheFirstThatEndsAtOrAfterItsStart() {
        QFETCH(int, start);
        QFETCH(int, end);
        QFETCH(int, row);
        const int id = AddTask(core->manager.get(), LinkToClip(QStringLiteral("touching.mp4")));
        QVERIFY(id >= 0);
        QCOMPARE(core->manager->addClip(id, Tag(id, 10, 20)), xTaskManager::kClipAdded);
        QCOMPARE(core->manager->addClip(id, Tag(id, 40, 50)), xTaskManager::kClipAdded);
        QCOMPARE(core->manager->addClip(id, Tag(id, start, end)), xTaskManager::kClipAdded);
        std::vector<XREFTIME> expected{100'000'000, 400'000'000};
        // Seconds are turned into units, and the new start is inserted at the expected row.
        expected.insert(expected.begin() + row, start * 10'000'000LL);
        QCOMPARE(Starts(core->manager.get(), id, TagRows(model(), 0)), expected);
    }

    void movingATaskToTheTopSelectsItCollapsedWithItsTags() {
        const int first = AddTask(core->manager.get(), LinkToClip(QStringLiteral("m1.mp4")));
        const int second = AddTask(core->manager.get(), LinkToClip(QStringLiteral("m2.mp4")));
        QVERIFY(first >= 0 && second >= 0);
        QCOMPARE(core->manager->addClip(second, Tag(second, 10, 16)), 0);
        QCOMPARE(core->manager->addClip(second, Tag(second, 20, 26)), 0);
        // Expanded first, so the move can be seen to collapse it.
        view->setExpanded(model()->item(1, 0)->index(), true);
        core->manager->moveTask(second, 0);
        QCOMPARE(model()->tableItem(0, 0)->taskId, second);
        QCOMPARE(model()->tableItem(1, 0)->taskId, first);
        QCOMPARE(model()->item(0, 0)->rowCount(), 2);
        // The moved task keeps its two tag rows but loses its expansion, and it becomes the only
        // selection.
        QVERIFY(!view->isExpanded(model()->item(0, 0)->index()));
        QCOMPARE(view->selectedItems(), QList<int>{second});
    }

    void theHintFollowsTheRows() {
        // The hint shows while the list has no rows.
        QVERIFY(!view->hintFrame()->isHidden());
        const int id = AddTask(core->manager.get(), LinkToClip(QStringLiteral("hint.mp4")));
        QVERIFY(id >= 0);
        QVERIFY(view->hintFrame()->isHidden());
        QVERIFY(core->manager->removeTask(id));
        QCOMPARE(model()->rowCount(), 0);
        QVERIFY(!view->hintFrame()->isHidden());
    }

    void clearingKeepsExactlyTheTaskWithAnOpenTag() {
        const int a = AddTask(core->manager.get(), LinkToClip(QStringLiteral("c1.mp4")));
        const int b = AddTask(core->manager.get(), LinkToClip(QStringLiteral("c2.mp4")));
        const int c = AddTask(core->manager.get(), LinkToClip(QStringLiteral("c3.mp4")));
        QVERIFY(a >= 0 && b >= 0 && c >= 0);
        auto open = Tag(b, 10, 16);
        QCOMPARE(core->manager->addClip(b, open), 0);
        QCOMPARE(core->manager->addClip(c, Tag(c, 10, 16)), 0);
        // Only b's tag is open in the editor. c's tag is not, so c goes too.
        open->setOpenInEditor(true);
        core->manager->clearTasks();
        QCOMPARE(model()->rowCount(), 1);
        QCOMPARE(model()->tableItem(0, 0)->taskId, b);
        QCOMPARE(model()->item(0, 0)->rowCount(), 1);
    }

    void withoutAsyncRefreshProgressNoLongerRepaintsButTagsFollow() {
        const int id = AddTask(core->manager.get(), LinkToClip(QStringLiteral("fresh.mp4")));
        QVERIFY(id >= 0);
        QCoreApplication::processEvents();
        view->refreshes = 0;
        // With async refresh on, one signal leads to one repaint request.
        emit core->manager->sig_AsynFresh(id);
        QVERIFY(WaitUntil([&] { return view->refreshes == 1; }));
        view->enableAsyncRefresh(false);
        view->refreshes = 0;
        for (int i = 0; i < 5; ++i) emit core->manager->sig_AsynFresh(id);
        QCoreApplication::processEvents();
        // Two rounds let any queued deliveries run before counting.
        QCoreApplication::processEvents();
        QCOMPARE(view->refreshes, 0);
        // Tag rows still follow adds and removals with async refresh off.
        QCOMPARE(core->manager->addClip(id, Tag(id, 10, 16)), 0);
        QCOMPARE(model()->item(0, 0)->rowCount(), 1);
        QVERIFY(core->manager->removeClip(id, TagRows(model(), 0)[0]));
        QCOMPARE(model()->item(0, 0)->rowCount(), 0);
    }

    void theScrollBarCountsTheLastTaskRowOnly() {
        // One task whose tag rows run past the bottom: no scroll bar.
        view->resize(600, 200);
        const int id = AddTask(core->manager.get(), LinkToClip(QStringLiteral("s0.mp4")));
        QVERIFY(id >= 0);
        // Ten 5 s tags, 6 s apart, run past the 200 px viewport once expanded.
        for (int i = 0; i < 10; ++i) QCOMPARE(core->manager->addClip(id, Tag(id, i * 6, i * 6 + 5)), 0);
        QModelIndex index = model()->item(0, 0)->index();
        emit view->sig_expand_item(index);
        view->setExpanded(index, true);
        model()->updateScrollBarPolicy();
        // The last tag row lies below the viewport, yet the policy stays off, because only task
        // rows count.
        QVERIFY(view->visualRect(model()->item(0, 0)->child(9)->index()).bottom() >= view->viewport()->height());
        QCOMPARE(view->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        // Tasks past the bottom: as needed.
        for (int i = 1; i < 12; ++i)
            QVERIFY(AddTask(core->manager.get(), LinkToClip(QStringLiteral("s%1.mp4").arg(i))) >= 0);
        view->setExpanded(index, false);
        model()->updateScrollBarPolicy();
        // Twelve collapsed task rows overflow the viewport, so the policy becomes as-needed.
        QCOMPARE(view->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
        // Back to a few rows: off again.
        for (int i = 11; i >= 3; --i) QVERIFY(core->manager->removeTask(model()->tableItem(i, 0)->taskId));
        // No updateScrollBarPolicy call comes first, so removing tasks must reset the policy. They
        // were removed from row 11 down to row 3, which keeps the lower indexes valid while
        // removing.
        QCOMPARE(view->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    }
};

LUMO_GUI_TEST_MAIN(TaskListModelTest)
#include "TaskListModelTest.moc"
