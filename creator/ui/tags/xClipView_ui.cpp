/*
 * Draws the tags of one task as a horizontal strip of fixed-width cells and lets the user select,
 * check, scroll, edit, remove, export and import them. setTask takes the task from the task
 * manager and queues its clips with the image engine. Each engine completion for the current task
 * drops that clip's cached frame thumbnail and repaints. paintEvent draws only the cells that meet
 * the dirty area, shrinking each picture once and caching it by clip id. The selection
 * (selected_), the scroll offset and taskId_ are shared by painting, the mouse and key handlers
 * and the context menu, whose actions slot_menuAboutToShow enables afresh before every showing.
 */
#include "creator/ui/tags/xClipView_ui.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>

#include "creator/core/engines/xImageEngine.h"
#include "creator/core/tasks/PictureFit.h"
#include "creator/core/tasks/xTaskManager.h"
#include "creator/ui/dialogs/importjrp/xImportJRP_ui.h"
#include "creator/ui/frame/FileChooser.h"
#include "creator/ui/frame/LumoApplication.h"
#include "creator/ui/frame/xMessageBox.h"

const QColor xClipView_ui::kBackground = QColor(31, 31, 31);
const QColor xClipView_ui::kCellColour = QColor(71, 71, 71);
const QColor xClipView_ui::kSelectedColour = QColor(5, 114, 223);

