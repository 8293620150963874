/*
 * Turns raw Exif text of unknown encoding into UTF-16. DecodeMetadataText copies at most
 * kMetadataTextBytes into a zero-padded buffer, and GuessCodePage cuts the text at the first four
 * spaces in a row, then picks UTF-8 by byte patterns, UTF-16 by the share of plausible units, ANSI
 * when no byte is above 0x80, and otherwise GBK or Big5 by scoring byte pairs. The text is then
 * converted in runs, with "&#ddddd;" references replaced by their code units, and trimmed.
 */
#include "imageinfo/MetadataText.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "imageinfo/TextCodec.h"

namespace lumo::imageinfo {

namespace {

bool InRange(unsigned v, unsigned lo, unsigned hi) { return v >= lo && v <= hi; }

// Length of the zero-terminated text within bytes[0..length).
int TextLength(const uint8_t* bytes, int length) {
    int n = 0;
    while (n < length && bytes[n] != 0) ++n;
    return n;
}

// Position of four spaces in a row within the zero-terminated text, or -1.
int FindFourSpaces(const uint8_t* bytes, int length) {
    // Only the part before the first zero byte is searched.
    int n = TextLength(bytes, length);
    for (int i = 0; i + 4 <= n; ++i)
        if (std::memcmp(bytes + i, "    ", 4) == 0) return i;
    return -1;
}

// Converts one run of bytes with the guessed code page.
std::u16string ConvertRun(int codePage, const uint8_t* bytes, int length) {
    if (length <= 0) return {};
    // UTF-16 is read little-endian; an odd last byte is ignored and a zero unit ends the text.
    if (codePage == kCodePageUtf16) {
        std::u16string out;
        for (int i = 0; i + 1 < length; i += 2) {
            char16_t u = char16_t(bytes[i] | bytes[i + 1] << 8);
            if (u == 0) break;
            out.push_back(u);
        }
        return out;
    }
    // Other code pages convert only up to the first zero byte.
    int n = TextLength(bytes, length);
    return MultiByteToWide(codePage, std::string_view(reinterpret_cast<const char*>(bytes), size_t(n)));
}

// "&#" + five decimal digits + ";" at bytes[i], within n bytes.
bool NumericReferenceAt(const uint8_t* bytes, int n, int i, char16_t* unit) {
    // Exactly eight bytes, e.g. "&#00065;" gives unit 65; a form with fewer or more digits does
    // not match.
    if (i + 8 > n || bytes[i] != '&' || bytes[i + 1] != '#' || bytes[i + 7] != ';') return false;
    unsigned v = 0;
    for (int k = 2; k < 7; ++k) {
        if (bytes[i + k] < '0' || bytes[i + k] > '9') return false;
        v = v * 10 + unsigned(bytes[i + k] - '0');
    }
    // Five digits can reach 99999, which does not fit one unit.
    if (v > 0xFFFF) return false;
    *unit = char16_t(v);
    return true;
}

}  // namespace

// Reads little-endian units. A leading byte-order mark decides at once; otherwise one trailing
// zero unit is left out, units in the listed ranges count as plausible, and some of those also as
// suspicious. E.g. 10 units with 7 plausible and 1 suspicious: ratio 0.7, share 1/7, so true.
bool LooksLikeUtf16(int length, const uint8_t* bytes) {
    // Empty and odd-length values are never taken as UTF-16.
    if (bytes == nullptr || length <= 0 || length % 2 != 0) return false;
    const int units = length / 2;
    auto unitAt = [bytes](int i) { return unsigned(bytes[2 * i] | bytes[2 * i + 1] << 8); };
    if (unitAt(0) == 0xFEFF) return true;
    int total = units;
    if (unitAt(units - 1) == 0) --total;
    int plausible = 0, suspicious = 0;
    for (int i = 0; i < total; ++i) {
        unsigned u = unitAt(i);
        if (InRange(u, 1, 127)) {
            ++plausible;
        } else if (InRange(u, 0x4E00, 0x9FCB)) {
            ++plausible;
            if (InRange(u, 0x4141, 0x5A5A) || InRange(u, 0x6161, 0x7A7A)) ++suspicious;
        } else if (InRange(u, 0x3000, 0x30FF) || InRange(u, 0x3300, 0x33FF) || InRange(u, 0xF900, 0xFA2D) ||
                   InRange(u, 0xFE30, 0xFE4F) || InRange(u, 0xFF00, 0xFFEF)) {
            ++plausible;
        }
    }
    if (total <= 0) return false;
    float ratio = float(plausible) / float(total);
    float share = 0.0f;
    // The suspicious share only counts for more than five units; shorter texts are judged by the
    // ratio alone.
    if (plausible > 0 && suspicious > 0 && total > 5) share = float(suspicious) / float(plausible);
    return (ratio > 0.599999f && share < 0.7f) || ratio > 0.99999f;
}

bool LooksLikeUtf8(const uint8_t* bytes, int length) {
    if (bytes == nullptr) return false;
    int leadingOnes = 0;
    if (length > 0)
        for (int bit = 7; bit >= 0 && (bytes[0] >> bit & 1); --bit) ++leadingOnes;
    // A value of zero or one byte always fails here; e.g. a three-byte value whose first byte has
    // two leading ones gives 2 >= 2, so false.
    if (leadingOnes >= length - 1) return false;

    bool allAscii = true;
    int i = 0;
    while (i < length) {
        uint8_t b = bytes[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        allAscii = false;
        int follow;
        // A continuation byte in lead position fails, and so does any lead above 0xEF, so
        // four-byte sequences are not accepted.
        if (b <= 0xBF) return false;
        if (b <= 0xDF) follow = 1;
        else if (b <= 0xEF) follow = 2;
        else return false;
        if (i + follow >= length) break;  // cut off by the end: not a failure
        for (int k = 1; k <= follow; ++k)
            if ((bytes[i + k] & 0xC0) != 0x80) return false;
        i += follow + 1;
    }
    // All-ASCII bytes do not count as UTF-8, which leaves them to the later checks in
    // GuessCodePage.
    if (allAscii) return false;

    // Values of at most 8 bytes get a second test: each byte pair with the byte after it is
    // recombined into a unit, and the units must pass LooksLikeUtf16. A step whose first byte is
    // below 0x80 or at least 0xE0 accepts at once.
    if (length <= 8) {
        uint8_t units[260] = {};
        for (int step = 0; step < length; step += 2) {
            uint8_t b0 = bytes[step];
            if (b0 < 0x80 || b0 >= 0xE0) return true;
            uint8_t b1 = bytes[step + 1], b2 = bytes[step + 2];
            uint8_t hi = uint8_t((b0 << 4) ^ ((b1 >> 2) & 0x0F));
            uint8_t lo = uint8_t((b2 & 0x3F) ^ (b1 << 6));
            units[step] = lo;
            units[step + 1] = hi;
        }
        return LooksLikeUtf16(length, units);
    }
    return true;
}

// Skips leading bytes below 0x81, then walks lead/trail pairs, stepping over single bytes below
// 0x80; each recognised pair adds weights to the two scores and counts once, e.g. 0xB0 0xA1 adds 2
// to each. A pair in certain ranges returns 1 at once, which GuessCodePage treats as GBK. A lone
// last lead byte is ignored.
int ClassifyDoubleByte(const uint8_t* bytes, int length, int* gbkScore, int* big5Score, int* pairCount) {
    int g = 0, b5 = 0, n = 0;
    int i = 0;
    while (i < length && bytes[i] < 0x81) ++i;
    int result = 0;
    while (i < length) {
        unsigned a = bytes[i];
        if (a < 0x80) {
            ++i;
            continue;
        }
        if (i + 1 >= length) break;
        unsigned t = bytes[i + 1];
        i += 2;
        if (InRange(a, 0x81, 0xA0)) {
            if (InRange(t, 0x40, 0xFE)) {
                result = 1;
                break;
            }
        } else if (InRange(a, 0xA4, 0xA9)) {
            if (InRange(t, 0x40, 0x7E) || InRange(t, 0xA1, 0xFE)) {
                b5 += 2;
                g += 2;
                ++n;
            }
        } else if (InRange(a, 0xAA, 0xAF)) {
            if (InRange(t, 0x40, 0x7E)) {
                b5 += 2;
                g += 1;
                ++n;
            } else if (InRange(t, 0x80, 0xA0)) {
                result = 1;
                break;
            } else if (InRange(t, 0xA1, 0xFE)) {
                b5 += 2;
                ++n;
            }
        } else if (InRange(a, 0xB0, 0xC5)) {
            if (InRange(t, 0x40, 0x7E)) {
                b5 += 2;
                g += 1;
                ++n;
            } else if (InRange(t, 0xA1, 0xFE)) {
                b5 += 2;
                g += 2;
                ++n;
            } else if (InRange(t, 0x80, 0x9F)) {
                result = 1;
                break;
            }
        } else if (InRange(a, 0xC6, 0xC8)) {
            if (a == 0xC6 && InRange(t, 0x40, 0x7E)) {
                g += 2;
                b5 += 1;
                ++n;
            } else if (InRange(t, 0x80, 0x9F) || InRange(t, 0xA1, 0xFE)) {
                result = 1;
                break;
            }
        } else if (InRange(a, 0xC9, 0xF7)) {
            if (InRange(t, 0x40, 0x7E)) {
                b5 += 1;
                g += 1;
                ++n;
            } else if (InRange(t, 0xA1, 0xFE)) {
                b5 += 1;
                g += (a <= 0xD7) ? 2 : 1;
                ++n;
            } else if (InRange(t, 0x80, 0x9F)) {
                result = 1;
                break;
            }
        } else if (InRange(a, 0xF8, 0xF9)) {
            if (InRange(t, 0x40, 0x7E)) {
                b5 += 1;
                g += 1;
                ++n;
            } else if (InRange(t, 0x80, 0xA0)) {
                result = 1;
                break;
            } else if (InRange(t, 0xA1, 0xFE)) {
                b5 += 2;
                ++n;
            }
        } else if (InRange(a, 0xFA, 0xFE)) {
            if (InRange(t, 0x40, 0x7E) || InRange(t, 0x80, 0xA0)) {
                result = 1;
                break;
            }
        }
    }
    // The scores are written even after an early return of 1; null out-pointers are skipped.
    if (gbkScore) *gbkScore = g;
    if (big5Score) *big5Score = b5;
    if (pairCount) *pairCount = n;
    return result;
}

// Each score per pair, less one, is compared; Big5 wins only when ahead by more than the larger of
// 1/n and 0.2. E.g. 4 pairs, big5Score 8, gbkScore 5: 1.0 against 0.25 with margin 0.25, so Big5.
int ChooseDoubleByteCodePage(int pairCount, int big5Score, int gbkScore) {
    // No scored pairs: ANSI.
    if (pairCount <= 0) return kCodePageAnsi;
    float n = float(pairCount);
    float big5 = (float(big5Score) - n) / n;
    float gbk = (float(gbkScore) - n) / n;
    float margin = 1.0f / n > 0.2f ? 1.0f / n : 0.2f;
    return big5 > gbk + margin ? kCodePageBig5 : kCodePageGbk;
}

int GuessCodePage(uint8_t* bytes, int* length, size_t capacity) {
    int n = *length;
    int cut = FindFourSpaces(bytes, n);
    // A cut at 0 is ignored, so text that starts with four spaces keeps its length; otherwise the
    // rest of the buffer is zeroed.
    if (cut > 0) {
        std::memset(bytes + cut, 0, capacity - size_t(cut));
        n = cut;
        *length = n;
    }
    if (LooksLikeUtf8(bytes, n)) return kCodePageUtf8;
    bool utf16 = LooksLikeUtf16(n, bytes);
    bool asciiLike = true;
    // A byte of exactly 0x80 does not clear asciiLike.
    for (int i = 0; i < n; ++i)
        if (bytes[i] > 0x80) {
            asciiLike = false;
            break;
        }
    if (utf16) {
        // For ASCII-like bytes, UTF-16 is kept only when a zero byte comes before the last byte:
        // "A\0B\0" gives textLength 2 against n 4, so UTF-16, while "AB" gives 2 against 2 and
        // falls through to ANSI.
        int textLength = TextLength(bytes, n) + ((n > 0 && bytes[n - 1] == 0) ? 1 : 0);
        if (!asciiLike || n != textLength) return kCodePageUtf16;
    }
    if (asciiLike) return kCodePageAnsi;
    int g = 0, b5 = 0, pairs = 0;
    // A pair the classifier rejects outright means GBK.
    if (ClassifyDoubleByte(bytes, n, &g, &b5, &pairs) == 1) return kCodePageGbk;
    return ChooseDoubleByteCodePage(pairs, b5, g);
}

std::u16string DecodeMetadataText(int length, const uint8_t* bytes) {
    if (bytes == nullptr || length <= 0) return {};
    if (length > kMetadataTextBytes) length = kMetadataTextBytes;
    // Zero padding behind the value: the checks look up to two bytes ahead.
    std::vector<uint8_t> buffer(size_t(kMetadataTextBytes) + 4, 0);
    std::memcpy(buffer.data(), bytes, size_t(length));
    uint8_t* b = buffer.data();
    int n = length;
    // n may come back shorter when the text was cut at four spaces.
    const int codePage = GuessCodePage(b, &n, buffer.size());

    std::u16string out;
    const int textLength = TextLength(b, n);
    int firstRef = -1;
    for (int i = 0; i + 1 < textLength; ++i)
        if (b[i] == '&' && b[i + 1] == '#') {
            firstRef = i;
            break;
        }
    int firstSemicolon = -1;
    for (int i = 0; i < textLength; ++i)
        if (b[i] == ';') {
            firstSemicolon = i;
            break;
        }
    // References are handled only when the first ';' sits seven bytes after the first "&#", as in
    // "&#20013;"; otherwise the value is converted whole.
    if (firstRef >= 0 && firstSemicolon == firstRef + 7) {
        int runStart = 0;
        int i = 0;
        while (i < textLength) {
            char16_t unit;
            if (NumericReferenceAt(b, textLength, i, &unit)) {
                out += ConvertRun(codePage, b + runStart, i - runStart);
                out.push_back(unit);
                i += 8;
                // One space after a reference is dropped with it.
                if (i < textLength && b[i] == ' ') ++i;
                runStart = i;
            } else {
                ++i;
            }
        }
        out += ConvertRun(codePage, b + runStart, textLength - runStart);
    } else {
        // Uses n rather than textLength, since UTF-16 text holds zero bytes inside its units.
        out = ConvertRun(codePage, b, n);
    }

    size_t zero = out.find(u'\0');
    if (zero != std::u16string::npos) out.resize(zero);
    // Keeps at most kMetadataTextBytes - 1 units.
    if (out.size() > size_t(kMetadataTextBytes) - 1) out.resize(size_t(kMetadataTextBytes) - 1);
    if (!out.empty() && out[0] == 0xFEFF) out.erase(0, 1);
    out = TrimWide(out);
    size_t spaces = out.find(u"    ");
    // After trimming, a run of four spaces anywhere but the start ends the text.
    if (spaces != std::u16string::npos && spaces > 0) out.resize(spaces);
    return out;
}

}  // namespace lumo::imageinfo
