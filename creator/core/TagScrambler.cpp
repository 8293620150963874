/*
 * Reversibly scrambles tag bytes and wraps that for tag text. Each whole four-byte word is rotated
 * right by an amount from lumo::kTagRotations, then XORed with the previous output word; the chain
 * starts from the key. The top byte of each output word picks the next rotation. The last one to
 * three bytes get a bytewise version that uses the key's own bytes. unscrambleTagBytes retraces
 * the same chain from the stored words, so each function undoes the other for the same key and
 * length. encodeTagText and decodeTagText add UTF-16LE packing and Base64 around them.
 */
#include "creator/core/TagScrambler.h"

#include <QByteArray>

#include <bit>
#include <cstring>
#include <vector>

#include "platform/ByteOrder.h"

namespace {

using lumo::GetLE32;
using lumo::PutLE32;

// Byte j of the key, lowest first; only j 0 to 2 are used, for a tail of up to three bytes.
uint8_t KeyByte(uint32_t key, size_t j) { return uint8_t(key >> (8 * j)); }

}  // namespace

void scrambleTagBytes(const uint8_t* source, uint8_t* destination, size_t length, uint32_t key) {
    if (length == 0) return;
    // memmove allows overlapping buffers; when source and destination are the same the data is
    // worked on in place.
    if (source != destination) std::memmove(destination, source, length);
    uint32_t running = key;
    uint32_t index = 0;
    const size_t words = length / 4;
    for (size_t i = 0; i < words; ++i) {
        uint8_t* p = destination + 4 * i;
        const uint32_t out = std::rotr(GetLE32(p), int(lumo::kTagRotations[index])) ^ running;
        PutLE32(p, out);
        running = out;
        // Taken from the output word, so unscrambling can recompute it from the stored bytes; the
        // modulo keeps the index in 0..31.
        index = (out >> 24) % 32;
    }
    // The tail's first rotation carries on from the word chain; with fewer than four bytes index
    // is still 0, so c starts at 0. Example: length 6 gives one word, then bytes 4 and 5 XORed
    // with key bytes 0 and 1.
    uint32_t c = index % 8;
    for (size_t j = 0; j < length % 4; ++j) {
        uint8_t* p = destination + 4 * words + j;
        const uint8_t out = std::rotr(*p, int(c)) ^ KeyByte(key, j);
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
        const uint32_t stored = GetLE32(p);
        const uint32_t next = (stored >> 24) % 32;
        PutLE32(p, std::rotl(stored ^ running, int(lumo::kTagRotations[index])));
        // The chain runs on the stored (scrambled) words, matching running = out when scrambling.
        running = stored;
        index = next;
    }
    uint32_t c = index % 8;
    for (size_t j = 0; j < length % 4; ++j) {
        uint8_t* p = destination + 4 * words + j;
        const uint8_t stored = *p;
        const uint32_t next = stored % 8;
        *p = std::rotl(uint8_t(stored ^ KeyByte(key, j)), int(c));
        c = next;
    }
}

QString encodeTagText(const QString& text) {
    // Two bytes per UTF-16 code unit, little-endian; a surrogate pair stays as two units.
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
    // The decoded length is halved with the remainder dropped, so an odd trailing byte adds no
    // character.
    out.resize(bytes.size() / 2);
    for (qsizetype i = 0; i < out.size(); ++i)
        out[i] = QChar(char16_t(lumo::GetLE16(data + 2 * i)));
    return out;
}
