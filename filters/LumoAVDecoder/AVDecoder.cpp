/*
 * Decodes DirectShow samples with an FFmpeg codec and hands decoded frames to a subclass.
 * SetMediaType turns the input type into a CodecSetup and probes a codec so the subclass learns
 * its output, and StartStreaming opens the real codec. For in-band Vorbis, the codec opens only
 * after three header packets arrive. Process turns each sample into a padded packet, sends it, and
 * delivers every received frame through DeliverFrame with its time, preroll flag and discontinuity
 * flag. Damaged input is counted and makes decoding skip to the next key frame; a type change on a
 * sample drains the old codec and reopens it.
 */
#include "AVDecoder.h"

#include <cstring>

#include "media/ffmpeg/AvError.h"
#include "platform/DebugOutput.h"

namespace lumo::decoder {

namespace {

// 100-nanosecond units, the unit of REFERENCE_TIME. Sample times go into packets unchanged, so the
// codec is given this time base.
constexpr AVRational kUnits{1, 10'000'000};
// When the set is full it is cleared, so those pending inputs lose their preroll flag.
constexpr size_t kMaxPrerollTimes = 512;

// Vorbis header packets have an odd first byte, and audio packets an even one. An empty packet is
// never a header.
bool IsVorbisHeader(const uint8_t* data, size_t size) { return size > 0 && (data[0] & 1) != 0; }

}  // namespace

CAVDecoder::CAVDecoder(const char* objectName, IUnknown* outer, REFCLSID clsid, AVMediaType kind, const char* logName)
    : CCodecTransform(objectName, outer, clsid), kind_(kind), logName_(logName), packet_(media::MakePacket()),
      frame_(media::MakeFrame()) {}

CAVDecoder::~CAVDecoder() = default;

HRESULT CAVDecoder::CheckInputType(const CMediaType* mt) {
    CodecSetup s;
    // A null type, an unparsable type or a different media kind is rejected.
    if (!mt || !CodecSetupOf(*mt, s) || s.kind != kind_) return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT CAVDecoder::SetMediaType(PIN_DIRECTION dir, const CMediaType* mt) {
    // Only the input type is parsed; the output type is accepted as it is.
    if (dir != PINDIR_INPUT) return S_OK;
    CodecSetup s;
    Status st = CodecSetupOf(*mt, s);
    if (!st) return st.Report(logName_.c_str());
    // A codec opened on the type tells what it will deliver.
    media::CodecContextPtr probe;
    // In-band Vorbis carries no headers in the type, so the subclass gets a null probe. A probe
    // that fails to open also gives null.
    if (!s.vorbisInBand) {
        const AVCodec* codec = avcodec_find_decoder(s.codec);
        media::CodecContextPtr c = media::MakeCodecContext(codec);
        AVCodecParameters* par = avcodec_parameters_alloc();
        if (c && par) {
            FillParameters(s, *par);
            if (avcodec_parameters_to_context(c.get(), par) >= 0 && avcodec_open2(c.get(), codec, nullptr) >= 0)
                probe = std::move(c);
        }
        avcodec_parameters_free(&par);
    }
    // setup_ is replaced only after the type parsed.
    setup_ = std::move(s);
    OnInputSetup(setup_, probe.get());
    return S_OK;
}

Status CAVDecoder::Open() {
    // Closing first means a failed open leaves no codec, and Process then drops samples.
    Close();
    const AVCodec* codec = avcodec_find_decoder(setup_.codec);
    if (!codec) return Status::Fail(VFW_E_TYPE_NOT_ACCEPTED, "no decoder");
    media::CodecContextPtr c = media::MakeCodecContext(codec);
    AVCodecParameters* par = avcodec_parameters_alloc();
    if (!c || !par) {
        avcodec_parameters_free(&par);
        return Status::Fail(E_OUTOFMEMORY, "no memory for the codec");
    }
    CodecSetup s = setup_;
    // The three collected Vorbis headers become the extradata.
    if (s.vorbisInBand) s.extra = XiphLace(vorbisHeaders_);
    FillParameters(s, *par);
    int r = avcodec_parameters_to_context(c.get(), par);
    avcodec_parameters_free(&par);
    if (r < 0) return media::AvStatus(r, "codec parameters");
    c->pkt_timebase = kUnits;
    ConfigureThreads(c.get());
    r = avcodec_open2(c.get(), codec, nullptr);
    if (r < 0) return media::AvStatus(r, std::string("opening ") + codec->name);
    codec_ = std::move(c);
    return {};
}

void CAVDecoder::Close() { codec_.reset(); }

HRESULT CAVDecoder::StartStreaming() {
    reported_ = false;
    decodeErrors_ = 0;
    // Collected headers are dropped, so an in-band Vorbis stream waits for fresh ones.
    vorbisHeaders_.clear();
    Flush();
    if (setup_.vorbisInBand) return S_OK;  // opened once the headers came
    return Open().Report(logName_.c_str());
}

HRESULT CAVDecoder::StopStreaming() {
    Close();
    return S_OK;
}

void CAVDecoder::ReportOnce(const std::string& what) {
    if (reported_) return;
    reported_ = true;
    OutputDebugStringA((logName_ + ": " + what + "\n").c_str());
}

void CAVDecoder::DecodeError(int averror) {
    ++decodeErrors_;
    ReportOnce("damaged input (" + media::AvErrorText(averror) + "), skipping to the next key frame");
    waitForKey_ = true;
}

HRESULT CAVDecoder::ChangeInput() {
    // The pin took the new type (SetMediaType) before the sample came here;
    // what the old codec holds belongs to the old type.
    if (codec_) {
        // Frames the old codec still holds are delivered before it is closed. A delivery failure
        // stops the sample.
        HRESULT hr = Drain();
        if (FAILED(hr)) return hr;
    }
    vorbisHeaders_.clear();
    Close();
    if (setup_.vorbisInBand) return S_OK;
    return Open().Report(logName_.c_str());
}

HRESULT CAVDecoder::TakeVorbisHeader(const uint8_t* data, size_t size) {
    // Headers sent again (after a stream change) while the codec is open.
    if (codec_) return S_OK;
    vorbisHeaders_.emplace_back(data, data + size);
    // The codec opens on the third header; the first two are only stored.
    if (vorbisHeaders_.size() < 3) return S_OK;
    Status st = Open();
    if (!st) {
        // Headers that do not open the codec: the stream stays undecodable.
        vorbisHeaders_.clear();
        ReportOnce(st.reason());
    }
    return S_OK;
}

HRESULT CAVDecoder::Process(IMediaSample* input) {
    AM_MEDIA_TYPE* changed = nullptr;
    if (input->GetMediaType(&changed) == S_OK && changed) {
        // The type on the sample is only a signal here. setup_ already holds the new type, so the
        // codec is rebuilt from it.
        DeleteMediaType(changed);
        HRESULT hr = ChangeInput();
        if (FAILED(hr)) return hr;
    }
    BYTE* data = nullptr;
    input->GetPointer(&data);
    const long length = input->GetActualDataLength();
    // A null buffer or a length of 0 or less gives size 0.
    const size_t size = data && length > 0 ? size_t(length) : 0;
    // Headers are checked before the codec, since they arrive while no codec is open.
    if (setup_.vorbisInBand && IsVorbisHeader(data, size)) return TakeVorbisHeader(data, size);
    if (!codec_) {
        ReportOnce("no codec headers before the first packet; the stream is not decoded");
        return S_OK;
    }
    if (size == 0) return S_OK;
    const bool key = input->IsSyncPoint() == S_OK;
    // After a decode error, samples are dropped until a key frame arrives.
    if (waitForKey_ && !key) return S_OK;
    waitForKey_ = false;
    REFERENCE_TIME start = 0, stop = 0;
    const HRESULT t = input->GetTime(&start, &stop);
    // A start time alone is enough for pts. The duration needs a stop time after the start; for
    // example, start 0 and stop 400000 give 400000.
    const int64_t pts = t == S_OK || t == VFW_S_NO_STOP_TIME ? start : AV_NOPTS_VALUE;
    const int64_t duration = t == S_OK && stop > start ? stop - start : 0;
    if (input->IsPreroll() == S_OK && pts != AV_NOPTS_VALUE) {
        if (prerollTimes_.size() >= kMaxPrerollTimes) prerollTimes_.clear();
        prerollTimes_.insert(pts);
    }
    // Length-prefixed NAL units are rewritten with start codes. If that fails, it counts as
    // damaged input.
    if (setup_.nalLengthSize > 0) {
        if (!LengthPrefixedToAnnexB(data, size, setup_.nalLengthSize, annexB_)) {
            DecodeError(AVERROR_INVALIDDATA);
            return S_OK;
        }
        return Decode(annexB_.data(), annexB_.size(), pts, duration, key);
    }
    return Decode(data, size, pts, duration, key);
}

HRESULT CAVDecoder::Decode(const uint8_t* data, size_t size, int64_t pts, int64_t duration, bool key) {
    // FFmpeg reads past the data, so the padding must exist and be zero.
    buffer_.resize(size + AV_INPUT_BUFFER_PADDING_SIZE);
    std::memcpy(buffer_.data(), data, size);
    std::memset(buffer_.data() + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    AVPacket* p = packet_.get();
    av_packet_unref(p);
    p->data = buffer_.data();
    p->size = int(size);
    p->pts = pts;
    p->dts = AV_NOPTS_VALUE;
    p->duration = duration;
    p->flags = key ? AV_PKT_FLAG_KEY : 0;
    for (;;) {
        const int r = avcodec_send_packet(codec_.get(), p);
        // The codec is full: frames are taken out first, then the same packet is sent again.
        if (r == AVERROR(EAGAIN)) {
            // Output first, then the packet again.
            HRESULT hr = ReceiveFrames();
            if (FAILED(hr)) return hr;
            continue;
        }
        // EOF is not treated as an error. Other errors are counted and the packet is dropped.
        if (r < 0 && r != AVERROR_EOF) DecodeError(r);
        break;
    }
    return ReceiveFrames();
}

HRESULT CAVDecoder::ReceiveFrames() {
    for (;;) {
        const int r = avcodec_receive_frame(codec_.get(), frame_.get());
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return S_OK;
        if (r < 0) {
            DecodeError(r);
            return S_OK;
        }
        int64_t ts = frame_->best_effort_timestamp;
        bool preroll = false;
        if (ts != AV_NOPTS_VALUE) {
            // A frame is preroll when its time matches an input that carried the preroll flag.
            // Each match is removed from the set.
            preroll = prerollTimes_.erase(ts) > 0;
        } else {
            // Without a time stamp, the frame follows the end of the last one, as the subclass
            // keeps it in nextStart_.
            ts = nextStart_;
        }
        const HRESULT hr = DeliverFrame(frame_.get(), ts, preroll, discontinuity_);
        av_frame_unref(frame_.get());
        if (FAILED(hr)) return hr;
        // Only a delivered frame (S_OK) clears the flag. After an S_FALSE preroll frame, the next
        // frame still carries the discontinuity.
        if (hr == S_OK) discontinuity_ = false;
    }
}

HRESULT CAVDecoder::Drain() {
    if (!codec_) return S_OK;
    int r = avcodec_send_packet(codec_.get(), nullptr);
    // The null packet starts draining. If it fails with anything but EOF, no frames are received.
    HRESULT hr = r < 0 && r != AVERROR_EOF ? S_OK : ReceiveFrames();
    // Ready for more input (a run after the end, or a seek back).
    avcodec_flush_buffers(codec_.get());
    return hr;
}

void CAVDecoder::Flush() {
    if (codec_) avcodec_flush_buffers(codec_.get());
    prerollTimes_.clear();
    waitForKey_ = false;
    // The next delivered frame is marked as a discontinuity, and frames without time stamps
    // restart at 0.
    discontinuity_ = true;
    nextStart_ = 0;
    ResetOutput();
}

HRESULT CAVDecoder::OnNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    // Times of the old segment mean nothing in the new one.
    Flush();
    return CCodecTransform::OnNewSegment(start, stop, rate);
}

}  // namespace lumo::decoder
