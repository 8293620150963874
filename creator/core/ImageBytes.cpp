/*
 * Saves the image into an in-memory buffer in the given format, returning empty on any failure.
 */
#include "creator/core/ImageBytes.h"

#include <QBuffer>

QByteArray encodeImage(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (image.isNull() || !buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, format)) return {};
    return bytes;
}
