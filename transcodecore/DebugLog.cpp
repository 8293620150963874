/*
 * Builds each log line by walking a UTF-16 printf-like format, one LogArg per conversion.
 * FormatWide rebuilds each directive's flags, width and precision as a narrow printf string and
 * passes it on. String conversions go to AppendString, which pads and cuts in UTF-16 units itself.
 * Every other conversion goes to AppendNumber, which runs snprintf with a length modifier chosen
 * from the argument's kind. DebugLogArgs drops lines above trace level, cuts the result to fit the
 * output buffer and writes it, swallowing any exception.
 */
#include "transcodecore/DebugLog.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/DebugOutput.h"

namespace lumo {
namespace {

// Each byte becomes one UTF-16 unit of the same value; going through unsigned char keeps bytes
// above 0x7F from being sign-extended.
void AppendAscii(std::u16string& out, const char* s, size_t n) {
    for (size_t i = 0; i < n; ++i) out += char16_t(static_cast<unsigned char>(s[i]));
}

// One conversion with an integral or floating value, through the C library.
void AppendNumber(std::u16string& out, const std::string& directive, const LogArg& a, char conv) {
    char buf[128];
    int n = -1;
    switch (conv) {
    case 'd':
    case 'i':
        if (a.kind() == LogArg::Kind::Signed || a.kind() == LogArg::Kind::Unsigned)
            n = std::snprintf(buf, sizeof buf, (directive + "lld").c_str(), static_cast<long long>(a.AsSigned()));
        break;
    case 'u':
    case 'x':
    case 'X':
    case 'o':
        if (a.kind() == LogArg::Kind::Signed || a.kind() == LogArg::Kind::Unsigned) {
            // A negative 32-bit value prints as its 32-bit pattern, as on Windows.
            uint64_t v = a.AsUnsigned();
            // Example: a Signed -1 gives AsUnsigned 0xFFFFFFFFFFFFFFFF, but this narrows it to
            // 0xFFFFFFFF, so "%x" prints "ffffffff". Values below INT32_MIN keep their 64-bit
            // pattern.
            if (a.kind() == LogArg::Kind::Signed && a.AsSigned() < 0 && a.AsSigned() >= INT32_MIN)
                v = uint32_t(int32_t(a.AsSigned()));
            n = std::snprintf(buf, sizeof buf, (directive + "ll" + conv).c_str(), static_cast<unsigned long long>(v));
        }
        break;
    case 'c':
        if (a.kind() == LogArg::Kind::Signed || a.kind() == LogArg::Kind::Unsigned) {
            // Width and flags are ignored for %c, and the value is cut to one UTF-16 unit.
            out += char16_t(a.AsUnsigned());
            return;
        }
        break;
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
        if (a.kind() == LogArg::Kind::Double)
            n = std::snprintf(buf, sizeof buf, (directive + conv).c_str(), a.AsDouble());
        else if (a.kind() == LogArg::Kind::Signed || a.kind() == LogArg::Kind::Unsigned)
            n = std::snprintf(buf, sizeof buf, (directive + conv).c_str(), double(a.AsSigned()));
        break;
    case 'p':
        if (a.kind() == LogArg::Kind::Pointer) n = std::snprintf(buf, sizeof buf, "%p", a.AsPointer());
        break;
    default: break;
    }
    // snprintf returns the length it wanted, not what fit. With width 200, n is 200 but only 127
    // characters are in buf, so the min clamps to those. When n is not positive (kind mismatch,
    // unknown conversion or error) nothing is appended.
    if (n > 0) AppendAscii(out, buf, std::min<size_t>(size_t(n), sizeof buf - 1));
}

void AppendString(std::u16string& out, const LogArg& a, bool leftAlign, int width, int precision) {
    std::u16string s;
    if (a.kind() == LogArg::Kind::Wide) s = a.AsWide();
    else if (a.kind() == LogArg::Kind::Narrow) s = Utf8ToUtf16(a.AsNarrow());
    else return;
    // Precision and width count UTF-16 units: "abcdef" with %-8.3s gives "abc" and five spaces.
    if (precision >= 0 && s.size() > size_t(precision)) s.resize(size_t(precision));
    const size_t pad = width > 0 && s.size() < size_t(width) ? size_t(width) - s.size() : 0;
    if (!leftAlign) out.append(pad, u' ');
    out += s;
    if (leftAlign) out.append(pad, u' ');
}

}  // namespace

std::u16string FormatWide(std::u16string_view f, std::initializer_list<LogArg> args) {
    std::u16string out;
    const LogArg* next = args.begin();
    size_t i = 0;
    while (i < f.size()) {
        if (f[i] != u'%') {
            out += f[i++];
            continue;
        }
        // start is kept so that a directive cut off by the end of the format can be copied out as
        // it stands.
        const size_t start = i++;
        if (i < f.size() && f[i] == u'%') {
            out += u'%';
            ++i;
            continue;
        }
        std::string directive = "%";
        bool leftAlign = false;
        while (i < f.size() && (f[i] == u'-' || f[i] == u'+' || f[i] == u' ' || f[i] == u'#' || f[i] == u'0')) {
            if (f[i] == u'-') leftAlign = true;
            directive += char(f[i++]);
        }
        int width = 0;
        // Digits stop being taken once the value reaches 1000, so width stays at most 9999 and the
        // int cannot overflow; precision is capped the same way.
        while (i < f.size() && f[i] >= u'0' && f[i] <= u'9' && width < 1000) {
            width = width * 10 + (f[i] - u'0');
            directive += char(f[i++]);
        }
        int precision = -1;
        if (i < f.size() && f[i] == u'.') {
            directive += char(f[i++]);
            precision = 0;
            while (i < f.size() && f[i] >= u'0' && f[i] <= u'9' && precision < 1000) {
                precision = precision * 10 + (f[i] - u'0');
                directive += char(f[i++]);
            }
        }
        // Length modifiers are accepted and ignored: the argument carries its type.
        while (i < f.size() && (f[i] == u'h' || f[i] == u'l' || f[i] == u'L' || f[i] == u'z' || f[i] == u'j' ||
                                f[i] == u't' || f[i] == u'q'))
            ++i;
        // The "I64" prefix is skipped only when at least one character follows it.
        if (i + 2 < f.size() && f[i] == u'I' && f[i + 1] == u'6' && f[i + 2] == u'4') i += 3;
        // Example: "load 5%-" ends inside a directive, so "%-" is appended literally and no
        // argument is used.
        if (i >= f.size()) {
            out.append(f.substr(start));
            break;
        }
        const char16_t conv = f[i++];
        // The directive is consumed even so, and every later directive finds no argument either.
        if (next == args.end()) continue;  // missing argument: nothing printed
        const LogArg& a = *next++;
        if (conv == u's' || conv == u'S') AppendString(out, a, leftAlign, width, precision);
        else if (conv < 0x80) AppendNumber(out, directive, a, char(conv));
    }
    return out;
}

void DebugLogArgs(int level, std::u16string_view format, std::initializer_list<LogArg> args) {
    // Negative levels (error, failure) and levels 0 to 2 all pass.
    if (level > kDebugLevelTrace) return;
    try {
        std::u16string line = FormatWide(format, args);
        // 259 units leave room for the terminator that c_str adds, fitting the 260-unit buffer.
        if (line.size() > kDebugLineUnits - 1) line.resize(kDebugLineUnits - 1);
        OutputDebugStringW(line.c_str());
    } catch (...) {
        // Diagnostics never fail the caller.
    }
}

}  // namespace lumo
