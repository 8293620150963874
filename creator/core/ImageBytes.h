#pragma once
// Tag pictures as the bytes of an image file.
#include <QByteArray>
#include <QImage>

// The image saved in `format` ("png", "jpg", ...); empty when it cannot be.
QByteArray encodeImage(const QImage& image, const char* format);
