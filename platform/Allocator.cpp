/*
 * Runs a fixed pool of media samples carved from one memory block, handed out and taken back under
 * reference counting. SetProperties fixes count, size, alignment and prefix; Commit builds the
 * samples once; GetBuffer hands out a free one with a count of 1, and when the last Release drops
 * it, the sample returns itself through ReleaseBuffer. Decommit stops handing out and wakes
 * waiters, and the block is freed once no sample is outstanding. A sample may carry an attached
 * picture whose fill callback writes into its buffer on the next GetPointer.
 */
#include "platform/Allocator.h"

#include <new>

// ---- CMediaSample ----

CMediaSample::CMediaSample(CMemAllocator* allocator, BYTE* buffer, LONG size)
    : allocator_(allocator), buffer_(buffer), size_(size) {}

CMediaSample::~CMediaSample() = default;

HRESULT CMediaSample::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IMediaSample) {
        *ppv = static_cast<IMediaSample*>(this);
        AddRef();
        return S_OK;
    }
    if (riid == IID_IPictureSample) {
        *ppv = static_cast<IPictureSample*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG CMediaSample::AddRef() { return ULONG(++refCount_); }

ULONG CMediaSample::Release() {
    LONG n = --refCount_;
    // The allocator owns the sample, so reaching zero returns it to the pool instead of deleting
    // it.
    if (n == 0) allocator_->ReleaseBuffer(this);
    return ULONG(n);
}

void CMediaSample::ResetProperties() {
    actual_ = 0;
    timeValid_ = stopValid_ = mediaTimeValid_ = false;
    sync_ = preroll_ = discontinuity_ = false;
    mediaType_.reset();
}

HRESULT CMediaSample::GetPointer(BYTE** buffer) {
    if (!buffer) return E_POINTER;
    Picture picture;
    {
        std::lock_guard<std::mutex> lock(pictureLock_);
        // Moving the picture out makes the fill run once per attachment; the local copy is
        // destroyed after the lock is released.
        if (picture_.fill) picture_.fill(buffer_);
        picture = std::move(picture_);
        picture_ = {};
    }
    *buffer = buffer_;
    return S_OK;
}

HRESULT CMediaSample::AttachPicture(std::shared_ptr<const AVFrame> frame, std::function<void(BYTE*)> fill) {
    if (!frame || !fill) return E_POINTER;
    // old is declared before the lock, so the replaced frame and callback are destroyed after the
    // lock is released.
    Picture old;
    std::lock_guard<std::mutex> lock(pictureLock_);
    old = std::move(picture_);
    picture_ = {std::move(frame), std::move(fill)};
    return S_OK;
}

std::shared_ptr<const AVFrame> CMediaSample::AttachedPicture() {
    std::lock_guard<std::mutex> lock(pictureLock_);
    return picture_.frame;
}

CMediaSample::Picture CMediaSample::TakePicture() {
    std::lock_guard<std::mutex> lock(pictureLock_);
    Picture taken = std::move(picture_);
    picture_ = {};
    return taken;
}

LONG CMediaSample::GetSize() { return size_; }

HRESULT CMediaSample::GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) {
    if (!start || !stop) return E_POINTER;
    if (!timeValid_) return VFW_E_SAMPLE_TIME_NOT_SET;
    *start = start_;
    if (!stopValid_) {
        *stop = start_ + 1;
        return VFW_S_NO_STOP_TIME;
    }
    *stop = stop_;
    return S_OK;
}

HRESULT CMediaSample::SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) {
    if (!start) {
        timeValid_ = stopValid_ = false;
        return S_OK;
    }
    start_ = *start;
    timeValid_ = true;
    stopValid_ = stop != nullptr;
    if (stop) stop_ = *stop;
    return S_OK;
}

