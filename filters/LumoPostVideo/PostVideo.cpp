/*
 * Passes video through, or rescales it to a size set by SetOutputSize, and keeps copies of the
 * pictures for grabbing. The output type is the input type with only the picture size changed,
 * when a size is set. StartStreaming builds a scaling context only when the sizes differ;
 * otherwise Transform copies the bytes. Every output picture that is not preroll becomes last_,
 * and the first one after DropKept becomes first_. GetCurrentImageHeader waits for one of them and
 * pins it as described_. GetCurrentImagePixels converts described_, or else last_, to top-down
 * 32-bit BGRA. settingsMutex_ guards the size and grabMutex_ guards the kept pictures.
 */
#include "PostVideo.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <numeric>
#include <utility>

extern "C" {
#include <libavutil/imgutils.h>
}

namespace lumo::video {

namespace {

// The largest side accepted, both for input pictures and for a requested output size.
constexpr LONG kMaxSide = 8192;
constexpr DWORD kBiRgb = 0;

// Returns the bitmap header only when the format block is large enough for its structure, and null
// otherwise.
BITMAPINFOHEADER* HeaderOf(const AM_MEDIA_TYPE& mt) {
    if (!mt.pbFormat) return nullptr;
    if (mt.formattype == FORMAT_VideoInfo && mt.cbFormat >= sizeof(VIDEOINFOHEADER))
        return &reinterpret_cast<VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader;
    if (mt.formattype == FORMAT_VideoInfo2 && mt.cbFormat >= sizeof(VIDEOINFOHEADER2))
        return &reinterpret_cast<VIDEOINFOHEADER2*>(mt.pbFormat)->bmiHeader;
    return nullptr;
}

}  // namespace

bool ParsePicture(const AM_MEDIA_TYPE& mt, RawVideo* out) {
    // RGB24 is refused outright. Any other subtype must be known to AnyRawFormatOf.
    if (mt.majortype != MEDIATYPE_Video || mt.subtype == MEDIASUBTYPE_RGB24) return false;
    const BITMAPINFOHEADER* h = HeaderOf(mt);
    // Both signs of height pass and the absolute value is used, so -480 gives 480 rows. Width must
    // be positive.
    if (!h || h->biWidth <= 0 || h->biHeight == 0 || h->biWidth > kMaxSide || std::abs(h->biHeight) > kMaxSide)
        return false;
    RawVideo f;
    f.format = AnyRawFormatOf(mt.subtype);
    if (!f.format) return false;
    // The stride equals the width: rows are packed with no padding.
    f.stride = f.width = h->biWidth;
    f.rows = f.height = std::abs(h->biHeight);
    // Only BGRA is ever bottom-up. YUV layouts are treated as top-down whatever the sign.
    f.bottomUp = f.format->pixel == AV_PIX_FMT_BGRA && h->biHeight > 0;
    // Alignment 1 gives the packed size. Example: 640x480 BGRA is 1,228,800 bytes.
    const int bytes = av_image_get_buffer_size(f.format->pixel, f.width, f.height, 1);
    f.imageSize = bytes > 0 ? DWORD(bytes) : 0;
    if (out) *out = f;
    // A non-positive size returns false, but out has already been written with imageSize 0.
    return bytes > 0;
}

void PicturePlanes(const RawVideo& f, uint8_t* base, uint8_t* planes[4], int strides[4]) {
    av_image_fill_arrays(planes, strides, base, f.format->pixel, f.width, f.height, 1);
    // YV12 keeps its two chroma planes in the opposite order from the pixel format's, so the
    // second and third pointers are swapped.
    if (*f.format->subtype == MEDIASUBTYPE_YV12) std::swap(planes[1], planes[2]);
    if (f.bottomUp) {
        // Row 0 becomes the top of the picture: with 480 rows and a stride of 2560, the start
        // moves down 479 rows and the stride turns negative.
        planes[0] += ptrdiff_t(f.height - 1) * strides[0];
        strides[0] = -strides[0];
    }
}

CUnknown* CPostVideoFilter::CreateInstance(IUnknown* outer, HRESULT* hr) {
    auto* f = new (std::nothrow) CPostVideoFilter(outer, hr);
    // nothrow gives null on failure, which is reported as E_OUTOFMEMORY.
    if (!f && hr) *hr = E_OUTOFMEMORY;
    return f;
}

CPostVideoFilter::CPostVideoFilter(IUnknown* outer, HRESULT* hr)
    : CTransformFilter("post-video filter", outer, CLSID_LumoPostVideo) {
    if (hr) *hr = S_OK;
}

HRESULT CPostVideoFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IPostVideoControl) return lumo::GetInterface(static_cast<IPostVideoControl*>(this), ppv);
    return CTransformFilter::NonDelegatingQueryInterface(riid, ppv);
}

