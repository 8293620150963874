// Draws the pictures of the tag marker and the tag popup into a folder:
// lumo_draw_marker_pictures <folder>. The marker is a pin with a clear
// surround (it is painted over the video by its parent, so the clear pixels
// show the video); the popup's frame is opaque to its edges.
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>

#include "PictureFile.h"

namespace {

constexpr int kPinWidth = 24;
constexpr int kPinHeight = 32;

// A round head over a point at the middle of the bottom edge.
void Pin(QPainter& p, QColor fill, QColor rim) {
    const double w = kPinWidth, h = kPinHeight, r = w / 2 - 1.5;
    QPainterPath path;
    path.moveTo(w / 2, h - 0.5);
    path.cubicTo(w / 2 - 3, h - 10, 1.5, r + 6, 1.5, r + 1.5);
    path.arcTo(QRectF(1.5, 1.5, 2 * r, 2 * r), 180, -180);
    path.cubicTo(w - 1.5, r + 6, w / 2 + 3, h - 10, w / 2, h - 0.5);
    p.setPen(QPen(rim, 1.5));
    p.setBrush(fill);
    p.drawPath(path);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255));
    p.drawEllipse(QPointF(w / 2, r + 1.5), r / 2.4, r / 2.4);
}

bool SaveWithAlpha(const QString& folder, const QString& name, QColor fill, QColor rim) {
    QImage image(kPinWidth, kPinHeight, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        Pin(painter, fill, rim);
    }
    if (image.save(QDir(folder).filePath(name))) return true;
    std::fprintf(stderr, "cannot write %s\n", qPrintable(QDir(folder).filePath(name)));
    return false;
}

// The popup's frame: a light rim, a dark inside for the picture and title.
void PopupFrame(QPainter& p, const QRect& r) {
    p.fillRect(r, QColor(90, 96, 110));
    p.fillRect(r.adjusted(1, 1, -1, -1), QColor(30, 32, 38));
    p.fillRect(r.adjusted(3, 3, -3, -3), QColor(40, 43, 52));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "cannot make %s\n", argv[1]);
        return 1;
    }
    bool ok = SaveWithAlpha(folder, QStringLiteral("video_tag.png"), QColor(230, 70, 60), QColor(120, 20, 20));
    ok = SaveWithAlpha(folder, QStringLiteral("video_tag_hover.png"), QColor(255, 120, 90), QColor(140, 30, 30)) && ok;
    ok = lumo::pictures::Save(folder, QStringLiteral("video_tag_frame.png"), {40, 40}, QColor(40, 43, 52), PopupFrame,
                              false) &&
         ok;
    return ok ? 0 : 1;
}
