#pragma once
// Base of the subtitle filters: uncompressed YV12 or I420 video passes
// through unchanged in type; each frame is copied to the output sample and
// the subclass draws on it at the frame's media time.
//
// Threads: Transform (and so DrawSubtitles) runs on the upstream streaming
// thread with the video input's stream lock held; the subclass guards the
// settings its controls change with a mutex of its own, taken inside the
// stream lock and never around a call into the graph.
#include <optional>

#include "AssRenderer.h"
#include "media/formats/RawVideo.h"
#include "platform/TransformFilter.h"

namespace lumo::subtitle {

// The frame layout a video type describes: YV12 or I420 with a
// VIDEOINFOHEADER or VIDEOINFOHEADER2, biWidth x |biHeight| pixels with a
// stride of biWidth; nullopt for other types.
std::optional<video::RawVideo> VideoFormatOf(const AM_MEDIA_TYPE& mt);

class CSubtitleOverlayFilter : public CTransformFilter {
public:
    CSubtitleOverlayFilter(const char* objectName, IUnknown* outer, REFCLSID clsid);

    HRESULT CheckInputType(const CMediaType* mt) override;
    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override;
    HRESULT GetMediaType(int position, CMediaType* mt) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
    HRESULT SetMediaType(PIN_DIRECTION dir, const CMediaType* mt) override;
    HRESULT Transform(IMediaSample* in, IMediaSample* out) override;

protected:
    // Draws what shows at `mediaTime` (100 ns units: sample start plus the
    // segment start) on the frame.
    virtual void DrawSubtitles(REFERENCE_TIME mediaTime, const FrameView& frame) = 0;

private:
    video::RawVideo format_;  // of the input connection; written while stopped
};

}  // namespace lumo::subtitle
