#pragma once
// The source form of the splitter: opens a file of its own (IFileSourceFilter)
// and has no input pin. Threads and locks as CAVSplitter; Load and GetCurFile
// run on the control thread under the state lock.
#include <string>

#include "AVSplitter.h"
#include "LumoClassIds.h"

namespace lumo::avsource {

class CAVSource final : public CAVSplitter, public IFileSourceFilter {
public:
    CAVSource(IUnknown* outer, HRESULT* hr);
    static CUnknown* CreateInstance(IUnknown* outer, HRESULT* hr);

    LUMO_DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    int GetPinCount() override;
    CBasePin* GetPin(int n) override;
    HRESULT CheckInputType(const CMediaType*) override { return S_FALSE; }

    // IFileSourceFilter: the type is ignored; a file loads while stopped and
    // while no pin is connected.
    HRESULT Load(LPCWSTR fileName, const AM_MEDIA_TYPE* mt) override;
    HRESULT GetCurFile(LPWSTR* fileName, AM_MEDIA_TYPE* mt) override;

protected:
    bool HasInput() const override { return !fileName_.empty(); }

private:
    std::u16string fileName_;  // empty until a file loaded
};

}  // namespace lumo::avsource
