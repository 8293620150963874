#include "creator/core/TagScrambler.h"

#include <QByteArray>

#include <cstring>
#include <vector>

namespace {

uint32_t RotateRight(uint32_t value, uint32_t bits) {
    bits &= 31;
    return bits ? (value >> bits) | (value << (32 - bits)) : value;
}

uint32_t RotateLeft(uint32_t value, uint32_t bits) {
    bits &= 31;
    return bits ? (value << bits) | (value >> (32 - bits)) : value;
}

uint8_t RotateRight8(uint8_t value, uint32_t bits) {
    bits &= 7;
    return bits ? uint8_t((value >> bits) | (value << (8 - bits))) : value;
}

uint8_t RotateLeft8(uint8_t value, uint32_t bits) {
    bits &= 7;
    return bits ? uint8_t((value << bits) | (value >> (8 - bits))) : value;
}

uint32_t LoadLE32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void StoreLE32(uint8_t* p, uint32_t value) {
    p[0] = uint8_t(value);
    p[1] = uint8_t(value >> 8);
    p[2] = uint8_t(value >> 16);
    p[3] = uint8_t(value >> 24);
}

uint8_t KeyByte(uint32_t key, size_t j) { return uint8_t(key >> (8 * j)); }

}  // namespace

void scrambleTagBytes(const uint8_t* source, uint8_t* destination, size_t length, uint32_t key) {
    if (length == 0) return;
    if (source != destination) std::memmove(destination, source, length);
    uint32_t running = key;
    uint32_t index = 0;
    const size_t words = length / 4;
    for (size_t i = 0; i < words; ++i) {
        uint8_t* p = destination + 4 * i;
        const uint32_t out = RotateRight(LoadLE32(p), lumo::kTagRotations[index]) ^ running;
        StoreLE32(p, out);
        running = out;
        index = (out >> 24) % 32;
    }
    uint32_t c = index % 8;
    for (size_t j = 0; j < length % 4; ++j) {
        uint8_t* p = destination + 4 * words + j;
        const uint8_t out = RotateRight8(*p, c) ^ KeyByte(key, j);
        *p = out;
        c = out % 8;
    }
}

void unscrambleTagBytes(const uint8_t* source, uint8_t* destination, size_t length, uint32_t key) {
    if (length == 0) return;
    if (source != destination) std::memmove(destination, source, length);
    uint32_t running = key;
    uint32_t index = 0;
    const size_t words = length / 4;
    for (size_t i = 0; i < words; ++i) {
        uint8_t* p = destination + 4 * i;
        const uint32_t stored = LoadLE32(p);
        const uint32_t next = (stored >> 24) % 32;
        StoreLE32(p, RotateLeft(stored ^ running, lumo::kTagRotations[index]));
        running = stored;
        index = next;
    }
    uint32_t c = index % 8;
    for (size_t j = 0; j < length % 4; ++j) {
        uint8_t* p = destination + 4 * words + j;
        const uint8_t stored = *p;
        const uint32_t next = stored % 8;
        *p = RotateLeft8(stored ^ KeyByte(key, j), c);
        c = next;
    }
}

QString encodeTagText(const QString& text) {
    std::vector<uint8_t> bytes(size_t(text.size()) * 2);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text.at(i).unicode();
        bytes[2 * size_t(i)] = uint8_t(unit);
        bytes[2 * size_t(i) + 1] = uint8_t(unit >> 8);
    }
    scrambleTagBytes(bytes.data(), bytes.data(), bytes.size(), lumo::kTagKey);
    const QByteArray raw(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
    return QString::fromLatin1(raw.toBase64());
}

QString decodeTagText(const QString& text) {
    QByteArray bytes = QByteArray::fromBase64(text.toLatin1());
    auto* data = reinterpret_cast<uint8_t*>(bytes.data());
    unscrambleTagBytes(data, data, size_t(bytes.size()), lumo::kTagKey);
    QString out;
    out.resize(bytes.size() / 2);
    for (qsizetype i = 0; i < out.size(); ++i)
        out[i] = QChar(char16_t(data[2 * i] | (uint16_t(data[2 * i + 1]) << 8)));
    return out;
}
