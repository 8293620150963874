/*
 * Turns decoded libavcodec pictures into DirectShow samples of raw video. OnInputSetup takes the
 * connection's size, frame time, aspect and rotation. Offered and GetMediaType build the output
 * types from these, and CheckTransform matches against them. SetMediaType and DeliverFrame keep
 * the chosen layout in output_. For each decoded frame, DeliverFrame stamps the times and gets a
 * sample, then tries AttachFrame's zero-copy hand-over before ConvertInto, which converts directly
 * or, for rotated input, through Turn's 4:2:0 upright and turned frames.
 */
#include "VideoDecoder.h"

#include <algorithm>
#include <new>
#include <utility>

#include "ShownPicture.h"
#include "media/ffmpeg/StreamShape.h"
#include "platform/Processors.h"

extern "C" {
#include <libavutil/imgutils.h>
}

namespace lumo::decoder {

namespace {

// REFERENCE_TIME counts 100 ns units, so 400,000 is 40 ms; FrameTime falls back to it when neither
// the connection nor the frame gives a duration.
constexpr REFERENCE_TIME kDefaultFrameTime = 400'000;  // 25 frames per second

// Reuses the frame when its size already matches, else allocates a new YUV420P frame; both callers
// ask for YUV420P, so the format is not compared. False when allocation fails.
bool FitFrame(media::FramePtr& frame, int width, int height) {
    if (frame && frame->width == width && frame->height == height) return true;
    frame = media::MakeFrame();
    if (!frame) return false;
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width;
    frame->height = height;
    // Planes are allocated with 64-byte alignment; a negative result means no buffer.
    return av_frame_get_buffer(frame.get(), 64) >= 0;
}

}  // namespace

// Only an allocation failure writes to hr.
CUnknown* CAVVideoDecoder::CreateInstance(IUnknown* outer, HRESULT* hr) {
    try {
        return new CAVVideoDecoder(outer);
    } catch (const std::bad_alloc&) {
        if (hr) *hr = E_OUTOFMEMORY;
        return nullptr;
    }
}

CAVVideoDecoder::CAVVideoDecoder(IUnknown* outer)
    : CAVDecoder("Lumo video decoder", outer, CLSID_LumoVideoDecoder, AVMEDIA_TYPE_VIDEO, "Lumo Video Decoder") {}

HRESULT CAVVideoDecoder::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    // IDecoderThreads is answered here; every other interface goes to the base decoder.
    if (riid == IID_IDecoderThreads) return lumo::GetInterface(static_cast<IDecoderThreads*>(this), ppv);
    return CAVDecoder::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CAVVideoDecoder::SetThreadCount(int32_t threads) {
    // Accepts 0 through kDecoderMaxThreads; 0 leaves the choice to ConfigureThreads.
    if (threads < 0 || threads > kDecoderMaxThreads) return E_INVALIDARG;
    threads_ = threads;
    return S_OK;
}

HRESULT CAVVideoDecoder::GetThreadCount(int32_t* threads) {
    if (!threads) return E_POINTER;
    *threads = threads_;
    return S_OK;
}

void CAVVideoDecoder::ConfigureThreads(AVCodecContext* context) {
    const int32_t set = threads_;
    // An explicit count is used as is; 0 gives one thread per usable processor, capped at
    // kDecoderMaxThreads.
    context->thread_count = set > 0 ? set : std::min<int>(lumo::UsableProcessors(), kDecoderMaxThreads);
    context->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
}

void CAVVideoDecoder::OnInputSetup(const CodecSetup& setup, const AVCodecContext* probe) {
    width_ = setup.width;
    height_ = setup.height;
    frameTime_ = setup.frameTime;
    aspectX_ = setup.aspectX;
    aspectY_ = setup.aspectY;
    // The connection's frame time wins; the probe's frame rate only fills a missing one. Example:
    // 30000/1001 fps gives 10,000,000 × 1001 / 30000 ≈ 333,667 units.
    if (probe && probe->framerate.num > 0 && probe->framerate.den > 0 && frameTime_ <= 0)
        frameTime_ = av_rescale(10'000'000, probe->framerate.den, probe->framerate.num);
    // A codec format with no matching raw layout falls back to I420.
    native_ = probe ? video::NativeRawFormat(probe->pix_fmt) : nullptr;
    if (!native_) native_ = video::RawFormatOf(MEDIASUBTYPE_I420);
    // A missing aspect ratio is derived from the picture size and the probe's sample aspect ratio
    // before any swap, so it describes the unturned picture.
    if (aspectX_ == 0 || aspectY_ == 0)
        media::PictureAspect(width_, height_, probe ? probe->sample_aspect_ratio : AVRational{0, 1}, aspectX_,
                             aspectY_);
    rotation_ = setup.rotation;
    // For a quarter turn the offered size and aspect are those of the turned picture, e.g.
    // 1920×1080 at 16:9 becomes 1080×1920 at 9:16.
    if (media::IsQuarterTurn(rotation_)) {
        std::swap(width_, height_);
        std::swap(aspectX_, aspectY_);
    }
    // Turned pictures pass through 4:2:0, so rotated input offers I420 first whatever the codec's
    // format.
    if (rotation_) native_ = video::RawFormatOf(MEDIASUBTYPE_I420);  // turned in 4:2:0
}

// Two steps: converter_ brings the frame to YUV420P at its own size in upright_, then each plane
// is turned into turned_, whose width and height are swapped for a quarter turn.
bool CAVVideoDecoder::Turn(const AVFrame* frame) {
    const int w = frame->width, h = frame->height;
    if (!FitFrame(upright_, w, h) ||
        !converter_.Convert(frame->data, frame->linesize, AVPixelFormat(frame->format), w, h, upright_->data,
                            upright_->linesize, AV_PIX_FMT_YUV420P, w, h))
        return false;
    const bool quarter = media::IsQuarterTurn(rotation_);
    if (!FitFrame(turned_, quarter ? h : w, quarter ? w : h)) return false;
    for (int plane = 0; plane < 3; ++plane) {
        // Chroma planes are half size rounded up: a 1919×1079 picture has 960×540 chroma planes.
        const int pw = plane == 0 ? w : (w + 1) / 2, ph = plane == 0 ? h : (h + 1) / 2;
        video::TurnPlane(upright_->data[plane], upright_->linesize[plane], pw, ph, turned_->data[plane],
                         turned_->linesize[plane], int(rotation_));
    }
    return true;
}

// native_ comes first, then every other raw format; duplicates are found by address, so native_ is
// left out of the second pass only if it points into RawFormats().
std::vector<const video::RawFormat*> CAVVideoDecoder::Offered() const {
    std::vector<const video::RawFormat*> list;
    if (native_) list.push_back(native_);
    for (const video::RawFormat& f : video::RawFormats())
        if (std::find(list.begin(), list.end(), &f) == list.end()) list.push_back(&f);
    return list;
}

HRESULT CAVVideoDecoder::GetMediaType(int position, CMediaType* mt) {
    if (position < 0) return E_INVALIDARG;
    const auto list = Offered();
    // Each format takes two positions, the even one passing true to MakeRawVideoType; with three
    // formats, positions 0–5 exist and 4 gives the third format with true. Nothing is offered
    // before OnInputSetup set a width.
    if (size_t(position) >= 2 * list.size() || width_ <= 0) return VFW_S_NO_MORE_ITEMS;
    video::MakeRawVideoType(*list[size_t(position) / 2], width_, height_, frameTime_, aspectX_, aspectY_,
                            position % 2 == 0, *mt);
    return S_OK;
}

HRESULT CAVVideoDecoder::CheckTransform(const CMediaType* in, const CMediaType* out) {
    CodecSetup s;
    video::RawVideo v;
    if (!CodecSetupOf(*in, s) || s.kind != AVMEDIA_TYPE_VIDEO) return VFW_E_TYPE_NOT_ACCEPTED;
    if (!video::ReadRawVideo(*out, v)) return VFW_E_TYPE_NOT_ACCEPTED;
    // The output must have the input's size, with width and height swapped for a quarter turn; the
    // format is not checked here.
    if (media::IsQuarterTurn(s.rotation)) std::swap(s.width, s.height);
    return v.width == s.width && v.height == s.height ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CAVVideoDecoder::SetMediaType(PIN_DIRECTION dir, const CMediaType* mt) {
    if (dir == PINDIR_OUTPUT) {
        video::RawVideo v;
        Status st = video::ReadRawVideo(*mt, v);
        if (!st) return st.code();
        // Only a readable raw type replaces output_; a failed read keeps the old layout.
        output_ = v;
        return S_OK;
    }
    return CAVDecoder::SetMediaType(dir, mt);
}

HRESULT CAVVideoDecoder::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
    return video::DecidePictureBuffers(allocator, request, output_, 3);
}

REFERENCE_TIME CAVVideoDecoder::FrameTime(const AVFrame* frame) const {
    // A positive connection frame time wins over the frame's own duration.
    if (frameTime_ > 0) return frameTime_;
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(57, 30, 100)
    if (frame->duration > 0) return frame->duration;
#else
    if (frame->pkt_duration > 0) return frame->pkt_duration;
#endif
    return kDefaultFrameTime;
}

bool CAVVideoDecoder::AttachFrame(const AVFrame* frame, IMediaSample* sample) {
    // Zero copy is possible only without rotation, with the frame's format and size exactly those
    // of output_.
    if (rotation_ || frame->format != output_.format->pixel || frame->width != output_.width ||
        frame->height != output_.height)
        return false;
    auto target = QueryAs<IPictureSample>(sample);
    if (!target) return false;
    // A new reference on the codec's buffers, which stay read-only.
    media::FramePtr ref(av_frame_clone(frame));
    if (!ref || !ref->buf[0]) return false;
    std::shared_ptr<const AVFrame> shared(std::move(ref));
    const video::RawVideo layout = output_;
    // The shared frame and the layout are captured by value, so the copy callback still works
    // after DeliverFrame returns or output_ changes.
    return SUCCEEDED(
        target->AttachPicture(shared, [shared, layout](BYTE* base) { video::CopyFrame(*shared, layout, base); }));
}

bool CAVVideoDecoder::ConvertInto(const AVFrame* frame, IMediaSample* sample) {
    BYTE* base = nullptr;
    sample->GetPointer(&base);
    uint8_t* planes[4] = {};
    int lines[4] = {};
    // PlanesOf splits the sample's buffer into plane pointers and strides of output_, whose stride
    // may be wider than the picture.
    video::PlanesOf(output_, base, planes, lines);
    // Rotated pictures go through Turn, then through a second converter from YUV420P at the turned
    // size.
    if (rotation_)
        return Turn(frame) && turnConverter_.Convert(turned_->data, turned_->linesize, AV_PIX_FMT_YUV420P,
                                                     turned_->width, turned_->height, planes, lines,
                                                     output_.format->pixel, output_.width, output_.height);
    return converter_.Convert(frame->data, frame->linesize, AVPixelFormat(frame->format), frame->width, frame->height,
                              planes, lines, output_.format->pixel, output_.width, output_.height);
}

HRESULT CAVVideoDecoder::DeliverFrame(AVFrame* frame, REFERENCE_TIME start, bool preroll, bool discontinuity) {
    REFERENCE_TIME stop = start + FrameTime(frame);
    // nextStart_ advances to this frame's end before the preroll check, so frames dropped in
    // preroll advance it too.
    nextStart_ = stop;
    if (IsPreroll(preroll, stop)) return S_FALSE;
    IMediaSample* raw = nullptr;
    HRESULT hr = NewOutputSample(LONG(output_.imageSize), &raw);
    if (FAILED(hr)) return hr;
    auto sample = ComPtr<IMediaSample>::Adopt(raw);
    // Downstream may ask for another layout (a wider stride) on a buffer.
    AM_MEDIA_TYPE* changed = nullptr;
    // A type attached to the sample replaces output_ only when it keeps the picture size, e.g. the
    // same 1920×1080 with a wider stride; DeleteMediaType frees it either way.
    if (sample->GetMediaType(&changed) == S_OK && changed) {
        video::RawVideo v;
        if (video::ReadRawVideo(*changed, v) && v.width == output_.width && v.height == output_.height) output_ = v;
        DeleteMediaType(changed);
    }
    // Checked after the possible layout change, since a wider stride raises imageSize.
    if (sample->GetSize() < LONG(output_.imageSize)) return E_UNEXPECTED;
    bool converted = AttachFrame(frame, sample.get());
    if (!converted) converted = ConvertInto(frame, sample.get());
    // An unconvertible frame is dropped with a one-time report and S_OK, so streaming goes on.
    if (!converted) {
        ReportOnce("no conversion from the codec's pictures to the output format");
        return S_OK;
    }
    sample->SetActualDataLength(LONG(output_.imageSize));
    sample->SetTime(&start, &stop);
    // Every delivered sample holds a whole raw picture, hence a sync point.
    sample->SetSyncPoint(TRUE);
    sample->SetDiscontinuity(discontinuity);
    hr = DeliverSample(sample.get());
    // Non-failure codes from delivery, such as S_FALSE, come back as S_OK.
    return FAILED(hr) ? hr : S_OK;
}

}  // namespace lumo::decoder
