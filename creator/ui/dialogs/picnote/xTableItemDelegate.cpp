/*
 * Paints each upload-table cell from live data. The row's tag is found through the model's
 * xIUploadRows interface from the clip id in column 0, and the tag's task through the
 * application's task manager. Every cell gets the alternating background; rows without a tag stop
 * there, while tagged rows draw the check box, the tag's title, the task's file name or the upload
 * progress by column.
 */
#include "creator/ui/dialogs/picnote/xTableItemDelegate.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>

#include "creator/core/tasks/xTaskManager.h"
#include "creator/ui/dialogs/picnote/xIUploadRows.h"
#include "creator/ui/frame/LumoApplication.h"

namespace {

QLinearGradient Bar(const QRect& r, const QColor& top, const QColor& middle, const QColor& bottom) {
    // Vertical, top to bottom of r, with the middle colour at half height.
    QLinearGradient gradient(r.topLeft(), r.bottomLeft());
    gradient.setColorAt(0, top);
    gradient.setColorAt(0.5, middle);
    gradient.setColorAt(1, bottom);
    return gradient;
}

void DrawElided(QPainter* painter, const QRect& cell, const QString& text) {
    // Inset 10 px from the left; the text is elided to what remains.
    const QRect r(QPoint(cell.left() + 10, cell.top()), cell.bottomRight());
    painter->setPen(Qt::black);
    painter->drawText(r, Qt::AlignLeft | Qt::AlignVCenter,
                      painter->fontMetrics().elidedText(text, Qt::ElideRight, r.width()));
}

}  // namespace

xTableItemDelegate::xTableItemDelegate(QWidget* parent) : QItemDelegate(parent), parent_(parent) {}

QSize xTableItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    return QItemDelegate::sizeHint(option, index);
}

void xTableItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const QRect& cell = option.rect;
    // A model without the interface yields no tag, so only backgrounds are painted.
    const auto* rows = dynamic_cast<const xIUploadRows*>(index.model());
    std::shared_ptr<xClip> tag;
    std::shared_ptr<xTaskItem> task;
    // The clip id and checked state are always read from column 0 of the painted row, whatever the
    // column.
    const QModelIndex first = index.sibling(index.row(), 0);
    if (rows != nullptr) tag = rows->tagById(first.data(xIUploadRows::kClipIdRole).toInt());
    if (tag) {
        LumoApplication* app = LumoApplication::instance();
        const std::shared_ptr<xTaskManager> manager = app ? app->taskManager() : nullptr;
        if (manager) task = manager->findTask(tag->getTaskId());
    }
    painter->setPen(Qt::NoPen);
    // Odd rows are the darker grey.
    painter->fillRect(cell, index.row() % 2 == 1 ? QColor(232, 233, 235) : QColor(246, 246, 246));
    if (!tag) return;
    switch (index.column()) {
    case 0:
        // A check box only when the task has a source path; the image is loaded on each paint.
        if (task && !task->getSourcePath().isEmpty()) {
            const bool checked = first.data(xIUploadRows::kCheckedRole).toBool();
            const QPixmap box(checked ? QStringLiteral("images/checkbox_checked.png")
                                      : QStringLiteral("images/checkbox_unchecked.png"));
            painter->drawPixmap(cell.left() + 12, cell.top() + 5, box);
        }
        break;
    case 1: DrawElided(painter, cell, tag->getTitle()); break;
    case 2:
        if (task) DrawElided(painter, cell, task->getFileName());
        break;
    case 3:
        // Saved and restored because paintProgress changes the render hint, pen and brush.
        painter->save();
        paintProgress(painter, cell, tag->getUploadProgress());
        painter->restore();
        break;
    default: break;
    }
}

void xTableItemDelegate::paintProgress(QPainter* painter, const QRect& cell, int progress) const {
    // -1 shows "Failed"; 0 and any other negative value draw nothing.
    if (progress == -1) {
        painter->setPen(Qt::red);
        painter->drawText(QPoint(cell.right() - 64, cell.bottom() - 8), tr("Failed"));
        return;
    }
    if (progress <= 0) return;
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setPen(Qt::NoPen);
    // The track leaves 50 px on the right for the percentage text.
    const QRect track(QPoint(cell.left() + 10, cell.top() + 10), QPoint(cell.right() - 50, cell.top() + 18));
    painter->setBrush(Bar(track, QColor(182, 182, 182), QColor(197, 197, 197), QColor(197, 197, 197)));
    painter->drawRoundedRect(track, 3, 3, Qt::AbsoluteSize);
    const float fraction = static_cast<float>(progress) / 100;
    // The fill is proportional: a 200 px track at 37 gives 74 px and the text "37.0%".
    const int filled = static_cast<int>(static_cast<float>(track.width()) * fraction);
    if (filled > 0) {
        const QRect fill(track.left(), track.top(), filled, track.height());
        painter->setBrush(Bar(fill, QColor(113, 189, 248), QColor(89, 175, 247), QColor(67, 145, 244)));
        painter->drawRoundedRect(fill, 3, 3, Qt::AbsoluteSize);
    }
    painter->setPen(Qt::black);
    painter->drawText(QPoint(cell.right() - 40, cell.bottom() - 8),
                      QString::number(fraction * 100, 'f', 1) + QLatin1Char('%'));
}
