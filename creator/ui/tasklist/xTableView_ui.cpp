/*
 * Implements the main window's task list: a QTreeView over an xTableModel whose top-level rows are
 * tasks and whose child rows are tags (clips), painted by hand in drawRow from the task manager's
 * live state rather than from model data. Mouse presses and moves record the hovered persistent
 * index and the press position, which the menus' aboutToShow handlers and actions later read to
 * decide what is enabled and which task they act on. Files from drops, the hint frame or addFiles
 * are queued in waitingFiles_ and only added once no project load is running, either through the
 * queued sig_projectLoaded connection or through settleProjectLoad. Removal asks first through
 * askBeforeRemovingTasks, then removes tasks and tags in reverse selection order.
 */
#include "creator/ui/tasklist/xTableView_ui.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <QUrl>

#include "creator/core/desktop/Launchers.h"
#include "creator/core/formats/ProjectFiles.h"
#include "creator/core/formats/StreamNames.h"
#include "creator/core/tasks/xTaskManager.h"
#include "creator/ui/dialogs/importjrp/xImportJRP_ui.h"
#include "creator/ui/dialogs/subtitle/xSubTitle_ui.h"
#include "creator/ui/frame/FileChooser.h"
#include "creator/ui/frame/LumoApplication.h"
#include "creator/ui/frame/xIMainWindow.h"
#include "creator/ui/frame/xMessageBox.h"
#include "creator/ui/tasklist/xTableModel.h"
#include "platform/Win32.h"

namespace {

// Busy means converting or paused; busy tasks block JRP export, tag menu actions and tag removal,
// and they trigger the converting question before task removal.
bool IsBusy(int state) { return state == TASK_CONVERTING || state == TASK_PAUSED; }
// Idle states are the ones that allow the subtitle dialog and JRP import; hashing and failed tasks
// are neither busy nor idle, so those two actions stay off for them.
bool IsIdle(int state) { return state == TASK_WAITING || state == TASK_FINISHED || state == TASK_STOPPED; }

// With a 40-pixel task row, drawTaskRow puts the name and status text 10 pixels below the top and
// the clip count 10 pixels above the bottom.
constexpr int kTaskRowHeight = 40;
constexpr int kTagRowHeight = 30;
// The cells on the right of a task row (subtitle and acceleration marks,
// status) are placed from this far inside the row's right edge, so that the
// status column ends inside the viewport.
constexpr int kRightCellsInset = 25;

// Row heights only: the view paints its rows itself.
class RowHeights : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // A child index is a tag row and gets 30 pixels; a top-level task row gets 40. The width
        // follows the option rect.
        return QSize(option.rect.width(), index.parent().isValid() ? kTagRowHeight : kTaskRowHeight);
    }
};

}  // namespace