namespace {

// A cell spans y 5 to 89, so it is 85 pixels high; its picture area is 61 of them (9 to 69), with
// the title row below.
constexpr int kCellTop = 5;
constexpr int kCellBottom = 90;
constexpr int kCellInset = 5;  // the gap before each cell
constexpr int kTitleHeight = 20;

// Where a cell's thumbnail goes.
QRect PictureArea(const QRect& cell) {
    return QRect(QPoint(cell.left() + 2, cell.top() + 4),
                 QPoint(cell.left() + cell.width() - 3, cell.top() + cell.height() - kTitleHeight - 1));
}

QSize FittedSize(const QSize& image, const QSize& area) {
    const auto [w, h] = fitAspect(area.width(), area.height(), image.width(), image.height());
    return QSize(w, h);
}

// The picture at the largest size of its aspect inside the picture area of
// a cell.
QImage Shrink(const QImage& source) {
    // The rectangle built here has the same width (kCellWidth - 5) and height (85) as a cell from
    // cellOf, so the shrunk image fits any painted cell without scaling again.
    const QSize area =
        PictureArea(QRect(0, kCellTop, xClipView_ui::kCellWidth - kCellInset, kCellBottom - kCellTop)).size();
    const QSize size = FittedSize(source.size(), area);
    if (size.isEmpty()) return {};
    QImage from = source;
    // A large frame is halved in quality only where it cannot be seen.
    if (from.width() > 4 * size.width() && from.height() > 4 * size.height())
        from = from.scaled(size * 2, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    return from.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

}  // namespace

xClipView_ui::xClipView_ui(QWidget* parent) : QWidget(parent) {
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);

    menu_ = new QMenu(this);
    // Both picnote actions go to one slot, which tells them apart by sender().
    auto add = [this](const QString& text, void (xClipView_ui::*slot)(bool)) {
        QAction* action = menu_->addAction(text);
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
    actEdit_ = add(tr("Edit"), &xClipView_ui::slot_edit);
    actRemove_ = add(tr("Remove"), &xClipView_ui::slot_remove);
    actExport_ = add(tr("Export select tag"), &xClipView_ui::slot_export);
    actExportAll_ = add(tr("Export all tag"), &xClipView_ui::slot_exportAll);
    actImport_ = add(tr("Import from jrp file"), &xClipView_ui::slot_import);
    actPicnote_ = add(tr("Generate Picnote"), &xClipView_ui::slot_generatePicnote);
    actAllPicnotes_ = add(tr("All generate Picnote"), &xClipView_ui::slot_generatePicnote);
    connect(menu_, &QMenu::aboutToShow, this, &xClipView_ui::slot_menuAboutToShow);

    // Queued, so the engine's signal is handled on this widget's thread.
    connect(xImageEngine::instance(), &xImageEngine::sig_AsynComplete, this, &xClipView_ui::slot_updateTag,
            Qt::QueuedConnection);
    if (LumoApplication* app = LumoApplication::instance()) setTaskManager(app->taskManager());

    // Relative paths, resolved against the current folder.
    checkedDisabled_.load(QStringLiteral("images/checkbox_checked_dis.png"));
    unchecked_.load(QStringLiteral("images/checkbox_unchecked.png"));
    checked_.load(QStringLiteral("images/checkbox_checked.png"));
}

xClipView_ui::~xClipView_ui() = default;

void xClipView_ui::setTaskManager(const std::shared_ptr<xTaskManager>& manager) {
    if (manager == taskManager_) return;
    // Drops every connection from the old manager to this widget, the lambda below included, so
    // one manager never reaches the strip twice.
    if (taskManager_) disconnect(taskManager_.get(), nullptr, this, nullptr);
    taskManager_ = manager;
    if (!taskManager_) return;
    connect(taskManager_.get(), &xTaskManager::sig_addTaskClip, this, &xClipView_ui::slot_addClip);
    // A tag removed elsewhere (the task list) leaves the strip at once.
    connect(taskManager_.get(), &xTaskManager::sig_removeTaskClip, this, [this](int taskId, int) {
        if (taskId == taskId_) update();
    });
}

void xClipView_ui::setTask(int taskId) {
    // The same task id again keeps the thumbnail caches but still fetches the task and queues its
    // clips once more; -1 or a new id clears everything first.
    if (taskId == -1 || taskId != taskId_) {
        preview_.reset();
        task_.reset();
        xImageEngine::instance()->clearRequests();
        frames_.clear();
        pictures_.clear();
    }
    taskId_ = taskId;
    if (taskId != -1 && taskManager_) {
        if (const auto task = taskManager_->findTask(taskId)) {
            task_ = task;
            preview_ = task->getPreview();
            std::vector<std::shared_ptr<xClip>> clips;
            task->getClips(clips);
            xImageEngine::instance()->addRequests(clips);
        }
    }
    scrollOffset_ = 0;
    update();
}

void xClipView_ui::selectClip(const std::shared_ptr<xClip>& clip) {
    if (selected_) selected_->setSelected(false);
    if (clip) clip->setSelected(true);
    selected_ = clip;
    update();
}

std::vector<std::shared_ptr<xClip>> xClipView_ui::visibleClips() const {
    std::vector<std::shared_ptr<xClip>> clips;
    if (!task_) return clips;
    task_->getClips(clips);
    // Filter values other than these two keep every clip. Each call fetches the list afresh, so
    // indexes from one call refer to the same order only while the task's clips are unchanged.
    if (viewFilter_ == kOwnTags) std::erase_if(clips, [](const std::shared_ptr<xClip>& c) { return c->isEmbedded(); });
    else if (viewFilter_ == kCheckedTags)
        std::erase_if(clips, [](const std::shared_ptr<xClip>& c) { return !c->isChecked(); });
    return clips;
}

QRect xClipView_ui::cellRect(int index) const {
    // Unlike cellOf, answers an empty rectangle for an index with no visible clip.
    if (!task_ || index < 0 || size_t(index) >= visibleClips().size()) return {};
    return cellOf(index);
}

QRect xClipView_ui::cellOf(int index) const {
    // The cell of index i starts at i * kCellWidth in strip coordinates; the first kCellInset
    // pixels of that slot are the gap left unpainted.
    const int left = index * kCellWidth - scrollOffset_;
    return QRect(QPoint(left + kCellInset, kCellTop), QPoint(left + kCellWidth - 1, kCellBottom - 1));
}

QRect xClipView_ui::checkBoxArea(const QRect& cell) {
    const int right = cell.left() + cell.width();
    return QRect(QPoint(right - 18, 3), QPoint(right - 5, 16));
}

std::shared_ptr<xClip> xClipView_ui::clipAt(const QPoint& p) const {
    const int offset = p.x() + scrollOffset_;
    // The negative check is needed because integer division rounds toward zero: an offset of -1
    // would otherwise give index 0. The inset gap before a cell counts as part of that cell.
    if (!task_ || offset < 0) return nullptr;
    const auto clips = visibleClips();
    const size_t index = size_t(offset / kCellWidth);
    return index < clips.size() ? clips[index] : nullptr;
}

void xClipView_ui::scrollBy(int d) {
    if (!task_) return;
    // A drag to the right (positive d) lowers the offset. The result stays in 0 to total minus
    // width: with a strip 1000 wide in a widget 600 wide the offset never exceeds 400, and a strip
    // narrower than the widget always sits at 0.
    scrollOffset_ = std::max(scrollOffset_ - d, 0);
    const int total = int(visibleClips().size()) * kCellWidth;
    if (total < width()) scrollOffset_ = 0;
    else scrollOffset_ = std::min(scrollOffset_, total - width());
    update();
}

void xClipView_ui::setShowFrames(bool frames) {
    showFrames_ = frames;
    update();
}

void xClipView_ui::setFilter(int filter) {
    viewFilter_ = filter;
    scrollOffset_ = 0;
    update();
}

bool xClipView_ui::removeClip(const std::shared_ptr<xClip>& clip) {
    // The image request is dropped even when the manager refuses the removal; the caches are
    // cleared only after a removal that happened.
    const bool removed = taskManager_ && taskManager_->removeClip(taskId_, clip->getClipId());
    xImageEngine::instance()->removeRequest(clip);
    if (removed) {
        frames_.erase(clip->getClipId());
        pictures_.erase(clip->getClipId());
    }
    update();
    return removed;
}

// ---- painting ----

void xClipView_ui::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const QRect area = event->rect();
    painter.fillRect(area, kBackground);
    if (!task_) return;
    const auto clips = visibleClips();
    if (clips.empty()) return;
    // The first and last indexes come from the dirty area's edges in strip coordinates, the last
    // clamped to the final clip, so a narrow update paints one or two cells only.
    const int first = std::max(0, (area.left() + scrollOffset_) / kCellWidth);
    const int last = std::min(int(clips.size()) - 1, (area.right() + scrollOffset_) / kCellWidth);
    for (int i = first; i <= last; ++i)
        if (const QRect cell = cellOf(i); cell.intersects(area)) paintCell(painter, *clips[size_t(i)], cell);
}

void xClipView_ui::paintCell(QPainter& painter, const xClip& clip, const QRect& cell) {
    painter.fillRect(cell, kCellColour);
    if (clip.isSelected()) {
        painter.setPen(QPen(kSelectedColour, 2));
        painter.setBrush(Qt::NoBrush);
        // A 2-pixel pen centred on a rectangle pulled in by 1 keeps the whole outline inside the
        // cell.
        painter.drawRect(QRectF(cell).adjusted(1, 1, -1, -1));
    }
    const QImage picture = thumbnail(clip);
    if (!picture.isNull()) { painter.drawImage(lumo::FitCentred(PictureArea(cell), picture.size()), picture); }
    const QString title = clip.getTitle();
    if (!title.isEmpty()) {
        const int right = cell.left() + cell.width();
        const int bottom = cell.top() + cell.height();
        const QRect box(QPoint(cell.left() + 3, bottom - kTitleHeight), QPoint(right + 2, bottom - 2));
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter,
                         painter.fontMetrics().elidedText(title, Qt::ElideRight, cell.width()));
    }
    // An embedded tag always shows the disabled checked box, whatever its checked flag.
    const QImage& box = clip.isEmbedded() ? checkedDisabled_ : clip.isChecked() ? checked_ : unchecked_;
    painter.drawImage(QPoint(cell.left() + cell.width() - 16, 7), box);
}

