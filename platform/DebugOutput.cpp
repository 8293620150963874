/*
 * Sends debugger text either to an installed hook or to standard error, and converts text between
 * UTF-16 and UTF-8. One mutex covers both the hook swap and each emission, so a hook never runs
 * while it is being replaced. The narrow entry point passes its bytes through unchanged, and the
 * wide one converts to UTF-8 first. The hook is called with the mutex held, and that mutex is not
 * recursive, so a hook must not emit debug output itself.
 */
#include "platform/DebugOutput.h"

#include <cstdio>
#include <mutex>

namespace lumo {
namespace {

// Function-local statics are built on first use, so output from other static initialisers still
// finds a constructed mutex and hook.
std::mutex& HookMutex() {
    static std::mutex m;
    return m;
}

DebugOutputHook& Hook() {
    static DebugOutputHook hook;
    return hook;
}

void Emit(std::string_view text) {
    std::lock_guard<std::mutex> lock(HookMutex());
    if (Hook()) {
        Hook()(text);
        return;
    }
    // With no hook installed, text is flushed at once so it appears in order with other stderr
    // output.
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

DebugOutputHook SetDebugOutputHook(DebugOutputHook hook) {
    std::lock_guard<std::mutex> lock(HookMutex());
    // The moved-from std::function is left in an unspecified state, which is why it is assigned
    // again right after.
    DebugOutputHook old = std::move(Hook());
    Hook() = std::move(hook);
    return old;
}

std::string Utf16ToUtf8(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        uint32_t c = s[i];
        // A high surrogate followed by a low one joins into one code point; for example, D83D DE00
        // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // A replaced surrogate encodes as three bytes (EF BF BD).
            c = 0xFFFD;  // lone surrogate
        }
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | c >> 6);
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | c >> 12);
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | c >> 18);
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::u16string Utf8ToUtf16(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        uint8_t b = uint8_t(s[i]);
        uint32_t c;
        size_t n;
        if (b < 0x80) {
            c = b;
            n = 1;
        } else if ((b & 0xE0) == 0xC0) {
            c = b & 0x1F;
            n = 2;
        } else if ((b & 0xF0) == 0xE0) {
            c = b & 0x0F;
            n = 3;
        } else if ((b & 0xF8) == 0xF0) {
            c = b & 0x07;
            n = 4;
        } else {
            // A stray continuation byte, or a byte from F8 to FF, becomes one U+FFFD and decoding
            // resumes at the next byte.
            out += u'\xFFFD';
            ++i;
            continue;
        }
        // A sequence cut off by the end of the input yields one U+FFFD and stops, so the bytes
        // after its lead are not decoded.
        if (i + n > s.size()) {
            out += u'\xFFFD';
            break;
        }
        bool ok = true;
        for (size_t k = 1; k < n; ++k) {
            uint8_t cb = uint8_t(s[i + k]);
            if ((cb & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            c = c << 6 | (cb & 0x3F);
        }
        // Overlong forms, surrogates and values above 0x10FFFF are rejected. Only the lead byte is
        // skipped, so for example C0 80 yields two U+FFFD.
        if (!ok || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) || (n == 2 && c < 0x80) || (n == 3 && c < 0x800) ||
            (n == 4 && c < 0x10000)) {
            out += u'\xFFFD';
            ++i;
            continue;
        }
        // Splits a code point into a surrogate pair; for example, 0x1F600 - 0x10000 = 0xF600 gives
        // D800 + 0x3D = D83D and DC00 + 0x200 = DE00.
        if (c >= 0x10000) {
            c -= 0x10000;
            out += char16_t(0xD800 + (c >> 10));
            out += char16_t(0xDC00 + (c & 0x3FF));
        } else {
            out += char16_t(c);
        }
        i += n;
    }
    return out;
}

}  // namespace lumo

void OutputDebugStringA(const char* text) {
    // A null pointer is ignored.
    if (text) lumo::Emit(text);
}

void OutputDebugStringW(const WCHAR* text) {
    if (!text) return;
    lumo::Emit(lumo::Utf16ToUtf8(text));
}
