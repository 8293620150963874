#pragma once
// Module loading: LoadLibraryW / GetProcAddress / FreeLibrary over dlopen,
// the last error of the calling thread, and the folders of modules.
#include <string>

#include "platform/WinTypes.h"

struct HINSTANCE__;
using HMODULE = HINSTANCE__*;
using HINSTANCE = HMODULE;
using FARPROC = void (*)();

// Loads a shared object (RTLD_NOW | RTLD_LOCAL). Backslashes count as
// separators. A bare name is looked for in the program folder first, then
// through the system's search. Null on failure, with GetLastError() set to
// ERROR_MOD_NOT_FOUND.
HMODULE LoadLibraryW(LPCWSTR path);
HMODULE LoadLibraryA(LPCSTR path);
// Null (and ERROR_PROC_NOT_FOUND) when the module does not export the name.
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
BOOL FreeLibrary(HMODULE module);
// The path of a loaded module (UTF-16); 0 on failure, else the length.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size);

// The system plug-in folder (the Windows folder's place): the program folder.
// Returns the length, or the size needed when the buffer is too small.
UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size);

DWORD GetLastError();
void SetLastError(DWORD error);
DWORD GetCurrentProcessId();

namespace lumo {

// The full path of the module that contains the address, UTF-8.
std::string ModulePathOf(const void* address);
// The folder of the module that contains the address, UTF-8, no trailing '/'.
std::string ModuleFolderOf(const void* address);
// The program folder: where LumoPlatform and the program's libraries lie.
std::string ProgramFolder();
// The last text from dlerror() on this thread, for diagnostics.
std::string LastModuleError();

// Typed export lookup.
template <class Fn>
Fn GetProc(HMODULE module, const char* name) {
    return reinterpret_cast<Fn>(GetProcAddress(module, name));
}

}  // namespace lumo
