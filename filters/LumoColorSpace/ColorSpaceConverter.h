#pragma once
// The colour-space converter: raw video in one layout (I420, YV12, NV12,
// YUY2, RGB32; see media/formats/RawVideo.h) to another of the same
// picture size, so that it can sit between a decoder and a filter that takes
// one layout only. It serves two class identifiers: its own and the system's
// colour converter's.
//
// Output types, offered in this order: the input's layout (a copy), then
// I420, YV12, NV12, YUY2 and RGB32, each as VIDEOINFOHEADER2 and then
// VIDEOINFOHEADER. Any raw type of the input's size that downstream proposes
// is taken (a wider stride, top-down RGB32).
//
// Threads: connection on the control thread (stopped); Transform on the
// upstream streaming thread with the input's stream lock held. in_ changes
// on the streaming thread when a sample carries a new type, out_ when
// downstream attaches one to a buffer; both are read only there while
// streaming. reported_ is streaming-thread only.
#include "LumoClassIds.h"
#include "media/formats/RawVideo.h"
#include "platform/TransformFilter.h"

namespace lumo::colorspace {

class CColorSpaceConverter final : public CTransformFilter {
public:
    static CUnknown* CreateInstance(IUnknown* outer, HRESULT* hr);
    static CUnknown* CreateColour(IUnknown* outer, HRESULT* hr);
    CColorSpaceConverter(IUnknown* outer, REFCLSID clsid);

    HRESULT Transform(IMediaSample* in, IMediaSample* out) override;
    HRESULT CheckInputType(const CMediaType* mt) override;
    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
    HRESULT GetMediaType(int position, CMediaType* mt) override;
    HRESULT SetMediaType(PIN_DIRECTION dir, const CMediaType* mt) override;
    HRESULT StartStreaming() override;

private:
    void ReportOnce(const char* what);

    video::RawVideo in_, out_;
    video::Converter converter_;
    bool reported_ = false;
};

}  // namespace lumo::colorspace