xTableView_ui::xTableView_ui(QWidget* parent) : QTreeView(parent) {
    // A scroll area receives drops through its viewport, so both the view and the viewport must
    // accept them.
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setObjectName(QStringLiteral("list_view"));
    model_ = new xTableModel(this);
    model_->setColumnCount(1);
    model_->setHorizontalHeaderLabels({tr("Source")});
    setModel(model_);
    // The delegate only supplies row heights; drawRow does all of the painting.
    setItemDelegate(new RowHeights(this));
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    // The built-in branch indicators are off because drawTaskRow paints its own expander pictures.
    setRootIsDecorated(false);
    // A double click emits edit signals instead of expanding; expansion is toggled on a left press
    // by slot_rowClicked.
    setExpandsOnDoubleClick(false);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    header()->setSectionResizeMode(0, QHeaderView::Stretch);
    header()->setSectionsClickable(false);
    header()->setSectionsMovable(false);
    header()->setStretchLastSection(true);
    header()->setDefaultAlignment(Qt::AlignCenter);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tracking makes mouseMoveEvent fire without a button held, so the hover row and expander
    // hover stay current.
    setMouseTracking(true);

    taskMenu_ = new QMenu(this);
    // Each action's triggered(bool) goes to a slot taking bool. The action is returned so the
    // aboutToShow handlers can enable or disable it.
    const auto add = [this](QMenu* menu, const QString& text, void (xTableView_ui::*slot)(bool)) {
        QAction* action = menu->addAction(text);
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
    // "Add TAG" is wired to slot_play, which emits sig_editTask for the pressed task.
    actAddTag_ = add(taskMenu_, tr("Add TAG"), &xTableView_ui::slot_play);
    actUp_ = add(taskMenu_, tr("Up"), &xTableView_ui::slot_up);
    actDown_ = add(taskMenu_, tr("Down"), &xTableView_ui::slot_down);
    actPlayOutput_ = add(taskMenu_, tr("Play output file"), &xTableView_ui::slot_play_output);
    actOpenSource_ = add(taskMenu_, tr("Open source folder"), &xTableView_ui::slot_open_source_dir);
    actOpenOutput_ = add(taskMenu_, tr("Open output folder"), &xTableView_ui::slot_open_dest_dir);
    actSubtitle_ = add(taskMenu_, tr("Set subtitle"), &xTableView_ui::slot_subtitle);
    actImportJrp_ = add(taskMenu_, tr("Import JRP"), &xTableView_ui::slot_importJRP);
    actExportJrp_ = add(taskMenu_, tr("Export JRP"), &xTableView_ui::slot_exportJRP);
    actRemove_ = add(taskMenu_, tr("Remove"), &xTableView_ui::slot_remove_file);
    actClear_ = add(taskMenu_, tr("Clear task list"), &xTableView_ui::slot_clear_list);
    actMediaInfo_ = add(taskMenu_, tr("Media information"), &xTableView_ui::slot_media_info);
    tagMenu_ = new QMenu(this);
    actEditTag_ = add(tagMenu_, tr("Edit TAG"), &xTableView_ui::slot_editTag);
    actDeleteTag_ = add(tagMenu_, tr("Delete TAG"), &xTableView_ui::slot_deleteTag);
    actClearTag_ = add(tagMenu_, tr("Clear TAG"), &xTableView_ui::slot_clearTag);
    // Both handlers recompute the enabled state every time a menu opens, from the press position
    // or the hover row.
    connect(taskMenu_, &QMenu::aboutToShow, this, &xTableView_ui::slot_menuAboutToShow);
    connect(tagMenu_, &QMenu::aboutToShow, this, &xTableView_ui::slot_menuTagAboutToShow);

    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, &xTableView_ui::slot_selectChanged);
    // pressed, not clicked, drives clip selection and expansion, so these happen on the press
    // itself.
    connect(this, &QAbstractItemView::pressed, this, &xTableView_ui::slot_rowClicked);
    connect(this, &QAbstractItemView::doubleClicked, this, &xTableView_ui::slot_rowDoubleClicked);

    // The picture names are indexed [expanded][with tags]. Each also has an "_h" hover variant, so
    // the expanded, tagged, hovered picture is images/list_branch_exp_n_h.png.
    const QString names[2][2] = {{QStringLiteral("coll"), QStringLiteral("coll_n")},
                                 {QStringLiteral("exp"), QStringLiteral("exp_n")}};
    for (int expanded = 0; expanded < 2; ++expanded)
        for (int tags = 0; tags < 2; ++tags) {
            const QString base = QStringLiteral("images/list_branch_") + names[expanded][tags];
            branch_[expanded][tags][0].load(base + QStringLiteral(".png"));
            branch_[expanded][tags][1].load(base + QStringLiteral("_h.png"));
        }
    // These are relative paths, so they resolve against the working directory. A failed load
    // leaves a null pixmap, which draws nothing.
    rowHover_.load(QStringLiteral("images/list_view_hover.png"));
    rowSelected_.load(QStringLiteral("images/list_view_selected.png"));
    tagIcon_.load(QStringLiteral("images/list_video_tag.png"));
    tagRow_.load(QStringLiteral("images/list_item_sub.png"));
    tagRowHover_.load(QStringLiteral("images/list_item_sub_hover.png"));
    tagRowSelected_.load(QStringLiteral("images/list_item_sub_selected.png"));
    subtitleIcon_.load(QStringLiteral("images/status_title.png"));
    accelIcon_.load(QStringLiteral("images/status_accel.png"));

    // The hint frame is a child of the view, 124 by 84 pixels, and is kept centred by resizeEvent.
    // Its press and drop behaviour comes from eventFilter.
    hintFrame_ = new QFrame(this);
    hintFrame_->setObjectName(QStringLiteral("source_tip_frame"));
    hintFrame_->resize(124, 84);
    hintFrame_->installEventFilter(this);
    hintFrame_->setAcceptDrops(true);
    // The model decides when the hint frame is shown.
    connect(model_, &xTableModel::sig_hintVisible, hintFrame_, &QWidget::setVisible);
    // Emitted by mousePressEvent on a task row that has tag rows.
    connect(this, &xTableView_ui::sig_expand_item, model_, &xTableModel::slot_expand_item);
}

xTableView_ui::~xTableView_ui() {
    // Drops the hover index and this view's share of the task manager before the base view and its
    // child model are destroyed.
    currentIndex_ = QPersistentModelIndex();
    taskManager_.reset();
}

// ---- xIItemOperator ----

void xTableView_ui::setTaskManager(const std::shared_ptr<xTaskManager>& manager) {
    // Disconnecting the old manager keeps its later project loads from flushing this view's
    // waiting files.
    if (taskManager_) disconnect(taskManager_.get(), &xTaskManager::sig_projectLoaded, this, nullptr);
    taskManager_ = manager;
    model_->setTaskManager(manager);
    // Queued: the files' questions never open inside the load's step.
    if (manager)
        connect(manager.get(), &xTaskManager::sig_projectLoaded, this, &xTableView_ui::addWaitingFiles,
                Qt::QueuedConnection);
}

void xTableView_ui::refreshItem(int id) {
    // Only the task row is repainted; its tag rows are not.
    const QModelIndex index = taskIndex(id);
    if (index.isValid()) update(index);
}

QList<int> xTableView_ui::selectedItems() {
    // Only task rows with a real id are collected, so a selection made only of tag rows yields an
    // empty list.
    QList<int> ids;
    for (const QModelIndex& index : selectionModel()->selectedRows(0)) {
        const xTableItem* item = model_->tableItemFromIndex(index);
        if (item && item->rowType == xTableItem::kTaskRow && item->taskId != -1) ids.append(item->taskId);
    }
    return ids;
}

