#pragma once
// Saving a drawn picture, for the programs that draw the windows' pictures.
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>
#include <functional>
#include <vector>

namespace lumo::pictures {

using Draw = std::function<void(QPainter&, const QRect&)>;

// Draws `draw` on a picture of `size` filled with `base` and saves it as
// `name` in `folder`. No alpha channel: opaque whatever the drawing does.
// False, with a message, when it cannot be written.
inline bool Save(const QString& folder, const QString& name, QSize size, QColor base, const Draw& draw,
                 bool antialias) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(base);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing, antialias);
        draw(painter, image.rect());
    }
    if (image.save(QDir(folder).filePath(name))) return true;
    std::fprintf(stderr, "cannot write %s\n", qPrintable(QDir(folder).filePath(name)));
    return false;
}

struct Picture {
    const char* name;
    QSize size;
    QColor base;
    Draw draw;
};

// The main of a drawing program, `program <folder>`: saves every picture
// into the folder. 0 when all were written, 1 when one was not, 2 for a
// wrong command line.
inline int SaveAll(int argc, char** argv, const char* program, const std::vector<Picture>& pictures) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", program);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(folder)) return 1;
    bool ok = true;
    for (const Picture& picture : pictures)
        ok = Save(folder, QString::fromLatin1(picture.name), picture.size, picture.base, picture.draw, true) && ok;
    return ok ? 0 : 1;
}

// A filled triangle w wide and h high with its tip at `tip`, pointing right
// or left.
inline void Triangle(QPainter& p, QPointF tip, double w, double h, bool right, QColor colour) {
    QPainterPath path;
    const double dx = right ? -w : w;
    path.moveTo(tip);
    path.lineTo(tip + QPointF(dx, -h / 2));
    path.lineTo(tip + QPointF(dx, h / 2));
    path.closeSubpath();
    p.fillPath(path, colour);
}

}  // namespace lumo::pictures