HRESULT CMediaSample::IsSyncPoint() { return sync_ ? S_OK : S_FALSE; }
HRESULT CMediaSample::SetSyncPoint(BOOL sync) {
    sync_ = sync != FALSE;
    return S_OK;
}
HRESULT CMediaSample::IsPreroll() { return preroll_ ? S_OK : S_FALSE; }
HRESULT CMediaSample::SetPreroll(BOOL preroll) {
    preroll_ = preroll != FALSE;
    return S_OK;
}
LONG CMediaSample::GetActualDataLength() { return actual_; }
HRESULT CMediaSample::SetActualDataLength(LONG length) {
    // A length equal to the buffer size is allowed; a negative length or one above it is refused.
    if (length < 0 || length > size_) return VFW_E_BUFFER_OVERFLOW;
    actual_ = length;
    return S_OK;
}

HRESULT CMediaSample::GetMediaType(AM_MEDIA_TYPE** mt) {
    if (!mt) return E_POINTER;
    *mt = nullptr;
    if (!mediaType_) return S_FALSE;
    *mt = CreateMediaType(mediaType_.get());
    return *mt ? S_OK : E_OUTOFMEMORY;
}

HRESULT CMediaSample::SetMediaType(AM_MEDIA_TYPE* mt) {
    if (!mt) {
        mediaType_.reset();
        return S_OK;
    }
    auto copy = std::unique_ptr<CMediaType>(new (std::nothrow) CMediaType(*mt));
    if (!copy) return E_OUTOFMEMORY;
    mediaType_ = std::move(copy);
    return S_OK;
}

HRESULT CMediaSample::IsDiscontinuity() { return discontinuity_ ? S_OK : S_FALSE; }
HRESULT CMediaSample::SetDiscontinuity(BOOL discontinuity) {
    discontinuity_ = discontinuity != FALSE;
    return S_OK;
}

HRESULT CMediaSample::GetMediaTime(LONGLONG* start, LONGLONG* stop) {
    if (!start || !stop) return E_POINTER;
    if (!mediaTimeValid_) return VFW_E_SAMPLE_TIME_NOT_SET;
    *start = mediaStart_;
    *stop = mediaStop_;
    return S_OK;
}

HRESULT CMediaSample::SetMediaTime(LONGLONG* start, LONGLONG* stop) {
    // If either pointer is null, both media times are cleared together.
    if (!start || !stop) {
        mediaTimeValid_ = false;
        return S_OK;
    }
    mediaStart_ = *start;
    mediaStop_ = *stop;
    mediaTimeValid_ = true;
    return S_OK;
}

// ---- CMemAllocator ----

CMemAllocator::CMemAllocator(const char* name) : CUnknown(name) {}

CMemAllocator::~CMemAllocator() = default;

HRESULT CMemAllocator::Create(IMemAllocator** allocator) {
    if (!allocator) return E_POINTER;
    auto* a = new (std::nothrow) CMemAllocator;
    if (!a) return E_OUTOFMEMORY;
    return a->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(allocator));
}

HRESULT CMemAllocator::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IUnknown || riid == IID_IMemAllocator)
        return lumo::GetInterface(static_cast<IMemAllocator*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CMemAllocator::SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) {
    if (!request || !actual) return E_POINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    if (committed_) return VFW_E_ALREADY_COMMITTED;
    if (outstanding_ > 0) return VFW_E_BUFFERS_OUTSTANDING;
    // A zero or negative alignment means 1; otherwise it must be a power of two, so 16 passes (16
    // & 15 = 0) and 24 fails (24 & 23 = 16).
    LONG align = request->cbAlign <= 0 ? 1 : request->cbAlign;
    if (align & (align - 1)) return VFW_E_BADALIGN;
    // Zero counts pass here but make Commit fail with VFW_E_SIZENOTSET.
    if (request->cBuffers < 0 || request->cbBuffer < 0 || request->cbPrefix < 0) return E_INVALIDARG;
    props_.cBuffers = request->cBuffers;
    props_.cbBuffer = request->cbBuffer;
    props_.cbAlign = align;
    props_.cbPrefix = request->cbPrefix;
    propertiesSet_ = true;
    *actual = props_;
    return S_OK;
}

HRESULT CMemAllocator::GetProperties(ALLOCATOR_PROPERTIES* props) {
    if (!props) return E_POINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    *props = props_;
    return S_OK;
}

