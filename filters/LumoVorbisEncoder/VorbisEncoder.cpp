#include "filters/LumoVorbisEncoder/VorbisEncoder.h"

#include <algorithm>
#include <new>

#include <vorbis/vorbisenc.h>

#include "platform/ByteOrder.h"

namespace lumo::enc {

namespace {
// The Vorbis format block.
constexpr ULONG kFormatSize = 24;
constexpr size_t kRateAt = 4;
constexpr size_t kMinBitRateAt = 8;
constexpr size_t kBitRateAt = 12;
constexpr size_t kMaxBitRateAt = 16;
constexpr size_t kChannelsAt = 20;
}  // namespace

CVorbisEncoder::CVorbisEncoder(IUnknown* outer, HRESULT* hr)
    : CEncoderFilter("Lumo Vorbis Encoder", outer, CLSID_LumoVorbisEncoder) {
    if (hr) *hr = S_OK;
}

CVorbisEncoder::~CVorbisEncoder() { Close(); }

CUnknown* CVorbisEncoder::CreateInstance(IUnknown* outer, HRESULT* hr) {
    return new (std::nothrow) CVorbisEncoder(outer, hr);
}

HRESULT CVorbisEncoder::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IVorbisEncoder) return lumo::GetInterface(static_cast<IVorbisEncoder*>(this), ppv);
    return CEncoderFilter::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CVorbisEncoder::GetBitRate(int32_t* bitRate) {
    if (!bitRate) return E_POINTER;
    std::lock_guard<std::mutex> lock(settingsLock_);
    *bitRate = bitRate_;
    return S_OK;
}

HRESULT CVorbisEncoder::SetBitRate(int32_t bitRate) {
    if (bitRate < kVorbisMinBitRate || bitRate > kVorbisMaxBitRate) return E_INVALIDARG;
    {
        std::lock_guard<std::mutex> lock(settingsLock_);
        if (bitRate_ == bitRate) return S_OK;
        bitRate_ = bitRate;
    }
    RenewOutputType();
    return S_OK;
}

HRESULT CVorbisEncoder::AcceptInput(const CMediaType& mt) {
    PcmFormat f;
    return ReadPcm(mt, f).code();
}

HRESULT CVorbisEncoder::BuildOutputType(const CMediaType& in, CMediaType& out) {
    PcmFormat f;
    if (Status s = ReadPcm(in, f); !s) return s.code();
    int32_t bitRate = 0;
    {
        std::lock_guard<std::mutex> lock(settingsLock_);
        bitRate = bitRate_;
    }
    out.InitMediaType();
    out.SetType(&MEDIATYPE_Audio);
    out.SetSubtype(&MEDIASUBTYPE_Vorbis);
    out.SetFormatType(&FORMAT_VorbisFormat);
    out.SetVariableSize();
    BYTE* block = out.AllocFormatBuffer(kFormatSize);
    if (!block) return E_OUTOFMEMORY;
    lumo::PutLE32(block + kRateAt, f.rate);
    lumo::PutLE32(block + kMinBitRateAt, 0);
    lumo::PutLE32(block + kBitRateAt, uint32_t(bitRate));
    lumo::PutLE32(block + kMaxBitRateAt, 0);
    block[kChannelsAt] = uint8_t(f.channels);
    return S_OK;
}

LONG CVorbisEncoder::OutputBufferSize(const CMediaType&) { return 64 * 1024; }

Status CVorbisEncoder::Open() {
    if (Status s = ReadPcm(input_->CurrentMediaType(), format_); !s) return s;
    int32_t bitRate = 0;
    {
        std::lock_guard<std::mutex> lock(settingsLock_);
        bitRate = bitRate_;
    }
    vorbis_info_init(&info_);
    if (vorbis_encode_init(&info_, long(format_.channels), long(format_.rate), -1, bitRate, -1) != 0) {
        vorbis_info_clear(&info_);
        return Status::Fail(E_INVALIDARG, "libvorbis refused the rate, channels or bit rate");
    }
    vorbis_comment_init(&comment_);
    vorbis_analysis_init(&dsp_, &info_);
    vorbis_block_init(&dsp_, &block_);
    open_ = true;
    started_ = false;
    lastGranule_ = 0;
    first_ = true;

    ogg_packet headers[3];
    if (vorbis_analysis_headerout(&dsp_, &comment_, &headers[0], &headers[1], &headers[2]) != 0) {
        Close();
        return Status::Fail(E_FAIL, "libvorbis gave no headers");
    }
    for (const ogg_packet& h : headers) {
        const bool discontinuity = first_;
        first_ = false;
        if (HRESULT hr = DeliverOutput(h.packet, LONG(h.bytes), nullptr, nullptr, true, discontinuity); FAILED(hr))
            return Status::Fail(hr, "header not delivered");
    }
    return {};
}

void CVorbisEncoder::Close() {
    if (!open_) return;
    vorbis_block_clear(&block_);
    vorbis_dsp_clear(&dsp_);
    vorbis_comment_clear(&comment_);
    vorbis_info_clear(&info_);
    open_ = false;
}

HRESULT CVorbisEncoder::DeliverPackets() {
    while (vorbis_analysis_blockout(&dsp_, &block_) == 1) {
        if (vorbis_analysis(&block_, nullptr) != 0 || vorbis_bitrate_addblock(&block_) != 0) return E_FAIL;
        ogg_packet packet;
        while (vorbis_bitrate_flushpacket(&dsp_, &packet) == 1) {
            const int64_t granule = std::max<int64_t>(packet.granulepos, lastGranule_);
            const REFERENCE_TIME start = base_ + SamplesToTime(lastGranule_, format_.rate);
            // A packet that completes no sample still ends after it starts.
            const REFERENCE_TIME stop = std::max(base_ + SamplesToTime(granule, format_.rate), start + 1);
            lastGranule_ = granule;
            if (HRESULT hr = DeliverOutput(packet.packet, LONG(packet.bytes), &start, &stop); FAILED(hr)) return hr;
        }
    }
    return S_OK;
}

HRESULT CVorbisEncoder::Process(IMediaSample* input) {
    if (!open_)
        if (Status s = Open(); !s) return s.Report("Lumo Vorbis Encoder");
    BYTE* data = nullptr;
    if (FAILED(input->GetPointer(&data)) || !data) return E_POINTER;
    const size_t frames = size_t(std::max<LONG>(input->GetActualDataLength(), 0)) / format_.BlockAlign();
    const REFERENCE_TIME start = InputTime(input, SamplesToTime(int64_t(frames), format_.rate), nextTime_);
    if (!started_) {
        base_ = start;
        started_ = true;
    }
    if (frames == 0) return S_OK;
    float** buffer = vorbis_analysis_buffer(&dsp_, int(frames));
    DeinterleaveS16(data, frames, format_.channels, buffer);
    if (vorbis_analysis_wrote(&dsp_, int(frames)) != 0) return E_FAIL;
    return DeliverPackets();
}

HRESULT CVorbisEncoder::Drain() {
    if (!open_) return S_OK;
    if (vorbis_analysis_wrote(&dsp_, 0) != 0) return E_FAIL;
    HRESULT hr = DeliverPackets();
    Close();
    return hr;
}

void CVorbisEncoder::Flush() { Close(); }

}  // namespace lumo::enc