// ---- control ----

HRESULT CPostVideoFilter::SetOutputSize(LONG width, LONG height) {
    // 0,0 clears the size, so the output keeps the input's size. Any other zero or negative side,
    // such as 0,480, is rejected.
    const bool none = width == 0 && height == 0;
    if (!none && (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide)) return E_INVALIDARG;
    // Takes effect at the next type negotiation. A running stream keeps its current size.
    std::lock_guard lock(settingsMutex_);
    width_ = width;
    height_ = height;
    return S_OK;
}

HRESULT CPostVideoFilter::GetCurrentImageHeader(DWORD timeoutMs, BITMAPINFOHEADER* header, DWORD flags) {
    if (!header) return E_POINTER;
    std::unique_lock lock(grabMutex_);
    const std::shared_ptr<const KeptPicture>& wanted = flags & POSTVIDEO_GRAB_FIRST ? first_ : last_;
    // The predicate is checked again after each wakeup. A timeout of 0 checks once and does not
    // wait.
    if (!grabChanged_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return wanted != nullptr; }))
        return VFW_E_TIMEOUT;
    // Pinning makes the next pixel call return the picture this header describes, even if last_
    // moves on.
    described_ = wanted;
    const RawVideo& f = described_->format;
    *header = BITMAPINFOHEADER{};
    header->biSize = sizeof(BITMAPINFOHEADER);
    header->biWidth = f.width;
    // The description is always top-down 32-bit, whatever layout the picture is stored in.
    header->biHeight = -f.height;
    header->biPlanes = 1;
    header->biBitCount = 32;
    header->biCompression = kBiRgb;
    header->biSizeImage = DWORD(f.width) * DWORD(f.height) * 4;
    return S_OK;
}

HRESULT CPostVideoFilter::GetCurrentImagePixels(BYTE* buffer, LONG* size) {
    if (!size) return E_POINTER;
    std::shared_ptr<const KeptPicture> picture;
    {
        std::lock_guard lock(grabMutex_);
        // Falls back to last_ when no header has been fetched.
        picture = described_ ? described_ : last_;
    }
    if (!picture) return VFW_E_WRONG_STATE;
    const RawVideo& f = picture->format;
    const LONG needed = LONG(f.width) * LONG(f.height) * 4;
    // A size query: a buffer that is too small, or null, gets the needed size back. Example:
    // 640x480 needs 1,228,800.
    if (*size < needed) {
        *size = needed;
        return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    }
    if (!buffer) return E_POINTER;
    uint8_t* planes[4] = {};
    int strides[4] = {};
    PicturePlanes(f, const_cast<uint8_t*>(picture->bytes.data()), planes, strides);
    uint8_t* target[4] = {buffer, nullptr, nullptr, nullptr};
    int targetStrides[4] = {f.width * 4, 0, 0, 0};
    if (f.format->pixel == AV_PIX_FMT_BGRA) {
        // A row copy is enough for BGRA. The negative stride of a bottom-up picture flips it to
        // top-down.
        av_image_copy_plane(target[0], targetStrides[0], planes[0], strides[0], f.width * 4, f.height);
    } else {
        // Other layouts are converted at the same size with point sampling. A context is built on
        // each call.
        media::ScalerPtr convert(sws_getContext(f.width, f.height, f.format->pixel, f.width, f.height, AV_PIX_FMT_BGRA,
                                                SWS_POINT | SWS_ACCURATE_RND, nullptr, nullptr, nullptr));
        if (!convert) return E_OUTOFMEMORY;
        sws_scale(convert.get(), planes, strides, 0, f.height, target, targetStrides);
    }
    *size = needed;
    return S_OK;
}

