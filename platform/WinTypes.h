/*
 * Maps the Windows base types, HRESULT codes and Win32 error numbers this system uses onto
 * fixed-width standard types, so shared code sees the sizes Windows uses: 16-bit WCHAR, 32-bit
 * DWORD and LONG, and a signed 32-bit HRESULT.
 */
#pragma once
// Base types of the Windows API as this system uses them on Linux.
#include <cstdint>

#include "Guid.h"
#include "XRefTime.h"

using WCHAR = char16_t;
using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using UINT = uint32_t;
using LONG = int32_t;
using ULONG = uint32_t;
using LONGLONG = int64_t;
using ULONGLONG = uint64_t;
using HRESULT = int32_t;
using BOOL = int32_t;
using REFERENCE_TIME = int64_t;
using LPCWSTR = const WCHAR*;
using LPWSTR = WCHAR*;

#ifndef TRUE
// Guarded so that a header which already defines TRUE or FALSE does not clash.
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// HRESULT is signed, so success means the sign bit is clear: S_FALSE (1) counts as success.
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

// Turns the unsigned bit pattern into the signed HRESULT, which makes every 0x8… code negative and
// therefore FAILED.
constexpr HRESULT MAKE_HRESULT_CODE(uint32_t v) { return static_cast<HRESULT>(v); }

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = MAKE_HRESULT_CODE(0x80004001u);
constexpr HRESULT E_NOINTERFACE = MAKE_HRESULT_CODE(0x80004002u);
constexpr HRESULT E_POINTER = MAKE_HRESULT_CODE(0x80004003u);
constexpr HRESULT E_ABORT = MAKE_HRESULT_CODE(0x80004004u);
constexpr HRESULT E_FAIL = MAKE_HRESULT_CODE(0x80004005u);
constexpr HRESULT E_UNEXPECTED = MAKE_HRESULT_CODE(0x8000FFFFu);
constexpr HRESULT E_ACCESSDENIED = MAKE_HRESULT_CODE(0x80070005u);
constexpr HRESULT E_HANDLE = MAKE_HRESULT_CODE(0x80070006u);
constexpr HRESULT E_OUTOFMEMORY = MAKE_HRESULT_CODE(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = MAKE_HRESULT_CODE(0x80070057u);

// Win32 error codes the system reports, and their HRESULT form.
constexpr uint32_t ERROR_FILE_NOT_FOUND = 2;
constexpr uint32_t ERROR_PATH_NOT_FOUND = 3;
constexpr uint32_t ERROR_WRITE_FAULT = 29;
constexpr uint32_t ERROR_READ_FAULT = 30;
constexpr uint32_t ERROR_HANDLE_DISK_FULL = 39;
constexpr uint32_t ERROR_DISK_FULL = 112;
constexpr HRESULT HRESULT_FROM_WIN32(uint32_t e) {
    // Keeps the low 16 bits and sets the failure and Win32 facility bits: ERROR_DISK_FULL, 112
    // (0x70), becomes 0x80070070; 0 stays S_OK.
    return e == 0 ? S_OK : MAKE_HRESULT_CODE((e & 0xFFFFu) | 0x80070000u);
}
constexpr HRESULT E_DISK_FULL = HRESULT_FROM_WIN32(ERROR_DISK_FULL);