HRESULT CMemAllocator::Commit() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (committed_) return S_OK;
    if (!propertiesSet_ || props_.cBuffers <= 0 || props_.cbBuffer <= 0) return VFW_E_SIZENOTSET;
    // After a Decommit with samples still out, the old samples are kept and reused here.
    if (samples_.empty()) {
        // Each buffer: prefix, then the data, on an aligned start.
        size_t align = size_t(props_.cbAlign);
        // Prefix 0, size 100 and align 16 give a stride of 112; the extra align bytes in the block
        // leave room for lead.
        size_t stride = (size_t(props_.cbPrefix) + size_t(props_.cbBuffer) + align - 1) / align * align;
        try {
            memory_ = lumo::PageBlock(stride * size_t(props_.cBuffers) + align);
            if (memory_.empty()) return E_OUTOFMEMORY;
            uintptr_t base = reinterpret_cast<uintptr_t>(memory_.data());
            // lead aligns base + prefix; for example, base % 16 = 4 with prefix 0 gives lead 12,
            // and each later data start stays aligned because the stride is a multiple of align.
            size_t lead = (align - (base + size_t(props_.cbPrefix)) % align) % align;
            for (LONG i = 0; i < props_.cBuffers; ++i) {
                BYTE* data = memory_.data() + lead + size_t(i) * stride + size_t(props_.cbPrefix);
                samples_.push_back(std::make_unique<CMediaSample>(this, data, props_.cbBuffer));
                free_.push_back(samples_.back().get());
            }
        } catch (const std::bad_alloc&) {
            // This undoes a partly built pool, so a later Commit starts again from empty.
            samples_.clear();
            free_.clear();
            memory_ = {};
            return E_OUTOFMEMORY;
        }
    }
    committed_ = true;
    return S_OK;
}

HRESULT CMemAllocator::Decommit() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!committed_) return S_OK;
    committed_ = false;
    // Wake every waiter: they fail at once.
    available_.notify_all();
    // With samples still out, the last ReleaseBuffer frees the block instead.
    if (outstanding_ == 0) FreeBuffersLocked();
    return S_OK;
}

void CMemAllocator::FreeBuffersLocked() {
    // Must be called with mutex_ held; the raw free pointers go first, then the samples that own
    // them, then the memory their buffers point into.
    free_.clear();
    samples_.clear();
    memory_ = {};
}

HRESULT CMemAllocator::GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop, DWORD flags) {
    if (!sample) return E_POINTER;
    *sample = nullptr;
    CMediaSample* s = nullptr;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The loop rechecks after every wake, so a Decommit ends the wait with
        // VFW_E_NOT_COMMITTED.
        for (;;) {
            if (!committed_) return VFW_E_NOT_COMMITTED;
            if (!free_.empty()) break;
            if (flags & AM_GBF_NOWAIT) return VFW_E_TIMEOUT;
            available_.wait(lock);
        }
        // Taking from the back reuses the sample that was returned most recently.
        s = free_.back();
        free_.pop_back();
        ++outstanding_;
        s->ResetProperties();
        s->refCount_ = 1;
    }
    // The sample keeps its allocator alive while it is out.
    NonDelegatingAddRef();
    // A start time without a stop time is stored as having no stop.
    if (start) s->SetTime(start, stop);
    *sample = s;
    return S_OK;
}

HRESULT CMemAllocator::ReleaseBuffer(IMediaSample* sample) {
    auto* s = static_cast<CMediaSample*>(sample);
    if (!s) return E_POINTER;
    const CMediaSample::Picture dropped = s->TakePicture();  // released after the lock
    {
        std::lock_guard<std::mutex> lock(mutex_);
        s->mediaType_.reset();
        free_.push_back(s);
        --outstanding_;
        // When this is the last sample out after a Decommit, freeing the pool also destroys s
        // itself; otherwise one waiter is woken for the returned sample.
        if (!committed_ && outstanding_ == 0) FreeBuffersLocked();
        else available_.notify_one();
    }
    // This balances the NonDelegatingAddRef taken in GetBuffer.
    NonDelegatingRelease();
    return S_OK;
}

bool CMemAllocator::IsCommitted() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return committed_;
}

int CMemAllocator::FreeCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // The count is a snapshot that may change as soon as the lock is released.
    return int(free_.size());
}
