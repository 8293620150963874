#pragma once
// The Vorbis encoder's control interface and its class. Bit rates are in
// bits per second.
#include <cstdint>

#include "LumoClassIds.h"
#include "platform/Com.h"

// {A4C6A887-7BD3-4B33-9A57-A3EB10924D3A}
inline constexpr GUID IID_IVorbisEncoder = {
    0xA4C6A887, 0x7BD3, 0x4B33, {0x9A, 0x57, 0xA3, 0xEB, 0x10, 0x92, 0x4D, 0x3A}};

// The range the encoder takes; E_INVALIDARG outside it.
constexpr int32_t kVorbisMinBitRate = 32'000;
constexpr int32_t kVorbisMaxBitRate = 500'000;
constexpr int32_t kVorbisDefaultBitRate = 128'000;

struct IVorbisEncoder : IUnknown {
    virtual HRESULT GetBitRate(int32_t* bitRate) = 0;
    // The average bit rate of the next run (the core's slot 5). While the
    // output is connected and the filter stopped, the output is connected
    // again so that its format block carries the new rate.
    virtual HRESULT SetBitRate(int32_t bitRate) = 0;
};
LUMO_DECLARE_IID(IVorbisEncoder, IID_IVorbisEncoder);