void xTableView_ui::removeSelected() {
    const QList<int> ids = selectedItems();
    if (ids.isEmpty() || !taskManager_) return;
    // Tasks are removed from the last selected to the first. The project is saved once at the end,
    // and not at all when nothing was selected.
    for (auto it = ids.crbegin(); it != ids.crend(); ++it) taskManager_->removeTask(*it);
    taskManager_->saveProject();
}

void xTableView_ui::selectItem(int id) {
    const QModelIndex index = taskIndex(id);
    // The row is added to the existing selection; nothing is deselected.
    if (index.isValid()) selectionModel()->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

void xTableView_ui::clearSelection() { selectionModel()->clearSelection(); }

void xTableView_ui::statusChanged(int, int) {}

void xTableView_ui::showItem(int) {}

void xTableView_ui::enableAsyncRefresh(bool enable) { model_->setAsyncRefresh(enable); }

// ---- helpers ----

QModelIndex xTableView_ui::taskIndex(int taskId) const {
    // This is a linear scan of the top-level rows, so a tag row never matches and each lookup
    // costs one pass over the tasks.
    for (int row = 0; row < model_->rowCount(); ++row) {
        const xTableItem* item = model_->tableItem(row, 0);
        if (item && item->taskId == taskId) return item->index();
    }
    return {};
}

std::shared_ptr<xTaskItem> xTableView_ui::pressedTask() const {
    // Uses the position of the last press or context menu event, not the current cursor. It is
    // null when no row or no manager is there.
    const xTableItem* item = model_->tableItemFromIndex(indexAt(QPoint(pressX_, pressY_)));
    return item && taskManager_ ? taskManager_->findTask(item->taskId) : nullptr;
}

std::vector<std::pair<int, int>> xTableView_ui::selectedTags() const {
    std::vector<std::pair<int, int>> tags;
    for (const QModelIndex& index : selectionModel()->selectedRows(0)) {
        const xTableItem* item = model_->tableItemFromIndex(index);
        if (item && item->rowType == xTableItem::kTagRow) tags.emplace_back(item->taskId, item->clipId);
    }
    return tags;
}

// xMessageBox::tips returns the answer; every caller treats 1 as a confirmation.
int xTableView_ui::ask(const QString& text, bool withCancel) { return xMessageBox::tips(this, text, withCancel); }

// ---- painting ----

void xTableView_ui::drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const xTableItem* item = model_->tableItemFromIndex(index);
    // A row whose task is no longer known to the manager paints nothing. The save/restore pair
    // undoes the translations, pens and render hints set by the row painters.
    if (!item || !taskManager_ || !taskManager_->findTask(item->taskId)) return;
    painter->save();
    if (item->rowType == xTableItem::kTaskRow) drawTaskRow(painter, option.rect, index, item->taskId);
    else drawTagRow(painter, option.rect, index, item->taskId, item->clipId);
    painter->restore();
}

void xTableView_ui::drawTaskRow(QPainter* painter, const QRect& rect, const QModelIndex& index, int taskId) const {
    const auto task = taskManager_->findTask(taskId);
    const int L = rect.left(), T = rect.top(), R = rect.right(), B = rect.bottom();
    // Height is inclusive of both edges, because QRect::bottom() is top + height − 1.
    const int H = B - T + 1;
    const bool hovered = index == QModelIndex(currentIndex_);
    if (selectionModel()->isSelected(index)) painter->drawPixmap(rect, rowSelected_);
    else if (hovered) painter->drawPixmap(rect, rowHover_);
    // All x coordinates below are shifted 5 pixels to the right.
    painter->translate(5, 0);

    const bool tags = task->hasClips();
    const int expanded = isExpanded(index) ? 1 : 0;
    const int hover = hovered && iconHover_ ? 1 : 0;
    const QPixmap& branch = branch_[expanded][tags ? 1 : 0][hover];
    // Vertical centring uses the height of the no-tag picture in the same state, so both variants
    // share one position. For example, H = 40 and a 16-pixel picture give y = T + 12.
    const int h = branch_[expanded][0][hover].height();
    painter->drawPixmap(tags ? 0 : 8, T + (H - h) / 2, branch);
    if (tags) {
        const int count = task->getClipCount();
        painter->setPen(Qt::white);
        // One to nine clips show as a digit; ten or more show "N" (12 clips draw "N").
        painter->drawText(QPoint(3, B - 10), count <= 9 ? QString::number(count) : QStringLiteral("N"));
    }

    // For a row from x 0 to 399 with T = 0 and B = 39: R2 is 374, the name box spans x 22–299, the
    // subtitle icon sits at x 294, the accel icon at 304 and the status box spans x 314–389, all
    // shifted 5 more pixels by the translation.
    const int L2 = L + 20, T2 = T + 10, R2 = R - kRightCellsInset, B2 = B + 10;
    const QRect nameRect(QPoint(L2 + 2, T2), QPoint(R2 - 75, B2 - 18));
    painter->setPen(QColor(203, 203, 203));
    // The file name is elided on the right to fit the name box width.
    const QString name = painter->fontMetrics().elidedText(task->getFileName(), Qt::ElideRight, nameRect.width());
    painter->drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter, name);

    const auto subtitle = taskManager_->getSubtitleConfig(taskId);
    // The subtitle mark needs a saved config with a non-empty path.
    if (subtitle && !subtitle->path.empty()) painter->drawPixmap(R2 - 80, T2, subtitleIcon_);
    const int state = task->getState();
    // The acceleration mark appears only while hashing or converting, and only when the manager
    // reports the task as accelerated.
    if ((state == TASK_HASHING || state == TASK_CONVERTING) && taskManager_->isAccelerated(taskId))
        painter->drawPixmap(R2 - 70, T2, accelIcon_);

    const QRectF statusRect(QPointF(R2 - 60, T2), QPointF(R2 + 15, B2));
    QString text;
    QColor pen = Qt::white;
    switch (state) {
    case TASK_HASHING:
    case TASK_CONVERTING:
        // Progress is scaled so that 10000 is the whole; 4567 shows as "45.7%".
        text = QString::number(float(task->getProgress()) / 10000.0f * 100.0f, 'f', 1) + QLatin1Char('%');
        // This render hint lasts only until drawRow restores the painter.
        painter->setRenderHint(QPainter::Antialiasing);
        break;
    case TASK_PAUSED:
        text = tr("Pause");
        // On the hovered row every status text is white; otherwise paused is yellow, finished
        // green and failed red.
        pen = hovered ? QColor(Qt::white) : QColor(Qt::yellow);
        break;
    case TASK_FINISHED:
        text = tr("Complete");
        pen = hovered ? QColor(Qt::white) : QColor(Qt::green);
        break;
    case TASK_FAILED:
        text = tr("Error");
        pen = hovered ? QColor(Qt::white) : QColor(Qt::red);
        break;
    // Any other state leaves the status cell empty.
    default: break;
    }
    if (!text.isEmpty()) {
        painter->setPen(pen);
        painter->drawText(statusRect, text, QTextOption());
    }
}

