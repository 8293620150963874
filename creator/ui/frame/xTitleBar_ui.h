#pragma once
// The title bar of the dialogs and of the main window: logo, title and the
// minimise, maximise/restore and close buttons. It reacts to double-clicks
// only; presses and moves reach the window below, which drags itself.
// GUI thread only.
#include <QWidget>

#include <ui_xTitleBar_ui.h>  // generated from the form

class xTitleBar_ui : public QWidget {
    Q_OBJECT

public:
    explicit xTitleBar_ui(QWidget* parent = nullptr);

    void setTitle(const QString& title);
    QString title() const { return ui.lblText->text(); }
    void setLogo(const QPixmap& logo);
    void setTextPixmap(const QPixmap& pixmap);
    void setMaximizable(bool maximizable);
    // Edit mode shows the logo and restore button and makes the bar
    // maximisable; transcode mode hides them and returns a maximised bar
    // to normal without a signal.
    void setEditMode(bool edit);
    // Only the close button, named "btnClose1".
    void setDialogMode();
    // Flips the maximised flag and the restore picture; emits nothing.
    void toggleMaximized();

    bool isMaximized() const { return maximized_; }
    bool isMaximizable() const { return maximizable_; }

signals:
    void sig_close();
    void sig_min();
    void sig_doubleClicked(bool maximized);

private slots:
    void on_btnRestore_clicked();
    void on_btnClose_clicked();
    void on_btnMin_clicked();

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void placeButtons();

    Ui::xTitleBarClass ui;
    bool maximized_ = false;
    bool maximizable_ = false;
};
