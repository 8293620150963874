#pragma once
// Media samples and the memory allocator. A sample that is handed out holds
// a reference on its allocator, so no sample outlives the allocator.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/MediaType.h"
#include "platform/PageMemory.h"
#include "platform/PictureSample.h"

class CMemAllocator;

// The sample's own fields are used by one thread at a time (the one holding
// it); pictureLock_ guards the attached picture, which GetPointer, the
// allocator's return and AttachedPicture may reach from different threads.
class CMediaSample final : public IMediaSample, public IPictureSample {
public:
    CMediaSample(CMemAllocator* allocator, BYTE* buffer, LONG size);
    ~CMediaSample();
    CMediaSample(const CMediaSample&) = delete;
    CMediaSample& operator=(const CMediaSample&) = delete;

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    // The last release gives the sample back to its allocator.
    ULONG Release() override;

    HRESULT GetPointer(BYTE** buffer) override;
    LONG GetSize() override;
    HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override;
    HRESULT SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override;
    HRESULT IsSyncPoint() override;
    HRESULT SetSyncPoint(BOOL sync) override;
    HRESULT IsPreroll() override;
    HRESULT SetPreroll(BOOL preroll) override;
    LONG GetActualDataLength() override;
    HRESULT SetActualDataLength(LONG length) override;
    HRESULT GetMediaType(AM_MEDIA_TYPE** mt) override;
    HRESULT SetMediaType(AM_MEDIA_TYPE* mt) override;
    HRESULT IsDiscontinuity() override;
    HRESULT SetDiscontinuity(BOOL discontinuity) override;
    HRESULT GetMediaTime(LONGLONG* start, LONGLONG* stop) override;
    HRESULT SetMediaTime(LONGLONG* start, LONGLONG* stop) override;

    // IPictureSample
    HRESULT AttachPicture(std::shared_ptr<const AVFrame> frame, std::function<void(BYTE*)> fill) override;
    std::shared_ptr<const AVFrame> AttachedPicture() override;

private:
    friend class CMemAllocator;
    void ResetProperties();
    // What the sample held of a picture, to be released outside any lock.
    struct Picture {
        std::shared_ptr<const AVFrame> frame;
        std::function<void(BYTE*)> fill;
    };
    Picture TakePicture();

    CMemAllocator* allocator_;
    BYTE* buffer_;
    LONG size_;
    std::atomic<LONG> refCount_{0};
    LONG actual_ = 0;
    REFERENCE_TIME start_ = 0, stop_ = 0;
    LONGLONG mediaStart_ = 0, mediaStop_ = 0;
    bool timeValid_ = false, stopValid_ = false, mediaTimeValid_ = false;
    bool sync_ = false, preroll_ = false, discontinuity_ = false;
    std::unique_ptr<CMediaType> mediaType_;
    std::mutex pictureLock_;
    Picture picture_;
};

// Threads: GetBuffer is called by streaming threads and may wait for a free
// buffer; Commit and Decommit by the control thread (Decommit wakes and fails
// every waiting and later GetBuffer at once); samples return from any
// thread. mutex_ guards every field below; no callback runs under it.
class CMemAllocator final : public IMemAllocator, public CUnknown {
public:
    explicit CMemAllocator(const char* name = "memory allocator");
    ~CMemAllocator() override;
    LUMO_DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // A new allocator with one reference for the caller.
    static HRESULT Create(IMemAllocator** allocator);

    HRESULT SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override;
    HRESULT GetProperties(ALLOCATOR_PROPERTIES* props) override;
    HRESULT Commit() override;
    HRESULT Decommit() override;
    HRESULT GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop, DWORD flags) override;
    HRESULT ReleaseBuffer(IMediaSample* sample) override;

    bool IsCommitted() const;
    int FreeCount() const;

private:
    // A name ending in "Locked" is called with the class's named lock held by
    // the caller (here mutex_); the same holds throughout the tree.
    void FreeBuffersLocked();

    mutable std::mutex mutex_;
    std::condition_variable available_;
    ALLOCATOR_PROPERTIES props_{0, 0, 1, 0};
    bool committed_ = false;
    bool propertiesSet_ = false;
    int outstanding_ = 0;
    lumo::PageBlock memory_;  // every buffer, zeroed
    std::vector<std::unique_ptr<CMediaSample>> samples_;
    std::vector<CMediaSample*> free_;
};
