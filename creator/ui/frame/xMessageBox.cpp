/*
 * Builds the message box from its generated form. The title bar's close is wired to Cancel and a
 * one-second timer to the countdown. exec() first consults a process-wide answer hook held in a
 * function-local static. While a hook is set, exec() builds the question from the visible buttons
 * and returns the hook's answer without showing the box; otherwise the dialog runs modally. The
 * buttons end it with 1, 2 or 0, and the countdown accepts it when it runs out.
 */
#include "creator/ui/frame/xMessageBox.h"

#include <QMouseEvent>

#include "creator/ui/frame/xTitleBar_ui.h"

namespace {

xMessageBox::AnswerHook& Hook() {
    // Constructed on first use and shared by every box in the process; empty until a hook is set.
    static xMessageBox::AnswerHook hook;
    return hook;
}

}  // namespace

xMessageBox::xMessageBox(QWidget* parent) : QDialog(parent, Qt::FramelessWindowHint) {
    timer_ = new QTimer(this);
    ui.setupUi(this);
    setAttribute(Qt::WA_TranslucentBackground);
    ui.widget->setDialogMode();
    connect(timer_, &QTimer::timeout, this, &xMessageBox::slot_timeout);
    // Closing from the title bar acts as Cancel, so exec() returns 0.
    connect(ui.widget, &xTitleBar_ui::sig_close, this, &xMessageBox::on_btnCancel_2_clicked);
    ui.widget->setLogo(QPixmap(QStringLiteral(":/Resources/16x16.png")));
    raise();
}

void xMessageBox::setTitle(const QString& title) {
    ui.widget->setTitle(title);
    // The window system shows the same title as the box's own bar.
    setWindowTitle(title);
}

void xMessageBox::setText(const QString& text, const QString& placeholder, int seconds) {
    QString shown = text;
    if (!placeholder.isEmpty()) {
        countdownText_ = text;
        // Example: text "Closing in %d s", placeholder "%d", seconds 5 shows "Closing in 5 s" and
        // keeps the original text for the ticks to fill in.
        shown.replace(placeholder, QString::number(seconds), Qt::CaseSensitive);
        limit_ = seconds;
        timer_->start(1000);
    }
    ui.lblText->setText(shown);
}

void xMessageBox::setButtonText(int which, const QString& text) {
    QPushButton* button = which == 0 ? ui.btnOK : which == 1 ? ui.btnNo : ui.btnCancel_2;
    button->setText(text);
}

void xMessageBox::setButtonsVisible(bool ok, bool cancel, bool no) {
    ui.btnOK->setVisible(ok);
    ui.btnCancel_2->setVisible(cancel);
    ui.btnNo->setVisible(no);
}

xMessageBoxQuestion xMessageBox::question() const {
    xMessageBoxQuestion asked;
    asked.title = ui.widget->title();
    asked.text = ui.lblText->text();
    // isHidden reflects explicit hiding, so this works before the box is ever shown. A Tips box
    // with Cancel lists btnOK then btnCancel_2.
    for (const QPushButton* button : {ui.btnOK, ui.btnNo, ui.btnCancel_2}) {
        if (button->isHidden()) continue;
        asked.buttons << button->objectName();
        asked.buttonTexts << button->text();
    }
    return asked;
}

int xMessageBox::exec() {
    if (const AnswerHook& hook = Hook()) {
        // Stopping the timer keeps the countdown from accepting the box after the hook has
        // answered. setResult keeps result() equal to the returned answer.
        timer_->stop();
        const int answer = hook(question());
        setResult(answer);
        return answer;
    }
    return QDialog::exec();
}

xMessageBox::AnswerHook xMessageBox::setAnswerHook(AnswerHook hook) {
    // The old hook is moved out before the new one goes in, so a scope can put the returned hook
    // back.
    AnswerHook previous = std::move(Hook());
    Hook() = std::move(hook);
    return previous;
}

void xMessageBox::retranslate() {
    // The form's window title is a placeholder: the bar's title stays.
    const QString title = ui.widget->title();
    // retranslateUi resets the window title to the form's placeholder, so the bar's title is read
    // first and restored after.
    ui.retranslateUi(this);
    if (!title.isEmpty()) setWindowTitle(title);
}

void xMessageBox::on_btnOK_clicked() { accept(); }

// done(2) makes exec() return 2, apart from Accepted (1) and Rejected (0).
void xMessageBox::on_btnNo_clicked() { done(2); }

void xMessageBox::on_btnCancel_2_clicked() { reject(); }

void xMessageBox::slot_timeout() {
    // Example with limit 5: ticks 1 to 4 show 4, 3, 2 and 1, and the fifth tick accepts the box.
    ++count_;
    if (count_ == limit_) {
        timer_->stop();
        accept();
        return;
    }
    QString shown = countdownText_;
    ui.lblText->setText(shown.replace(QStringLiteral("%d"), QString::number(limit_ - count_)));
}

void xMessageBox::paintEvent(QPaintEvent*) { paintBorder(this); }

void xMessageBox::mousePressEvent(QMouseEvent* event) { drag_.press(this, event); }

void xMessageBox::mouseMoveEvent(QMouseEvent* event) { drag_.move(this, event); }

void xMessageBox::mouseReleaseEvent(QMouseEvent* event) { drag_.release(event); }

// Runs a box on the stack: 1 for OK, 0 for Cancel or close, or the hook's answer while a hook is
// set.
int xMessageBox::tips(QWidget* parent, const QString& text, bool withCancel) {
    xMessageBox box(parent);
    box.setTitle(tr("Tips"));
    box.setText(text);
    box.setButtonsVisible(true, withCancel, false);
    return box.exec();
}
