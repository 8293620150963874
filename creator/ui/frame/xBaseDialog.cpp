/*
 * Sets up a frameless, translucent dialog whose title bar child is resized on each resize to stay
 * 10 pixels narrower than the dialog. The shared border is painted on each paint. Mouse presses,
 * moves and releases go to the drag helper, so the dialog moves wherever its children leave the
 * press. The bar's close signal ends the dialog through the overridable close slot.
 */
#include "creator/ui/frame/xBaseDialog.h"

#include <QMouseEvent>

#include "creator/ui/frame/xTitleBar_ui.h"

xBaseDialog::xBaseDialog(QWidget* parent) : QDialog(parent, Qt::FramelessWindowHint) {
    // With no painted background, whatever the border pictures leave transparent shows what lies
    // behind the window.
    setAttribute(Qt::WA_TranslucentBackground);
    setObjectName(QStringLiteral("xBaseDialogClass"));
    m_titleBar = new xTitleBar_ui(this);
    m_titleBar->setObjectName(QStringLiteral("xTitleBarClass"));
    // No minimum width: a bar wider than the dialog would cut off its close
    // button.
    m_titleBar->setMinimumSize(0, 25);
    m_titleBar->setMaximumHeight(25);
    // With the width set in resizeEvent this leaves 5 pixels on each side: a 300-wide dialog gets
    // a 290-wide bar from x 5 to x 295.
    m_titleBar->move(5, 5);
    connect(m_titleBar, &xTitleBar_ui::sig_close, this, &xBaseDialog::on_close_clicked);
    // This replaces the name set above, so style sheet rules see the dialog as "dialog".
    setObjectName(QStringLiteral("dialog"));
    QPalette colours = palette();
    colours.setColor(QPalette::All, QPalette::WindowText, QColor(60, 60, 60));
    setPalette(colours);
    m_titleBar->setDialogMode();
    raise();
}

void xBaseDialog::setTitle(const QString& title) {
    m_titleBar->setTitle(title);
    // The window system shows the same title as the dialog's own bar.
    setWindowTitle(title);
}

void xBaseDialog::showLogoAndTitle(const QString& title) {
    // Children created later stack above earlier ones, so raising puts the bar back over the
    // form's widgets.
    m_titleBar->raise();
    m_titleBar->setLogo(QPixmap(QStringLiteral(":/Resources/16x16.png")));
    setTitle(title);
}

// Rejecting makes exec() return QDialog::Rejected (0).
void xBaseDialog::on_close_clicked() { reject(); }

void xBaseDialog::paintEvent(QPaintEvent*) { paintBorder(this); }

void xBaseDialog::resizeEvent(QResizeEvent* event) {
    m_titleBar->resize(width() - 10, 25);
    QDialog::resizeEvent(event);
}

void xBaseDialog::mousePressEvent(QMouseEvent* event) { m_drag.press(this, event); }

void xBaseDialog::mouseMoveEvent(QMouseEvent* event) { m_drag.move(this, event); }

void xBaseDialog::mouseReleaseEvent(QMouseEvent* event) { m_drag.release(event); }