void xTableView_ui::drawTagRow(QPainter* painter, const QRect& rect, const QModelIndex& index, int taskId,
                               int clipId) const {
    const int L = rect.left(), T = rect.top(), H = rect.height();
    // Unlike task rows, a tag row always paints a background: selected, hovered or plain.
    if (selectionModel()->isSelected(index)) painter->drawPixmap(rect, tagRowSelected_);
    else if (index == QModelIndex(currentIndex_)) painter->drawPixmap(rect, tagRowHover_);
    else painter->drawPixmap(rect, tagRow_);
    // After this translation, y coordinates are relative to the row's top.
    painter->translate(25, T);
    painter->drawPixmap(L, (H - tagIcon_.height()) / 2, tagIcon_);
    const auto task = taskManager_->findTask(taskId);
    const auto clip = task ? task->findClip(clipId) : nullptr;
    // A clip that cannot be found leaves only the background and the tag icon.
    if (!clip) return;
    painter->translate(20, 0);
    painter->setPen(QColor(203, 203, 203));
    // The title is drawn at a fixed baseline 20 pixels below the row top and is not elided.
    painter->drawText(QPoint(0, 20), clip->getTitle());
}

// ---- mouse, keys, menus ----

void xTableView_ui::mouseMoveEvent(QMouseEvent* event) {
    // The expander zone is x in (5, 20], the same band that mousePressEvent uses to open the task
    // menu.
    iconHover_ = false;
    const QPoint pos = event->position().toPoint();
    const QModelIndex previous = currentIndex_;
    const QModelIndex index = indexAt(pos);
    currentIndex_ = index;
    // The old row and the new row are both repainted so the hover highlight moves. update only
    // schedules a paint, so iconHover_ set after these calls is still seen.
    if (previous.isValid() && previous != index) update(previous);
    if (index.isValid()) update(index);
    iconHover_ = pos.x() > 5 && pos.x() <= 20;
    QTreeView::mouseMoveEvent(event);
}

void xTableView_ui::mousePressEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    // Kept for pressedTask and slot_menuAboutToShow, which run after the press.
    pressX_ = pos.x();
    pressY_ = pos.y();
    menuOpenedByPress_ = false;
    const QModelIndex index = indexAt(pos);
    const xTableItem* item = model_->tableItemFromIndex(index);
    // A press on empty space gets the base handling only.
    if (!item) {
        QTreeView::mousePressEvent(event);
        return;
    }
    // A press with either button in the expander zone of a task row selects that task and opens
    // the task menu right away. It then returns without base handling, so no pressed signal
    // follows.
    if (item->rowType == xTableItem::kTaskRow && pos.x() > 5 && pos.x() <= 20) {
        selectItem(item->taskId);
        // Only a right press sets the flag, so contextMenuEvent can skip the context event that
        // follows it.
        menuOpenedByPress_ = event->button() == Qt::RightButton;
        taskMenu_->exec(QCursor::pos());
        return;
    }
    // The copy is needed because sig_expand_item takes a non-const reference.
    QModelIndex expandIndex = index;
    if (item->rowType == xTableItem::kTaskRow && item->rowCount() > 0) emit sig_expand_item(expandIndex);
    const QModelIndex previous = currentIndex_;
    currentIndex_ = index;
    if (previous.isValid() && previous != index) update(previous);
    update(index);
    QTreeView::mousePressEvent(event);
}

