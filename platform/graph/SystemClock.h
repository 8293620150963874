#pragma once
// The graph's reference clock: a monotonic clock in 100-ns units.
#include "platform/DShow.h"

class CSystemClock final : public IReferenceClock, public CUnknown {
public:
    CSystemClock() : CUnknown("system clock") {}
    LUMO_DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    HRESULT GetTime(REFERENCE_TIME* time) override;
};
