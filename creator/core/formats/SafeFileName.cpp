/*
 * Turns text into a file name of at most maxBytes UTF-8 bytes. Invalid code points become U+FFFD,
 * and control and reserved characters become "_". Leading and trailing dots and spaces are
 * stripped, and the name is cut at a whole character. An empty result gives fallback.
 */
#include "creator/core/formats/SafeFileName.h"

#include <QList>

#include <string>

namespace {

bool isRefused(char32_t c) {
    if (c < 0x20 || c == 0x7F) return true;
    switch (c) {
    case '/':
    case '\\':
    case ':':
    case '*':
    case '?':
    case '"':
    case '<':
    case '>':
    case '|': return true;
    default: return false;
    }
}

int utf8Bytes(char32_t c) {
    if (c < 0x80) return 1;
    if (c < 0x800) return 2;
    if (c < 0x10000) return 3;
    return 4;
}

bool isTrimmed(char32_t c) { return c == '.' || c == ' '; }

}  // namespace

QString safeFileName(const QString& text, int maxBytes, const QString& fallback) {
    std::u32string chars;
    for (char32_t c : text.toUcs4()) {
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        chars.push_back(isRefused(c) ? U'_' : c);
    }
    size_t first = 0;
    while (first < chars.size() && isTrimmed(chars[first])) ++first;
    std::u32string kept;
    int bytes = 0;
    for (size_t i = first; i < chars.size(); ++i) {
        const int n = utf8Bytes(chars[i]);
        // Stops before a character that would overflow: with maxBytes 4, "ab€" keeps "ab", since €
        // takes 3 bytes.
        if (bytes + n > maxBytes) break;
        bytes += n;
        kept.push_back(chars[i]);
    }
    while (!kept.empty() && isTrimmed(kept.back())) kept.pop_back();
    if (kept.empty()) return fallback;
    return QString::fromUcs4(kept.data(), qsizetype(kept.size()));
}
