/*
 * Helpers the IFileSourceFilter forms share: CoTaskMemAlloc copies of UTF-16 text for the caller
 * to free, the file-name-to-path conversion, the stopped-and-unconnected check before a load, and
 * GetCurFile's output with a stream major type.
 */
#include "FileSourceForm.h"

#include <algorithm>

#include "platform/DebugOutput.h"

namespace lumo::avsource {

LPWSTR TaskString(const std::u16string& text) {
    // size + 1 units leave room for the terminating zero: "a.mp4" takes 6.
    auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(char16_t)));
    if (!out) return nullptr;
    std::copy(text.begin(), text.end(), out);
    out[text.size()] = 0;
    return out;
}

std::string PathOfFileName(LPCWSTR fileName) {
    std::string path = lumo::Utf16ToUtf8(fileName);
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

HRESULT LoadAllowed(const CSplitterFilter& filter) {
    if (!filter.IsStopped()) return VFW_E_NOT_STOPPED;
    for (size_t i = 0; i < filter.OutputCount(); ++i)
        if (filter.OutputPin(i)->IsConnected()) return VFW_E_ALREADY_CONNECTED;
    return S_OK;
}

HRESULT CurrentFile(const std::u16string& loaded, LPWSTR* fileName, AM_MEDIA_TYPE* mt) {
    if (!fileName) return E_POINTER;
    *fileName = nullptr;
    if (loaded.empty()) return E_FAIL;
    if (!(*fileName = TaskString(loaded))) return E_OUTOFMEMORY;
    if (mt) {
        *mt = AM_MEDIA_TYPE{};
        mt->majortype = MEDIATYPE_Stream;
    }
    return S_OK;
}

}  // namespace lumo::avsource
