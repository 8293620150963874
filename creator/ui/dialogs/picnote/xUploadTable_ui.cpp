/*
 * Builds the Picnote upload table: a four-column QStandardItemModel whose column-0 items carry a
 * clip id and a checked state, shown by a QTableView whose cells xTableItemDelegate paints. The
 * model keeps the tags it was given in tags_ and maps clip ids to tags for the delegate. The view
 * starts with empty placeholder rows, which added tags fill before new rows are appended. Clicks
 * toggle checked states while no upload runs, hover changes repaint the rows involved, and
 * tooltips come from the item under the cursor.
 */
#include "creator/ui/dialogs/picnote/xUploadTable_ui.h"

#include <QHeaderView>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QToolTip>

#include "creator/core/engines/xUploadEngine.h"
#include "creator/ui/dialogs/picnote/xTableItemDelegate.h"

namespace {

constexpr int kColumns = 4;
constexpr int kEmptyRows = 12;

// A row of four items; column 0 carries the clip id and a checked state.
QList<QStandardItem*> NewRow(int clipId) {
    QList<QStandardItem*> row;
    for (int c = 0; c < kColumns; ++c) row << new QStandardItem;
    row[0]->setData(clipId, xUploadTableModel::kClipIdRole);
    // New rows start checked, placeholders included.
    row[0]->setData(true, xUploadTableModel::kCheckedRole);
    return row;
}

}  // namespace

xUploadTableModel::xUploadTableModel(xUploadTable_ui* table) : QStandardItemModel(0, kColumns, table), table_(table) {}

void xUploadTableModel::addTags(const std::shared_ptr<xClip>& tag) {
    // A null tag appends a placeholder row with clip id -1.
    if (!tag) {
        appendRow(NewRow(-1));
        return;
    }
    tags_.push_back(tag);
    // The first placeholder row takes the tag; after the constructor's 12 placeholders, the 13th
    // tag appends a new row.
    for (int r = 0; r < rowCount(); ++r) {
        QStandardItem* first = item(r, 0);
        if (first->data(kClipIdRole).toInt() != -1) continue;
        first->setData(tag->getClipId(), kClipIdRole);
        first->setData(true, kCheckedRole);
        first->setToolTip(tr("Select"));
        if (table_ != nullptr) table_->refreshItem(tag->getClipId());
        return;
    }
    appendRow(NewRow(tag->getClipId()));
}

std::shared_ptr<xClip> xUploadTableModel::tagById(int clipId) const {
    for (const auto& tag : tags_)
        if (tag->getClipId() == clipId) return tag;
    return nullptr;
}

std::vector<std::shared_ptr<xClip>> xUploadTableModel::checkedTags() const {
    std::vector<std::shared_ptr<xClip>> out;
    for (int r = 0; r < rowCount(); ++r) {
        const QStandardItem* first = item(r, 0);
        if (!first->data(kCheckedRole).toBool()) continue;
        // Rows whose id finds no kept tag, such as checked placeholders, are left out.
        if (auto tag = tagById(first->data(kClipIdRole).toInt())) out.push_back(tag);
    }
    return out;
}

std::vector<std::shared_ptr<xClip>> xUploadTableModel::checkedUnfinishedTags() const {
    std::vector<std::shared_ptr<xClip>> out;
    for (const auto& tag : checkedTags())
        if (tag->getUploadProgress() != xUploadEngine::kProgressDone) out.push_back(tag);
    return out;
}

xUploadTable_ui::xUploadTable_ui(QWidget* parent) : QTableView(parent), model_(new xUploadTableModel(this)) {
    setModel(model_);
    setItemDelegate(new xTableItemDelegate(this));
    model_->setHorizontalHeaderLabels({tr("Select"), tr("Tag"), tr("Film"), tr("Progress")});
    const int widths[kColumns] = {50, 270, 200, 80};
    for (int c = 0; c < kColumns; ++c) setColumnWidth(c, widths[c]);
    horizontalHeader()->setSectionResizeMode(0, QHeaderView::Fixed);
    horizontalHeader()->setSectionResizeMode(3, QHeaderView::Fixed);
    horizontalHeader()->setStretchLastSection(true);
    verticalHeader()->hide();
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setMouseTracking(true);
    // Placeholders make the table look full before any tag arrives.
    for (int r = 0; r < kEmptyRows; ++r) model_->addTags(nullptr);
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, &xUploadTable_ui::slot_selectChanged);
}

