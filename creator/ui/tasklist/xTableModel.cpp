/*
 * Keeps the two-level row tree in step with task manager signals. Task additions, removals, moves
 * and count changes are connected when the manager is set. Tag additions and removals, and the
 * queued refresh and status signals, are connected once async refresh is on; refresh and status go
 * on to the view through xIItemOperator. Task rows are found by a linear search of column 0. After
 * structural changes the vertical scroll bar policy is recomputed, deferred and coalesced for
 * additions. setAsyncRefresh does nothing until a task manager is set.
 */
#include "creator/ui/tasklist/xTableModel.h"

#include <QAbstractItemView>

#include "creator/core/tasks/xTaskManager.h"
#include "creator/ui/frame/xIItemOperator.h"

xTableItem::xTableItem(int type, int task, int clip) : rowType(type), taskId(task), clipId(clip) {
    setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
}

xTableModel::xTableModel(QWidget* view) : QStandardItemModel(view) {
    // Either cast can give null; without an xIItemOperator view, refreshes, status changes and
    // post-move selection are dropped.
    operator_ = dynamic_cast<xIItemOperator*>(view);
    view_ = qobject_cast<QAbstractItemView*>(view);
}

xTableModel::~xTableModel() { taskManager_.reset(); }

void xTableModel::setTaskManager(const std::shared_ptr<xTaskManager>& manager) {
    taskManager_ = manager;
    if (!manager) return;
    xTaskManager* m = manager.get();
    connect(m, &xTaskManager::sig_addTask, this, &xTableModel::slot_addTask);
    connect(m, &xTaskManager::sig_removeTask, this, &xTableModel::slot_removeTask);
    connect(m, &xTaskManager::sig_moveTask, this, &xTableModel::slot_moveTask);
    connect(m, &xTaskManager::sig_item_count_changed, this, &xTableModel::slot_taskCountChanged);
}

void xTableModel::setAsyncRefresh(bool on) {
    if (!taskManager_) return;
    xTaskManager* m = taskManager_.get();
    // Each call with true adds another set of connections, as Qt keeps duplicates; false
    // disconnects only sig_AsynFresh, so status and tag signals stay connected.
    if (on) {
        // qOverload picks the int overload of the overloaded signal.
        connect(m, qOverload<int>(&xTaskManager::sig_AsynFresh), this, &xTableModel::slot_AsynFresh,
                Qt::QueuedConnection);
        connect(m, &xTaskManager::sig_AsynItemStatusChanged, this, &xTableModel::slot_AsynItemStatusChanged,
                Qt::QueuedConnection);
        connect(m, &xTaskManager::sig_addTaskClip, this, &xTableModel::slot_addClip);
        connect(m, &xTaskManager::sig_removeTaskClip, this, &xTableModel::slot_removeClip);
    } else {
        disconnect(m, qOverload<int>(&xTaskManager::sig_AsynFresh), this, nullptr);
    }
}

xTableItem* xTableModel::tableItemFromIndex(const QModelIndex& index) const {
    // The static cast holds because every item this model inserts is an xTableItem.
    return static_cast<xTableItem*>(itemFromIndex(index));
}

xTableItem* xTableModel::tableItem(int row, int column) const { return static_cast<xTableItem*>(item(row, column)); }

int xTableModel::findTaskRow(int taskId) const {
    for (int row = 0; row < rowCount(); ++row) {
        const xTableItem* it = tableItem(row, 0);
        if (it && it->taskId == taskId) return row;
    }
    return -1;
}

void xTableModel::slot_addTask(int taskId) {
    if (!taskManager_) return;
    const auto task = taskManager_->findTask(taskId);
    if (!task) return;
    auto* row = new xTableItem(xTableItem::kTaskRow, taskId, -1);
    row->setText(task->getFileName());
    appendRow(row);
    if (task->hasClips()) {
        std::vector<std::shared_ptr<xClip>> clips;
        task->getClips(clips);
        // Tag rows follow the order getClips gives.
        for (const auto& clip : clips) row->appendRow(new xTableItem(xTableItem::kTagRow, taskId, clip->getClipId()));
    }
    scheduleScrollBarPolicy();
    emit sig_hintVisible(false);
}

