/*
 * Registration writes the COM server entry first and the filter entry second, with a fixed two-pin
 * description around the caller's type lists, and removes both again when either step fails.
 * Unregistration always runs both removals. LUMO_ENCODER_MODULE wires these functions into the
 * plug-in's exports, passing the address of its own DllRegisterServer so the module's file path
 * can be found.
 */
#pragma once
// The registration of an encoder plug-in's one class: COM server and filter
// with a raw input pin and a compressed output pin. Used by each plug-in's
// DllRegisterServer / DllUnregisterServer.
#include <string>

#include "platform/DebugOutput.h"
#include "platform/Module.h"
#include "platform/PluginModule.h"
#include "platform/Registry.h"

namespace lumo::enc {

// The merit every encoder filter is registered with, passed unchanged to RegisterFilter.
constexpr DWORD kEncoderMerit = 0x200000;

inline HRESULT UnregisterEncoder(REFCLSID clsid) {
    // Both removals run even when the first fails; the filter's failure is reported ahead of the
    // server's, and the server's result is returned only when the filter's succeeded.
    const HRESULT filter = lumo::UnregisterFilter(clsid);
    const HRESULT server = lumo::UnregisterComServer(clsid);
    return FAILED(filter) ? filter : server;
}

// inputTypes/outputTypes: "Major/{subtype}" lists as the registry takes them.
inline HRESULT RegisterEncoder(REFCLSID clsid, const char16_t* name, const void* addressInModule,
                               const std::u16string& inputTypes, const std::u16string& outputTypes) {
    // An address inside the plug-in gives its file path; an empty path stops with SELFREG_E_CLASS
    // before anything is written.
    const std::string path = lumo::ModulePathOf(addressInModule);
    if (path.empty()) return SELFREG_E_CLASS;
    // Two lines joined by a newline, one per pin: name, direction, flags and peer pin, then the
    // caller's type list after "; ".
    const std::u16string pins =
        u"Input: input, not rendered, not zero instances allowed, not many, connects to Output; " + inputTypes +
        u"\nOutput: output, not rendered, not zero instances allowed, not many, connects to Input; " + outputTypes;
    // The server is registered with the threading model "Both" and the path converted from UTF-8;
    // the filter is registered only when this succeeded.
    HRESULT hr = lumo::RegisterComServer(clsid, name, lumo::Utf8ToUtf16(path), u"Both");
    if (SUCCEEDED(hr)) hr = lumo::RegisterFilter(clsid, name, kEncoderMerit, pins);
    // Either failure removes whatever was written; the cleanup's own result is dropped so the
    // caller receives the registration's failure code.
    if (FAILED(hr)) UnregisterEncoder(clsid);
    return hr;
}

}  // namespace lumo::enc

// The exports of a plug-in with one encoder class: class factory and
// registration.
#define LUMO_ENCODER_MODULE(clsid, Class, name, inputTypes, outputTypes)                                              \
    namespace {                                                                                                       \
    const lumo::FactoryTemplate kClasses[] = {{&clsid, &lumo::CreateObject<Class>}};                                  \
    }                                                                                                                 \
    extern "C" LUMO_EXPORT HRESULT DllGetClassObject(REFCLSID requested, REFIID riid, void** ppv) {                   \
        return lumo::GetClassObjectFromTable(kClasses, requested, riid, ppv);                                         \
    }                                                                                                                 \
    extern "C" LUMO_EXPORT HRESULT DllCanUnloadNow() { return lumo::PluginCanUnloadNow(); }                           \
    extern "C" LUMO_EXPORT HRESULT DllUnregisterServer() { return lumo::enc::UnregisterEncoder(clsid); }              \
    extern "C" LUMO_EXPORT HRESULT DllRegisterServer() {                                                              \
        return lumo::enc::RegisterEncoder(clsid, name, reinterpret_cast<const void*>(&DllRegisterServer), inputTypes, \
                                          outputTypes);                                                               \
    }