int xUploadTable_ui::rowOf(int id) const {
    // The first row whose column 0 has that id; -1 when none.
    for (int r = 0; r < model_->rowCount(); ++r)
        if (model_->item(r, 0)->data(xUploadTableModel::kClipIdRole).toInt() == id) return r;
    return -1;
}

void xUploadTable_ui::repaintRow(int row) {
    if (row < 0) return;
    // Each cell is updated, since the delegate paints cell by cell; a negative row, such as no
    // hover, is ignored.
    for (int c = 0; c < kColumns; ++c) update(model_->index(row, c));
}

void xUploadTable_ui::setTaskManager(const std::shared_ptr<xTaskManager>&) {}

void xUploadTable_ui::refreshItem(int id) { repaintRow(rowOf(id)); }

QList<int> xUploadTable_ui::selectedItems() {
    QList<int> out;
    for (const QModelIndex& index : selectionModel()->selectedIndexes()) {
        const int id = index.data(xUploadTableModel::kClipIdRole).toInt();
        if (id != -1) out << id;
    }
    return out;
}

void xUploadTable_ui::removeSelected() {}

void xUploadTable_ui::selectItem(int id) {
    const int row = rowOf(id);
    if (row >= 0) selectRow(row);
    // Emitted even when the id has no row.
    emit sig_select_changed(int(selectedItems().size()));
}

void xUploadTable_ui::clearSelection() { QTableView::clearSelection(); }

void xUploadTable_ui::statusChanged(int, int) {}

void xUploadTable_ui::showItem(int id) {
    const int row = rowOf(id);
    if (row >= 0) setRowHidden(row, false);
}

void xUploadTable_ui::enableAsyncRefresh(bool) {}

void xUploadTable_ui::slot_selectChanged() { emit sig_select_changed(int(selectedItems().size())); }

void xUploadTable_ui::mousePressEvent(QMouseEvent* event) {
    // Checked states change only while the upload engine is idle; the press still reaches the
    // table for selection.
    if (!xUploadEngine::instance()->isRunning()) {
        const QModelIndex index = indexAt(event->position().toPoint());
        if (QStandardItem* item = index.isValid() ? model_->itemFromIndex(index) : nullptr) {
            item->setData(!item->data(xUploadTableModel::kCheckedRole).toBool(), xUploadTableModel::kCheckedRole);
            refreshItem(item->data(xUploadTableModel::kClipIdRole).toInt());
        }
    }
    QTableView::mousePressEvent(event);
}

void xUploadTable_ui::mouseMoveEvent(QMouseEvent* event) {
    const int row = indexAt(event->position().toPoint()).row();
    // Both the row left and the row entered are repainted; hoverRow_ is -1 when the cursor is over
    // no row.
    if (row != hoverRow_) {
        repaintRow(hoverRow_);
        hoverRow_ = row;
        repaintRow(hoverRow_);
    }
    QTableView::mouseMoveEvent(event);
}

void xUploadTable_ui::leaveEvent(QEvent* event) {
    repaintRow(hoverRow_);
    hoverRow_ = -1;
    QTableView::leaveEvent(event);
}

bool xUploadTable_ui::viewportEvent(QEvent* event) {
    if (event->type() != QEvent::ToolTip) return QTableView::viewportEvent(event);
    auto* help = static_cast<QHelpEvent*>(event);
    const QModelIndex index = indexAt(help->pos());
    // The tooltip of the item under the cursor is shown; over no item any tooltip is hidden and
    // the event still counts as handled.
    if (QStandardItem* item = index.isValid() ? model_->itemFromIndex(index) : nullptr) {
        QToolTip::showText(help->globalPos(), item->toolTip(), viewport());
        return true;
    }
    QToolTip::hideText();
    event->ignore();
    return true;
}
