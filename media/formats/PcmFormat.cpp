/*
 * Reads and writes the wave-format blocks of audio media types and converts samples between their
 * stored kinds and floats. ParseAnyPcmType decodes the little-endian WAVEFORMATEX fields, turns a
 * WAVEFORMATEXTENSIBLE sub-format back into a plain tag, and stores a mask equal to the default as
 * 0. ParsePcmType narrows that result to Int16 and Float32. MakePcmType builds the reverse block,
 * using the extensible layout for more than two channels or a mask other than the default.
 * AppendAsFloat and StoreFromFloat convert interleaved samples of every SampleKind, and
 * SetPcmBuffers checks that the allocator grants the size asked for.
 */
#include "PcmFormat.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "platform/ByteOrder.h"

namespace lumo::audio {

namespace {

constexpr ULONG kWaveFormatExBytes = 18;
constexpr ULONG kExtensibleBytes = 40;  // WAVEFORMATEX + 22 bytes

// The first field of the sub-format GUID of WAVEFORMATEXTENSIBLE; the rest
// are those of the PCM subtype.
bool SubFormatTag(const uint8_t* guid, WORD* tag) {
    static const uint8_t kTail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    // Bytes 4..15 of the GUID must equal this fixed tail; only the first four bytes, read
    // little-endian, may differ, and they carry the format tag.
    if (std::memcmp(guid + 4, kTail, sizeof kTail) != 0) return false;
    const uint32_t data1 = lumo::GetLE32(guid);
    // A first field above 0xFFFF cannot fit a WORD tag, so the sub-format is refused rather than
    // truncated.
    if (data1 > 0xFFFF) return false;
    *tag = WORD(data1);
    return true;
}

}  // namespace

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

// A stored 0 stands for the default. Two formats that differ only in storing the default mask
// explicitly or as 0 therefore give the same Mask and compare equal.
uint32_t PcmFormat::Mask() const { return channelMask ? channelMask : DefaultChannelMask(channels); }

namespace {

// Maps a plain tag and bit depth to a kind: integer PCM takes 8, 16, 24 or 32 bits, the float tag
// only 32 or 64, and anything else gives none.
std::optional<SampleKind> KindOf(WORD tag, WORD bits) {
    if (tag == WAVE_FORMAT_PCM) {
        switch (bits) {
        case 8: return SampleKind::UInt8;
        case 16: return SampleKind::Int16;
        case 24: return SampleKind::Int24;
        case 32: return SampleKind::Int32;
        default: return std::nullopt;
        }
    }
    if (tag == kWaveFormatFloat && bits == 32) return SampleKind::Float32;
    if (tag == kWaveFormatFloat && bits == 64) return SampleKind::Float64;
    return std::nullopt;
}

bool IsFloat(SampleKind kind) { return kind == SampleKind::Float32 || kind == SampleKind::Float64; }

}  // namespace

std::optional<PcmFormat> ParsePcmType(const AM_MEDIA_TYPE& mt) {
    auto f = ParseAnyPcmType(mt);
    // Every check of ParseAnyPcmType applies here as well; only the kind is narrowed further.
    if (!f || (f->kind != SampleKind::Int16 && f->kind != SampleKind::Float32)) return std::nullopt;
    return f;
}

std::optional<PcmFormat> ParseAnyPcmType(const AM_MEDIA_TYPE& mt) {
    if (mt.majortype != MEDIATYPE_Audio || mt.formattype != FORMAT_WaveFormatEx) return std::nullopt;
    // Every field read below lies within the first 18 bytes, so this length check covers them all;
    // the extensible fields are checked separately.
    if (!mt.pbFormat || mt.cbFormat < kWaveFormatExBytes) return std::nullopt;
    const uint8_t* p = mt.pbFormat;
    // Fields sit at fixed offsets: tag 0, channels 2, rate 4, block align 12, bits 14, extra size
    // 16. The average byte rate at offset 8 is not read.
    WORD tag = lumo::GetLE16(p);
    PcmFormat f;
    f.channels = lumo::GetLE16(p + 2);
    f.rate = int(lumo::GetLE32(p + 4));
    const WORD blockAlign = lumo::GetLE16(p + 12);
    const WORD bits = lumo::GetLE16(p + 14);
    const WORD extra = lumo::GetLE16(p + 16);
    if (tag == kWaveFormatExtensible) {
        // Both the 22 declared extra bytes and the 40-byte length must be present, with the mask
        // at 20 and the sub-format at 24. The tag is then replaced by the one the GUID carries, so
        // KindOf sees a plain tag.
        if (extra < 22 || mt.cbFormat < kExtensibleBytes) return std::nullopt;
        f.channelMask = lumo::GetLE32(p + 20);
        if (!SubFormatTag(p + 24, &tag)) return std::nullopt;
    }
    const std::optional<SampleKind> kind = KindOf(tag, bits);
    if (!kind) return std::nullopt;
    f.kind = *kind;
    // The media subtype must agree with the kind: float kinds need the IEEE float subtype and
    // integer kinds need PCM.
    const GUID& wantedSubtype = IsFloat(f.kind) ? MEDIASUBTYPE_IEEE_FLOAT : MEDIASUBTYPE_PCM;
    if (mt.subtype != wantedSubtype) return std::nullopt;
    if (f.channels < 1 || f.channels > 8 || f.rate < 1000 || f.rate > 384000) return std::nullopt;
    // Block align must equal channels × bytes per sample; for example, 6 channels of 24-bit need
    // 18.
    if (blockAlign != f.BytesPerFrame()) return std::nullopt;
    // A mask must name exactly as many speakers as there are channels.
    if (f.channelMask && std::popcount(f.channelMask) != f.channels) return std::nullopt;
    // An explicit default is stored as 0; for example, stereo with 0x3 becomes 0, so MakePcmType
    // writes it back as plain WAVEFORMATEX.
    if (f.channelMask == DefaultChannelMask(f.channels)) f.channelMask = 0;
    return f;
}

CMediaType MakePcmType(const PcmFormat& f) {
    CMediaType mt(&MEDIATYPE_Audio);
    mt.SetSubtype(IsFloat(f.kind) ? &MEDIASUBTYPE_IEEE_FLOAT : &MEDIASUBTYPE_PCM);
    mt.SetFormatType(&FORMAT_WaveFormatEx);
    mt.SetSampleSize(ULONG(f.BytesPerFrame()));
    mt.SetTemporalCompression(FALSE);
    // For example, stereo with mask 0 or 0x3 stays plain, while stereo with any other mask, or any
    // count above two, is extensible.
    const bool extensible = f.channels > 2 || (f.channelMask && f.channelMask != DefaultChannelMask(f.channels));
    uint8_t* p = mt.AllocFormatBuffer(extensible ? kExtensibleBytes : kWaveFormatExBytes);
    // If allocation fails, the type is returned with its subtype and sample size set but no format
    // block.
    if (!p) return mt;
    const WORD tag = IsFloat(f.kind) ? kWaveFormatFloat : WAVE_FORMAT_PCM;
    lumo::PutLE16(p, extensible ? kWaveFormatExtensible : tag);
    lumo::PutLE16(p + 2, uint16_t(f.channels));
    lumo::PutLE32(p + 4, uint32_t(f.rate));
    // For example, 48000 Hz stereo Int16 gives 48000 × 4 = 192000 bytes a second.
    lumo::PutLE32(p + 8, uint32_t(f.rate * f.BytesPerFrame()));
    lumo::PutLE16(p + 12, uint16_t(f.BytesPerFrame()));
    lumo::PutLE16(p + 14, uint16_t(f.BytesPerSample() * 8));
    lumo::PutLE16(p + 16, extensible ? 22 : 0);
    if (extensible) {
        lumo::PutLE16(p + 18, uint16_t(f.BytesPerSample() * 8));  // valid bits
        // Mask() writes the default for the channel count when none is stored, such as 0x3F for
        // six channels.
        lumo::PutLE32(p + 20, f.Mask());
        const GUID& sub = IsFloat(f.kind) ? MEDIASUBTYPE_IEEE_FLOAT : MEDIASUBTYPE_PCM;
        // The GUID is written field by field in little-endian order, which is the layout
        // SubFormatTag reads back.
        lumo::PutLE32(p + 24, sub.Data1);
        lumo::PutLE16(p + 28, sub.Data2);
        lumo::PutLE16(p + 30, sub.Data3);
        std::memcpy(p + 32, sub.Data4, 8);
    }
    return mt;
}

// Appends frames × channels floats after whatever out already holds; data must hold that many
// samples of f.kind.
void AppendAsFloat(const PcmFormat& f, const uint8_t* data, size_t frames, std::vector<float>& out) {
    const size_t n = frames * size_t(f.channels);
    const size_t at = out.size();
    out.resize(at + n);
    float* o = out.data() + at;
    switch (f.kind) {
    case SampleKind::Float32: std::memcpy(o, data, n * 4); return;
    case SampleKind::Float64:
        for (size_t i = 0; i < n; ++i) {
            double v;
            std::memcpy(&v, data + 8 * i, 8);
            o[i] = float(v);
        }
        return;
    case SampleKind::UInt8:
        // Unsigned 8-bit samples are centred at 128: 0 → -1.0, 128 → 0.0, 255 → 127/128.
        for (size_t i = 0; i < n; ++i) o[i] = float(int(data[i]) - 128) / 128.0f;
        return;
    case SampleKind::Int24:
        for (size_t i = 0; i < n; ++i) {
            // Each 24-bit sample goes into the top three bytes of a 32-bit word, so its sign
            // becomes bit 31 and one divisor serves both Int24 and Int32. For example, bytes 00 00
            // 80 give 0x80000000 → -1.0.
            const uint32_t u =
                uint32_t(data[3 * i]) << 8 | uint32_t(data[3 * i + 1]) << 16 | uint32_t(data[3 * i + 2]) << 24;
            o[i] = float(int32_t(u)) / 2147483648.0f;
        }
        return;
    case SampleKind::Int32:
        for (size_t i = 0; i < n; ++i) o[i] = float(int32_t(lumo::GetLE32(data + 4 * i))) / 2147483648.0f;
        return;
    case SampleKind::Int16:
        for (size_t i = 0; i < n; ++i) o[i] = float(int16_t(lumo::GetLE16(data + 2 * i))) / 32768.0f;
        return;
    }
}

void StoreFromFloat(const PcmFormat& f, const float* in, size_t frames, uint8_t* out) {
    const size_t n = frames * size_t(f.channels);
    // NaN becomes 0 and every other input is clamped to -1..1 before scaling, so +1.0 saturates at
    // the largest code instead of overflowing.
    auto at = [&](size_t i) { return std::isnan(in[i]) ? 0.0 : std::clamp(double(in[i]), -1.0, 1.0); };
    switch (f.kind) {
    case SampleKind::Float32:
        for (size_t i = 0; i < n; ++i) {
            const float v = float(at(i));
            std::memcpy(out + 4 * i, &v, 4);
        }
        return;
    case SampleKind::Float64:
        for (size_t i = 0; i < n; ++i) {
            const double v = at(i);
            std::memcpy(out + 8 * i, &v, 8);
        }
        return;
    case SampleKind::UInt8:
        // For example, 1.0 → 128, clamped to 127, stored as 255; -1.0 → -128, stored as 0; 0.0 →
        // 128.
        for (size_t i = 0; i < n; ++i) out[i] = uint8_t(std::clamp(std::lrint(at(i) * 128.0), -128L, 127L) + 128);
        return;
    case SampleKind::Int24:
        for (size_t i = 0; i < n; ++i) {
            // The input is scaled by 2^23 and clamped to the signed 24-bit range, then the low
            // three bytes of the two's-complement value are stored little-endian.
            const auto v = uint32_t(int32_t(std::clamp(std::lrint(at(i) * 8388608.0), -8388608L, 8388607L)));
            out[3 * i] = uint8_t(v);
            out[3 * i + 1] = uint8_t(v >> 8);
            out[3 * i + 2] = uint8_t(v >> 16);
        }
        return;
    case SampleKind::Int32:
        // llrint is used because 1.0 × 2^31 exceeds a 32-bit long; 2147483648 then clamps to
        // 2147483647.
        for (size_t i = 0; i < n; ++i)
            lumo::PutLE32(
                out + 4 * i,
                uint32_t(int32_t(std::clamp(std::llrint(at(i) * 2147483648.0), -2147483648LL, 2147483647LL))));
        return;
    case SampleKind::Int16:
        for (size_t i = 0; i < n; ++i) {
            // Int16 clamps after scaling in float, so 1.0 × 32768 becomes 32767.
            const float v = std::isnan(in[i]) ? 0.0f : std::clamp(in[i] * 32768.0f, -32768.0f, 32767.0f);
            lumo::PutLE16(out + 2 * i, uint16_t(int16_t(std::lrint(v))));
        }
        return;
    }
}

HRESULT SetPcmBuffers(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request, LONG size) {
    // Raises the caller's request but never lowers it: at least four buffers, each at least size
    // bytes, with alignment at least 1.
    request->cBuffers = std::max<LONG>(request->cBuffers, 4);
    request->cbBuffer = std::max<LONG>(request->cbBuffer, size);
    request->cbAlign = std::max<LONG>(request->cbAlign, 1);
    ALLOCATOR_PROPERTIES actual{};
    HRESULT hr = allocator->SetProperties(request, &actual);
    if (FAILED(hr)) return hr;
    // The allocator may grant less than asked, so the granted size is checked and a smaller buffer
    // gives E_FAIL.
    return actual.cbBuffer < size ? E_FAIL : S_OK;
}

}  // namespace lumo::audio
