/*
 * Turns a DirectShow media type into the engine's stream description. DescribeMediaType picks
 * video or audio by major type, fills kind, GUIDs and codec name, then passes the format block to
 * DescribeVideo or DescribeAudio. Those copy the fixed header, check each stated length against
 * the block's length, and copy any trailing sequence header or extra bytes into desc.extra.
 * Everything is built in a local description and moved into the caller's only on success, so a
 * rejected type leaves the caller's description untouched; an allocation failure is reported as
 * E_OUTOFMEMORY.
 */
#include "muxfilter/MuxMediaFormat.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <new>

#include "JRFFormat.h"
#include "platform/ByteOrder.h"

namespace {

// Reads a structure from the start of a format block of `length` bytes.
template <class T>
bool ReadBlock(const BYTE* block, ULONG length, T& out) {
    // A null block or one shorter than T fails; a longer block is accepted and its tail is left
    // for the caller to read.
    if (!block || length < sizeof(T)) return false;
    std::memcpy(&out, block, sizeof(T));
    return true;
}

uint32_t FrameTime(REFERENCE_TIME avgTimePerFrame) {
    // Only the low 32 bits of the 100 ns frame time are kept, and when those are zero the default
    // frame time is used instead.
    const uint32_t low = uint32_t(uint64_t(avgTimePerFrame));
    return low ? low : kDefaultAvgTimePerFrame;
}

void FromVideoInfo(DWORD bitRate, REFERENCE_TIME avgTimePerFrame, const BITMAPINFOHEADER& bmi, MUX_VIDEO_VALUES& v) {
    v.width = uint32_t(bmi.biWidth);
    v.height = uint32_t(bmi.biHeight);
    v.bitCount = bmi.biBitCount;
    v.compression = bmi.biCompression;
    v.imageSize = bmi.biSizeImage;
    v.bitRate = bitRate;
    v.avgTimePerFrame = FrameTime(avgTimePerFrame);
}

void FromVideoInfo2(const VIDEOINFOHEADER2& h, MUX_VIDEO_VALUES& v) {
    FromVideoInfo(h.dwBitRate, h.AvgTimePerFrame, h.bmiHeader, v);
    v.interlaceFlags = h.dwInterlaceFlags;
    v.aspectX = h.dwPictAspectRatioX;
    v.aspectY = h.dwPictAspectRatioY;
}

HRESULT DescribeVideo(const AM_MEDIA_TYPE& mt, MUX_STREAM_DESC& desc) {
    const BYTE* block = mt.pbFormat;
    // Without a block the length counts as zero, so cbFormat alone never lets a read through.
    const ULONG length = block ? mt.cbFormat : 0;
    MUX_VIDEO_VALUES& v = desc.video;
    if (mt.formattype == FORMAT_VideoInfo) {
        VIDEOINFOHEADER h{};
        if (!ReadBlock(block, length, h)) return VFW_E_INVALIDMEDIATYPE;
        FromVideoInfo(h.dwBitRate, h.AvgTimePerFrame, h.bmiHeader, v);
        desc.formatCode = lumo::jrf::kFormatVideoInfo;
    } else if (mt.formattype == FORMAT_VideoInfo2) {
        VIDEOINFOHEADER2 h{};
        if (!ReadBlock(block, length, h)) return VFW_E_INVALIDMEDIATYPE;
        FromVideoInfo2(h, v);
        desc.formatCode = lumo::jrf::kFormatVideoInfo2;
    } else if (mt.formattype == FORMAT_MPEG2Video) {
        // Only the part before the variable-length sequence header is copied into h; the header
        // bytes are taken straight from the block below.
        constexpr ULONG fixed = ULONG(offsetof(MPEG2VIDEOINFO, dwSequenceHeader));
        if (!block || length < fixed) return VFW_E_INVALIDMEDIATYPE;
        MPEG2VIDEOINFO h{};
        std::memcpy(&h, block, fixed);
        // length >= fixed was checked above, so this subtraction cannot wrap, and a stated header
        // longer than the bytes left is rejected instead of read past the block.
        if (h.cbSequenceHeader > length - fixed) return VFW_E_INVALIDMEDIATYPE;
        FromVideoInfo2(h.hdr, v);
        v.mpeg2Flags = h.dwFlags;
        v.mpeg2Level = h.dwLevel;
        v.mpeg2Profile = h.dwProfile;
        desc.extra.assign(block + fixed, block + fixed + h.cbSequenceHeader);
        desc.formatCode = lumo::jrf::kFormatMpeg2Video;
    } else if (mt.formattype == FORMAT_MPEGVideo) {
        constexpr ULONG fixed = ULONG(offsetof(MPEG1VIDEOINFO, bSequenceHeader));
        if (!block || length < fixed) return VFW_E_INVALIDMEDIATYPE;
        MPEG1VIDEOINFO h{};
        std::memcpy(&h, block, fixed);
        if (h.cbSequenceHeader > length - fixed) return VFW_E_INVALIDMEDIATYPE;
        FromVideoInfo(h.hdr.dwBitRate, h.hdr.AvgTimePerFrame, h.hdr.bmiHeader, v);
        desc.extra.assign(block + fixed, block + fixed + h.cbSequenceHeader);
        desc.formatCode = lumo::jrf::kFormatMpeg1Video;
    }
    // A format type not handled above leaves the video values as default-constructed and still
    // succeeds.
    return S_OK;
}

HRESULT DescribeAudio(const AM_MEDIA_TYPE& mt, MUX_STREAM_DESC& desc) {
    const BYTE* block = mt.pbFormat;
    const ULONG length = block ? mt.cbFormat : 0;
    MUX_AUDIO_VALUES& a = desc.audio;
    if (mt.subtype == MEDIASUBTYPE_VorbisEncoded && mt.formattype == FORMAT_VorbisEncoded) {
        if (!block || length < kVorbisMinFormatSize) return VFW_E_INVALIDMEDIATYPE;
        const uint32_t rate = lumo::GetLE32(block + kVorbisRateOffset);
        // Read as a signed byte, so a channel byte above 127 becomes negative and is rejected
        // below.
        const int8_t channels = int8_t(block[kVorbisChannelsOffset]);
        if (rate == 0 || channels < 0) return VFW_E_INVALIDMEDIATYPE;
        a.sampleRate = rate;
        a.bitsPerSample = 16;
        a.channels = uint32_t(channels);
        // One sample in 100 ns units, truncated: at 44,100 Hz, 10,000,000 / 44,100 = 226.
        a.frameDuration = uint32_t(10'000'000u / rate);
        a.bitRate = lumo::GetLE32(block + kVorbisBitRateOffset);
        desc.formatCode = lumo::jrf::kFormatVorbis;
    } else if (mt.formattype == FORMAT_WaveFormatEx) {
        WAVEFORMATEX w{};
        if (!ReadBlock(block, length, w)) return VFW_E_INVALIDMEDIATYPE;
        // ReadBlock already ensured length >= sizeof(WAVEFORMATEX), so the subtraction cannot
        // wrap; a zero rate would divide by zero below.
        if (w.nSamplesPerSec == 0 || w.cbSize > length - sizeof(WAVEFORMATEX)) return VFW_E_INVALIDMEDIATYPE;
        a.formatTag = w.wFormatTag;
        a.sampleRate = w.nSamplesPerSec;
        a.bitsPerSample = w.wBitsPerSample;
        a.channels = w.nChannels;
        // 1024 samples, truncated: 10,000,000 / rate x 1024 without rounding in between.
        const uint64_t frame = 10'240'000'000ull / w.nSamplesPerSec;
        // At 48,000 Hz this gives 213,333; only rates of 1 or 2 Hz exceed 32 bits and are clamped.
        a.frameDuration = uint32_t(std::min<uint64_t>(frame, std::numeric_limits<uint32_t>::max()));
        // Multiplied in 64 bits, so a byte rate above 536,870,911 clamps to the 32-bit maximum
        // instead of wrapping.
        a.bitRate = uint32_t(std::min<uint64_t>(uint64_t(w.nAvgBytesPerSec) * 8, std::numeric_limits<uint32_t>::max()));
        desc.extra.assign(block + sizeof(WAVEFORMATEX), block + sizeof(WAVEFORMATEX) + w.cbSize);
        desc.formatCode = lumo::jrf::kFormatWaveFormatEx;
    }
    return S_OK;
}

}  // namespace