QImage xClipView_ui::thumbnail(const xClip& clip) {
    const int id = clip.getClipId();
    // Frame thumbnails are cached by clip id alone and leave the cache only through
    // slot_updateTag, removeClip or setTask; a null frame is not cached, so it is asked for again
    // on the next paint.
    if (showFrames_) {
        if (const auto found = frames_.find(id); found != frames_.end()) return found->second.image;
        const QImage frame = clip.getFrameImage();
        if (frame.isNull()) return {};
        Thumbnail& made = frames_[id];
        made.image = Shrink(frame);
        return made.image;
    }
    const QImage picture = clip.getTagImage();
    if (picture.isNull()) {
        pictures_.erase(id);
        return {};
    }
    Thumbnail& cached = pictures_[id];
    // The tag image's cacheKey is kept with its thumbnail, so a replaced tag image is shrunk again
    // while an unchanged one is reused; a tag without an image loses its entry.
    if (cached.image.isNull() || cached.source != picture.cacheKey())
        cached = Thumbnail{picture.cacheKey(), Shrink(picture)};
    return cached.image;
}

void xClipView_ui::slot_updateTag(int clipId, int taskId) {
    if (taskId != taskId_) return;
    frames_.erase(clipId);
    update();
}

void xClipView_ui::slot_addClip(int taskId, int clipId) {
    if (taskId != taskId_ || !task_) return;
    // A new tag of the current task is queued for its picture; the repaint shows it at once.
    if (const auto clip = task_->findClip(clipId)) xImageEngine::instance()->addRequests({clip});
    update();
}

