#pragma once
// The video decoder's thread setting: how many threads its codec decodes
// with from the next start.
#include <cstdint>

#include "platform/Com.h"

// {28F29690-D1D8-4C5B-A125-19B8E66E2D5E}
inline constexpr GUID IID_IDecoderThreads = {
    0x28F29690, 0xD1D8, 0x4C5B, {0xA1, 0x25, 0x19, 0xB8, 0xE6, 0x6E, 0x2D, 0x5E}};

// Threads beyond this gain little on the sizes edited here and cost a frame
// of delay each; E_INVALIDARG above it or below 0.
constexpr int32_t kDecoderMaxThreads = 8;

struct IDecoderThreads : IUnknown {
    // 0: the default, one per usable processor up to kDecoderMaxThreads.
    virtual HRESULT SetThreadCount(int32_t threads) = 0;
    virtual HRESULT GetThreadCount(int32_t* threads) = 0;
};
LUMO_DECLARE_IID(IDecoderThreads, IID_IDecoderThreads);
