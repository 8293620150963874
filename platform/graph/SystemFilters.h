#pragma once
// The system filters served by the graph module: the file reader, the File
// Writer and the null renderer.
//
// Threads and locks: the reader's IAsyncReader (on its pin, also answered by
// the filter) is called by the downstream filter's threads; queueLock_ guards
// the completed requests and the flushing flag, fileLock_ the descriptor and
// length. Reads never take the state lock. The writers are renderers (see
// RendererFilter.h): DoRenderSample runs on the upstream streaming thread
// under the input's stream lock; fileLock_ guards the open file against
// OnStartStreaming/OnStopStreaming on the control thread.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "platform/BaseFilter.h"
#include "platform/RendererFilter.h"

class CAsyncReaderFilter;

// The reader's one output pin: pull-mode reads of the loaded file.
class CAsyncOutputPin final : public CBasePin, public IAsyncReader {
public:
    CAsyncOutputPin(CAsyncReaderFilter* filter, CCritSec* lock, HRESULT* hr);
    HRESULT QueryInterface(REFIID riid, void** ppv) override { return NonDelegatingQueryInterface(riid, ppv); }
    ULONG AddRef() override { return CBasePin::AddRef(); }
    ULONG Release() override { return CBasePin::Release(); }
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT GetMediaType(int position, CMediaType* mt) override;
    HRESULT CheckConnect(IPin* pin) override;
    // IAsyncReader's flush; IPin's of the same name is never sent to an
    // output pin, so one operation serves both.
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;

    // IAsyncReader
    HRESULT RequestAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* props, IMemAllocator** actual) override;
    HRESULT Request(IMediaSample* sample, DWORD_PTR user) override;
    HRESULT WaitForNext(DWORD msTimeout, IMediaSample** sample, DWORD_PTR* user) override;
    HRESULT SyncReadAligned(IMediaSample* sample) override;
    HRESULT SyncRead(LONGLONG position, LONG length, BYTE* buffer) override;
    HRESULT Length(LONGLONG* total, LONGLONG* available) override;

private:
    HRESULT ReadSample(IMediaSample* sample);

    struct Done {
        IMediaSample* sample;  // with the caller's reference
        DWORD_PTR user;
        HRESULT result;
    };
    CAsyncReaderFilter* reader_;
    std::mutex queueLock_;
    std::condition_variable queueChanged_;
    std::deque<Done> done_;
    bool flushing_ = false;
};

class CAsyncReaderFilter final : public CBaseFilter, public IFileSourceFilter {
public:
    CAsyncReaderFilter(IUnknown* outer, HRESULT* hr);
    ~CAsyncReaderFilter() override;
    LUMO_DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override;

    HRESULT Load(LPCWSTR fileName, const AM_MEDIA_TYPE* mt) override;
    HRESULT GetCurFile(LPWSTR* fileName, AM_MEDIA_TYPE* mt) override;

    bool IsLoaded() const;
    // Reads at most length bytes at position; the count read, or -1.
    long long ReadAt(LONGLONG position, LONG length, BYTE* buffer);
    LONGLONG FileLength() const;
    const CMediaType& LoadedType() const { return type_; }

private:
    CCritSec lock_;
    std::unique_ptr<CAsyncOutputPin> pin_;
    mutable std::mutex fileLock_;
    int fd_ = -1;
    LONGLONG length_ = 0;
    std::u16string fileName_;
    CMediaType type_;
};

class CFileWriterFilter final : public CBaseRenderer, public IFileSinkFilter {
public:
    CFileWriterFilter(IUnknown* outer, HRESULT* hr);
    ~CFileWriterFilter() override;
    LUMO_DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT SetFileName(LPCWSTR fileName, const AM_MEDIA_TYPE* mt) override;
    HRESULT GetCurFile(LPWSTR* fileName, AM_MEDIA_TYPE* mt) override;

    HRESULT CheckMediaType(const CMediaType* mt) override;
    // Writes the sample at the byte offset of its start time (at the end of
    // the last write when it has none).
    HRESULT DoRenderSample(IMediaSample* sample) override;
    // Creates or truncates the file; closes it.
    HRESULT OnStartStreaming() override;
    HRESULT OnStopStreaming() override;

private:
    std::mutex fileLock_;
    std::u16string fileName_;
    int fd_ = -1;
    LONGLONG next_ = 0;
};

class CNullRendererFilter final : public CBaseRenderer {
public:
    CNullRendererFilter(IUnknown* outer, HRESULT* hr);
    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT DoRenderSample(IMediaSample* sample) override;
};
