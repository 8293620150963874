/*
 * Implements the declared Win32 calls over a fixed table of languages and the process environment.
 * Locale queries first map 0 and the default LCIDs to a language read from LC_ALL, LC_MESSAGES or
 * LANG. They then find the table row and copy one of its strings out, either answering a size
 * query or writing into the caller's buffer. The version, screen and device-context calls return
 * fixed values, and MulDiv does rounded 64-bit arithmetic.
 */
#include "platform/Win32.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/DebugOutput.h"
#include "platform/Module.h"

namespace {

// One row per supported language; an empty code means the row has no code of its own.
struct Language {
    LCID lcid;
    const char* iso1;
    const char* iso2b;  // bibliographic code
    const char* iso2t;  // terminology code
    const char16_t* name;
    const char16_t* english;
};

// The languages films are tagged with; the LCIDs are the system's own.
constexpr Language kLanguages[] = {
    {0x0409, "en", "eng", "eng", u"English (United States)", u"English"},
    {0x0804, "zh", "chi", "zho", u"Chinese (Simplified, PRC)", u"Chinese"},
    {0x0404, "", "", "", u"Chinese (Traditional, Taiwan)", u"Chinese"},
    {0x0411, "ja", "jpn", "jpn", u"Japanese (Japan)", u"Japanese"},
    {0x0412, "ko", "kor", "kor", u"Korean (Korea)", u"Korean"},
    {0x040C, "fr", "fre", "fra", u"French (France)", u"French"},
    {0x0407, "de", "ger", "deu", u"German (Germany)", u"German"},
    {0x0C0A, "es", "spa", "spa", u"Spanish (Spain)", u"Spanish"},
    {0x0410, "it", "ita", "ita", u"Italian (Italy)", u"Italian"},
    {0x0419, "ru", "rus", "rus", u"Russian (Russia)", u"Russian"},
    {0x0816, "pt", "por", "por", u"Portuguese (Portugal)", u"Portuguese"},
    {0x0413, "nl", "dut", "nld", u"Dutch (Netherlands)", u"Dutch"},
    {0x041D, "sv", "swe", "swe", u"Swedish (Sweden)", u"Swedish"},
    {0x0414, "no", "nor", "nor", u"Norwegian, Bokm\u00E5l (Norway)", u"Norwegian"},
    {0x0406, "da", "dan", "dan", u"Danish (Denmark)", u"Danish"},
    {0x040B, "fi", "fin", "fin", u"Finnish (Finland)", u"Finnish"},
    {0x0415, "pl", "pol", "pol", u"Polish (Poland)", u"Polish"},
    {0x0405, "cs", "cze", "ces", u"Czech (Czech Republic)", u"Czech"},
    {0x040E, "hu", "hun", "hun", u"Hungarian (Hungary)", u"Hungarian"},
    {0x0408, "el", "gre", "ell", u"Greek (Greece)", u"Greek"},
    {0x041F, "tr", "tur", "tur", u"Turkish (Turkey)", u"Turkish"},
    {0x0401, "ar", "ara", "ara", u"Arabic (Saudi Arabia)", u"Arabic"},
    {0x040D, "he", "heb", "heb", u"Hebrew (Israel)", u"Hebrew"},
    {0x041E, "th", "tha", "tha", u"Thai (Thailand)", u"Thai"},
    {0x042A, "vi", "vie", "vie", u"Vietnamese (Vietnam)", u"Vietnamese"},
    {0x0421, "id", "ind", "ind", u"Indonesian (Indonesia)", u"Indonesian"},
    {0x0439, "hi", "hin", "hin", u"Hindi (India)", u"Hindi"},
    {0x0422, "uk", "ukr", "ukr", u"Ukrainian (Ukraine)", u"Ukrainian"},
    {0x043E, "ms", "may", "msa", u"Malay (Malaysia)", u"Malay"},
    {0x0418, "ro", "rum", "ron", u"Romanian (Romania)", u"Romanian"},
    {0x0402, "bg", "bul", "bul", u"Bulgarian (Bulgaria)", u"Bulgarian"},
    {0x041A, "hr", "hrv", "hrv", u"Croatian (Croatia)", u"Croatian"},
};

// Linear search; the first row with a matching LCID wins.
const Language* FindLcid(LCID lcid) {
    for (const Language& l : kLanguages)
        if (l.lcid == lcid) return &l;
    return nullptr;
}

// The user's language: from the locale the environment names.
LCID UserDefaultLcid() {
    const char* vars[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    for (const char* v : vars) {
        const char* value = std::getenv(v);
        // Unset and empty variables are skipped; the first non-empty one decides, because the
        // break below ends the search even when its language is unknown.
        if (!value || !*value) continue;
        std::string s(value);
        // Traditional Chinese has no codes in the table, so Taiwan and Hong Kong locales are
        // matched by prefix; zh_CN falls through to the code lookup and gets 0x0804.
        if (s.rfind("zh_TW", 0) == 0 || s.rfind("zh_HK", 0) == 0) return 0x0404;
        // The language part is everything before the first '_', '.' or '@': de_DE.UTF-8 gives de
        // and therefore 0x0407.
        if (LCID lcid = lumo::LcidFromIso639(s.substr(0, s.find_first_of("_.@")))) return lcid;
        break;
    }
    // Also the result when no variable is set, or when the first non-empty one names a language
    // outside the table.
    return 0x0409;
}

int CopyOut(std::u16string_view text, LPWSTR buffer, int size) {
    // UTF-16 units plus the terminator: "English" needs 8.
    const int needed = int(text.size()) + 1;
    // Size 0 is a query: nothing is written, and buffer may be null.
    if (size == 0) return needed;
    if (!buffer || size < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(buffer, text.data(), text.size() * sizeof(WCHAR));
    buffer[text.size()] = 0;
    return needed;
}

struct ScreenDc {};
ScreenDc g_screen;

}  // namespace

BOOL GetVersionExW(OSVERSIONINFOW* info) {
    // The caller must set dwOSVersionInfoSize; a null pointer or a smaller size fails.
    if (!info || info->dwOSVersionInfoSize < sizeof(OSVERSIONINFOW)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    info->dwMajorVersion = 6;
    info->dwMinorVersion = 1;
    info->dwBuildNumber = 7601;
    info->dwPlatformId = VER_PLATFORM_WIN32_NT;
    std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
    return TRUE;
}

namespace lumo {

LCID LcidFromIso639(std::string_view code) {
    std::string lower;
    // Lowercased first, so ENG and eng match the same row.
    for (char c : code) lower.push_back(char(std::tolower(static_cast<unsigned char>(c))));
    // The length check also keeps an empty code from matching the row whose codes are empty.
    if (lower.size() != 2 && lower.size() != 3) return 0;
    for (const Language& l : kLanguages)
        if (lower == l.iso1 || lower == l.iso2b || lower == l.iso2t) return l.lcid;
    return 0;
}

}  // namespace lumo

int GetLocaleInfoW(LCID lcid, LCTYPE type, LPWSTR buffer, int size) {
    if (size < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // 0 and both default LCIDs become the environment's language before the lookup.
    if (lcid == 0 || lcid == LOCALE_USER_DEFAULT || lcid == LOCALE_SYSTEM_DEFAULT) lcid = UserDefaultLcid();
    const Language* l = FindLcid(lcid);
    if (!l) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    switch (type) {
    case LOCALE_SLANGUAGE: return CopyOut(l->name, buffer, size);
    case LOCALE_SENGLANGUAGE: return CopyOut(l->english, buffer, size);
    case LOCALE_SISO639LANGNAME: {
        // The Traditional Chinese row has no two-letter code, so it reports zh.
        std::u16string iso = lumo::Utf8ToUtf16(*l->iso1 ? l->iso1 : "zh");
        return CopyOut(iso, buffer, size);
    }
    default: SetLastError(ERROR_INVALID_PARAMETER); return 0;
    }
}

// Every call returns the address of the same dummy object: one non-null screen DC that is never
// freed, which is why ReleaseDC has nothing to do.
HDC GetDC(HWND__*) { return reinterpret_cast<HDC>(&g_screen); }
int ReleaseDC(HWND__*, HDC) { return 1; }

int GetDeviceCaps(HDC, int index) {
    // Sizes in points use 96 DPI everywhere.
    return index == LOGPIXELSX || index == LOGPIXELSY ? 96 : 0;
}

int MulDiv(int a, int b, int c) {
    // A divisor of 0 gives -1 at once, before any division takes place.
    if (c == 0) return -1;
    long long product = static_cast<long long>(a) * b;
    // Division truncates toward zero, so q is rounded afterwards. Example MulDiv(-7, 1, 2): the
    // product is -7, q is -3 and r is -1; twice (2) reaches the divisor (2) and the signs differ,
    // so q becomes -4.
    long long q = product / c, r = product % c;
    // Half away from zero: compare twice the remainder with the divisor.
    unsigned long long twice = static_cast<unsigned long long>(r < 0 ? -r : r) * 2;
    // c is widened before it is negated, so a c of INT_MIN does not overflow.
    unsigned long long divisor = static_cast<unsigned long long>(c < 0 ? -static_cast<long long>(c) : c);
    if (twice >= divisor) q += ((product < 0) != (c < 0)) ? -1 : 1;
    // For example, MulDiv(0x40000000, 4, 2) gives 2^31, which does not fit, so the result is -1.
    if (q > 0x7FFFFFFFLL || q < -0x80000000LL) return -1;
    return int(q);
}
