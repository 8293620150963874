#pragma once
// The video decoder: every compressed video type of the sources in, raw
// video out (see RawVideo.h for the layouts).
//
// Output types, offered in this order: the layout closest to what the codec
// delivers, then I420, YV12, NV12, YUY2 and RGB32, each as VIDEOINFOHEADER2
// and then VIDEOINFOHEADER, all of the input's picture size. Any of them
// (also with a larger stride or a top-down RGB32) is accepted when the
// downstream pin proposes it. Pictures are converted with libswscale when
// the codec's format or size differs from the connection's. A picture the
// source announces as rotated is delivered turned, at the turned size.
//
// Threads: as in AVDecoder.h; output_ is set at connection (control thread,
// stopped) or from a type that downstream attaches to a buffer (streaming
// thread), and read on the streaming thread. The thread setting is atomic:
// any thread sets it, the control thread reads it when the codec opens.
#include <atomic>

#include "AVDecoder.h"
#include "IDecoderThreads.h"
#include "LumoClassIds.h"
#include "media/formats/RawVideo.h"

namespace lumo::decoder {

class CAVVideoDecoder final : public CAVDecoder, public IDecoderThreads {
public:
    static CUnknown* CreateInstance(IUnknown* outer, HRESULT* hr);
    explicit CAVVideoDecoder(IUnknown* outer);

    LUMO_DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    // IDecoderThreads
    HRESULT SetThreadCount(int32_t threads) override;
    HRESULT GetThreadCount(int32_t* threads) override;

    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override;
    HRESULT GetMediaType(int position, CMediaType* mt) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
    HRESULT SetMediaType(PIN_DIRECTION dir, const CMediaType* mt) override;

private:
    HRESULT DeliverFrame(AVFrame* frame, REFERENCE_TIME start, bool preroll, bool discontinuity) override;
    // Hands the frame to the sample without a copy (it is copied into the
    // sample's buffer only when someone asks for that); false when the
    // output's layout needs a conversion or the sample cannot carry it.
    bool AttachFrame(const AVFrame* frame, IMediaSample* sample);
    // Converts (or copies) the frame into the sample's buffer.
    bool ConvertInto(const AVFrame* frame, IMediaSample* sample);
    // The frame upright in turned_; false when it cannot be converted.
    bool Turn(const AVFrame* frame);
    void OnInputSetup(const CodecSetup& setup, const AVCodecContext* probe) override;
    void ConfigureThreads(AVCodecContext* context) override;
    std::vector<const video::RawFormat*> Offered() const;
    REFERENCE_TIME FrameTime(const AVFrame* frame) const;

    std::atomic<int32_t> threads_{0};           // 0: one per usable processor
    const video::RawFormat* native_ = nullptr;  // control thread, at connection
    int width_ = 0, height_ = 0;
    REFERENCE_TIME frameTime_ = 0;
    DWORD aspectX_ = 0, aspectY_ = 0;
    video::RawVideo output_;
    video::Converter converter_;
    // Pictures a player shows turned: upright in 4:2:0, then turned, then
    // converted to the output (streaming thread).
    DWORD rotation_ = 0;  // control thread, at connection
    media::FramePtr upright_, turned_;
    video::Converter turnConverter_;
};

}  // namespace lumo::decoder
