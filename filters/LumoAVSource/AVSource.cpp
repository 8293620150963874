/*
 * A file source built on the splitter. Load opens a file byte source, hands it to OpenPins and
 * records the name that HasInput and GetCurFile report; the pins are the splitter's output pins
 * only.
 */
#include "AVSource.h"

#include <new>

#include "media/source/ByteSource.h"
#include "media/source/FileSourceForm.h"
#include "platform/DebugOutput.h"

namespace lumo::avsource {

CAVSource::CAVSource(IUnknown* outer, HRESULT* hr) : CAVSplitter("Lumo AV Source", outer, CLSID_LumoAVSource) {
    if (hr) *hr = S_OK;
}

CUnknown* CAVSource::CreateInstance(IUnknown* outer, HRESULT* hr) {
    try {
        return new CAVSource(outer, hr);
    } catch (const std::bad_alloc&) {
        if (hr) *hr = E_OUTOFMEMORY;
        return nullptr;
    }
}

HRESULT CAVSource::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IFileSourceFilter) return lumo::GetInterface(static_cast<IFileSourceFilter*>(this), ppv);
    return CAVSplitter::NonDelegatingQueryInterface(riid, ppv);
}

int CAVSource::GetPinCount() { return int(OutputCount()); }

// A negative index yields no pin; other indexes go to OutputPin.
CBasePin* CAVSource::GetPin(int n) { return n < 0 ? nullptr : OutputPin(size_t(n)); }

HRESULT CAVSource::Load(LPCWSTR fileName, const AM_MEDIA_TYPE*) {
    if (!fileName) return E_POINTER;
    CAutoLock lock(*StateLock());
    if (HRESULT hr = LoadAllowed(*this); FAILED(hr)) return hr;
    const std::string path = PathOfFileName(fileName);
    HRESULT hr = S_OK;
    auto source = FileByteSource::Open(path, &hr);
    if (!source) return hr;
    // The old name is cleared first, so after a failed open the filter reports no file.
    fileName_.clear();
    hr = OpenPins(std::move(source), path);
    if (SUCCEEDED(hr)) fileName_ = fileName;
    // Positions are reset whether or not the open worked.
    ResetPositions();
    return hr;
}

HRESULT CAVSource::GetCurFile(LPWSTR* fileName, AM_MEDIA_TYPE* mt) {
    CAutoLock lock(*StateLock());
    return CurrentFile(fileName_, fileName, mt);
}

}  // namespace lumo::avsource