HRESULT DescribeMediaType(const AM_MEDIA_TYPE& mt, const MuxConfig& config, MUX_STREAM_DESC& desc) {
    try {
        MUX_STREAM_DESC d;
        HRESULT hr = S_OK;
        if (mt.majortype == MEDIATYPE_Video) {
            d.kind = lumo::jrf::kStreamKindVideo;
            d.majorType = mt.majortype;
            d.subType = mt.subtype == MEDIASUBTYPE_H264_Encoder ? MEDIASUBTYPE_H264 : mt.subtype;
            std::memcpy(d.codecName, config.videoCodec, sizeof(d.codecName));
            hr = DescribeVideo(mt, d);
        } else if (mt.majortype == MEDIATYPE_Audio) {
            d.kind = lumo::jrf::kStreamKindAudio;
            d.majorType = mt.majortype;
            d.subType = mt.subtype;
            std::memcpy(d.codecName, config.audioCodec, sizeof(d.codecName));
            hr = DescribeAudio(mt, d);
        }
        // A major type other than video or audio leaves d as default-constructed, with hr still
        // S_OK, and is accepted.
        if (FAILED(hr)) return hr;
        desc = std::move(d);
        return S_OK;
    } catch (const std::bad_alloc&) { return E_OUTOFMEMORY; }
}
