/*
 * Implements three filters: a file reader that serves pull-mode reads through IAsyncReader on its
 * only output pin, a File Writer renderer that writes each sample at a byte offset, and a null
 * renderer that accepts and drops everything. The reader pin's Request reads synchronously and
 * queues the finished sample; WaitForNext hands the samples back in request order, and a flush
 * makes waits end with VFW_E_WRONG_STATE. Load must succeed before the pin can offer a type,
 * connect or report a length. The writer opens its file in OnStartStreaming and closes it in
 * OnStopStreaming, and fileLock_ keeps those apart from DoRenderSample.
 */
#include "platform/graph/SystemFilters.h"
#include "platform/Status.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/DebugOutput.h"
#include "platform/FileDescriptor.h"
#include "platform/Status.h"

namespace {

// The copy comes from CoTaskMemAlloc, so the caller frees it with CoTaskMemFree, and it includes
// the terminating null: "a.mp4" takes 6 WCHARs.
HRESULT CopyName(const std::u16string& name, LPWSTR* out) {
    if (!out) return E_POINTER;
    auto* p = static_cast<WCHAR*>(CoTaskMemAlloc((name.size() + 1) * sizeof(WCHAR)));
    if (!p) return E_OUTOFMEMORY;
    std::memcpy(p, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
    *out = p;
    return S_OK;
}

// Only backslashes change, so "clips\a.mp4" becomes "clips/a.mp4" and every other character passes
// through as UTF-8.
std::string SystemPath(const std::u16string& name) {
    std::string s = lumo::Utf16ToUtf8(name);
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}

HRESULT FromErrno(int e) { return lumo::HResultFromErrno(e, HRESULT_FROM_WIN32(ERROR_WRITE_FAULT)); }

}  // namespace

// ---- reader pin ----

CAsyncOutputPin::CAsyncOutputPin(CAsyncReaderFilter* filter, CCritSec* lock, HRESULT* hr)
    : CBasePin("file reader output pin", filter, lock, hr, u"Output", PINDIR_OUTPUT), reader_(filter) {}

HRESULT CAsyncOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IAsyncReader) return lumo::GetInterface(static_cast<IAsyncReader*>(this), ppv);
    return CBasePin::NonDelegatingQueryInterface(riid, ppv);
}

// The major type must match exactly, but GUID_NULL on either side stands for any subtype. A file
// loaded without a type (Stream, GUID_NULL) therefore accepts every Stream subtype, while a loaded
// subtype rejects any other non-null subtype with S_FALSE.
HRESULT CAsyncOutputPin::CheckMediaType(const CMediaType* mt) {
    if (!reader_->IsLoaded()) return E_UNEXPECTED;
    const CMediaType& t = reader_->LoadedType();
    if (mt->majortype != t.majortype) return S_FALSE;
    if (t.subtype != GUID_NULL && mt->subtype != GUID_NULL && mt->subtype != t.subtype) return S_FALSE;
    return S_OK;
}

// Offers exactly one type, the one Load stored; any position other than 0 ends the enumeration.
HRESULT CAsyncOutputPin::GetMediaType(int position, CMediaType* mt) {
    if (!reader_->IsLoaded()) return E_UNEXPECTED;
    if (position != 0) return VFW_S_NO_MORE_ITEMS;
    *mt = reader_->LoadedType();
    return S_OK;
}

HRESULT CAsyncOutputPin::CheckConnect(IPin* pin) {
    if (!reader_->IsLoaded()) return E_UNEXPECTED;
    return CBasePin::CheckConnect(pin);
}

// A zero alignment is raised to 1 before either allocator sees the request. The caller's allocator
// wins if it accepts the properties, and it is AddRef'd because *actual is returned with a
// reference; otherwise a new CMemAllocator is made.
HRESULT CAsyncOutputPin::RequestAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* props,
                                          IMemAllocator** actual) {
    if (!props || !actual) return E_POINTER;
    *actual = nullptr;
    ALLOCATOR_PROPERTIES request = *props, got{};
    if (request.cbAlign == 0) request.cbAlign = 1;
    if (preferred && SUCCEEDED(preferred->SetProperties(&request, &got))) {
        preferred->AddRef();
        *actual = preferred;
        return S_OK;
    }
    lumo::ComPtr<IMemAllocator> a;
    HRESULT hr = CMemAllocator::Create(a.Put());
    if (FAILED(hr)) return hr;
    hr = a->SetProperties(&request, &got);
    if (FAILED(hr)) return hr;
    *actual = a.Detach();
    return S_OK;
}

