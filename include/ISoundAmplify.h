#pragma once
// The sound filter's class and its amplification interface.
#include "LumoClassIds.h"
#include "platform/Com.h"

// {7DA9CECE-A81A-471D-8CD3-98736CBA05DC}
inline constexpr GUID IID_ISoundAmplify = {
    0x7DA9CECE, 0xA81A, 0x471D, {0x8C, 0xD3, 0x98, 0x73, 0x6C, 0xBA, 0x05, 0xDC}};

struct ISoundAmplify : IUnknown {
    // Smallest and largest amplification; kUnityAmplification leaves the
    // samples as they are.
    static constexpr LONG kMinAmplification = 0;
    static constexpr LONG kUnityAmplification = 10;
    static constexpr LONG kMaxAmplification = 100;

    // Linear gain in tenths: the amplitude is multiplied by value / 10, so a
    // volume percentage p is passed as p / 10 (150 % -> 15; 20 doubles the
    // amplitude, +6 dB; 0 mutes). Outside 0..100: E_INVALIDARG. Takes effect
    // from the next sample; the result saturates instead of wrapping.
    virtual HRESULT SetAmplification(LONG tenths) = 0;
    // Transcode mode, for a conversion (the filter starts in playback mode).
    // Playback: each output starts at the time of the input sample it comes
    // from (less the resampler's delay), so gaps and jumps reach the
    // renderer as they are. Transcode: output times run on without a gap
    // from the first sample of each segment by the count of samples
    // delivered, so the encoder gets one continuous stream.
    virtual HRESULT SetTranscodeMode() = 0;
};
LUMO_DECLARE_IID(ISoundAmplify, IID_ISoundAmplify);
