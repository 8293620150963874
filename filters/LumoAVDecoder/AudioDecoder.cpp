/*
 * Turns decoded FFmpeg audio frames into interleaved PCM samples for the output pin, either 16-bit
 * integer or 32-bit float. OnInputSetup fixes the output rate, channel count and layout from the
 * input type and the codec probe. GetMediaType and ReadOutput offer and check output types built
 * from those values, and SetMediaType records the chosen sample format. For each frame,
 * DeliverFrame gets a libswresample converter from Resampler, converts into a new media sample and
 * time-stamps it from the output rate. Resampler builds a new converter only when the frame's
 * rate, format or layout changes, or after SetMediaType or ResetOutput has dropped it.
 */
#include "AudioDecoder.h"

#include <algorithm>
#include <cstring>
#include <new>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include "media/ffmpeg/AvError.h"
#include "platform/ByteOrder.h"

namespace lumo::decoder {

namespace {

constexpr WORD kTagFloat = 0x0003;
constexpr WORD kTagExtensible = 0xFFFE;
constexpr size_t kWaveSize = sizeof(WAVEFORMATEX);
constexpr size_t kExtensibleSize = kWaveSize + 22;
constexpr int kMaxChannels = 32;
// Output buffers hold this much audio; larger frames get buffers of their own.
constexpr LONG kBufferBytes = 64 * 1024;

// The sub-format GUID of the extensible block: the tag in the base GUID.
void PutSubFormat(uint8_t* p, WORD tag) {
    const GUID g = FourccSubtype(tag);
    PutLE32(p, g.Data1);
    PutLE16(p + 4, g.Data2);
    PutLE16(p + 6, g.Data3);
    std::memcpy(p + 8, g.Data4, 8);
}

}  // namespace

// Writes the format block by hand, little-endian. For six float channels at 48000 Hz, align is 24,
// the byte rate is 1,152,000 and the block takes 40 bytes, with the sub-format at offset 24. If
// AllocFormatBuffer fails, the type is left without a format block.
void MakePcmType(int rate, int channels, uint64_t channelMask, bool isFloat, CMediaType& mt) {
    const WORD tag = isFloat ? kTagFloat : WAVE_FORMAT_PCM;
    const WORD bits = isFloat ? 32 : 16;
    const bool extensible = channels > 2;
    mt.InitMediaType();
    mt.SetType(&MEDIATYPE_Audio);
    const GUID subtype = FourccSubtype(tag);
    mt.SetSubtype(&subtype);
    mt.SetFormatType(&FORMAT_WaveFormatEx);
    const WORD align = WORD(channels * bits / 8);
    mt.SetSampleSize(align);
    uint8_t* p = mt.AllocFormatBuffer(ULONG(extensible ? kExtensibleSize : kWaveSize));
    if (!p) return;
    PutLE16(p, extensible ? kTagExtensible : tag);
    PutLE16(p + 2, WORD(channels));
    PutLE32(p + 4, DWORD(rate));
    PutLE32(p + 8, DWORD(rate) * align);
    PutLE16(p + 12, align);
    PutLE16(p + 14, bits);
    PutLE16(p + 16, extensible ? 22 : 0);
    if (extensible) {
        PutLE16(p + 18, bits);                // valid bits per sample
        PutLE32(p + 20, DWORD(channelMask));  // speaker positions
        PutSubFormat(p + 24, tag);
    }
}

// An allocation failure becomes E_OUTOFMEMORY plus a null instance. Any other exception from the
// constructor passes through.
CUnknown* CAVAudioDecoder::CreateInstance(IUnknown* outer, HRESULT* hr) {
    try {
        return new CAVAudioDecoder(outer);
    } catch (const std::bad_alloc&) {
        if (hr) *hr = E_OUTOFMEMORY;
        return nullptr;
    }
}

CAVAudioDecoder::CAVAudioDecoder(IUnknown* outer)
    : CAVDecoder("Lumo audio decoder", outer, CLSID_LumoAudioDecoder, AVMEDIA_TYPE_AUDIO, "Lumo Audio Decoder") {}

CAVAudioDecoder::~CAVAudioDecoder() {
    av_channel_layout_uninit(&layout_);
    av_channel_layout_uninit(&inLayout_);
}

void CAVAudioDecoder::ConfigureThreads(AVCodecContext* context) { context->thread_count = 1; }

// Values from the probed codec context win over the media type's. With neither usable, the output
// falls back to 48000 Hz and two channels, and the channel count is kept within 1..kMaxChannels.
// The probe's layout is copied only if it has a channel mask and the same count; otherwise the
// default layout for the count is used.
void CAVAudioDecoder::OnInputSetup(const CodecSetup& setup, const AVCodecContext* probe) {
    rate_ = setup.sampleRate;
    channels_ = setup.channels;
    if (probe && probe->sample_rate > 0) rate_ = probe->sample_rate;
    if (probe && probe->ch_layout.nb_channels > 0) channels_ = probe->ch_layout.nb_channels;
    if (rate_ <= 0) rate_ = 48000;
    if (channels_ <= 0 || channels_ > kMaxChannels) channels_ = 2;
    av_channel_layout_uninit(&layout_);
    if (probe && probe->ch_layout.nb_channels == channels_ && probe->ch_layout.order == AV_CHANNEL_ORDER_NATIVE)
        av_channel_layout_copy(&layout_, &probe->ch_layout);
    else av_channel_layout_default(&layout_, channels_);
}

// Position 0 is 16-bit PCM and position 1 is 32-bit float. The channel mask is 0 unless the layout
// has native order.
HRESULT CAVAudioDecoder::GetMediaType(int position, CMediaType* mt) {
    if (position < 0) return E_INVALIDARG;
    if (position > 1 || rate_ <= 0) return VFW_S_NO_MORE_ITEMS;
    const uint64_t mask = layout_.order == AV_CHANNEL_ORDER_NATIVE ? layout_.u.mask : 0;
    MakePcmType(rate_, channels_, mask, position == 1, *mt);
    return S_OK;
}

// Accepts only 16-bit integer or 32-bit float PCM at exactly the decoder's rate and channel count,
// with the matching block align. cbSize must fit inside the block. For the extensible form, the
// tag is taken from the first field of the sub-format GUID.
bool CAVAudioDecoder::ReadOutput(const CMediaType& mt, bool& isFloat) const {
    if (mt.majortype != MEDIATYPE_Audio || mt.formattype != FORMAT_WaveFormatEx || !mt.pbFormat ||
        mt.cbFormat < kWaveSize)
        return false;
    const uint8_t* p = mt.pbFormat;
    WORD tag = GetLE16(p);
    const WORD cb = GetLE16(p + 16);
    if (cb > mt.cbFormat - kWaveSize) return false;
    if (tag == kTagExtensible) {
        if (mt.cbFormat < kExtensibleSize || cb < 22) return false;
        tag = WORD(GetLE32(p + 24));
    }
    const WORD bits = GetLE16(p + 14);
    isFloat = tag == kTagFloat;
    if (!(tag == WAVE_FORMAT_PCM && bits == 16) && !(isFloat && bits == 32)) return false;
    return int(GetLE16(p + 2)) == channels_ && int(GetLE32(p + 4)) == rate_ &&
           GetLE16(p + 12) == WORD(channels_ * bits / 8);
}

// The input only has to parse as some audio codec setup. The output must pass ReadOutput.
HRESULT CAVAudioDecoder::CheckTransform(const CMediaType* in, const CMediaType* out) {
    CodecSetup s;
    bool isFloat = false;
    if (!CodecSetupOf(*in, s) || s.kind != AVMEDIA_TYPE_AUDIO) return VFW_E_TYPE_NOT_ACCEPTED;
    return ReadOutput(*out, isFloat) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CAVAudioDecoder::SetMediaType(PIN_DIRECTION dir, const CMediaType* mt) {
    if (dir == PINDIR_OUTPUT) {
        bool isFloat = false;
        if (!ReadOutput(*mt, isFloat)) return VFW_E_TYPE_NOT_ACCEPTED;
        // Dropping the converter makes the next frame rebuild it for the new sample format.
        float_ = isFloat;
        resampler_.reset();
        return S_OK;
    }
    return CAVDecoder::SetMediaType(dir, mt);
}

// Asks for at least eight 64 KiB buffers. The properties the allocator actually grants are not
// checked here.
HRESULT CAVAudioDecoder::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
    request->cBuffers = std::max<LONG>(request->cBuffers, 8);
    request->cbBuffer = std::max<LONG>(request->cbBuffer, kBufferBytes);
    request->cbAlign = std::max<LONG>(request->cbAlign, 1);
    ALLOCATOR_PROPERTIES actual{};
    return allocator->SetProperties(request, &actual);
}

void CAVAudioDecoder::ResetOutput() {
    // A resampler keeps a tail of the old position.
    if (resampler_ && inRate_ != rate_) resampler_.reset();
}

// Returns an empty status when the current converter already fits the frame. On failure,
// resampler_ stays empty, so the next frame tries again.
Status CAVAudioDecoder::Resampler(AVFrame* frame) {
    if (resampler_ && frame->sample_rate == inRate_ && frame->format == inFormat_ &&
        av_channel_layout_compare(&frame->ch_layout, &inLayout_) == 0)
        return {};
    resampler_.reset();
    SwrContext* s = nullptr;
    int r = swr_alloc_set_opts2(&s, &layout_, float_ ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_S16, rate_, &frame->ch_layout,
                                AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr);
    if (r >= 0) r = swr_init(s);
    if (r < 0) {
        swr_free(&s);
        return media::AvStatus(r, "sample conversion");
    }
    resampler_.reset(s);
    inRate_ = frame->sample_rate;
    inFormat_ = frame->format;
    av_channel_layout_uninit(&inLayout_);
    av_channel_layout_copy(&inLayout_, &frame->ch_layout);
    return {};
}

HRESULT CAVAudioDecoder::DeliverFrame(AVFrame* frame, REFERENCE_TIME start, bool preroll, bool discontinuity) {
    // Frames with no samples or no rate are dropped without error.
    if (frame->nb_samples <= 0 || frame->sample_rate <= 0) return S_OK;
    Status st = Resampler(frame);
    // A conversion failure is reported once and the frame dropped, returning S_OK so the stream
    // keeps running.
    if (!st) {
        ReportOnce(st.reason());
        return S_OK;
    }
    // Interleaved output, so for example six float channels take 24 bytes per sample frame.
    const int bytesPerFrame = channels_ * (float_ ? 4 : 2);
    // Upper bound on output samples, counting any samples the converter still buffers.
    const int room = swr_get_out_samples(resampler_.get(), frame->nb_samples);
    if (room <= 0) return S_OK;
    IMediaSample* raw = nullptr;
    HRESULT hr = NewOutputSample(LONG(room) * bytesPerFrame, &raw);
    if (FAILED(hr)) return hr;
    auto sample = ComPtr<IMediaSample>::Adopt(raw);
    BYTE* out = nullptr;
    sample->GetPointer(&out);
    // The allocator may return a smaller buffer than requested, so the conversion is limited to
    // whole sample frames that fit.
    const int room2 = std::min(room, int(sample->GetSize() / bytesPerFrame));
    // Both output formats are packed, so there is a single plane.
    uint8_t* planes[1] = {out};
    const int n = swr_convert(resampler_.get(), planes, room2, const_cast<const uint8_t**>(frame->extended_data),
                              frame->nb_samples);
    if (n <= 0) return S_OK;
    // Duration in 100-ns units at the output rate: 1024 samples at 48000 Hz gives 213,333.
    REFERENCE_TIME stop = start + av_rescale(n, 10'000'000, rate_);
    nextStart_ = stop;
    sample->SetActualDataLength(LONG(n) * bytesPerFrame);
    sample->SetTime(&start, &stop);
    sample->SetSyncPoint(TRUE);
    sample->SetDiscontinuity(discontinuity);
    // Preroll samples are built but not delivered, and S_FALSE tells the caller so.
    if (IsPreroll(preroll, stop)) return S_FALSE;
    hr = DeliverSample(sample.get());
    return FAILED(hr) ? hr : S_OK;
}

}  // namespace lumo::decoder
