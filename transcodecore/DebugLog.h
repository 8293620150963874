#pragma once
// Levelled diagnostics of the transcoding core. Levels: -2 error, -1 failure,
// 1 information, 2 trace. Lines above level 2 are dropped; a line is cut to
// 259 UTF-16 units and written with OutputDebugStringW, without its level.
//
// The format is printf-like over UTF-16: %d %i %u %x %X %o %c with flags,
// width and precision, %f %e %g, %p, %s (a UTF-16 or narrow string), %%.
// Arguments are type-checked at the call: a mismatch prints nothing for that
// conversion instead of reading garbage.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

namespace lumo {

constexpr int kDebugLevelError = -2;
constexpr int kDebugLevelFailure = -1;
constexpr int kDebugLevelInfo = 1;
constexpr int kDebugLevelTrace = 2;
constexpr size_t kDebugLineUnits = 260;  // buffer size, terminator included

class LogArg {
public:
    enum class Kind { Signed, Unsigned, Double, Wide, Narrow, Pointer };

    template <class T, std::enable_if_t<std::is_integral_v<T> && std::is_signed_v<T>, int> = 0>
    LogArg(T v) : kind_(Kind::Signed), i_(v) {}
    template <class T, std::enable_if_t<std::is_integral_v<T> && std::is_unsigned_v<T>, int> = 0>
    LogArg(T v) : kind_(Kind::Unsigned), u_(v) {}
    template <class T, std::enable_if_t<std::is_enum_v<T>, int> = 0>
    LogArg(T v) : LogArg(static_cast<std::underlying_type_t<T>>(v)) {}
    LogArg(double v) : kind_(Kind::Double), d_(v) {}
    LogArg(const char16_t* s) : kind_(Kind::Wide), w_(s ? s : u"(null)") {}
    LogArg(const std::u16string& s) : kind_(Kind::Wide), w_(s) {}
    LogArg(std::u16string_view s) : kind_(Kind::Wide), w_(s) {}
    LogArg(const char* s) : kind_(Kind::Narrow), n_(s ? s : "(null)") {}
    LogArg(const std::string& s) : kind_(Kind::Narrow), n_(s) {}
    LogArg(const void* p) : kind_(Kind::Pointer), p_(p) {}

    Kind kind() const { return kind_; }
    int64_t AsSigned() const { return kind_ == Kind::Unsigned ? int64_t(u_) : i_; }
    uint64_t AsUnsigned() const { return kind_ == Kind::Signed ? uint64_t(i_) : u_; }
    double AsDouble() const { return d_; }
    std::u16string_view AsWide() const { return w_; }
    std::string_view AsNarrow() const { return n_; }
    const void* AsPointer() const { return p_; }

private:
    Kind kind_;
    int64_t i_ = 0;
    uint64_t u_ = 0;
    double d_ = 0;
    std::u16string_view w_;
    std::string_view n_;
    const void* p_ = nullptr;
};

// Formats without any length limit (also used for names such as the
// running-object-table entry).
std::u16string FormatWide(std::u16string_view format, std::initializer_list<LogArg> args);

void DebugLogArgs(int level, std::u16string_view format, std::initializer_list<LogArg> args);

template <class... Args>
void DebugLog(int level, std::u16string_view format, const Args&... args) {
    if (level > kDebugLevelTrace) return;
    DebugLogArgs(level, format, {LogArg(args)...});
}

}  // namespace lumo
