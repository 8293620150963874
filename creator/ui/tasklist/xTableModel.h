#pragma once
// The rows of the task list: one task row per task of the task manager, in
// its list order, and under each one tag row per tag, in time order. Rows
// carry ids only; the view reads every detail from the task manager when it
// paints. GUI thread only: the progress and state signals, which other
// threads emit, arrive queued.
#include <QModelIndex>
#include <QStandardItem>
#include <QStandardItemModel>

#include <memory>

class QAbstractItemView;
class QWidget;
class xIItemOperator;
class xTaskManager;

class xTableItem : public QStandardItem {
public:
    static constexpr int kTaskRow = 0;
    static constexpr int kTagRow = 2;

    xTableItem(int rowType, int taskId, int clipId);

    int rowType;
    int taskId;
    int clipId;  // -1 for a task row
};

class xTableModel : public QStandardItemModel {
    Q_OBJECT

public:
    // The view is the parent; the view connects its sig_expand_item to
    // slot_expand_item and sig_hintVisible to its empty-list hint.
    explicit xTableModel(QWidget* view);
    ~xTableModel() override;

    void setTaskManager(const std::shared_ptr<xTaskManager>& manager);
    void setAsyncRefresh(bool on);
    xTableItem* tableItemFromIndex(const QModelIndex& index) const;
    xTableItem* tableItem(int row, int column) const;
    void updateScrollBarPolicy();

signals:
    // The view's empty-list hint: hidden by a task row added, shown when a
    // removal leaves no row.
    void sig_hintVisible(bool visible);

public slots:
    void slot_addTask(int taskId);
    void slot_removeTask(int taskId);
    void slot_moveTask(int taskId, int dst_index);
    void slot_taskCountChanged(int count);
    void slot_AsynFresh(int taskId);
    void slot_AsynItemStatusChanged(int task_id, int s);
    void slot_expand_item(QModelIndex& index);
    void slot_addClip(int task_id, int clip_id);
    void slot_removeClip(int task_id, int clip_id);

private:
    // The policy once the rows added in this turn of the event loop are in:
    // each look at the last row lays the whole tree out.
    void scheduleScrollBarPolicy();
    int findTaskRow(int taskId) const;

    std::shared_ptr<xTaskManager> taskManager_;
    xIItemOperator* operator_ = nullptr;
    QAbstractItemView* view_ = nullptr;
    bool policyScheduled_ = false;
};
