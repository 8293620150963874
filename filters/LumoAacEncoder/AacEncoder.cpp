/*
 * Encodes interleaved 16-bit PCM from the input pin into AAC LC with libavcodec and passes each
 * packet to DeliverOutput. To build the output type, negotiation opens a temporary codec, copies
 * its global header into the type and then drops the codec. Streaming opens its own codec lazily
 * on the first Process call. Process deinterleaves each sample into per-channel float queues and
 * sends whole 1024-sample frames. Drain sends the rest with the end flag and closes the codec;
 * Flush only closes it, so the next sample reopens it. FitBitRate clamps the setting in both
 * places, so the type's byte rate matches the rate the codec runs at.
 */
#include "AacEncoder.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/ByteOrder.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace lumo::enc {

namespace {

// {000000FF-0000-0010-8000-00AA00389B71}: raw AAC frames.
constexpr GUID kSubtypeRawAac = {0x000000FF, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr WORD kWaveFormatRawAac = 0x00FF;
constexpr int kFrameSamples = 1024;

// AcceptInput refuses any rate not in this list.
bool StandardRate(uint32_t rate) {
    static const uint32_t rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};
    return std::find(std::begin(rates), std::end(rates), rate) != std::end(rates);
}

// libavcodec's AAC encoder spends at most 6144 bits per channel on a frame
// of 1024 samples and clamps a higher rate to that.
int32_t FitBitRate(const PcmFormat& f, int32_t wanted) {
    // The product is formed in 64 bits. Example: 48000 Hz stereo gives 6144 * 48000 / 1024 * 2 =
    // 576000, so a wanted 640000 becomes 576000.
    const int64_t most = int64_t(6144) * f.rate / kFrameSamples * f.channels;
    return int32_t(std::min<int64_t>(wanted, most));
}

}  // namespace

CAacEncoder::CAacEncoder(IUnknown* outer, HRESULT* hr)
    : CEncoderWithControl("Lumo AAC Encoder", outer, CLSID_LumoAacEncoder) {
    if (hr) *hr = S_OK;
}

// ---- settings ----

HRESULT CAacEncoder::GetConfig(uint8_t* record) {
    if (!record) return E_POINTER;
    PcmFormat f;
    // The connection's format is read on the control thread, as connecting is.
    if (input_->IsConnected() && !ReadPcm(input_->CurrentMediaType(), f)) f = {};
    // Every field not written below stays zero in the kConfigSize-byte record.
    std::memset(record, 0, lumo::aac::kConfigSize);
    lumo::PutLE32(record + lumo::aac::kObjectTypeAt, lumo::aac::kObjectTypeLc);
    lumo::PutLE32(record + lumo::aac::kSampleRateAt, f.rate);
    lumo::PutLE32(record + lumo::aac::kChannelsAt, f.channels);
    // Reports the stored setting, not the FitBitRate-clamped rate the codec actually runs at.
    lumo::PutLE32(record + lumo::aac::kBitRateAt, uint32_t(Setting(bitRate_)));
    return S_OK;
}

HRESULT CAacEncoder::SetConfig(const uint8_t* record) {
    if (!record) return E_POINTER;
    const int32_t bitRate = int32_t(lumo::GetLE32(record + lumo::aac::kBitRateAt));
    // Only the bit-rate field of the record is read; the rate and channel fields are ignored on
    // input.
    return StoreSetting(bitRate_, bitRate, lumo::aac::kMinBitRate, lumo::aac::kMaxBitRate, true);
}

// ---- types ----

