#pragma once
// The debugger output of Windows: every line goes to standard error, or to a
// hook that a test installs.
#include <functional>
#include <string>
#include <string_view>

#include "platform/WinTypes.h"

void OutputDebugStringA(const char* text);
void OutputDebugStringW(const WCHAR* text);

namespace lumo {

using DebugOutputHook = std::function<void(std::string_view utf8)>;
// Installs a hook that receives every text instead of standard error; an
// empty hook restores standard error. Returns the previous hook.
DebugOutputHook SetDebugOutputHook(DebugOutputHook hook);

std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view text);

}  // namespace lumo