// The sample's times carry byte offsets multiplied by UNITS. With start = 1000*UNITS and stop =
// 5096*UNITS, 4096 bytes are read at offset 1000, capped at the buffer size. On a short read, such
// as 2000 bytes at the end of a 3000-byte file, the times are cut back to the bytes actually read
// (stop becomes 3000*UNITS) and S_FALSE is returned.
HRESULT CAsyncOutputPin::ReadSample(IMediaSample* sample) {
    REFERENCE_TIME start = 0, stop = 0;
    if (FAILED(sample->GetTime(&start, &stop))) return VFW_E_SAMPLE_TIME_NOT_SET;
    LONGLONG position = start / UNITS, end = stop / UNITS;
    if (position < 0 || end < position) return E_INVALIDARG;
    LONG length = LONG(std::min<LONGLONG>(end - position, sample->GetSize()));
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    long long got = reader_->ReadAt(position, length, data);
    if (got < 0) return HRESULT_FROM_WIN32(ERROR_READ_FAULT);
    sample->SetActualDataLength(LONG(got));
    if (got < length) {
        REFERENCE_TIME s = position * UNITS, e = (position + got) * UNITS;
        sample->SetTime(&s, &e);
        return S_FALSE;
    }
    return S_OK;
}

// Request returns S_OK even when the read failed; the read's result reaches the caller later
// through WaitForNext. The read runs with queueLock_ released, so waiters and flushes are not held
// up by file I/O.
HRESULT CAsyncOutputPin::Request(IMediaSample* sample, DWORD_PTR user) {
    if (!sample) return E_POINTER;
    {
        std::lock_guard<std::mutex> lock(queueLock_);
        if (flushing_) return VFW_E_WRONG_STATE;
    }
    // Requests complete in order; the read is made here and queued.
    HRESULT hr = ReadSample(sample);
    std::lock_guard<std::mutex> lock(queueLock_);
    sample->AddRef();
    done_.push_back({sample, user, hr});
    queueChanged_.notify_all();
    return S_OK;
}

// INFINITE waits without a limit; any other value returns VFW_E_TIMEOUT if nothing arrives in
// time. During a flush, a queued sample is still handed back, so the caller can release its
// reference, but the result becomes VFW_E_WRONG_STATE in place of the read's own result.
HRESULT CAsyncOutputPin::WaitForNext(DWORD msTimeout, IMediaSample** sample, DWORD_PTR* user) {
    if (!sample || !user) return E_POINTER;
    *sample = nullptr;
    *user = 0;
    std::unique_lock<std::mutex> lock(queueLock_);
    auto ready = [&] { return !done_.empty() || flushing_; };
    if (msTimeout == INFINITE) queueChanged_.wait(lock, ready);
    else if (!queueChanged_.wait_for(lock, std::chrono::milliseconds(msTimeout), ready)) return VFW_E_TIMEOUT;
    if (done_.empty()) return VFW_E_WRONG_STATE;  // flushing, nothing pending
    Done d = done_.front();
    done_.pop_front();
    *sample = d.sample;
    *user = d.user;
    return flushing_ ? VFW_E_WRONG_STATE : d.result;
}

// The same read as Request, returned directly instead of being queued.
HRESULT CAsyncOutputPin::SyncReadAligned(IMediaSample* sample) {
    if (!sample) return E_POINTER;
    return ReadSample(sample);
}

// A null buffer is allowed only with a zero length. A short count, for example near the end of the
// file, gives S_FALSE rather than an error.
HRESULT CAsyncOutputPin::SyncRead(LONGLONG position, LONG length, BYTE* buffer) {
    if (!buffer && length > 0) return E_POINTER;
    if (position < 0 || length < 0) return E_INVALIDARG;
    long long got = reader_->ReadAt(position, length, buffer);
    if (got < 0) return HRESULT_FROM_WIN32(ERROR_READ_FAULT);
    return got == length ? S_OK : S_FALSE;
}

// The whole file is local, so the available length always equals the total.
HRESULT CAsyncOutputPin::Length(LONGLONG* total, LONGLONG* available) {
    if (!total || !available) return E_POINTER;
    if (!reader_->IsLoaded()) return E_UNEXPECTED;
    *total = *available = reader_->FileLength();
    return S_OK;
}