// ---- mouse and keys ----

void xClipView_ui::mousePressEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    // Any press starts a drag; mouseMoveEvent ends it when the left button is not held.
    dragging_ = true;
    last_ = p;
    if (const auto clip = clipAt(p)) {
        // The signal is emitted only when the selection really changes, or the clip under the
        // mouse had lost its selected flag.
        if (clip != selected_ || !clip->isSelected()) {
            if (selected_) selected_->setSelected(false);
            clip->setSelected(true);
            selected_ = clip;
            emit sig_clipSelected(clip->getClipId(), clip->getTaskId());
        }
        // The index is taken without the inset, matching clipAt, so the cell is that of the clip
        // just found.
        const QRect cell = cellOf((p.x() + scrollOffset_) / kCellWidth);
        if (checkBoxArea(cell).contains(p) && taskManager_ && taskManager_->findTask(taskId_) &&
            taskManager_->getTaskState(taskId_) != TASK_CONVERTING)
            clip->setChecked(!clip->isChecked());
    } else if (selected_) {
        selected_->setSelected(false);
        selected_.reset();
    }
    update();
    QWidget::mousePressEvent(event);
}

void xClipView_ui::mouseMoveEvent(QMouseEvent* event) {
    // A menu or a box may have taken the release: only a held left button drags.
    if (!(event->buttons() & Qt::LeftButton)) dragging_ = false;
    if (!dragging_) return;
    const QPoint p = event->position().toPoint();
    scrollBy(p.x() - last_.x());
    last_ = p;
}

void xClipView_ui::mouseReleaseEvent(QMouseEvent* event) {
    dragging_ = false;
    QWidget::mouseReleaseEvent(event);
}

void xClipView_ui::mouseDoubleClickEvent(QMouseEvent* event) {
    const auto clip = clipAt(event->position().toPoint());
    // Embedded tags cannot be edited, here as in the menu.
    if (clip && !clip->isEmbedded()) emit sig_editClip(clip->getTaskId(), clip->getClipId());
}

void xClipView_ui::contextMenuEvent(QContextMenuEvent* event) {
    QWidget::contextMenuEvent(event);
    menu_->exec(event->globalPos());
}

void xClipView_ui::keyPressEvent(QKeyEvent* event) {
    if ((event->key() != Qt::Key_Delete && event->key() != Qt::Key_X) || !selected_) {
        QWidget::keyPressEvent(event);
        return;
    }
    // Without a task manager the state counts as created, so removal is asked for as usual.
    const int state = taskManager_ ? taskManager_->getTaskState(selected_->getTaskId()) : TASK_CREATED;
    if (state == TASK_CONVERTING || state == TASK_PAUSED) {
        ask(tr("The file is converting now.Can not remove it!"), false);
        return;
    }
    // ask answers 1 when the user agrees.
    if (ask(tr("Do you sure to remove the tag?"), true) != 1) return;
    // A tag open in the editor stays, and so does its selection.
    if (!removeClip(selected_)) return;
    selected_.reset();
    emit sig_clipSelected(-1, taskId_);
}

int xClipView_ui::ask(const QString& text, bool question) { return xMessageBox::tips(this, text, question); }

// ---- the menu ----

