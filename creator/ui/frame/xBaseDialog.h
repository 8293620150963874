#pragma once
// The base of every dialog: frameless and translucent, the nine-piece
// border painted over it, a title bar in dialog style at (5, 5) that is
// 10 pixels narrower than the dialog, and drag-moving by the pointer.
// GUI thread only.
#include <QDialog>

#include "creator/ui/frame/xBaseBorderFrame.h"
#include "creator/ui/frame/xWindowDrag.h"

class xTitleBar_ui;

class xBaseDialog : public QDialog, public xBaseBorderFrame {
    Q_OBJECT

public:
    explicit xBaseDialog(QWidget* parent = nullptr);

    void setTitle(const QString& title);
    xTitleBar_ui* titleBar() const { return m_titleBar; }

    // The title bar's close button; rejects unless a dialog overrides it.
    // Connected by hand and kept out of the meta-object, so that the forms'
    // connection by name finds no "close" child missing for it.
    virtual void on_close_clicked();

protected:
    // Once the form is set up: the title bar above the form's widgets, with
    // the program's logo and `title`.
    void showLogoAndTitle(const QString& title);

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

    xWindowDrag m_drag;
    xTitleBar_ui* m_titleBar = nullptr;
};
