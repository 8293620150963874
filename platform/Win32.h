#pragma once
// Win32 helpers the system calls: the version it reports, locale names of
// languages, the screen's pixels per inch and MulDiv.
#include <string_view>

#include "platform/WinTypes.h"

struct HDC__;
using HDC = HDC__*;
struct HWND__;
using LCID = DWORD;
using LCTYPE = DWORD;

// ---- version ----

constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

struct OSVERSIONINFOW {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    WCHAR szCSDVersion[128];
};

// Reports NT 6.1 (build 7601), the version whose paths the system takes.
BOOL GetVersionExW(OSVERSIONINFOW* info);

// ---- locales ----

constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;
constexpr LCTYPE LOCALE_SLANGUAGE = 0x00000002;
constexpr LCTYPE LOCALE_SENGLANGUAGE = 0x00001001;
constexpr LCTYPE LOCALE_SISO639LANGNAME = 0x00000059;

// The language name (LOCALE_SLANGUAGE, e.g. "English (United States)"), its
// English language name or its ISO-639-1 code. LCID 0 and the default LCIDs
// name the user's language (from the environment's locale, English when it
// names none we know). Returns the characters written with the terminator,
// the size needed when size is 0, or 0 (ERROR_INSUFFICIENT_BUFFER,
// ERROR_INVALID_PARAMETER for an unknown LCID or type).
int GetLocaleInfoW(LCID lcid, LCTYPE type, LPWSTR buffer, int size);

namespace lumo {

// The LCID of an ISO-639 language code (two letters, or three in either the
// bibliographic or terminology form) as demuxers report them; 0 when the
// code is unknown or empty.
LCID LcidFromIso639(std::string_view code);

}  // namespace lumo

// ---- screen ----

constexpr int LOGPIXELSX = 88;
constexpr int LOGPIXELSY = 90;

// A device context of the screen (the window is ignored); never null.
HDC GetDC(HWND__* window);
int ReleaseDC(HWND__* window, HDC dc);
// 96 pixels per inch in both directions; 0 for other indexes.
int GetDeviceCaps(HDC dc, int index);

// a * b / c with a 64-bit product, rounded half away from zero; -1 when c is
// 0 or the result does not fit in an int.
int MulDiv(int a, int b, int c);