void xTableView_ui::slot_rowClicked(const QModelIndex& index) {
    // pressed also fires for right and middle presses, so only a left button acts here.
    if (!(QApplication::mouseButtons() & Qt::LeftButton)) return;
    const xTableItem* item = model_->tableItemFromIndex(index);
    if (!item) return;
    if (item->rowType == xTableItem::kTagRow) {
        emit sig_selectClip(item->taskId, item->clipId);
    } else if (item->rowCount() > 0) {
        // A task row with tag rows toggles its expansion, and the model then updates its scroll
        // bar policy.
        setExpanded(index, !isExpanded(index));
        model_->updateScrollBarPolicy();
    }
}

void xTableView_ui::slot_rowDoubleClicked(const QModelIndex& index) {
    const xTableItem* item = model_->tableItemFromIndex(index);
    if (!item) return;
    // A task row asks to edit the task; a tag row asks to edit that clip.
    if (item->rowType == xTableItem::kTaskRow) emit sig_editTask(item->taskId);
    else emit sig_editClip(item->taskId, item->clipId);
}

void xTableView_ui::contextMenuEvent(QContextMenuEvent* event) {
    // std::exchange reads and clears the flag in one step, so only the one context event after
    // such a press is swallowed. Keyboard-triggered menus still open.
    const bool openedByPress = std::exchange(menuOpenedByPress_, false);
    if (openedByPress && event->reason() == QContextMenuEvent::Mouse) return;
    // There is no menu at all while the list is empty.
    if (!taskManager_ || taskManager_->taskCount() == 0) return;
    // The context event's position replaces the press position for pressedTask and the enabling
    // logic.
    pressX_ = event->pos().x();
    pressY_ = event->pos().y();
    // The menu kind follows the hover row, not the event position: a tag row opens the tag menu.
    const xTableItem* item = model_->tableItemFromIndex(currentIndex_);
    if (item && item->rowType == xTableItem::kTagRow) tagMenu_->exec(event->globalPos());
    else taskMenu_->exec(event->globalPos());
}

void xTableView_ui::slot_menuAboutToShow() {
    // Everything starts disabled; each case below enables only what applies.
    for (QAction* action : taskMenu_->actions()) action->setEnabled(false);
    if (!taskManager_) return;
    QModelIndex index = indexAt(QPoint(pressX_, pressY_));
    // A tag row maps to its task row, so Up and Down judge the task's row number.
    if (index.parent().isValid()) index = index.parent();
    const xTableItem* item = model_->tableItemFromIndex(index);
    const auto task = item ? taskManager_->findTask(item->taskId) : nullptr;
    const QList<int> selected = selectedItems();
    if (item) {
        // For example, with three tasks and the press on row 2, Down stays disabled.
        actUp_->setEnabled(index.row() > 0);
        actDown_->setEnabled(index.row() < model_->rowCount() - 1);
    }
    if (task) {
        const int state = task->getState();
        std::vector<std::shared_ptr<xClip>> own;
        task->getOwnClips(own);
        actAddTag_->setEnabled(true);
        // Opening the source folder and showing media information need at most one selected task.
        actOpenSource_->setEnabled(selected.size() <= 1);
        actRemove_->setEnabled(!task->isEditingClip());
        actClear_->setEnabled(!task->isEditingClip());
        actSubtitle_->setEnabled(IsIdle(state) && selected.size() == 1);
        actImportJrp_->setEnabled(IsIdle(state));
        // Export needs clips owned by the task and a task that is not converting or paused.
        actExportJrp_->setEnabled(!own.empty() && !IsBusy(state));
        actMediaInfo_->setEnabled(selected.size() <= 1);
    } else if (!item) {
        // On empty space only Clear can be enabled, and only when tasks exist.
        actClear_->setEnabled(taskManager_->taskCount() > 0);
    }
    // Play output and open output folder are enabled as soon as any selected task is finished.
    for (int id : selected) {
        const auto t = taskManager_->findTask(id);
        if (t && t->getState() == TASK_FINISHED) {
            actPlayOutput_->setEnabled(true);
            actOpenOutput_->setEnabled(true);
            break;
        }
    }
}

void xTableView_ui::slot_menuTagAboutToShow() {
    // Every tag action stays off unless the hover row is a tag whose clip exists and whose task is
    // not busy.
    for (QAction* action : tagMenu_->actions()) action->setEnabled(false);
    const xTableItem* item = model_->tableItemFromIndex(currentIndex_);
    if (!item || item->rowType != xTableItem::kTagRow || !taskManager_) return;
    const auto task = taskManager_->findTask(item->taskId);
    const auto clip = task ? task->findClip(item->clipId) : nullptr;
    if (!clip || IsBusy(task->getState())) return;
    actDeleteTag_->setEnabled(!clip->isOpenInEditor());
    actEditTag_->setEnabled(!clip->isOpenInEditor() && task->getPreview() && !clip->isEmbedded());
    actClearTag_->setEnabled(!task->isEditingClip());
}

void xTableView_ui::slot_selectChanged(const QItemSelection&, const QItemSelection&) {
    // The count covers selected task rows only; selected tag rows are not counted.
    emit sig_select_changed(int(selectedItems().size()));
}

