/*
 * Reads and writes the WAVEFORMATEX or WAVEFORMATEXTENSIBLE block of an audio media type as a
 * PcmFormat, and converts sample data between that format and interleaved float. ParsePcmType
 * accepts only 16-bit integer or 32-bit float PCM, and it stores a channel mask equal to the
 * count's default as zero. MakePcmType writes the extensible form only for more than two channels
 * or a non-default mask. AppendAsFloat and StoreFromFloat are the two ends of a conversion:
 * samples become float near [-1, 1] and are written back clamped. SetPcmBuffers sizes an allocator
 * to hold at least one buffer of the wanted size.
 */
#include "filters/LumoSoundFilter/PcmFormat.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "platform/ByteOrder.h"

namespace lumo::audio {

namespace {

// The fixed WAVEFORMATEX header is 18 bytes, ending with the cbSize field that is read at offset
// 16.
constexpr ULONG kWaveFormatExBytes = 18;
constexpr ULONG kExtensibleBytes = 40;  // WAVEFORMATEX + 22 bytes

// The first field of the sub-format GUID of WAVEFORMATEXTENSIBLE; the rest
// are those of the PCM subtype.
bool SubFormatTag(const uint8_t* guid, WORD* tag) {
    static const uint8_t kTail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    // Bytes 4 to 15 of the GUID must match exactly. Only Data1, read little-endian from bytes 0 to
    // 3, may vary.
    if (std::memcmp(guid + 4, kTail, sizeof kTail) != 0) return false;
    const uint32_t data1 = lumo::GetLE32(guid);
    // A Data1 above 0xFFFF cannot be a WORD tag, so such a GUID is refused rather than truncated.
    if (data1 > 0xFFFF) return false;
    *tag = WORD(data1);
    return true;
}

}  // namespace

// The speaker mask assumed when a type gives none. Counts outside 1 to 8 get 0, which means no
// mask.
uint32_t DefaultChannelMask(int channels) {
    switch (channels) {
    case 1: return 0x4;    // front centre
    case 2: return 0x3;    // front left, right
    case 3: return 0x7;    // + centre
    case 4: return 0x33;   // front and back pairs
    case 5: return 0x37;   // + centre
    case 6: return 0x3F;   // 5.1
    case 7: return 0x13F;  // 6.1
    case 8: return 0x63F;  // 7.1
    default: return 0;
    }
}

// A zero channelMask stands for the default layout of the channel count, so Mask() gives the
// layout in use; e.g. channels 2 with mask 0 gives 0x3.
uint32_t PcmFormat::Mask() const { return channelMask ? channelMask : DefaultChannelMask(channels); }

std::optional<PcmFormat> ParsePcmType(const AM_MEDIA_TYPE& mt) {
    if (mt.majortype != MEDIATYPE_Audio || mt.formattype != FORMAT_WaveFormatEx) return std::nullopt;
    // Both the block's presence and its size are checked before any field is read, so a short
    // block fails rather than being read past its end.
    if (!mt.pbFormat || mt.cbFormat < kWaveFormatExBytes) return std::nullopt;
    const uint8_t* p = mt.pbFormat;
    // Field offsets: tag 0, channels 2, rate 4, blockAlign 12, bits 14, cbSize 16; the average
    // byte rate at 8 is not read.
    WORD tag = lumo::GetLE16(p);
    PcmFormat f;
    f.channels = lumo::GetLE16(p + 2);
    f.rate = int(lumo::GetLE32(p + 4));
    const WORD blockAlign = lumo::GetLE16(p + 12);
    const WORD bits = lumo::GetLE16(p + 14);
    const WORD extra = lumo::GetLE16(p + 16);
    if (tag == kWaveFormatExtensible) {
        // The extensible form must declare and hold its 22 extra bytes. The mask sits at 20 and
        // the sub-format GUID at 24, and that GUID's Data1 then replaces the tag.
        if (extra < 22 || mt.cbFormat < kExtensibleBytes) return std::nullopt;
        f.channelMask = lumo::GetLE32(p + 20);
        if (!SubFormatTag(p + 24, &tag)) return std::nullopt;
    }
    // Only 16-bit integer and 32-bit float pass; other bit depths under the same tags are refused.
    if (tag == WAVE_FORMAT_PCM && bits == 16) f.kind = SampleKind::Int16;
    else if (tag == kWaveFormatFloat && bits == 32) f.kind = SampleKind::Float32;
    else return std::nullopt;
    const GUID& wantedSubtype = f.kind == SampleKind::Int16 ? MEDIASUBTYPE_PCM : MEDIASUBTYPE_IEEE_FLOAT;
    // The subtype must agree with the tag, so a PCM block under the float subtype fails.
    if (mt.subtype != wantedSubtype) return std::nullopt;
    if (f.channels < 1 || f.channels > 8 || f.rate < 1000 || f.rate > 384000) return std::nullopt;
    // blockAlign must equal the frame size derived from the channel count and kind.
    if (blockAlign != f.BytesPerFrame()) return std::nullopt;
    // A mask must name exactly as many speakers as there are channels.
    if (f.channelMask && std::popcount(f.channelMask) != f.channels) return std::nullopt;
    // A mask spelled out as the default becomes 0, so an explicit default mask and no mask give
    // the same PcmFormat.
    if (f.channelMask == DefaultChannelMask(f.channels)) f.channelMask = 0;
    return f;
}

CMediaType MakePcmType(const PcmFormat& f) {
    CMediaType mt(&MEDIATYPE_Audio);
    mt.SetSubtype(f.kind == SampleKind::Int16 ? &MEDIASUBTYPE_PCM : &MEDIASUBTYPE_IEEE_FLOAT);
    mt.SetFormatType(&FORMAT_WaveFormatEx);
    mt.SetSampleSize(ULONG(f.BytesPerFrame()));
    mt.SetTemporalCompression(FALSE);
    // e.g. stereo with mask 0x3 is written as plain WAVEFORMATEX, while any three or more
    // channels, or stereo with another mask, use the extensible form.
    const bool extensible = f.channels > 2 || (f.channelMask && f.channelMask != DefaultChannelMask(f.channels));
    uint8_t* p = mt.AllocFormatBuffer(extensible ? kExtensibleBytes : kWaveFormatExBytes);
    // If the format buffer cannot be allocated, the type comes back with no format block.
    if (!p) return mt;
    const WORD tag = f.kind == SampleKind::Int16 ? WAVE_FORMAT_PCM : kWaveFormatFloat;
    lumo::PutLE16(p, extensible ? kWaveFormatExtensible : tag);
    lumo::PutLE16(p + 2, uint16_t(f.channels));
    lumo::PutLE32(p + 4, uint32_t(f.rate));
    // Average bytes per second is the rate times the frame size.
    lumo::PutLE32(p + 8, uint32_t(f.rate * f.BytesPerFrame()));
    lumo::PutLE16(p + 12, uint16_t(f.BytesPerFrame()));
    lumo::PutLE16(p + 14, uint16_t(f.BytesPerSample() * 8));
    // cbSize is 22 for the extensible tail and 0 otherwise.
    lumo::PutLE16(p + 16, extensible ? 22 : 0);
    if (extensible) {
        lumo::PutLE16(p + 18, uint16_t(f.BytesPerSample() * 8));  // valid bits
        lumo::PutLE32(p + 20, f.Mask());
        const GUID& sub = f.kind == SampleKind::Int16 ? MEDIASUBTYPE_PCM : MEDIASUBTYPE_IEEE_FLOAT;
        // The subtype GUID is written field by field in little-endian order, which is the layout
        // SubFormatTag reads back.
        lumo::PutLE32(p + 24, sub.Data1);
        lumo::PutLE16(p + 28, sub.Data2);
        lumo::PutLE16(p + 30, sub.Data3);
        std::memcpy(p + 32, sub.Data4, 8);
    }
    return mt;
}

void AppendAsFloat(const PcmFormat& f, const uint8_t* data, size_t frames, std::vector<float>& out) {
    const size_t n = frames * size_t(f.channels);
    const size_t at = out.size();
    out.resize(at + n);
    if (f.kind == SampleKind::Float32) {
        // Float input is copied as it is, with no range check.
        std::memcpy(out.data() + at, data, n * 4);
        return;
    }
    // 16-bit samples are divided by 32768, so -32768 maps to -1.0 and 32767 to just under 1.0.
    for (size_t i = 0; i < n; ++i) out[at + i] = float(int16_t(lumo::GetLE16(data + 2 * i))) / 32768.0f;
}

void StoreFromFloat(const PcmFormat& f, const float* in, size_t frames, uint8_t* out) {
    const size_t n = frames * size_t(f.channels);
    if (f.kind == SampleKind::Float32) {
        for (size_t i = 0; i < n; ++i) {
            // NaN becomes silence; every other value is clamped to [-1, 1].
            const float v = std::isnan(in[i]) ? 0.0f : std::clamp(in[i], -1.0f, 1.0f);
            std::memcpy(out + 4 * i, &v, 4);
        }
        return;
    }
    for (size_t i = 0; i < n; ++i) {
        // Samples are scaled, then clamped to the int16 range before rounding; e.g. 1.0 gives
        // 32768, which is clamped to 32767.
        const float v = std::isnan(in[i]) ? 0.0f : std::clamp(in[i] * 32768.0f, -32768.0f, 32767.0f);
        lumo::PutLE16(out + 2 * i, uint16_t(int16_t(std::lrint(v))));
    }
}

HRESULT SetPcmBuffers(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request, LONG size) {
    // Raises the request to at least 4 buffers of at least size bytes, keeping any larger values
    // the caller asked for.
    request->cBuffers = std::max<LONG>(request->cBuffers, 4);
    request->cbBuffer = std::max<LONG>(request->cbBuffer, size);
    request->cbAlign = std::max<LONG>(request->cbAlign, 1);
    ALLOCATOR_PROPERTIES actual{};
    HRESULT hr = allocator->SetProperties(request, &actual);
    if (FAILED(hr)) return hr;
    // An allocator that grants buffers smaller than size is refused even though SetProperties
    // succeeded.
    return actual.cbBuffer < size ? E_FAIL : S_OK;
}

}  // namespace lumo::audio
