/*
 * Builds the tag band from its form and drives the tag strip it holds. The two scroll buttons move
 * the strip by one cell width, and the switch swaps frames for tag pictures. Each of the three
 * view-menu actions sets both the strip's filter and the view button's style sheet. Requests to
 * open or add a tag go through the video window given by setVideoWnd and are dropped while none is
 * set. Both paths look the task up in the application's task manager and refuse a converting or
 * paused task, telling the user in a tips box.
 */
#include "creator/ui/tags/xEditPanel_ui.h"

#include <QActionGroup>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOption>

#include "creator/core/desktop/StyleSheets.h"
#include "creator/core/tasks/xTaskManager.h"
#include "creator/ui/frame/LumoApplication.h"
#include "creator/ui/frame/xMessageBox.h"
#include "creator/ui/tags/xClipView_ui.h"
#include "creator/ui/tags/xITagEditHost.h"

#include <ui_xEditPanel_ui.h>  // generated from the form

namespace {

// Null while there is no application object, so every caller checks the result before using it.
std::shared_ptr<xTaskManager> TaskManager() {
    LumoApplication* app = LumoApplication::instance();
    return app ? app->taskManager() : nullptr;
}

}  // namespace

xEditPanel_ui::xEditPanel_ui(QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::xEditPanel_uiClass>()), viewMenu_(std::make_unique<QMenu>()) {
    ui->setupUi(this);
    ui->btnSwitch->setStyleSheet(styleSheetSwitch1);
    ui->btnViewMode->setStyleSheet(styleSheetViewAll);

    viewGroup_ = new QActionGroup(this);
    // Each action gets its icon and text, joins the group, and calls its slot with the triggered
    // flag.
    auto add = [this](const QString& icon, const QString& text, void (xEditPanel_ui::*slot)(bool)) {
        QAction* action = viewMenu_->addAction(QIcon(icon), text);
        viewGroup_->addAction(action);
        connect(action, &QAction::triggered, this, slot);
    };
    add(QStringLiteral("images/menu_icon_all.png"), tr("All TAG"), &xEditPanel_ui::slot_ActAll);
    add(QStringLiteral("images/menu_icon_self.png"), tr("Only Mine"), &xEditPanel_ui::slot_ActSelf);
    add(QStringLiteral("images/menu_icon_checked.png"), tr("Only Checked"), &xEditPanel_ui::slot_ActChecked);
    // setMenu does not take the menu over; the panel keeps owning it through viewMenu_.
    ui->btnViewMode->setMenu(viewMenu_.get());
    // A double click in the strip reaches the editor only through slot_editClip, which checks the
    // task first.
    connect(ui->mClipView, &xClipView_ui::sig_editClip, this, &xEditPanel_ui::slot_editClip);
}

xEditPanel_ui::~xEditPanel_ui() = default;

xClipView_ui* xEditPanel_ui::clipView() const { return ui->mClipView; }

// A positive step moves the content towards the first tag, so the left button shows earlier tags;
// scrollBy keeps the offset within the content.
void xEditPanel_ui::on_btnMoveLeft_clicked() { ui->mClipView->scrollBy(xClipView_ui::kCellWidth); }

void xEditPanel_ui::on_btnMoveRight_clicked() { ui->mClipView->scrollBy(-xClipView_ui::kCellWidth); }

// A checked switch means tag pictures, so the strip shows frames only while the switch is off.
void xEditPanel_ui::on_btnSwitch_clicked(bool checked) {
    ui->btnSwitch->setStyleSheet(checked ? styleSheetSwitch2 : styleSheetSwitch1);
    ui->mClipView->setShowFrames(!checked);
}

void xEditPanel_ui::slot_ActAll(bool) {
    ui->mClipView->setFilter(xClipView_ui::kAllTags);
    ui->btnViewMode->setStyleSheet(styleSheetViewAll);
}

void xEditPanel_ui::slot_ActSelf(bool) {
    ui->mClipView->setFilter(xClipView_ui::kOwnTags);
    ui->btnViewMode->setStyleSheet(styleSheetViewSelf);
}

