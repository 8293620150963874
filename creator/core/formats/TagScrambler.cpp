/*
 * Stores tag texts as base64 of their scrambled UTF-16LE bytes and reverses that. The two byte
 * functions hand the tag rotation table to the platform's rotating scrambler, and the text
 * functions run them in place with the fixed tag key.
 */
#include "creator/core/formats/TagScrambler.h"

#include <QByteArray>

#include <vector>

#include "platform/ByteOrder.h"
#include "platform/RotationScrambler.h"

void scrambleTagBytes(const uint8_t* source, uint8_t* destination, size_t length, uint32_t key) {
    lumo::ScrambleRotating(source, destination, length, key, lumo::kTagRotations);
}

void unscrambleTagBytes(const uint8_t* source, uint8_t* destination, size_t length, uint32_t key) {
    lumo::UnscrambleRotating(source, destination, length, key, lumo::kTagRotations);
}

QString encodeTagText(const QString& text) {
    // Each UTF-16 code unit takes two little-endian bytes, so "ab" becomes four bytes before
    // scrambling.
    std::vector<uint8_t> bytes(size_t(text.size()) * 2);
    for (qsizetype i = 0; i < text.size(); ++i) lumo::PutLE16(&bytes[2 * size_t(i)], text.at(i).unicode());
    scrambleTagBytes(bytes.data(), bytes.data(), bytes.size(), lumo::kTagKey);
    const QByteArray raw(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
    return QString::fromLatin1(raw.toBase64());
}

QString decodeTagText(const QString& text) {
    QByteArray bytes = QByteArray::fromBase64(text.toLatin1());
    auto* data = reinterpret_cast<uint8_t*>(bytes.data());
    unscrambleTagBytes(data, data, size_t(bytes.size()), lumo::kTagKey);
    QString out;
    // Integer halving drops an odd last byte, so 5 decoded bytes give 2 characters.
    out.resize(bytes.size() / 2);
    for (qsizetype i = 0; i < out.size(); ++i) out[i] = QChar(char16_t(lumo::GetLE16(data + 2 * i)));
    return out;
}
