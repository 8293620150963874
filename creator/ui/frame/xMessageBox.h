#pragma once
// The one message and question dialog: frameless and translucent with the
// nine-piece border, a title bar in dialog style, an icon, a text and up to
// three buttons. exec() returns 1 for OK, 2 for No and 0 for Cancel, the
// title bar's close button or Escape; a countdown ends it with 1.
//
// Tests answer it through the answer hook: while a hook is set, exec() hands
// it what the box would show and returns its answer without showing the box.
// GUI thread only.
#include <QDialog>
#include <QStringList>
#include <QTimer>

#include <functional>

#include "creator/ui/frame/HookScope.h"
#include "creator/ui/frame/xBaseBorderFrame.h"
#include "creator/ui/frame/xWindowDrag.h"

#include <ui_xMessageBox.h>  // generated from the form

// What a box shows: its title, its text and the visible buttons (object
// names "btnOK", "btnNo", "btnCancel_2" in row order, and their texts).
struct xMessageBoxQuestion {
    QString title;
    QString text;
    QStringList buttons;
    QStringList buttonTexts;
};

class xMessageBox : public QDialog, public xBaseBorderFrame {
    Q_OBJECT

public:
    using AnswerHook = std::function<int(const xMessageBoxQuestion&)>;

    explicit xMessageBox(QWidget* parent = nullptr);

    void setTitle(const QString& title);
    // A non-empty placeholder starts a countdown of that many seconds: the
    // placeholder shows the seconds, each tick shows the rest in "%d".
    void setText(const QString& text, const QString& placeholder = QString(), int seconds = 0);
    // 0 btnOK, 1 btnNo, any other value btnCancel_2.
    void setButtonText(int which, const QString& text);
    void setButtonsVisible(bool ok, bool cancel, bool no);

    xMessageBoxQuestion question() const;
    int exec() override;

    // Sets the process-wide hook (empty: none) and returns the one before.
    static AnswerHook setAnswerHook(AnswerHook hook);

    // A modal "Tips" box with the text and OK (and Cancel); what exec() gives.
    static int tips(QWidget* parent, const QString& text, bool withCancel = false);

public slots:
    virtual void retranslate();

private slots:
    void on_btnOK_clicked();
    void on_btnNo_clicked();
    void on_btnCancel_2_clicked();
    void slot_timeout();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    Ui::xMessageBoxClass ui;
    xWindowDrag drag_;
    QString countdownText_;
    QTimer* timer_ = nullptr;
    int limit_ = 0;
    int count_ = 0;
};

// Answers every box with the hook while it lives.
using xMessageBoxAnswerScope = lumo::HookScope<xMessageBox::AnswerHook, &xMessageBox::setAnswerHook>;
