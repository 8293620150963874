#pragma once
// The presenter library's entry point and presenter object: one presenter
// per renderer class, whose renderer filter the graph adds and whose
// control (IPresenterControl) draws subtitles.
#include "LumoClassIds.h"
#include "platform/DShow.h"

// {5C1B6E3A-2F47-4D8B-9E61-7A0C3D52B914}
inline constexpr GUID IID_ICustomPresenter = {
    0x5C1B6E3A, 0x2F47, 0x4D8B, {0x9E, 0x61, 0x7A, 0x0C, 0x3D, 0x52, 0xB9, 0x14}};

struct ICustomPresenter : IUnknown {
    // Slot 3. The renderer filter this presenter draws for (a new reference).
    virtual HRESULT GetRenderFilter(IBaseFilter** filter) = 0;
};
LUMO_DECLARE_IID(ICustomPresenter, IID_ICustomPresenter);

// Exported by the presenter library as "CreatePresenter": a presenter of the
// class for the owner window (may be null), with a reference in *presenter.
using PFN_CreatePresenter = HRESULT (*)(REFCLSID presenterClass, HWND owner, ICustomPresenter** presenter);
