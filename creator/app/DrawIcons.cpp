// Draws the program's icon for the desktop entry in the sizes desktops ask
// for, laid out as the hicolor theme wants it: lumo_draw_icons <folder>
// writes <folder>/hicolor/<n>x<n>/apps/jrfcreator.png. The drawing is the
// windows' 16 x 16 icon (a blue tile, a white frame, an amber tag) with
// more detail as the size grows: rounded corners and film holes.
#include <QDir>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

const QColor kTileTop(47, 116, 214);
const QColor kTile(31, 94, 191);
const QColor kTileBottom(22, 72, 150);
const QColor kOutline(87, 87, 87);
const QColor kFrame(255, 255, 255);
const QColor kTagEdge(152, 89, 0);
const QColor kTag(253, 190, 0);

// One icon of n x n pixels; the geometry is laid out on a 16 x 16 grid.
QImage Icon(int n) {
    QImage image(n, n, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const double u = n / 16.0;
    const bool detailed = n >= 32;

    // The tile: square at 16 and 22 pixels, where rounded corners only blur.
    QLinearGradient tile(0, 0, 0, n);
    tile.setColorAt(0, kTileTop);
    tile.setColorAt(0.5, kTile);
    tile.setColorAt(1, kTileBottom);
    p.setPen(Qt::NoPen);
    p.setBrush(tile);
    const double corner = n >= 24 ? 2.6 * u : 0;
    p.drawRoundedRect(QRectF(0, 0, n, n), corner, corner);

    // The white frame with its dark edge, two pixels in at 16.
    const QRectF frame(2 * u, 2 * u, 12 * u, 12 * u);
    const double edge = std::max(1.0, 0.9 * u);
    p.setBrush(kOutline);
    p.drawRect(frame);
    p.setBrush(kFrame);
    p.drawRect(frame.adjusted(edge, edge, -edge, -edge));
    if (detailed) {
        // Film holes along the frame's top and bottom.
        p.setBrush(kOutline);
        const double hole = 1.1 * u;
        for (int i = 0; i < 4; ++i) {
            const double x = frame.left() + 1.7 * u + i * 2.6 * u;
            p.drawRect(QRectF(x, frame.top() + 0.9 * u, hole, hole));
            p.drawRect(QRectF(x, frame.bottom() - 0.9 * u - hole, hole, hole));
        }
    }

    // The tag in the middle: a square at small sizes, a label with a hole
    // when there is room for one.
    const QRectF tag(5 * u, 5 * u, 6 * u, 6 * u);
    const double tagEdge = std::max(1.0, 0.9 * u);
    if (!detailed) {
        p.setBrush(kOutline);
        p.drawRect(tag);
        p.setBrush(kTagEdge);
        p.drawRect(tag.adjusted(tagEdge, tagEdge, -tagEdge, -tagEdge));
        p.setBrush(kTag);
        p.drawRect(tag.adjusted(2 * tagEdge, 2 * tagEdge, -2 * tagEdge, -2 * tagEdge));
        return image;
    }
    QPainterPath label;
    label.moveTo(4.6 * u, 5.6 * u);
    label.lineTo(9.2 * u, 5.6 * u);
    label.lineTo(11.6 * u, 8 * u);
    label.lineTo(9.2 * u, 10.4 * u);
    label.lineTo(4.6 * u, 10.4 * u);
    label.closeSubpath();
    p.setPen(QPen(kTagEdge, tagEdge, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(kTag);
    p.drawPath(label);
    p.setPen(Qt::NoPen);
    p.setBrush(kTagEdge);
    p.drawEllipse(QPointF(8.9 * u, 8 * u), 0.75 * u, 0.75 * u);
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: lumo_draw_icons <folder>\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    for (int n : kSizes) {
        const QString apps = QStringLiteral("%1/hicolor/%2x%2/apps").arg(folder).arg(n);
        const QString file = apps + QStringLiteral("/jrfcreator.png");
        if (!QDir().mkpath(apps) || !Icon(n).save(file)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