void xTableView_ui::keyPressEvent(QKeyEvent* event) {
    // Every key is accepted here without calling the base handler, so the view's own key
    // navigation never runs.
    if (event->key() == Qt::Key_Delete || event->key() == Qt::Key_X) removeWithQuestions();
    event->accept();
}

// ---- menu actions ----

void xTableView_ui::slot_play(bool) {
    if (const auto task = pressedTask()) emit sig_editTask(task->getTaskId());
}

void xTableView_ui::slot_up(bool) {
    const QList<int> selected = selectedItems();
    if (selected.isEmpty() || !taskManager_) return;
    // Acts on the first selected task, asking the manager for its row and moving it to that row
    // minus one.
    taskManager_->moveTask(selected.first(), taskManager_->rowOfTask(selected.first()) - 1);
}

void xTableView_ui::slot_down(bool) {
    const QList<int> selected = selectedItems();
    if (selected.isEmpty() || !taskManager_) return;
    taskManager_->moveTask(selected.first(), taskManager_->rowOfTask(selected.first()) + 1);
}

void xTableView_ui::slot_play_output(bool) {
    if (!taskManager_) return;
    // Every selected finished task that has an output path is played, one launch per task.
    for (int id : selectedItems()) {
        const auto task = taskManager_->findTask(id);
        if (task && task->getState() == TASK_FINISHED && !task->getOutputPath().isEmpty())
            playOutput(task->getOutputPath());
    }
}

void xTableView_ui::slot_open_source_dir(bool) {
    // Both folder actions use the pressed task, not the selection.
    if (const auto task = pressedTask()) showInExplorer(task->getSourcePath());
}

void xTableView_ui::slot_open_dest_dir(bool) {
    if (const auto task = pressedTask()) showInExplorer(task->getOutputPath());
}

void xTableView_ui::slot_media_info(bool) {
    if (const auto task = pressedTask()) emit sig_show_media_info(task->getTaskId());
}

void xTableView_ui::slot_clear_list(bool) {
    if (!taskManager_) return;
    // Any answer other than 1 leaves the list untouched.
    if (ask(tr("Are you sure to remove all files?"), true) != 1) return;
    taskManager_->clearTasks();
    // The hint frame is shown directly when the manager ends up empty.
    if (taskManager_->taskCount() == 0) hintFrame_->show();
}

void xTableView_ui::slot_subtitle(bool) {
    // The dialog is created before the task check; the unique_ptr frees it on every return.
    auto dialog = std::make_unique<xSubTitle_ui>(this);
    const auto task = pressedTask();
    if (!task || !taskManager_) return;
    const int id = task->getTaskId();
    SubtitleConfig config;
    config.path.clear();
    config.font = LOGFONTW{};
    HDC dc = GetDC(nullptr);
    // The font height is 19 points at the screen's DPI, made negative as a LOGFONT character
    // height. At 96 DPI, MulDiv(19, 96, 72) rounds 25.33 to 25, giving −25.
    config.font.lfHeight = -MulDiv(19, GetDeviceCaps(dc, LOGPIXELSY), 72);
    ReleaseDC(nullptr, dc);
    config.font.lfWeight = 700;
    config.font.lfCharSet = 1;
    const std::u16string face = u"\u9ed1\u4f53";
    // The UTF-16 units are copied into lfFaceName. The rest of the array stays zero from
    // LOGFONTW{}, which terminates the name.
    std::copy(face.begin(), face.end(), config.font.lfFaceName);
    config.textColor = int32_t(0xFFFFFFFFu);
    config.outlineColor = 0x00FFFFFF;
    config.alignment = 2;
    config.offset = 0;
    config.innerStream = 0;
    config.x = config.y = config.reserved = 0;
    // A saved config replaces all the defaults above.
    if (const auto saved = taskManager_->getSubtitleConfig(id)) config = *saved;
    AudioConfig audio{0, 0};
    if (const auto saved = taskManager_->getAudioConfig(id)) audio = *saved;
    QStringList subtitleNames, audioNames;
    if (const auto info = taskManager_->getMediaInfo(id)) {
        // At most kDetailMaxStreams names are listed, even when the media has more streams.
        for (int i = 0; i < info->subtitleCount && i < kDetailMaxStreams; ++i)
            subtitleNames << lumo::StreamText(info->subtitleStreams[size_t(i)]->name);
        for (int i = 0; i < info->audioCount && i < kDetailMaxStreams; ++i) {
            const QString name = lumo::StreamText(info->audioStreams[size_t(i)]->name);
            // An unnamed audio stream gets a 1-based label; the third stream shows as "Audio
            // Stream 3".
            audioNames << (name.isEmpty() ? tr("Audio Stream %1").arg(i + 1) : name);
        }
    }
    dialog->setConfig(config, subtitleNames, audio, audioNames);
    // Cancelling keeps the configs that were saved before.
    if (dialog->exec() != QDialog::Accepted) return;
    SubtitleConfig chosen;
    AudioConfig chosenAudio{0, 0};
    dialog->getConfig(chosen, chosenAudio);
    // The worker may have changed the list while the dialog ran.
    const auto current = taskManager_->findTask(id);
    if (!current) return;
    // The choice is stored in the manager and, when the task has an open preview, pushed to it as
    // well.
    taskManager_->setSubtitleConfig(id, &chosen);
    taskManager_->setAudioConfig(id, &chosenAudio);
    if (const auto preview = current->getPreview()) {
        preview->SetSubtitleConfig(&chosen);
        preview->SetAudioConfig(&chosenAudio);
    }
}

