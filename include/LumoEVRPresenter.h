#pragma once
// The enhanced renderer's presenter module: its presenter class (created
// through the module's DllGetClassObject, answering IMFVideoPresenter) and
// the owner window it is given before.
#include "LumoClassIds.h"
#include "platform/DShow.h"

// Exported as "SetHWnd": the window that presenters created from now on
// belong to.
using PFN_SetHWnd = HRESULT (*)(HWND window);
