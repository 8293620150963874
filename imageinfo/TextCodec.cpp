/*
 * Converts text between UTF-8, UTF-16 and the GBK and Big5 code pages, and provides bounded copy,
 * length and trim helpers for fixed-size character arrays. The UTF-8 and UTF-16 converters are
 * written by hand and turn bad input into U+FFFD. GBK and Big5 go through iconv, converting to
 * UTF-16LE and putting the output bytes back together as char16_t units. MultiByteToWide picks
 * between the two paths by code page number.
 */
#include "imageinfo/TextCodec.h"

#include <iconv.h>

#include <cerrno>
#include <vector>

namespace lumo::imageinfo {

namespace {

void AppendUtf16(std::u16string& out, uint32_t cp) {
    // Supplementary code points become a surrogate pair. For example, U+1F600 minus 0x10000 is
    // 0xF600, giving 0xD83D and then 0xDE00.
    if (cp >= 0x10000) {
        cp -= 0x10000;
        out.push_back(char16_t(0xD800 + (cp >> 10)));
        out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
    } else {
        out.push_back(char16_t(cp));
    }
}

// iconv from `charset` to UTF-16LE; undecodable bytes become U+FFFD.
std::u16string IconvToWide(const char* charset, std::string_view bytes) {
    iconv_t cd = iconv_open("UTF-16LE", charset);
    // If iconv cannot open the charset, the result is empty rather than a replacement text.
    if (cd == reinterpret_cast<iconv_t>(-1)) return {};
    std::u16string out;
    // Four output bytes per input byte, plus slack, normally lets one iconv call finish. When it
    // does not, E2BIG flushes the output and loops with a fresh buffer.
    std::vector<char> buffer(bytes.size() * 4 + 16);
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    while (inLeft > 0) {
        char* outPtr = buffer.data();
        size_t outLeft = buffer.size();
        size_t r = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        size_t produced = buffer.size() - outLeft;
        for (size_t i = 0; i + 1 < produced; i += 2)
            out.push_back(char16_t(uint8_t(buffer[i]) | uint8_t(buffer[i + 1]) << 8));
        if (r != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) continue;
        // An invalid or cut-off sequence: mark it and go on after its first byte.
        out.push_back(u'\uFFFD');
        ++in;
        --inLeft;
    }
    iconv_close(cd);
    return out;
}

}  // namespace

std::u16string Utf8ToWide(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        uint8_t b = uint8_t(text[i]);
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        }
        int extra = 0;
        uint32_t cp = 0;
        uint32_t min = 0;
        // The lead byte sets the number of continuation bytes, its payload bits, and the smallest
        // code point that length may encode. The smallest value is how overlong forms such as C0
        // 80 are rejected.
        if ((b & 0xE0) == 0xC0) {
            extra = 1;
            cp = b & 0x1F;
            min = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            extra = 2;
            cp = b & 0x0F;
            min = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            extra = 3;
            cp = b & 0x07;
            min = 0x10000;
        } else {
            out.push_back(u'\uFFFD');
            ++i;
            continue;
        }
        // A sequence that would run past the end is replaced. For example, the trailing bytes E2
        // 82 give one U+FFFD for E2, then another for 82 as a stray continuation byte.
        if (i + size_t(extra) >= n) {
            out.push_back(u'\uFFFD');
            ++i;
            continue;
        }
        bool ok = true;
        for (int k = 1; k <= extra; ++k) {
            uint8_t c = uint8_t(text[i + k]);
            if ((c & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            cp = cp << 6 | (c & 0x3F);
        }
        if (!ok || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.push_back(u'\uFFFD');
            // On any error only the lead byte is consumed, so the following bytes are decoded
            // again on their own.
            ++i;
            continue;
        }
        AppendUtf16(out, cp);
        i += size_t(extra) + 1;
    }
    return out;
}

std::string WideToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // A valid high/low pair is combined first. For example, D83D DE00 gives 0x1F600, which
            // is encoded as F0 9F 98 80.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out.push_back(char(cp));
        } else if (cp < 0x800) {
            out.push_back(char(0xC0 | cp >> 6));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(char(0xE0 | cp >> 12));
            out.push_back(char(0x80 | (cp >> 6 & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(char(0xF0 | cp >> 18));
            out.push_back(char(0x80 | (cp >> 12 & 0x3F)));
            out.push_back(char(0x80 | (cp >> 6 & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

std::u16string MultiByteToWide(int codePage, std::string_view bytes) {
    switch (codePage) {
    case 0:
    // Code page 0 is also decoded as UTF-8.
    case 65001: return Utf8ToWide(bytes);
    case 936: return IconvToWide("GBK", bytes);
    case 950: return IconvToWide("BIG5", bytes);
    default: return {};
    }
}

size_t WideLength(const char16_t* text, size_t capacity) {
    size_t n = 0;
    while (n < capacity && text[n] != 0) ++n;
    return n;
}

void CopyWide(char16_t* out, size_t capacity, std::u16string_view text) {
    if (capacity == 0) return;
    // At most capacity-1 units are copied, so the terminator always fits. For example, capacity 5
    // and "abcdef" give "abcd" followed by 0. A capacity of 0 writes nothing.
    size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
    for (size_t i = 0; i < n; ++i) out[i] = text[i];
    out[n] = 0;
}

void CopyNarrow(char* out, size_t capacity, std::string_view text) {
    if (capacity == 0) return;
    size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
    for (size_t i = 0; i < n; ++i) out[i] = text[i];
    out[n] = 0;
}

bool IsWideSpace(char16_t c) {
    // Besides the ASCII white space characters, this also counts the ideographic space U+3000 and
    // the no-break space U+00A0.
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f' || c == 0x3000 ||
           c == 0x00A0;
}

std::u16string TrimWide(std::u16string_view text) {
    size_t b = 0, e = text.size();
    while (b < e && IsWideSpace(text[b])) ++b;
    while (e > b && IsWideSpace(text[e - 1])) --e;
    // Text made only of spaces gives an empty result, because the front and back indices meet.
    return std::u16string(text.substr(b, e - b));
}

}  // namespace lumo::imageinfo
