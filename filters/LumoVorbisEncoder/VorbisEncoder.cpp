/*
 * Encodes 16-bit PCM into Vorbis packets with libvorbis at an average bit rate. The bit rate is
 * the configured one, or the nearest rate libvorbis accepts for the input's channels and sample
 * rate. The encoder opens lazily on the first sample: it sets up libvorbis with the bit-rate
 * manager disabled and delivers the three header packets. Each later sample is deinterleaved into
 * libvorbis, and each finished packet is delivered with times taken from its granule position.
 * Drain and Flush close the state, so the next sample opens again and resends the headers.
 */
#include "VorbisEncoder.h"

#include <algorithm>
#include <new>

#include <vorbis/vorbisenc.h>

#include "platform/ByteOrder.h"

namespace lumo::enc {

namespace {
// The Vorbis format block.
constexpr ULONG kFormatSize = 24;
// Byte offsets inside the 24-byte format block that BuildOutputType writes.
constexpr size_t kRateAt = 4;
constexpr size_t kMinBitRateAt = 8;
constexpr size_t kBitRateAt = 12;
constexpr size_t kMaxBitRateAt = 16;
constexpr size_t kChannelsAt = 20;

bool Accepted(uint32_t channels, uint32_t rate, long bitRate) {
    vorbis_info info;
    vorbis_info_init(&info);
    // Does a trial setup and then discards it; -1 leaves the minimum and maximum rates unset, so
    // only the average is tested.
    const bool ok = vorbis_encode_setup_managed(&info, long(channels), long(rate), -1, bitRate, -1) == 0;
    vorbis_info_clear(&info);
    return ok;
}

}  // namespace

std::optional<int32_t> FitVorbisBitRate(uint32_t channels, uint32_t rate, int32_t wanted) {
    if (Accepted(channels, rate, wanted)) return wanted;
    // libvorbis takes a band of rates for each channel count and sample
    // rate: the nearest one below the wish, else above it, in 5% steps.
    constexpr long kLowest = 8'000, kHighest = 1'000'000;
    // Searches downward in 5% steps first. For example, a rejected 128000 tries 121600, then
    // 115520, and so on down to 8000. Only after that does it step up from 134400 to 1000000.
    for (long b = long(wanted) * 19 / 20; b >= kLowest; b = b * 19 / 20)
        if (Accepted(channels, rate, b)) return int32_t(b);
    for (long b = long(wanted) * 21 / 20; b <= kHighest; b = b * 21 / 20)
        if (Accepted(channels, rate, b)) return int32_t(b);
    return std::nullopt;
}

CVorbisEncoder::CVorbisEncoder(IUnknown* outer, HRESULT* hr)
    : CEncoderWithControl("Lumo Vorbis Encoder", outer, CLSID_LumoVorbisEncoder) {
    if (hr) *hr = S_OK;
}

CVorbisEncoder::~CVorbisEncoder() { Close(); }

HRESULT CVorbisEncoder::GetBitRate(int32_t* bitRate) { return LoadSetting(bitRate_, bitRate); }

HRESULT CVorbisEncoder::SetBitRate(int32_t bitRate) {
    return StoreSetting(bitRate_, bitRate, kVorbisMinBitRate, kVorbisMaxBitRate, true);
}

HRESULT CVorbisEncoder::AcceptInput(const CMediaType& mt) {
    PcmFormat f;
    if (Status s = ReadPcm(mt, f); !s) return s.code();
    // A rate or layout libvorbis has no setup for is resampled upstream.
    return FitVorbisBitRate(f.channels, f.rate, Setting(bitRate_)) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CVorbisEncoder::BuildOutputType(const CMediaType& in, CMediaType& out) {
    PcmFormat f;
    if (Status s = ReadPcm(in, f); !s) return s.code();
    // If no rate fits, the configured value goes into the block anyway; AcceptInput has already
    // refused such input.
    const int32_t bitRate = FitVorbisBitRate(f.channels, f.rate, Setting(bitRate_)).value_or(Setting(bitRate_));
    out.InitMediaType();
    out.SetType(&MEDIATYPE_Audio);
    out.SetSubtype(&MEDIASUBTYPE_Vorbis);
    out.SetFormatType(&FORMAT_VorbisFormat);
    out.SetVariableSize();
    BYTE* block = out.AllocFormatBuffer(kFormatSize);
    if (!block) return E_OUTOFMEMORY;
    lumo::PutLE32(block + kRateAt, f.rate);
    // A zero minimum and maximum mean that no bounds are set.
    lumo::PutLE32(block + kMinBitRateAt, 0);
    lumo::PutLE32(block + kBitRateAt, uint32_t(bitRate));
    lumo::PutLE32(block + kMaxBitRateAt, 0);
    // The channel count takes a single byte at offset 20.
    block[kChannelsAt] = uint8_t(f.channels);
    return S_OK;
}

LONG CVorbisEncoder::OutputBufferSize(const CMediaType&) { return 64 * 1024; }

Status CVorbisEncoder::Open() {
    if (Status s = ReadPcm(input_->CurrentMediaType(), format_); !s) return s;
    const std::optional<int32_t> bitRate = FitVorbisBitRate(format_.channels, format_.rate, Setting(bitRate_));
    if (!bitRate) return Status::Fail(E_INVALIDARG, "libvorbis takes no bit rate for this rate and channel count");
    vorbis_info_init(&info_);
    // An average rate without the bit-rate manager: libvorbis's estimate
    // of the rate alone, as a plain average-rate request asks for. The
    // manager re-encodes blocks to hold a reservoir nobody asked for.
    if (vorbis_encode_setup_managed(&info_, long(format_.channels), long(format_.rate), -1, *bitRate, -1) != 0 ||
        vorbis_encode_ctl(&info_, OV_ECTL_RATEMANAGE2_SET, nullptr) != 0 || vorbis_encode_setup_init(&info_) != 0) {
        vorbis_info_clear(&info_);
        return Status::Fail(E_INVALIDARG, "libvorbis refused the rate, channels or bit rate");
    }
    vorbis_comment_init(&comment_);
    vorbis_analysis_init(&dsp_, &info_);
    vorbis_block_init(&dsp_, &block_);
    open_ = true;
    // Timing state starts over for each opened stream.
    clock_ = {};
    lastGranule_ = 0;
    first_ = true;

    ogg_packet headers[3];
    if (vorbis_analysis_headerout(&dsp_, &comment_, &headers[0], &headers[1], &headers[2]) != 0) {
        Close();
        return Status::Fail(E_FAIL, "libvorbis gave no headers");
    }
    for (const ogg_packet& h : headers) {
        // Only the first header is marked as a discontinuity. The headers carry no times, and a
        // failed delivery returns its HRESULT.
        const bool discontinuity = first_;
        first_ = false;
        if (HRESULT hr = DeliverOutput(h.packet, LONG(h.bytes), nullptr, nullptr, true, discontinuity); FAILED(hr))
            return Status::Fail(hr, "header not delivered");
    }
    return {};
}

void CVorbisEncoder::Close() {
    // open_ makes repeated calls harmless. The clears run in the reverse order of the inits in
    // Open.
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
            // The granule never moves backwards. A packet whose granulepos is below lastGranule_
            // (for instance -1) takes lastGranule_, so its stop becomes start + 1.
            const int64_t granule = std::max<int64_t>(packet.granulepos, lastGranule_);
            // A packet starts where the previous one ended, at lastGranule_.
            const REFERENCE_TIME start = clock_.At(lastGranule_, format_.rate);
            // A packet that completes no sample still ends after it starts.
            const REFERENCE_TIME stop = std::max(clock_.At(granule, format_.rate), start + 1);
            lastGranule_ = granule;
            if (HRESULT hr = DeliverOutput(packet.packet, LONG(packet.bytes), &start, &stop); FAILED(hr)) return hr;
        }
    }
    return S_OK;
}

