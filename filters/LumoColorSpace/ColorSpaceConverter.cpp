/*
 * Converts uncompressed video from one pixel layout to another at the same size. Types are read
 * through video::ReadRawVideo, and SetMediaType keeps the input and output descriptions in in_ and
 * out_ for DecideBufferSize and Transform. Transform adopts a type change attached to an output
 * sample if the size stays the same, then splits both buffers into planes and hands them to
 * converter_. Pictures that are too short, or that have no conversion, are dropped, and each kind
 * of drop is reported at most once per streaming run.
 */
#include "ColorSpaceConverter.h"

#include <algorithm>
#include <new>
#include <string>

namespace lumo::colorspace {

namespace {

// Allocation failure becomes E_OUTOFMEMORY and null; on success hr is not touched.
CUnknown* Create(IUnknown* outer, HRESULT* hr, REFCLSID clsid) {
    try {
        return new CColorSpaceConverter(outer, clsid);
    } catch (const std::bad_alloc&) {
        if (hr) *hr = E_OUTOFMEMORY;
        return nullptr;
    }
}

}  // namespace

CUnknown* CColorSpaceConverter::CreateInstance(IUnknown* outer, HRESULT* hr) {
    return Create(outer, hr, CLSID_LumoColorSpace);
}
CUnknown* CColorSpaceConverter::CreateColour(IUnknown* outer, HRESULT* hr) { return Create(outer, hr, CLSID_Colour); }

CColorSpaceConverter::CColorSpaceConverter(IUnknown* outer, REFCLSID clsid)
    : CTransformFilter("Lumo colour space converter", outer, clsid) {}

HRESULT CColorSpaceConverter::CheckInputType(const CMediaType* mt) {
    video::RawVideo v;
    return video::ReadRawVideo(*mt, v) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CColorSpaceConverter::CheckTransform(const CMediaType* in, const CMediaType* out) {
    video::RawVideo a, b;
    if (!video::ReadRawVideo(*in, a) || !video::ReadRawVideo(*out, b)) return VFW_E_TYPE_NOT_ACCEPTED;
    return a.width == b.width && a.height == b.height ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CColorSpaceConverter::GetMediaType(int position, CMediaType* mt) {
    if (position < 0) return E_INVALIDARG;
    video::RawVideo v;
    if (!video::ReadRawVideo(InputPin()->CurrentMediaType(), v)) return VFW_S_NO_MORE_ITEMS;
    // The offered list starts with the input's own layout, then every other known layout, and each
    // is offered twice with the MakeRawVideoType flag first set, then cleared. With three layouts,
    // positions 0 to 5 are valid: position 3 is the second layout with the flag cleared, and 6
    // ends the list.
    std::vector<const video::RawFormat*> list{v.format};
    for (const video::RawFormat& f : video::RawFormats())
        if (&f != v.format) list.push_back(&f);
    if (size_t(position) >= 2 * list.size()) return VFW_S_NO_MORE_ITEMS;
    video::MakeRawVideoType(*list[size_t(position) / 2], v.width, v.height, v.frameTime, v.aspectX, v.aspectY,
                            position % 2 == 0, *mt);
    return S_OK;
}

HRESULT CColorSpaceConverter::SetMediaType(PIN_DIRECTION dir, const CMediaType* mt) {
    video::RawVideo v;
    Status st = video::ReadRawVideo(*mt, v);
    if (!st) return st.code();
    (dir == PINDIR_INPUT ? in_ : out_) = v;
    return S_OK;
}

HRESULT CColorSpaceConverter::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
    return video::DecidePictureBuffers(allocator, request, out_, 2);
}

HRESULT CColorSpaceConverter::StartStreaming() {
    // Lets each streaming run report its first dropped picture.
    reported_ = false;
    return S_OK;
}

void CColorSpaceConverter::ReportOnce(const char* what) {
    if (reported_) return;
    reported_ = true;
    OutputDebugStringA((std::string("Lumo Color Space Converter: ") + what + "\n").c_str());
}

HRESULT CColorSpaceConverter::Transform(IMediaSample* in, IMediaSample* out) {
    AM_MEDIA_TYPE* changed = nullptr;
    if (out->GetMediaType(&changed) == S_OK && changed) {
        video::RawVideo v;
        // Only a changed type of the same size is adopted, since CheckTransform requires equal
        // sizes.
        if (video::ReadRawVideo(*changed, v) && v.width == out_.width && v.height == out_.height) out_ = v;
        DeleteMediaType(changed);
    }
    BYTE* src = nullptr;
    BYTE* dst = nullptr;
    in->GetPointer(&src);
    out->GetPointer(&dst);
    // Returning S_FALSE makes the transform base skip this sample rather than fail the stream.
    if (!src || !dst || in->GetActualDataLength() < LONG(in_.imageSize) || out->GetSize() < LONG(out_.imageSize)) {
        ReportOnce("a picture shorter than its type; dropped");
        return S_FALSE;
    }
    uint8_t* a[4] = {};
    uint8_t* b[4] = {};
    int al[4] = {}, bl[4] = {};
    video::PlanesOf(in_, src, a, al);
    video::PlanesOf(out_, dst, b, bl);
    if (!converter_.Convert(a, al, in_.format->pixel, in_.width, in_.height, b, bl, out_.format->pixel, out_.width,
                            out_.height)) {
        ReportOnce("no conversion between these layouts; dropped");
        return S_FALSE;
    }
    // The output sample always carries exactly one picture of out_'s size.
    out->SetActualDataLength(LONG(out_.imageSize));
    return S_OK;
}

}  // namespace lumo::colorspace
