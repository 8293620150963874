/*
 * Sets up the bar from its form and keeps the buttons at its right edge. placeButtons recomputes
 * their positions from the bar's width on each resize and whenever maximisability changes. The
 * maximised state is a flag that the restore button and double-clicks flip; the flip swaps the
 * restore button's style sheet and the new state is signalled. Dialog mode hides all but the close
 * button and renames it, so other style rules apply.
 */
#include "creator/ui/frame/xTitleBar_ui.h"

#include <QMouseEvent>
#include <QStyle>

#include "creator/core/desktop/StyleSheets.h"

xTitleBar_ui::xTitleBar_ui(QWidget* parent) : QWidget(parent) {
    ui.setupUi(this);
    // The same light grey for active and inactive windows, so the title does not dim when the
    // window loses focus.
    QPalette palette = ui.lblText->palette();
    palette.setColor(QPalette::Active, QPalette::WindowText, QColor(200, 200, 200));
    palette.setColor(QPalette::Inactive, QPalette::WindowText, QColor(200, 200, 200));
    ui.lblText->setPalette(palette);
    ui.btnRestore->setStyleSheet(styleSheetRestoreMax);
    maximized_ = false;
    maximizable_ = false;
}

void xTitleBar_ui::setTitle(const QString& title) { ui.lblText->setText(title); }

void xTitleBar_ui::setLogo(const QPixmap& logo) { ui.lblLogo->setPixmap(logo); }

void xTitleBar_ui::setTextPixmap(const QPixmap& pixmap) { ui.lblText->setPixmap(pixmap); }

void xTitleBar_ui::setMaximizable(bool maximizable) {
    maximizable_ = maximizable;
    // Resizing to the same size brings no resize event.
    placeButtons();
}

void xTitleBar_ui::setEditMode(bool edit) {
    if (edit) {
        ui.lblLogo->show();
        ui.btnRestore->show();
        maximizable_ = true;
    } else {
        ui.lblLogo->hide();
        ui.btnRestore->hide();
        maximizable_ = false;
        if (maximized_) toggleMaximized();
    }
    placeButtons();
}

void xTitleBar_ui::setDialogMode() {
    ui.btnMin->hide();
    ui.btnRestore->hide();
    ui.btnClose->setObjectName(QStringLiteral("btnClose1"));
    // The style sheet rules follow the new name.
    ui.btnClose->style()->unpolish(ui.btnClose);
    ui.btnClose->style()->polish(ui.btnClose);
    ui.btnClose->update();
}

void xTitleBar_ui::toggleMaximized() {
    maximized_ = !maximized_;
    // A maximised bar shows the restore picture, a normal one the maximise picture.
    ui.btnRestore->setStyleSheet(maximized_ ? styleSheetRestore : styleSheetRestoreMax);
}

void xTitleBar_ui::on_btnRestore_clicked() {
    toggleMaximized();
    emit sig_doubleClicked(maximized_);
}

void xTitleBar_ui::on_btnClose_clicked() { emit sig_close(); }

void xTitleBar_ui::on_btnMin_clicked() { emit sig_min(); }

void xTitleBar_ui::mouseDoubleClickEvent(QMouseEvent* event) {
    // A bar that cannot be maximised passes the double-click to the base class and signals
    // nothing.
    if (!maximizable_) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    toggleMaximized();
    emit sig_doubleClicked(maximized_);
}

void xTitleBar_ui::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeButtons();
}

void xTitleBar_ui::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Only a minimise button that was not explicitly hidden is cycled, so a dialog-mode bar keeps
    // it hidden.
    if (!ui.btnMin->isHidden()) {
        ui.btnMin->hide();
        ui.btnMin->show();
    }
}

void xTitleBar_ui::placeButtons() {
    const int w = width();
    const int c = ui.btnClose->width();
    // Example with width 400 and 30-wide buttons: close at 370, then restore at 340 and minimise
    // at 310 when maximisable. Otherwise minimise sits at 340 and the title frame at the left
    // instead of centred.
    ui.frameTitle->move(maximizable_ ? (w - ui.frameTitle->width()) / 2 : 0, ui.frameTitle->y());
    ui.btnClose->move(w - c, ui.btnClose->y());
    if (maximizable_) ui.btnRestore->move(w - 2 * c, ui.btnRestore->y());
    ui.btnMin->move(maximizable_ ? w - 3 * c : w - 2 * c, ui.btnMin->y());
}