void xClipView_ui::slot_menuAboutToShow() {
    // Every action starts disabled; the steps below only enable, except the embedded and engine
    // checks, which come later so they override what was enabled before.
    for (QAction* action : menu_->actions()) action->setEnabled(false);
    const auto task = taskManager_ ? taskManager_->findTask(taskId_) : nullptr;
    if (task) {
        const int state = task->getState();
        // While the task hashes, converts or is paused the menu shows with every action disabled.
        if (state == TASK_HASHING || state == TASK_CONVERTING || state == TASK_PAUSED) return;
        actImport_->setEnabled(true);
    }
    if (selected_) {
        actEdit_->setEnabled(!selected_->isEmbedded());
        // A tag whose upload progress is 100 cannot be made into a picnote again.
        actPicnote_->setEnabled(selected_->getUploadProgress() != 100);
    }
    if (task && task->getClipCount() > 0) {
        actAllPicnotes_->setEnabled(true);
        std::vector<std::shared_ptr<xClip>> own;
        task->getOwnClips(own);
        actExportAll_->setEnabled(!own.empty());
    }
    if (selected_) {
        actRemove_->setEnabled(true);
        if (!selected_->isEmbedded()) {
            actExport_->setEnabled(true);
        } else {
            actExport_->setEnabled(false);
            actExportAll_->setEnabled(false);
            actEdit_->setEnabled(false);
        }
    }
    const int engine = taskManager_ ? taskManager_->getEngineState() : ENGINE_STOP;
    // A running or paused engine blocks both picnote actions, whatever was enabled above.
    if (engine == ENGINE_TRANSCODING || engine == ENGINE_PAUSE) {
        actPicnote_->setEnabled(false);
        actAllPicnotes_->setEnabled(false);
    }
}

void xClipView_ui::slot_edit(bool) {
    if (selected_ && !selected_->isEmbedded()) emit sig_editClip(taskId_, selected_->getClipId());
}

void xClipView_ui::slot_remove(bool) {
    // The question comes before the selection check, so it is asked even with nothing selected.
    if (ask(tr("The tag will be removed,are you sure?"), true) != 1 || !selected_) return;
    if (!removeClip(selected_)) return;
    selected_.reset();
    emit sig_clipSelected(-1, taskId_);
}

void xClipView_ui::exportTags(const std::shared_ptr<xTaskItem>& task, const std::vector<std::shared_ptr<xClip>>& tags) {
    // The save box starts in the folder the callback gives, when one is set; a cancelled box
    // (empty path) exports nothing.
    const QString folder = outputFolderCheck_ ? outputFolderCheck_() : QString();
    const QString path = lumo::getSaveFileName(this, tr("Save File"), folder, tr("JRP (*.jrp)"));
    if (path.isEmpty()) return;
    xImportJRP_ui dialog(this);
    dialog.startExport({xImportJRP_ui::ExportEntry{task, tags}}, path);
    dialog.exec();
}

void xClipView_ui::slot_export(bool) {
    if (!selected_) return;
    // A reference of its own keeps the tag for the export even if the selection changes meanwhile.
    const std::shared_ptr<xClip> tag = selected_;
    exportTags(tag->getTaskItem(), {tag});
}

void xClipView_ui::slot_exportAll(bool) {
    if (!task_) return;
    std::vector<std::shared_ptr<xClip>> own;
    task_->getOwnClips(own);
    exportTags(task_, own);
}

void xClipView_ui::slot_import(bool) {
    if (!task_) return;
    const QString path =
        lumo::getOpenFileName(this, tr("Select a jrp file to open"), QString(), tr("JRP files (*.jrp)"));
    if (path.isEmpty() || !taskManager_) return;
    const auto task = taskManager_->findTask(taskId_);
    if (!task) return;
    xImportJRP_ui dialog(this);
    dialog.startImport(task, path);
    dialog.exec();
}

void xClipView_ui::slot_generatePicnote(bool) {
    int clipId = -1;
    // clipId stays -1 when the all action fired or nothing is selected.
    if (sender() != actAllPicnotes_ && selected_) clipId = selected_->getClipId();
    emit sig_upload(taskId_, clipId);
}
