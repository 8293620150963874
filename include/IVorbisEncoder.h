#pragma once
// The Vorbis encoder's control interface and its class. Bit rates are in
// bits per second.
#include <cstdint>

#include "platform/Com.h"

// {5C94FE86-B93B-467F-BFC3-BD6C91416F9B}
inline constexpr GUID CLSID_LumoVorbisEncoder = {
    0x5C94FE86, 0xB93B, 0x467F, {0xBF, 0xC3, 0xBD, 0x6C, 0x91, 0x41, 0x6F, 0x9B}};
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
