#pragma once
// The Picnote upload table: one row per tag with its check box, title, film
// and progress, at least twelve striped rows. The model keeps the tags it
// shows; column 0 of a row carries the tag's clip id (kClipIdRole, -1 for an
// empty row) and the row's checked state (kCheckedRole). GUI thread only.
#include <QStandardItemModel>
#include <QTableView>

#include <memory>
#include <vector>

#include "creator/core/tasks/xClip.h"
#include "creator/ui/dialogs/picnote/xIUploadRows.h"
#include "creator/ui/frame/xIItemOperator.h"

class xUploadTable_ui;

class xUploadTableModel : public QStandardItemModel, public xIUploadRows {
    Q_OBJECT

public:
    explicit xUploadTableModel(xUploadTable_ui* table);

    // Null appends an empty row; a tag takes the first empty row or a new one.
    void addTags(const std::shared_ptr<xClip>& tag);
    std::shared_ptr<xClip> tagById(int clipId) const override;
    std::vector<std::shared_ptr<xClip>> checkedUnfinishedTags() const;
    std::vector<std::shared_ptr<xClip>> checkedTags() const;

private:
    std::vector<std::shared_ptr<xClip>> tags_;
    xIItemOperator* table_;
};

class xUploadTable_ui : public QTableView, public xIItemOperator {
    Q_OBJECT

public:
    explicit xUploadTable_ui(QWidget* parent = nullptr);

    xUploadTableModel* uploadModel() const { return model_; }
    // The row whose column 0 carries `id`; -1 when none does.
    int rowOf(int id) const;

    void setTaskManager(const std::shared_ptr<xTaskManager>& manager) override;
    void refreshItem(int id) override;
    QList<int> selectedItems() override;
    void removeSelected() override;
    void selectItem(int id) override;
    void clearSelection() override;
    void statusChanged(int id, int state) override;
    void showItem(int id) override;
    void enableAsyncRefresh(bool enable) override;

signals:
    void sig_select_changed(int count);

public slots:
    void slot_selectChanged();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    void repaintRow(int row);

    xUploadTableModel* model_;
    int hoverRow_ = -1;
};
