#pragma once
// Saving a drawn picture, for the programs that draw the windows' pictures.
#include <QDir>
#include <QImage>
#include <QPainter>

#include <cstdio>
#include <functional>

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

}  // namespace lumo::pictures