// Wakes every waiter in WaitForNext so that it can return.
HRESULT CAsyncOutputPin::BeginFlush() {
    std::lock_guard<std::mutex> lock(queueLock_);
    flushing_ = true;
    queueChanged_.notify_all();
    return S_OK;
}

// Samples still queued stay queued; the next WaitForNext returns them with their own results.
HRESULT CAsyncOutputPin::EndFlush() {
    std::lock_guard<std::mutex> lock(queueLock_);
    flushing_ = false;
    return S_OK;
}

// ---- reader filter ----

CAsyncReaderFilter::CAsyncReaderFilter(IUnknown* outer, HRESULT* hr)
    : CBaseFilter("file reader", outer, &lock_, CLSID_AsyncReader) {
    // The pin shares the filter's lock_ as its state lock.
    pin_ = std::make_unique<CAsyncOutputPin>(this, &lock_, hr);
}

CAsyncReaderFilter::~CAsyncReaderFilter() {
    if (fd_ >= 0) close(fd_);
}

HRESULT CAsyncReaderFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IFileSourceFilter) return lumo::GetInterface(static_cast<IFileSourceFilter*>(this), ppv);
    // Readers are asked on the filter as well as on its pin (same object).
    if (riid == IID_IAsyncReader) return lumo::GetInterface(static_cast<IAsyncReader*>(pin_.get()), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

CBasePin* CAsyncReaderFilter::GetPin(int n) { return n == 0 ? pin_.get() : nullptr; }

// Load refuses while the pin is connected, because the connection's type comes from the loaded
// type. The file is opened before fileLock_ is taken, and it then replaces any previous
// descriptor. A non-regular file reports file-not-found. Without mt, the type is Stream with a
// null subtype, which CheckMediaType treats as a wildcard.
HRESULT CAsyncReaderFilter::Load(LPCWSTR fileName, const AM_MEDIA_TYPE* mt) {
    if (!fileName) return E_POINTER;
    CAutoLock lock(lock_);
    if (pin_->IsConnected()) return VFW_E_ALREADY_CONNECTED;
    struct stat st {};
    const int fd = lumo::OpenRegularFile(SystemPath(fileName).c_str(), &st);
    if (fd == lumo::kNotRegularFile) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    if (fd < 0) return FromErrno(errno);
    std::lock_guard<std::mutex> file(fileLock_);
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
    length_ = st.st_size;
    fileName_ = fileName;
    if (mt) {
        type_ = *mt;
    } else {
        type_ = CMediaType(&MEDIATYPE_Stream);
        type_.SetSubtype(&GUID_NULL);
        type_.SetFormatType(&FORMAT_None);
    }
    return S_OK;
}

HRESULT CAsyncReaderFilter::GetCurFile(LPWSTR* fileName, AM_MEDIA_TYPE* mt) {
    if (!fileName) return E_POINTER;
    *fileName = nullptr;
    std::lock_guard<std::mutex> file(fileLock_);
    if (fd_ < 0) return E_FAIL;
    HRESULT hr = CopyName(fileName_, fileName);
    if (SUCCEEDED(hr) && mt) hr = CopyMediaType(mt, &type_);
    return hr;
}

bool CAsyncReaderFilter::IsLoaded() const {
    std::lock_guard<std::mutex> file(fileLock_);
    return fd_ >= 0;
}

LONGLONG CAsyncReaderFilter::FileLength() const {
    std::lock_guard<std::mutex> file(fileLock_);
    return length_;
}

// The descriptor is copied under fileLock_ and read without it, so reads run concurrently. The
// loop retries EINTR, continues after partial reads and stops at end of file: 4096 bytes asked at
// offset 10000 of a 12000-byte file give 2000.
long long CAsyncReaderFilter::ReadAt(LONGLONG position, LONG length, BYTE* buffer) {
    int fd;
    {
        std::lock_guard<std::mutex> file(fileLock_);
        fd = fd_;
    }
    if (fd < 0) return -1;
    long long total = 0;
    while (total < length) {
        ssize_t n = pread(fd, buffer + total, size_t(length - total), off_t(position + total));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        total += n;
    }
    return total;
}

// ---- File Writer ----

CFileWriterFilter::CFileWriterFilter(IUnknown* outer, HRESULT* hr)
    : CBaseRenderer("File Writer", outer, CLSID_FileWriter, hr, u"in") {}

CFileWriterFilter::~CFileWriterFilter() {
    if (fd_ >= 0) close(fd_);
}

HRESULT CFileWriterFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IFileSinkFilter) return lumo::GetInterface(static_cast<IFileSinkFilter*>(this), ppv);
    return CBaseRenderer::NonDelegatingQueryInterface(riid, ppv);
}

