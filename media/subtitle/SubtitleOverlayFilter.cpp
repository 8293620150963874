/*
 * Base DirectShow transform filter that passes YV12 or I420 video through unchanged and lets
 * subclasses draw subtitles on each copied frame. SetMediaType parses the input format into
 * format_, which DecideBufferSize and Transform then rely on, so the input must be connected
 * first. The output type is always the input type, and Transform copies each sample before calling
 * DrawSubtitles with the sample's start time plus the segment start.
 */
#include "SubtitleOverlayFilter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace lumo::subtitle {

namespace {
PixelLayout LayoutOf(const video::RawVideo& v) {
    // Only YV12 and I420 reach here, so anything else is I420.
    return *v.format->subtype == MEDIASUBTYPE_YV12 ? PixelLayout::YV12 : PixelLayout::I420;
}
}  // namespace

// Accepts only video of those two subtypes with a VideoInfo or VideoInfo2 header long enough to
// read.
std::optional<video::RawVideo> VideoFormatOf(const AM_MEDIA_TYPE& mt) {
    if (mt.majortype != MEDIATYPE_Video || !mt.pbFormat) return std::nullopt;
    if (mt.subtype != MEDIASUBTYPE_YV12 && mt.subtype != MEDIASUBTYPE_I420) return std::nullopt;
    video::RawVideo f;
    f.format = video::RawFormatOf(mt.subtype);
    const BITMAPINFOHEADER* bmi = nullptr;
    if (mt.formattype == FORMAT_VideoInfo && mt.cbFormat >= sizeof(VIDEOINFOHEADER)) {
        bmi = &reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader;
    } else if (mt.formattype == FORMAT_VideoInfo2 && mt.cbFormat >= sizeof(VIDEOINFOHEADER2)) {
        bmi = &reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat)->bmiHeader;
    } else {
        return std::nullopt;
    }
    if (bmi->biWidth <= 0 || bmi->biWidth > 16384 || bmi->biHeight == 0 || std::abs(bmi->biHeight) > 16384)
        return std::nullopt;
    // Rows are assumed tightly packed: stride equals width, and a negative (top-down) height is
    // taken by magnitude. Example 640x480 I420 gives imageSize 460800.
    f.stride = f.width = bmi->biWidth;
    f.rows = f.height = std::abs(bmi->biHeight);
    const size_t bytes = FrameBytes(LayoutOf(f), f.width, f.height, f.stride);
    // The size must fit the DWORD imageSize field.
    if (bytes == 0 || bytes > 0xFFFFFFFFu) return std::nullopt;
    f.imageSize = DWORD(bytes);
    return f;
}

CSubtitleOverlayFilter::CSubtitleOverlayFilter(const char* objectName, IUnknown* outer, REFCLSID clsid)
    : CTransformFilter(objectName, outer, clsid) {}

HRESULT CSubtitleOverlayFilter::CheckInputType(const CMediaType* mt) {
    return mt && VideoFormatOf(*mt) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CSubtitleOverlayFilter::CheckTransform(const CMediaType* in, const CMediaType* out) {
    // Only identical input and output types pass, matching the pass-through design.
    return in && out && *in == *out ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CSubtitleOverlayFilter::GetMediaType(int position, CMediaType* mt) {
    if (position < 0) return E_INVALIDARG;
    // Offers exactly one output type, the input's current one, and none until the input is
    // connected.
    if (position > 0 || !InputPin()->IsConnected()) return VFW_S_NO_MORE_ITEMS;
    *mt = InputPin()->CurrentMediaType();
    return S_OK;
}

HRESULT CSubtitleOverlayFilter::SetMediaType(PIN_DIRECTION dir, const CMediaType* mt) {
    if (dir == PINDIR_INPUT) {
        std::optional<video::RawVideo> f = VideoFormatOf(*mt);
        if (!f) return VFW_E_TYPE_NOT_ACCEPTED;
        format_ = *f;
    }
    return S_OK;
}

HRESULT CSubtitleOverlayFilter::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
    const CMediaType& in = InputPin()->CurrentMediaType();
    // At least two buffers, each large enough for a full frame by format or by the input's sample
    // size.
    request->cBuffers = std::max<LONG>(request->cBuffers, 2);
    request->cbBuffer = std::max<LONG>(request->cbBuffer, LONG(std::max<size_t>(format_.imageSize, in.lSampleSize)));
    request->cbAlign = std::max<LONG>(request->cbAlign, 1);
    ALLOCATOR_PROPERTIES actual{};
    HRESULT hr = allocator->SetProperties(request, &actual);
    if (FAILED(hr)) return hr;
    // An allocator granting smaller buffers than requested fails the connection.
    return actual.cbBuffer < request->cbBuffer ? E_FAIL : S_OK;
}

HRESULT CSubtitleOverlayFilter::Transform(IMediaSample* in, IMediaSample* out) {
    BYTE* src = nullptr;
    BYTE* dst = nullptr;
    if (FAILED(in->GetPointer(&src)) || FAILED(out->GetPointer(&dst))) return E_POINTER;
    const LONG length = in->GetActualDataLength();
    // The output buffer must hold the whole input sample.
    if (length < 0 || length > out->GetSize()) return E_UNEXPECTED;
    std::memcpy(dst, src, size_t(length));
    out->SetActualDataLength(length);
    REFERENCE_TIME start = 0, stop = 0;
    const HRESULT timed = in->GetTime(&start, &stop);
    // Samples without a timestamp or shorter than a full frame pass through undrawn.
    if (FAILED(timed) || size_t(length) < format_.imageSize) return S_OK;  // nothing to place it at, or a short frame
    FrameView frame;
    frame.data = dst;
    frame.width = format_.width;
    frame.height = format_.height;
    frame.stride = format_.stride;
    frame.layout = LayoutOf(format_);
    DrawSubtitles(start + InputPin()->SegmentStart(), frame);
    return S_OK;
}

}  // namespace lumo::subtitle