HRESULT CAacEncoder::AcceptInput(const CMediaType& mt) {
    PcmFormat f;
    if (Status s = ReadPcm(mt, f); !s) return s.code();
    // ReadPcm's own failure code is passed on unchanged.
    return StandardRate(f.rate) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

Status CAacEncoder::OpenCodec(const PcmFormat& format, int32_t bitRate, lumo::media::CodecContextPtr& out) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec) return Status::Fail(E_FAIL, "no AAC encoder in libavcodec");
    auto c = lumo::media::MakeCodecContext(codec);
    if (!c) return Status::Fail(E_OUTOFMEMORY, "no codec context");
    // Planar float matches what Send copies in, one plane per channel from queued_.
    c->sample_fmt = AV_SAMPLE_FMT_FLTP;
    c->sample_rate = int(format.rate);
    av_channel_layout_default(&c->ch_layout, int(format.channels));
    c->bit_rate = bitRate;
    c->profile = FF_PROFILE_AAC_LOW;
    c->time_base = {1, int(format.rate)};
    // The global-header flag makes the codec put its configuration in extradata; BuildOutputType
    // copies that into the format block.
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    c->thread_count = 1;
    if (avcodec_open2(c.get(), codec, nullptr) < 0) return Status::Fail(E_FAIL, "the AAC encoder refused the format");
    // Send and Process assume exactly 1024-sample frames, and the output type needs extradata, so
    // a codec missing either is refused.
    if (c->frame_size != kFrameSamples || c->extradata_size <= 0)
        return Status::Fail(E_FAIL, "the AAC encoder gave no frame size or configuration");
    out = std::move(c);
    return {};
}

HRESULT CAacEncoder::BuildOutputType(const CMediaType& in, CMediaType& out) {
    PcmFormat f;
    if (Status s = ReadPcm(in, f); !s) return s.code();
    // This codec is only opened to get extradata. The holder releases it when the function
    // returns.
    const int32_t bitRate = FitBitRate(f, Setting(bitRate_));
    lumo::media::CodecContextPtr c;
    if (Status s = OpenCodec(f, bitRate, c); !s) return s.Report("Lumo AAC Encoder");
    const ULONG extra = ULONG(c->extradata_size);
    out.InitMediaType();
    out.SetType(&MEDIATYPE_Audio);
    out.SetSubtype(&kSubtypeRawAac);
    out.SetFormatType(&FORMAT_WaveFormatEx);
    out.SetVariableSize();
    // The block is the WAVEFORMATEX followed by cbSize configuration bytes. For example, 2 bytes
    // of extradata make 18 + 2 = 20 bytes.
    BYTE* block = out.AllocFormatBuffer(ULONG(sizeof(WAVEFORMATEX)) + extra);
    if (!block) return E_OUTOFMEMORY;
    WAVEFORMATEX w{};
    w.wFormatTag = kWaveFormatRawAac;
    w.nChannels = WORD(f.channels);
    w.nSamplesPerSec = f.rate;
    // Derived from the clamped rate: 128000 bit/s gives 16000 bytes per second.
    w.nAvgBytesPerSec = DWORD(bitRate / 8);
    w.nBlockAlign = 1;
    w.wBitsPerSample = 16;
    w.cbSize = WORD(extra);
    std::memcpy(block, &w, sizeof w);
    std::memcpy(block + sizeof w, c->extradata, extra);
    return S_OK;
}

LONG CAacEncoder::OutputBufferSize(const CMediaType&) { return 16 * 1024; }

// ---- encoding ----

Status CAacEncoder::Open() {
    // Runs on the first Process call, so format_ is the type connected at that time.
    if (Status s = ReadPcm(input_->CurrentMediaType(), format_); !s) return s;
    const int32_t bitRate = FitBitRate(format_, Setting(bitRate_));
    if (Status s = OpenCodec(format_, bitRate, codec_); !s) return s;
    frame_ = lumo::media::MakeFrame();
    packet_ = lumo::media::MakePacket();
    if (!frame_ || !packet_) {
        Close();
        return Status::Fail(E_OUTOFMEMORY, "no frame or packet");
    }
    // One empty queue per channel. sent_ counts samples sent to the codec and serves as frame pts
    // in the 1/rate time base.
    queued_.assign(format_.channels, {});
    sent_ = 0;
    clock_ = {};
    // Makes the first packet delivered after each open a discontinuity.
    first_ = true;
    return {};
}

void CAacEncoder::Close() {
    codec_.reset();
    frame_.reset();
    packet_.reset();
    queued_.clear();
}

