#pragma once
// The presenter library's entry point and presenter object: one presenter
// per renderer class, whose renderer filter the graph adds and whose
// control (IPresenterControl) draws subtitles.
#include "platform/DShow.h"

// Presenter classes, by the renderer they drive.
// {495CF191-810D-44C7-92C5-E7D46AE00F44}
inline constexpr GUID CLSID_PresenterVMR7 = {
    0x495CF191, 0x810D, 0x44C7, {0x92, 0xC5, 0xE7, 0xD4, 0x6A, 0xE0, 0x0F, 0x44}};
// {4E4834FA-22C2-40E2-9446-F77DD05D245E}
inline constexpr GUID CLSID_PresenterVMR9 = {
    0x4E4834FA, 0x22C2, 0x40E2, {0x94, 0x46, 0xF7, 0x7D, 0xD0, 0x5D, 0x24, 0x5E}};
// {7612B889-E070-4BCC-B808-91CB794174AB}
inline constexpr GUID CLSID_PresenterEVR = {
    0x7612B889, 0xE070, 0x4BCC, {0xB8, 0x08, 0x91, 0xCB, 0x79, 0x41, 0x74, 0xAB}};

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
