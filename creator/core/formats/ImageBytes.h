#pragma once
// Tag pictures as the bytes of an image file.
#include <QByteArray>
#include <QImage>

// The image saved in `format` ("png", "jpg", ...); empty when it cannot be.
QByteArray encodeImage(const QImage& image, const char* format);
// The image in the file format of a picture type, as imageFormatName names it.
QByteArray encodePictureOfType(const QImage& image, int pictureType);