void xTableModel::slot_addClip(int task_id, int clip_id) {
    if (!taskManager_) return;
    const auto task = taskManager_->findTask(task_id);
    const auto clip = task ? task->findClip(clip_id) : nullptr;
    if (!clip) return;
    const int row = findTaskRow(task_id);
    if (row < 0) return;
    xTableItem* parent = tableItem(row, 0);
    const XREFTIME start = clip->getRange().start;
    // Example: tags ending at 5 s and 12 s; a new start of 12 s goes to index 1, before the
    // second, and 13 s goes to the end.
    int at = parent->rowCount();
    for (int i = 0; i < parent->rowCount(); ++i) {
        const auto* child = static_cast<xTableItem*>(parent->child(i));
        if (!child || child->rowType != xTableItem::kTagRow) continue;
        const auto other = task->findClip(child->clipId);
        // The first tag that ends at or after the new start: a tag starting
        // where another ends goes before that one.
        if (other && start <= other->getRange().end) {
            at = i;
            break;
        }
    }
    parent->insertRow(at, new xTableItem(xTableItem::kTagRow, task_id, clip_id));
    scheduleScrollBarPolicy();
    if (view_) view_->viewport()->update();
}

void xTableModel::slot_removeClip(int task_id, int clip_id) {
    const int row = findTaskRow(task_id);
    if (row < 0) return;
    xTableItem* parent = tableItem(row, 0);
    for (int i = 0; i < parent->rowCount(); ++i) {
        const auto* child = static_cast<xTableItem*>(parent->child(i));
        if (child && child->clipId == clip_id) {
            // Only the first row with that clip id is removed; the scroll policy is left as it
            // was.
            parent->removeRow(i);
            return;
        }
    }
}

void xTableModel::slot_removeTask(int taskId) {
    const int row = findTaskRow(taskId);
    if (row < 0) return;
    removeRow(row);
    updateScrollBarPolicy();
    if (rowCount() == 0) emit sig_hintVisible(true);
}

void xTableModel::slot_moveTask(int taskId, int dst_index) {
    const int row = findTaskRow(taskId);
    if (row < 0) return;
    const QList<QStandardItem*> items = takeRow(row);
    // The clamp uses the count after the take, so dst_index is the final position: with 5 rows,
    // moving to 9 ends last, at 4.
    insertRow(std::clamp(dst_index, 0, rowCount()), items);
    if (operator_) {
        operator_->selectItem(taskId);
        operator_->showItem(taskId);
    }
}

void xTableModel::slot_taskCountChanged(int count) {
    if (count == 0) {
        // Removal runs backward so the rows still to visit keep their indexes.
        for (int row = rowCount() - 1; row >= 0; --row) removeRow(row);
        return;
    }
    // Rows outlive their tasks only after a removal.
    if (!taskManager_ || count >= rowCount()) return;
    for (int row = rowCount() - 1; row >= 0; --row) {
        const xTableItem* it = tableItem(row, 0);
        if (it && !taskManager_->findTask(it->taskId)) removeRow(row);
    }
}

void xTableModel::slot_AsynFresh(int taskId) {
    if (operator_) operator_->refreshItem(taskId);
}

void xTableModel::slot_AsynItemStatusChanged(int task_id, int s) {
    if (operator_) operator_->statusChanged(task_id, s);
}

void xTableModel::slot_expand_item(QModelIndex&) { updateScrollBarPolicy(); }

void xTableModel::scheduleScrollBarPolicy() {
    if (policyScheduled_) return;
    policyScheduled_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            policyScheduled_ = false;
            updateScrollBarPolicy();
        },
        Qt::QueuedConnection);
}

void xTableModel::updateScrollBarPolicy() {
    if (!taskManager_ || !view_) return;
    // Measures the row at taskCount() - 1, the last task row when the rows match the manager, but
    // not its tag rows. A missing row gives an invalid rect, which counts as fitting.
    const QStandardItem* last = item(taskManager_->taskCount() - 1, 0);
    const QRect rect = last ? view_->visualRect(last->index()) : QRect();
    const bool fits = !rect.isValid() || rect.bottom() < view_->viewport()->height();
    view_->setVerticalScrollBarPolicy(fits ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
}
