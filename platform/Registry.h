#pragma once
// A small per-user registry: keys and values kept in one file under the
// user's config folder ($XDG_CONFIG_HOME/JRFCreator/registry, or the file
// that LUMO_REGISTRY_FILE names). Every change rewrites the file through a
// temporary file renamed over it. Results are Win32 error codes.
#include <string>

#include "platform/WinTypes.h"

struct HKEY__;
using HKEY = HKEY__*;
using REGSAM = DWORD;

#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(uintptr_t(0x80000000u)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(uintptr_t(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(uintptr_t(0x80000002u)))

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;
constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Key paths use backslashes and compare without regard to ASCII case.
LONG RegOpenKeyExW(HKEY root, LPCWSTR subKey, DWORD options, REGSAM access, HKEY* result);
LONG RegCreateKeyExW(HKEY root, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options, REGSAM access,
                     void* security, HKEY* result, DWORD* disposition);
LONG RegCloseKey(HKEY key);
// A null or empty name is the key's default value. REG_SZ data are UTF-16
// bytes with their terminating zero. With data null *size gets the needed
// size; a buffer that is too small gives ERROR_MORE_DATA and the needed size.
LONG RegQueryValueExW(HKEY key, LPCWSTR name, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size);
LONG RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size);
LONG RegDeleteValueW(HKEY key, LPCWSTR name);
// Deletes a key without subkeys (ERROR_ACCESS_DENIED when it has some).
LONG RegDeleteKeyW(HKEY root, LPCWSTR subKey);
// Deletes a key and everything under it.
LONG RegDeleteTreeW(HKEY root, LPCWSTR subKey);

namespace lumo {

// The file the registry is kept in.
std::string RegistryFilePath();
// Drops what is in memory; the next access reads the file (for tests and
// after LUMO_REGISTRY_FILE changed).
void ReloadRegistry();

// Registers an in-process server: CLSID\{clsid} with the name as default
// value and InprocServer32 with the module path and ThreadingModel.
HRESULT RegisterComServer(REFCLSID clsid, const std::u16string& name, const std::u16string& modulePath,
                          const std::u16string& threadingModel = u"Both");
HRESULT UnregisterComServer(REFCLSID clsid);
// Registers a filter under "Filter\{clsid}": its name, merit and a text
// description of its pins.
HRESULT RegisterFilter(REFCLSID clsid, const std::u16string& name, DWORD merit, const std::u16string& pins);
HRESULT UnregisterFilter(REFCLSID clsid);

}  // namespace lumo
