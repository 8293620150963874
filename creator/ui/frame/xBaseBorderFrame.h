#pragma once
// The nine border pictures of a frameless window, painted around and inside
// it. Loaded from images/ relative to the current directory; a missing
// picture is null and paints nothing. GUI thread only.
#include <QPixmap>

class QWidget;

class xBaseBorderFrame {
public:
    xBaseBorderFrame();

    // Corners at natural size, edges stretched between their corners, the
    // centre stretched between the left and right edges.
    void paintBorder(QWidget* widget) const;

private:
    QPixmap topLeft_;
    QPixmap topCenter_;
    QPixmap topRight_;
    QPixmap rightCenter_;
    QPixmap bottomRight_;
    QPixmap bottomCenter_;
    QPixmap bottomLeft_;
    QPixmap leftCenter_;
    QPixmap center_;
};