void xTableView_ui::slot_importJRP(bool) {
    const auto task = pressedTask();
    if (!task) return;
    const QString path =
        lumo::getOpenFileName(this, tr("Select a jrp file to open"), QString(), tr("JRP files (*.jrp)"));
    // An empty path means the file chooser was cancelled.
    if (path.isEmpty()) return;
    xImportJRP_ui dialog(this);
    dialog.startImport(task, path);
    dialog.exec();
}

void xTableView_ui::slot_exportJRP(bool) {
    const auto task = pressedTask();
    if (!task) return;
    const QString path = lumo::getSaveFileName(this, tr("Save to"), QString(), tr("JRP files (*.jrp)"));
    if (path.isEmpty()) return;
    xImportJRP_ui::ExportEntry entry{task, {}};
    task->getOwnClips(entry.tags);
    // Only the task's own clips are exported; with none, nothing happens after the path is chosen.
    if (entry.tags.empty()) return;
    xImportJRP_ui dialog(this);
    dialog.startExport({entry}, path);
    dialog.exec();
}

void xTableView_ui::slot_editTag(bool) {
    // Uses the hover row, which is also the row that decided the tag menu would open.
    const xTableItem* item = model_->tableItemFromIndex(currentIndex_);
    if (item && item->rowType == xTableItem::kTagRow) emit sig_editClip(item->taskId, item->clipId);
}

void xTableView_ui::slot_deleteTag(bool) {
    // Removes every selected tag, not only the hovered one.
    if (ask(tr("The tag will be removed,are you sure?"), true) == 1) removeSelectedTags();
}

void xTableView_ui::slot_clearTag(bool) {
    const xTableItem* item = model_->tableItemFromIndex(currentIndex_);
    if (!item || !taskManager_) return;
    const int taskId = item->taskId;
    // The hovered row, whether a task or a tag row, gives the task id. After the all-tags
    // question, −1 is passed as the clip id.
    if (ask(tr("All of tags will be removed,are you sure?"), true) == 1) taskManager_->removeClip(taskId, -1);
}

// ---- removal ----

bool xTableView_ui::askBeforeRemovingTasks(bool* noted) {
    *noted = false;
    // One question is asked, picked by priority: converting, then editing, then tags. Callers
    // check taskManager_ first, because this method uses it unchecked.
    bool busy = false, editing = false, tags = false;
    for (int id : selectedItems()) {
        const auto task = taskManager_->findTask(id);
        if (!task) continue;
        busy |= IsBusy(task->getState());
        editing |= task->isEditingClip();
        tags |= task->hasClips();
    }
    QString question;
    if (busy) {
        question = tr("The file is converting now.Do you sure?");
        *noted = true;
    } else if (editing) {
        question = tr("The file is editing now.Discard it?");
    } else if (tags) {
        question = tr("The file has tag.Do you sure?");
        *noted = true;
    }
    // When no question applies, removal goes ahead without asking.
    return question.isEmpty() || ask(question, true) == 1;
}

void xTableView_ui::slot_remove_file(bool) {
    if (!taskManager_) return;
    // Every selected task is checked for an open tag, not only the pressed one.
    bool noted = false;
    // Only tasks are removed here; selected tag rows of other tasks stay.
    if (askBeforeRemovingTasks(&noted)) removeSelected();
}

void xTableView_ui::removeWithQuestions() {
    if (!taskManager_) return;
    bool noted = false;
    if (!askBeforeRemovingTasks(&noted)) return;
    // noted is set when the question covered converting tasks or tags.
    if (noted) {
        // The tags go first: removing a converting task can start the next
        // task, whose tags could then no longer be removed.
        removeSelectedTags(selectedItems());
        // The selected tags of the other tasks go first, skipping the tags of tasks being removed
        // with them.
        removeSelected();
        return;
    }
    // Otherwise tasks go first, and the selected tag rows are then checked on their own.
    removeSelected();
    const auto tags = selectedTags();
    bool busy = false, editing = false;
    for (const auto& [taskId, clipId] : tags) {
        const auto task = taskManager_->findTask(taskId);
        const auto clip = task ? task->findClip(clipId) : nullptr;
        if (!clip) continue;
        busy |= IsBusy(task->getState());
        editing |= clip->isOpenInEditor();
    }
    // One busy task blocks every selected tag, and the message offers only an OK.
    if (busy) {
        ask(tr("The file is converting now.Can not remove it!"), false);
        return;
    }
    if (editing) {
        ask(tr("The tag is editing now.Can not remove it!"), false);
        return;
    }
    // With no tags selected, nothing is asked.
    if (!tags.empty() && ask(tr("Do you sure to remove the tag?"), true) == 1) removeSelectedTags();
}

void xTableView_ui::removeSelectedTags(const QList<int>& leaving) {
    if (!taskManager_) return;
    const auto tags = selectedTags();
    // Tags are removed from the last selected to the first. The loop stops at the first tag whose
    // task is busy, so that tag and the ones selected before it stay.
    for (auto it = tags.crbegin(); it != tags.crend(); ++it) {
        if (leaving.contains(it->first)) continue;
        const auto task = taskManager_->findTask(it->first);
        if (task && IsBusy(task->getState())) return;
        taskManager_->removeClip(it->first, it->second);
    }
}