void CPostVideoFilter::DropKept() {
    std::lock_guard lock(grabMutex_);
    first_.reset();
    last_.reset();
    described_.reset();
}

// ---- types ----

bool CPostVideoFilter::OutputTypeFor(const CMediaType& in, CMediaType* out) {
    RawVideo f;
    if (!ParsePicture(in, &f)) return false;
    LONG w = 0, h = 0;
    {
        std::lock_guard lock(settingsMutex_);
        w = width_;
        h = height_;
    }
    *out = in;
    // SetOutputSize sets both sides or neither, so a zero width means the output is the input type
    // unchanged.
    if (w == 0) return true;
    BITMAPINFOHEADER* bmi = HeaderOf(*out);
    bmi->biWidth = w;
    // Keeps the input's orientation sign.
    bmi->biHeight = bmi->biHeight < 0 ? -h : h;
    RawVideo scaled = f;
    scaled.stride = scaled.width = int(w);
    scaled.rows = scaled.height = int(h);
    scaled.imageSize = DWORD(std::max(av_image_get_buffer_size(f.format->pixel, scaled.width, scaled.height, 1), 0));
    bmi->biSizeImage = scaled.imageSize;
    // rcSource and rcTarget are the first two fields of both VIDEOINFOHEADER and VIDEOINFOHEADER2,
    // so one cast serves both.
    auto* rects = reinterpret_cast<RECT*>(out->Format());  // rcSource, rcTarget lead both blocks
    rects[0] = RECT{0, 0, w, h};
    rects[1] = RECT{0, 0, w, h};
    if (out->formattype == FORMAT_VideoInfo2) {
        auto* vih2 = reinterpret_cast<VIDEOINFOHEADER2*>(out->Format());
        // Reduces the size to a ratio: 1280x720 has a gcd of 80, giving 16:9.
        const LONG g = std::gcd(w, h);
        vih2->dwPictAspectRatioX = DWORD(w / g);
        vih2->dwPictAspectRatioY = DWORD(h / g);
    }
    out->SetSampleSize(ULONG(scaled.imageSize));
    return true;
}