void xEditPanel_ui::slot_ActChecked(bool) {
    ui->mClipView->setFilter(xClipView_ui::kCheckedTags);
    ui->btnViewMode->setStyleSheet(styleSheetViewChecked);
}

void xEditPanel_ui::tell(const QString& text) { xMessageBox::tips(this, text); }

void xEditPanel_ui::slot_editClip(int taskId, int clipId) {
    // A request for any task other than the one the video window shows is ignored, as is every
    // request made before setVideoWnd.
    if (!videoWnd_ || taskId != videoWnd_->taskId()) return;
    const auto manager = TaskManager();
    const auto task = manager ? manager->findTask(taskId) : nullptr;
    if (!task) return;
    const int state = task->getState();
    if (state == TASK_CONVERTING || state == TASK_PAUSED) {
        tell(tr("It is unable to edit clip now!"));
        return;
    }
    // An unknown clip id does nothing; false tells the video window that the tag already exists.
    if (const auto clip = task->findClip(clipId)) videoWnd_->beginTagEdit(clip, false);
}

// The checks run in this order, and the first that fails tells the user and stops the add: no
// tasks at all, no shown task, a converting or paused task, a position in the first minute, a tag
// already at the position, then the ten-tag warning.
void xEditPanel_ui::addTag(int taskId) {
    const auto manager = TaskManager();
    if (!manager || manager->taskCount() == 0) {
        tell(tr("Please add file to source list!"));
        return;
    }
    // A task the manager no longer knows is no task to add to.
    const auto task = taskId == -1 ? nullptr : manager->findTask(taskId);
    if (!task) {
        tell(tr("Only preview file can add tags! Please double-click at file to add tag."));
        return;
    }
    const int state = task->getState();
    if (state == TASK_CONVERTING || state == TASK_PAUSED) {
        tell(tr("It is unable to add clip now!"));
        return;
    }
    if (!videoWnd_) return;
    const XREFTIME t = videoWnd_->position();
    // Going by the constants, times count 100 ns units: kFirstMinute is 600,000,000 (60 s) and
    // kTagLength is 100,000,000 (10 s). A position of 900,000,000 (90 s) therefore makes a tag
    // from 90 s to 100 s.
    if (t < kFirstMinute) {
        tell(tr("Video tag can not be add to the previous one minute!"));
        return;
    }
    if (videoWnd_->findTagAt(t)) {
        tell(tr("There was a video tag on current frame!"));
        return;
    }
    // Shown at ten tags or more until silenced. Answer 0 ends the add. Answer 2 sets
    // warningsSilenced_ and then, like any other answer, goes on to add the tag.
    if (task->getClipCount() >= kTagWarningCount && !warningsSilenced_) {
        xMessageBox box(this);
        box.setTitle(tr("Tips"));
        box.setText(tr("Each file can only add 10 tags.New adding tag will not save into JRF file!"));
        box.setButtonText(0, tr("Known"));
        box.setButtonText(1, tr("Ignore"));
        box.setButtonText(2, tr("Cancel"));
        box.setButtonsVisible(true, true, true);
        const int answer = box.exec();
        if (answer == 0) return;
        if (answer == 2) warningsSilenced_ = true;
    }
    // The new tag links back to its task through setTaskItem; true tells the video window that it
    // is new.
    auto clip = std::make_shared<xClip>(TM_PAIR{t, t + kTagLength}, taskId);
    clip->setTaskItem(task);
    videoWnd_->beginTagEdit(clip, true);
}

void xEditPanel_ui::mousePressEvent(QMouseEvent* event) {
    // A press in the add area uses the strip's shown task, so -1 there, with tasks present, ends
    // in the preview-only message; the press still goes on to QWidget.
    if (ui->mFrameAdd->geometry().contains(event->position().toPoint())) addTag(ui->mClipView->taskId());
    QWidget::mousePressEvent(event);
}

void xEditPanel_ui::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QStyleOption option;
    option.initFrom(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
    // Two one-pixel lines, dark then light, across the top of the band.
    painter.fillRect(QRect(0, 1, width(), 1), QColor(40, 40, 40));
    painter.fillRect(QRect(0, 2, width(), 1), QColor(62, 62, 62));
}
