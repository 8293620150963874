/*
 * Turns a QImage into the bytes of an image file, either in a named format or in the format that
 * imageFormatName gives for a picture type.
 */
#include "creator/core/formats/ImageBytes.h"

#include <QBuffer>

#include "creator/core/desktop/DisplayNames.h"

QByteArray encodeImage(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (image.isNull() || !buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, format)) return {};
    return bytes;
}

QByteArray encodePictureOfType(const QImage& image, int pictureType) {
    return encodeImage(image, imageFormatName(pictureType).toLatin1().constData());
}
