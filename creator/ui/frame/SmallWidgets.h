#pragma once
// Small widgets the windows build on: an image toggle button, a colour
// swatch that opens the colour dialog and a slider painted from images.
// GUI thread only.
#include <QColor>
#include <QPixmap>
#include <QSlider>
#include <QWidget>

class xCheckableBtn : public QWidget {
    Q_OBJECT

public:
    explicit xCheckableBtn(QWidget* parent = nullptr);

    void setImages(const QString& checked, const QString& normal, const QString& hover);

    bool isChecked() const { return checked_; }
    // No repaint: the owner repaints.
    void setChecked(bool checked) { checked_ = checked; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap checkedPixmap_;
    QPixmap hoverPixmap_;
    QPixmap normalPixmap_;
    bool checked_ = false;
    bool hover_ = false;
};

class xColorBtn : public QWidget {
    Q_OBJECT

public:
    explicit xColorBtn(QWidget* parent = nullptr);

    QColor color() const { return color_; }
    // Leaves the chosen flag alone.
    void setColor(const QColor& color);
    // The user picked a colour in the dialog.
    bool isChosen() const { return chosen_; }

signals:
    void sig_colorChanged(QColor color);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QColor color_ = Qt::white;  // alpha 0: no colour
    bool chosen_ = false;
};

// Always painted horizontally; the minimum is taken as 0.
class xSlider : public QSlider {
    Q_OBJECT

public:
    // Loads its pictures from "images/" under the current folder.
    explicit xSlider(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap groove_;
    QPixmap handle_;
    QPixmap filled_;
};