// The name can change only while the filter is stopped, because the file is opened when streaming
// starts. An empty name is rejected, and the media type is ignored.
HRESULT CFileWriterFilter::SetFileName(LPCWSTR fileName, const AM_MEDIA_TYPE*) {
    if (!fileName) return E_POINTER;
    if (!*fileName) return E_INVALIDARG;
    if (!IsStopped()) return VFW_E_WRONG_STATE;
    std::lock_guard<std::mutex> lock(fileLock_);
    fileName_ = fileName;
    return S_OK;
}

// The returned type is zeroed with only the major type set to Stream.
HRESULT CFileWriterFilter::GetCurFile(LPWSTR* fileName, AM_MEDIA_TYPE* mt) {
    if (!fileName) return E_POINTER;
    *fileName = nullptr;
    std::lock_guard<std::mutex> lock(fileLock_);
    if (fileName_.empty()) return E_FAIL;
    HRESULT hr = CopyName(fileName_, fileName);
    if (SUCCEEDED(hr) && mt) {
        std::memset(mt, 0, sizeof *mt);
        mt->majortype = MEDIATYPE_Stream;
    }
    return hr;
}

HRESULT CFileWriterFilter::CheckMediaType(const CMediaType*) { return S_OK; }

// O_TRUNC empties the file at each start of streaming, and next_ goes back to 0 with it.
HRESULT CFileWriterFilter::OnStartStreaming() {
    std::lock_guard<std::mutex> lock(fileLock_);
    if (fileName_.empty()) return E_FAIL;
    int fd = open(SystemPath(fileName_).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return FromErrno(errno);
    fd_ = fd;
    next_ = 0;
    return S_OK;
}

HRESULT CFileWriterFilter::OnStopStreaming() {
    std::lock_guard<std::mutex> lock(fileLock_);
    if (fd_ < 0) return S_OK;
    // errno is saved right after close, before anything else can change it. fd_ is reset even when
    // close fails, and the failure is both returned and sent as EC_ERRORABORT.
    int r = close(fd_);
    int e = errno;
    fd_ = -1;
    if (r != 0) {
        HRESULT hr = FromErrno(e);
        NotifyEvent(EC_ERRORABORT, hr, 0);
        return hr;
    }
    return S_OK;
}

// The start time is used as the byte offset exactly as it is. A sample without times goes right
// after the previous write: two untimed 100-byte samples land at 0 and 100. A zero-byte pwrite
// gives E_DISK_FULL, and next_ moves only after the whole sample has been written.
HRESULT CFileWriterFilter::DoRenderSample(IMediaSample* sample) {
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data))) return E_POINTER;
    LONG length = sample->GetActualDataLength();
    REFERENCE_TIME start = 0, stop = 0;
    std::lock_guard<std::mutex> lock(fileLock_);
    if (fd_ < 0) return VFW_E_WRONG_STATE;
    LONGLONG position = SUCCEEDED(sample->GetTime(&start, &stop)) ? start : next_;
    if (position < 0) return E_INVALIDARG;
    LONG written = 0;
    while (written < length) {
        ssize_t n = pwrite(fd_, data + written, size_t(length - written), off_t(position + written));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return FromErrno(errno);
        if (n == 0) return E_DISK_FULL;
        written += LONG(n);
    }
    next_ = position + length;
    return S_OK;
}

// ---- null renderer ----

CNullRendererFilter::CNullRendererFilter(IUnknown* outer, HRESULT* hr)
    : CBaseRenderer("Null Renderer", outer, CLSID_NullRenderer, hr, u"In") {}

// Accepts any type and discards each sample without reading it.
HRESULT CNullRendererFilter::CheckMediaType(const CMediaType*) { return S_OK; }
HRESULT CNullRendererFilter::DoRenderSample(IMediaSample*) { return S_OK; }
