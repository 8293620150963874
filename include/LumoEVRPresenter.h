#pragma once
// The enhanced renderer's presenter module: its presenter class (created
// through the module's DllGetClassObject, answering IMFVideoPresenter) and
// the owner window it is given before.
#include "platform/DShow.h"

// {9707FC9C-807B-41E3-98A8-75176F95A062}
inline constexpr GUID CLSID_LumoEVRPresenter = {
    0x9707FC9C, 0x807B, 0x41E3, {0x98, 0xA8, 0x75, 0x17, 0x6F, 0x95, 0xA0, 0x62}};

// Exported as "SetHWnd": the window that presenters created from now on
// belong to.
using PFN_SetHWnd = HRESULT (*)(HWND window);
