#pragma once
// The post-video filter: scales pictures to the size set through
// IPostVideoControl (libswscale), or passes them as they are when no size is
// set, and keeps a copy of the picture last delivered for the picture grab.
// Takes planar and packed YUV (I420, YV12, NV12, YUY2) and RGB32 with a
// VIDEOINFOHEADER or VIDEOINFOHEADER2 block; the output keeps the input's
// subtype, format type and row order, with square pixels at the new size.
//
// Threads and locks: Transform runs on the upstream streaming thread under
// the input's stream lock and owns the scaler. settingsMutex_ guards the
// output size (control-interface callers, the connection on the control
// thread). grabMutex_ guards the kept pictures and is waited on by
// GetCurrentImageHeader (any thread); the streaming thread takes it only to
// swap in the new picture, and BeginFlush/EndFlush/Stop take it to drop it
// (EndFlush again, since a Transform under way when the flush began may
// still have kept a picture from before it). No other
// lock is taken inside either mutex.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "IPostVideoControl.h"
#include "media/ffmpeg/AvHolders.h"
#include "media/formats/RawVideo.h"
#include "platform/TransformFilter.h"

namespace lumo::video {

// The layout of a supported video type (every row and column of the
// buffer); none for anything else.
bool ParsePicture(const AM_MEDIA_TYPE& mt, RawVideo* out);
// The plane pointers and strides of a picture stored at base (rows flipped
// for bottom-up RGB, so that row 0 is the top one).
void PicturePlanes(const RawVideo& f, uint8_t* base, uint8_t* planes[4], int strides[4]);

// One delivered picture, kept for the grab.
struct KeptPicture {
    RawVideo format;
    std::vector<uint8_t> bytes;
};

class CPostVideoFilter final : public CTransformFilter, public IPostVideoControl {
public:
    static CUnknown* CreateInstance(IUnknown* outer, HRESULT* hr);
    CPostVideoFilter(IUnknown* outer, HRESULT* hr);

    LUMO_DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IPostVideoControl
    HRESULT SetOutputSize(LONG width, LONG height) override;
    HRESULT GetCurrentImageHeader(DWORD timeoutMs, BITMAPINFOHEADER* header, DWORD flags) override;
    HRESULT GetCurrentImagePixels(BYTE* buffer, LONG* size) override;

    // CTransformFilter
    HRESULT Transform(IMediaSample* in, IMediaSample* out) override;
    HRESULT CheckInputType(const CMediaType* mt) override;
    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
    HRESULT GetMediaType(int position, CMediaType* mt) override;
    HRESULT StartStreaming() override;
    HRESULT StopStreaming() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT Stop() override;

private:
    // The input type at the wanted size (the input's size when none is set).
    bool OutputTypeFor(const CMediaType& in, CMediaType* out);
    void DropKept();

    std::mutex settingsMutex_;
    LONG width_ = 0, height_ = 0;  // settingsMutex_

    // Streaming state (the streaming thread; set up while stopped).
    RawVideo in_{}, out_{};
    media::ScalerPtr scaler_;

    std::mutex grabMutex_;
    std::condition_variable grabChanged_;
    std::shared_ptr<const KeptPicture> first_;      // grabMutex_: first delivered since the start or a flush
    std::shared_ptr<const KeptPicture> last_;       // grabMutex_: last delivered
    std::shared_ptr<const KeptPicture> described_;  // grabMutex_: the one a header call described
};

}  // namespace lumo::video
