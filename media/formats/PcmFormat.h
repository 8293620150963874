#pragma once
// Uncompressed audio: the one description of PCM for the filters. The sound
// filter and the mixer take 16-bit integer or 32-bit float interleaved
// samples in a WAVEFORMATEX or WAVEFORMATEXTENSIBLE block (ParsePcmType and
// the media types built from it); the sound filter's input also takes 8-bit
// unsigned, 24- and 32-bit integer and 64-bit float samples, as sources
// deliver them (ParseAnyPcmType); the audio renderer plays the integer kinds
// and 32-bit float.
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/Allocator.h"
#include "platform/MediaType.h"

namespace lumo::audio {

inline constexpr WORD kWaveFormatFloat = 3;
inline constexpr WORD kWaveFormatExtensible = 0xFFFE;

enum class SampleKind { Int16, Float32, UInt8, Int24, Int32, Float64 };

struct PcmFormat {
    int rate = 0;
    int channels = 0;
    SampleKind kind = SampleKind::Int16;
    uint32_t channelMask = 0;  // speaker bits; 0: the usual ones for the count

    int BytesPerSample() const {
        switch (kind) {
        case SampleKind::UInt8: return 1;
        case SampleKind::Int16: return 2;
        case SampleKind::Int24: return 3;
        case SampleKind::Int32:
        case SampleKind::Float32: return 4;
        case SampleKind::Float64: return 8;
        }
        return 0;
    }
    int BytesPerFrame() const { return BytesPerSample() * channels; }
    uint32_t BytesPerSecond() const { return uint32_t(rate) * uint32_t(BytesPerFrame()); }
    // The mask itself, or the usual one for the channel count.
    uint32_t Mask() const;
    bool operator==(const PcmFormat& o) const {
        return rate == o.rate && channels == o.channels && kind == o.kind && Mask() == o.Mask();
    }
};

// The usual speaker bits for 1..8 channels (mono, stereo, ..., 5.1, 7.1).
uint32_t DefaultChannelMask(int channels);

// The format of an audio media type; none when it is not 16-bit or float
// PCM of 1..8 channels at 1000..384000 Hz.
std::optional<PcmFormat> ParsePcmType(const AM_MEDIA_TYPE& mt);
// The same for any integer PCM of 8, 16, 24 or 32 bits and float of 32 or
// 64 bits.
std::optional<PcmFormat> ParseAnyPcmType(const AM_MEDIA_TYPE& mt);

// The media type of a format: WAVEFORMATEX for one or two channels with the
// usual mask, WAVEFORMATEXTENSIBLE otherwise.
CMediaType MakePcmType(const PcmFormat& format);

// Interleaved samples as floats in -1..1 (16-bit: x / 32768), appended.
void AppendAsFloat(const PcmFormat& format, const uint8_t* data, size_t frames, std::vector<float>& out);
// Floats to the format's samples, saturating at full scale: never wraps.
void StoreFromFloat(const PcmFormat& format, const float* in, size_t frames, uint8_t* out);

// Four buffers of at least `size` bytes from the allocator (fails when it
// gives less).
HRESULT SetPcmBuffers(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request, LONG size);

}  // namespace lumo::audio
