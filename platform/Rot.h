#pragma once
// The Running Object Table: an in-process table of objects registered under
// item monikers.
#include "platform/Com.h"

inline constexpr GUID IID_IMoniker = {0x0000000F, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr GUID IID_IRunningObjectTable = {0x00000010, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

struct IMoniker : IUnknown {
    // The display name (delimiter followed by the item), in task memory.
    virtual HRESULT GetDisplayName(LPWSTR* name) = 0;
    virtual HRESULT IsEqual(IMoniker* other) = 0;
};
LUMO_DECLARE_IID(IMoniker, IID_IMoniker);

constexpr DWORD ROTFLAGS_REGISTRATIONKEEPSALIVE = 0x1;

struct IRunningObjectTable : IUnknown {
    virtual HRESULT Register(DWORD flags, IUnknown* object, IMoniker* name, DWORD* cookie) = 0;
    virtual HRESULT Revoke(DWORD cookie) = 0;
    virtual HRESULT IsRunning(IMoniker* name) = 0;
    virtual HRESULT GetObject(IMoniker* name, IUnknown** object) = 0;
};
LUMO_DECLARE_IID(IRunningObjectTable, IID_IRunningObjectTable);

HRESULT GetRunningObjectTable(DWORD reserved, IRunningObjectTable** table);
HRESULT CreateItemMoniker(LPCWSTR delimiter, LPCWSTR item, IMoniker** moniker);
