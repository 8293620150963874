#pragma once
// The time label under the video and the go-to popup it opens, in which the
// user types a time to jump to. The popup is a child overlay of the video
// panel, painted translucent, at opacity 0.8. GUI thread only.
#include <QImage>
#include <QLabel>
#include <QWidget>

#include <memory>

#include "XRefTime.h"

namespace Ui {
class xGoToWndClass;
}
class QGraphicsOpacityEffect;

// The time label: each press inverts the click flag and emits it.
class xTLWnd : public QLabel {
    Q_OBJECT

public:
    explicit xTLWnd(QWidget* parent = nullptr);

signals:
    void clicked(bool on);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    bool clicked_ = false;
};

class xGoToWnd : public QWidget {
    Q_OBJECT
    Q_PROPERTY(qreal opacity READ opacity WRITE setOpacity)

public:
    static constexpr qreal kOpacity = 0.8;
    static constexpr int kRaise = 35;  // above the time label

    explicit xGoToWnd(QWidget* parent = nullptr);
    ~xGoToWnd() override;

    // Fills the fields with hours (mod 24), minutes, seconds, milliseconds.
    void setTime(XREFTIME t);
    // The time the fields give; empty fields count 0.
    XREFTIME time() const;
    // Places the popup in its parent (the video panel) 35 pixels above the
    // label's position.
    void placeAbove(const QWidget* label);
    qreal opacity() const;
    void setOpacity(qreal opacity);

signals:
    void sig_go(XREFTIME t);

public slots:
    void on_btnGo_clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Ui::xGoToWndClass> ui;
    QImage background_;
    QGraphicsOpacityEffect* opacityEffect_ = nullptr;
};