// ---- files ----

void xTableView_ui::addFiles(const QStringList& paths) {
    // Without a manager the paths are dropped, not queued.
    if (!taskManager_) return;
    waitingFiles_.push_back(paths);
    addWaitingFiles();
}

void xTableView_ui::addFilesNow(const QStringList& paths) {
    // Only the last non-zero result is kept, so at most one refusal message appears per call.
    int refusal = 0;
    QStringList unkept;
    for (const QString& path : paths) {
        // A name the saved project cannot hold would be gone at the next start.
        if (!lumo::ProjectListCanHold(path)) {
            // The name is shown with line feeds replaced by U+21B5 and carriage returns removed,
            // so each file takes one line of the message.
            unkept.push_back(QFileInfo(path).fileName().replace(QLatin1Char('\n'), QChar(0x21B5)).remove('\r'));
            continue;
        }
        int id = -1;
        const int result = taskManager_->addTask(path, &id, true);
        if (result != 0) refusal = result;
    }
    if (!unkept.isEmpty())
        ask(tr("Not added: a file name with a line break cannot be kept in the project. Rename the file and add it "
               "again.\n%1")
                .arg(unkept.join(QLatin1Char('\n'))),
            false);
    // Any other non-zero result is not reported.
    if (refusal == xTaskManager::kUnsupported) ask(tr("The adding file contains non-video format files!"), false);
    else if (refusal == xTaskManager::kTooShort) ask(tr("The video duration is not enough!"), false);
    // The project is saved even when nothing was added.
    taskManager_->saveProject();
}

void xTableView_ui::settleProjectLoad() {
    if (!taskManager_) return;
    taskManager_->finishProjectLoad();
    addWaitingFiles();
}

void xTableView_ui::addWaitingFiles() {
    // During a load the files stay queued; the queued sig_projectLoaded connection or
    // settleProjectLoad flushes them later.
    if (!taskManager_ || taskManager_->isLoadingProject()) return;
    std::vector<QStringList> waiting;
    // Swapping moves the queue out first, so an addFiles reached while these paths are added
    // pushes onto the emptied member instead of the vector being iterated.
    waiting.swap(waitingFiles_);
    for (const QStringList& paths : waiting) addFilesNow(paths);
}

void xTableView_ui::dragEnterEvent(QDragEnterEvent* event) {
    // Only drags that carry URLs are accepted, both here and in dragMoveEvent.
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void xTableView_ui::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void xTableView_ui::dropEvent(QDropEvent* event) {
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls()) {
        const QString path = url.toLocalFile();
        const QFileInfo info(path);
        // A dropped folder is expanded one level: files only, sorted by name ignoring case, with
        // no subfolders. "*.*" matches only names that contain a dot.
        if (!path.isEmpty() && info.isDir()) {
            const QDir folder(path);
            const QStringList names =
                folder.entryList({QStringLiteral("*.*")}, QDir::Files, QDir::Name | QDir::IgnoreCase);
            for (const QString& name : names) paths << folder.absolutePath() + QLatin1Char('/') + name;
        } else {
            paths << path;
        }
    }
    addFiles(paths);
}

bool xTableView_ui::eventFilter(QObject* watched, QEvent* event) {
    if (watched != hintFrame_) return QTreeView::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        // A press on the hint frame triggers the main window's open action when the main window is
        // an xIMainWindow. Returning false lets the frame still receive the press.
        if (const LumoApplication* app = LumoApplication::instance())
            if (auto* window = dynamic_cast<xIMainWindow*>(app->mainWindow)) window->slot_btnOpen_clicked();
        return false;
    case QEvent::DragEnter:
        // Drags over the hint frame are passed to the view's own handlers, so dropping on the
        // frame adds files the same way.
        dragEnterEvent(static_cast<QDragEnterEvent*>(event));
        event->accept();
        return true;
    case QEvent::DragMove:
        dragMoveEvent(static_cast<QDragMoveEvent*>(event));
        event->accept();
        return true;
    case QEvent::Drop:
        dropEvent(static_cast<QDropEvent*>(event));
        event->accept();
        return true;
    default: return false;
    }
}

bool xTableView_ui::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QModelIndex index = indexAt(help->pos());
        // The tooltip text comes from the model's ToolTipRole. Over empty space any open tooltip
        // is hidden, and the event is always consumed.
        if (index.isValid()) QToolTip::showText(help->globalPos(), index.data(Qt::ToolTipRole).toString(), viewport());
        else QToolTip::hideText();
        return true;
    }
    return QTreeView::viewportEvent(event);
}

void xTableView_ui::resizeEvent(QResizeEvent* event) {
    // The tree view lays out its viewport and header here; the sizes below
    // go over it.
    QTreeView::resizeEvent(event);
    // The header is 30 pixels tall and 2 narrower than the view. The hint frame is centred, so a
    // 600 by 400 view places it at (238, 158).
    header()->resize(width() - 2, 30);
    hintFrame_->move((width() - hintFrame_->width()) / 2, (height() - hintFrame_->height()) / 2);
}