HRESULT CPostVideoFilter::CheckInputType(const CMediaType* mt) {
    return mt && ParsePicture(*mt, nullptr) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CPostVideoFilter::CheckTransform(const CMediaType* in, const CMediaType* out) {
    if (!in || !out) return E_POINTER;
    RawVideo fi, fo;
    if (!ParsePicture(*in, &fi) || !ParsePicture(*out, &fo)) return VFW_E_TYPE_NOT_ACCEPTED;
    // Only the size may differ. The subtype, the format block type and the orientation must match.
    if (in->subtype != out->subtype || in->formattype != out->formattype || fi.bottomUp != fo.bottomUp)
        return VFW_E_TYPE_NOT_ACCEPTED;
    LONG w = 0, h = 0;
    {
        std::lock_guard lock(settingsMutex_);
        w = width_;
        h = height_;
    }
    // With no size set, the output must match the input's size. Otherwise it must match the set
    // size.
    const bool sized = w == 0 ? fo.width == fi.width && fo.height == fi.height : fo.width == w && fo.height == h;
    return sized ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CPostVideoFilter::GetMediaType(int position, CMediaType* mt) {
    if (!mt) return E_POINTER;
    // Exactly one output type is offered: the one derived from the current input.
    if (position != 0) return VFW_S_NO_MORE_ITEMS;
    return OutputTypeFor(InputPin()->CurrentMediaType(), mt) ? S_OK : VFW_S_NO_MORE_ITEMS;
}

HRESULT CPostVideoFilter::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
    RawVideo f;
    if (!ParsePicture(OutputPin()->CurrentMediaType(), &f)) return VFW_E_TYPE_NOT_ACCEPTED;
    // At least two buffers, each large enough for one picture.
    request->cBuffers = std::max<LONG>(request->cBuffers, 2);
    request->cbBuffer = std::max<LONG>(request->cbBuffer, LONG(f.imageSize));
    request->cbAlign = std::max<LONG>(request->cbAlign, 1);
    ALLOCATOR_PROPERTIES actual{};
    HRESULT hr = allocator->SetProperties(request, &actual);
    if (FAILED(hr)) return hr;
    // The allocator may grant less than asked for. Buffers that cannot hold a picture are refused.
    return actual.cbBuffer < LONG(f.imageSize) ? E_FAIL : S_OK;
}

// ---- streaming ----

HRESULT CPostVideoFilter::StartStreaming() {
    // in_ and out_ are cached here for Transform.
    if (!ParsePicture(InputPin()->CurrentMediaType(), &in_) || !ParsePicture(OutputPin()->CurrentMediaType(), &out_))
        return VFW_E_TYPE_NOT_ACCEPTED;
    scaler_.reset();
    if (in_.width != out_.width || in_.height != out_.height) {
        // CheckTransform has matched the layouts, so the scaler only changes the size, using
        // bicubic filtering.
        scaler_.reset(sws_getContext(in_.width, in_.height, in_.format->pixel, out_.width, out_.height,
                                     out_.format->pixel, SWS_BICUBIC | SWS_ACCURATE_RND, nullptr, nullptr, nullptr));
        if (!scaler_) return E_OUTOFMEMORY;
    }
    // Pictures from an earlier run must not answer grabs in this one.
    DropKept();
    return S_OK;
}

HRESULT CPostVideoFilter::StopStreaming() {
    scaler_.reset();
    return S_OK;
}

HRESULT CPostVideoFilter::Transform(IMediaSample* in, IMediaSample* out) {
    BYTE* src = nullptr;
    BYTE* dst = nullptr;
    in->GetPointer(&src);
    out->GetPointer(&dst);
    // The input must hold a full picture, and the output buffer must have room for one.
    if (!src || !dst || in->GetActualDataLength() < LONG(in_.imageSize) || out->GetSize() < LONG(out_.imageSize))
        return E_INVALIDARG;
    if (scaler_) {
        uint8_t* sp[4] = {};
        uint8_t* dp[4] = {};
        int ss[4] = {}, ds[4] = {};
        PicturePlanes(in_, src, sp, ss);
        PicturePlanes(out_, dst, dp, ds);
        sws_scale(scaler_.get(), sp, ss, 0, in_.height, dp, ds);
    } else {
        // Same size and same type, so a plain byte copy of the image is enough.
        std::memcpy(dst, src, size_t(out_.imageSize));
    }
    out->SetActualDataLength(LONG(out_.imageSize));
    // Preroll pictures are never kept.
    if (in->IsPreroll() != S_OK) {
        auto kept = std::make_shared<KeptPicture>();
        kept->format = out_;
        // The bytes are copied because the output sample goes downstream.
        kept->bytes.assign(dst, dst + out_.imageSize);
        std::lock_guard lock(grabMutex_);
        // first_ stays the same until the next DropKept.
        if (!first_) first_ = kept;
        last_ = std::move(kept);
        // Wakes threads waiting in GetCurrentImageHeader.
        grabChanged_.notify_all();
    }
    return S_OK;
}

HRESULT CPostVideoFilter::BeginFlush() {
    // Kept pictures are dropped before the base starts the flush.
    DropKept();
    return CTransformFilter::BeginFlush();
}

HRESULT CPostVideoFilter::EndFlush() {
    // Runs under the stream lock: no Transform from before the flush is left.
    DropKept();
    return CTransformFilter::EndFlush();
}

HRESULT CPostVideoFilter::Stop() {
    // The base stops first. Pictures kept during the run are then dropped.
    HRESULT hr = CTransformFilter::Stop();
    DropKept();
    return hr;
}

}  // namespace lumo::video
