#pragma once
// The JRF mux filter's configuration interface and its class.
#include <cstdint>

#include "ILumoCallBack.h"
#include "LumoClassIds.h"
#include "MuxConfig.h"
#include "platform/Com.h"

// {34DB9932-5D8A-4006-A254-7EBBD1B248FD}
inline constexpr GUID IID_IJRFMuxFilter = {
    0x34DB9932, 0x5D8A, 0x4006, {0xA2, 0x54, 0x7E, 0xBB, 0xD1, 0xB2, 0x48, 0xFD}};

struct IJRFMuxFilter : IUnknown {
    // Copies the 368 bytes out or in.
    virtual HRESULT GetMuxConfig(MuxConfig* config) = 0;
    virtual HRESULT SetMuxConfig(const MuxConfig* config) = 0;
    // Added to the sample times of input `index` (0 or 1); E_FAIL for any other.
    virtual HRESULT SetStreamOffset(uint32_t index, int64_t offset) = 0;
    // Stops the engine; later samples are dropped and the filter's stop leaves
    // the engine alone until the next run. Zeroes the configuration.
    virtual HRESULT Reset() = 0;
    // The film's duration for progress is *stop - *start; 1 when either is null.
    virtual HRESULT SetTimeRange(const int64_t* start, const int64_t* stop) = 0;
    // Writes 0 to both.
    virtual HRESULT GetTimeRange(int64_t* start, int64_t* stop) = 0;
    // The receiver of progress and error messages (not owned); 1 when null.
    virtual HRESULT SetEventSink(ILumoCallBack* sink) = 0;
};
LUMO_DECLARE_IID(IJRFMuxFilter, IID_IJRFMuxFilter);