HRESULT CAacEncoder::Send(size_t frames, bool end) {
    if (frames > 0) {
        // The frame is reused: unref drops the previous buffers before new ones are allocated for
        // this frame count.
        av_frame_unref(frame_.get());
        frame_->format = AV_SAMPLE_FMT_FLTP;
        frame_->nb_samples = int(frames);
        frame_->sample_rate = int(format_.rate);
        if (av_channel_layout_copy(&frame_->ch_layout, &codec_->ch_layout) < 0) return E_OUTOFMEMORY;
        if (av_frame_get_buffer(frame_.get(), 0) < 0) return E_OUTOFMEMORY;
        for (int c = 0; c < format_.channels; ++c) {
            std::memcpy(frame_->extended_data[c], queued_[c].data(), frames * sizeof(float));
            // Sent samples are erased from the front, so queued_ holds only samples the codec has
            // not yet received.
            queued_[c].erase(queued_[c].begin(), queued_[c].begin() + std::ptrdiff_t(frames));
        }
        frame_->pts = sent_;
        sent_ += int64_t(frames);
        if (avcodec_send_frame(codec_.get(), frame_.get()) < 0) return E_FAIL;
    }
    // A null frame puts the codec into draining. The loop below then receives packets until
    // AVERROR_EOF.
    if (end && avcodec_send_frame(codec_.get(), nullptr) < 0) return E_FAIL;
    for (;;) {
        const int r = avcodec_receive_packet(codec_.get(), packet_.get());
        // EAGAIN (the codec needs more input) and EOF (drained) both end the loop with success.
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return S_OK;
        if (r < 0) return E_FAIL;
        // The priming samples come first, before the stream's start: the
        // first packet starts initial_padding samples early, so that the
        // decoded sound starts with the picture.
        const int64_t at = packet_->pts;
        const REFERENCE_TIME start = clock_.At(at, format_.rate);
        // A packet without a duration is taken to span one full 1024-sample frame.
        const int64_t length = packet_->duration > 0 ? packet_->duration : kFrameSamples;
        const REFERENCE_TIME stop = clock_.At(at + length, format_.rate);
        const bool discontinuity = first_;
        first_ = false;
        HRESULT hr = DeliverOutput(packet_->data, packet_->size, &start, &stop, true, discontinuity);
        // Unreffed whatever DeliverOutput returned, so the next receive starts from an empty
        // packet.
        av_packet_unref(packet_.get());
        if (FAILED(hr)) return hr;
    }
}

HRESULT CAacEncoder::Process(IMediaSample* input) {
    if (!codec_)
        if (Status s = Open(); !s) return s.Report("Lumo AAC Encoder");
    const uint8_t* data = nullptr;
    size_t frames = 0;
    // clock_ yields the sample's data pointer and its frame count.
    if (HRESULT hr = clock_.Take(input, format_, data, frames); FAILED(hr)) return hr;
    std::vector<float*> planes;
    for (auto& q : queued_) {
        const size_t old = q.size();
        // Each queue grows by `frames`, and its plane pointer is taken after the resize so that
        // DeinterleaveS16 writes into the new tail.
        q.resize(old + frames);
        planes.push_back(q.data() + old);
    }
    DeinterleaveS16(data, frames, format_.channels, planes.data());
    // All queues grow and shrink together, so channel 0's size stands for all. Example: 2500
    // queued samples send two frames and leave 452.
    while (queued_[0].size() >= size_t(kFrameSamples))
        if (HRESULT hr = Send(kFrameSamples, false); FAILED(hr)) return hr;
    return S_OK;
}

HRESULT CAacEncoder::Drain() {
    if (!codec_) return S_OK;
    // The remaining samples (fewer than 1024, possibly none) go out as a short last frame together
    // with the end flag. The codec is closed whatever the result.
    HRESULT hr = Send(queued_[0].size(), true);
    Close();
    return hr;
}

// Drops queued samples and codec state; the next Process reopens with fresh counters and a new
// discontinuity.
void CAacEncoder::Flush() { Close(); }

}  // namespace lumo::enc