HRESULT CVorbisEncoder::Process(IMediaSample* input) {
    if (!open_)
        if (Status s = Open(); !s) return s.Report("Lumo Vorbis Encoder");
    const uint8_t* data = nullptr;
    size_t frames = 0;
    if (HRESULT hr = clock_.Take(input, format_, data, frames); FAILED(hr)) return hr;
    // A sample with no frames adds nothing and delivers nothing.
    if (frames == 0) return S_OK;
    float** buffer = vorbis_analysis_buffer(&dsp_, int(frames));
    DeinterleaveS16(data, frames, format_.channels, buffer);
    if (vorbis_analysis_wrote(&dsp_, int(frames)) != 0) return E_FAIL;
    return DeliverPackets();
}

HRESULT CVorbisEncoder::Drain() {
    if (!open_) return S_OK;
    // Writing 0 frames tells libvorbis that the stream has ended, so it releases its last blocks.
    // Close then makes the next sample start a new stream with fresh headers.
    if (vorbis_analysis_wrote(&dsp_, 0) != 0) return E_FAIL;
    HRESULT hr = DeliverPackets();
    Close();
    return hr;
}

// Pending libvorbis state is discarded; the next sample reopens the encoder and resends the
// headers.
void CVorbisEncoder::Flush() { Close(); }

}  // namespace lumo::enc
