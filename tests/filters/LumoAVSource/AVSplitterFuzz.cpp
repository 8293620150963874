// libFuzzer target: the splitter's probe-and-read path over arbitrary bytes,
// through CAVSplitter on an in-memory IAsyncReader: connect, list and pick the
// streams, read every packet, seek to the middle and read on.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>

#include "filters/LumoAVSource/AVSplitter.h"
#include "platform/DebugOutput.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

// The bytes of one input as the file reader would offer them.
class MemoryAsyncReader final : public IAsyncReader {
public:
    MemoryAsyncReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IAsyncReader) {
            *ppv = static_cast<IAsyncReader*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override { return --refs_; }  // lives on the stack
    HRESULT RequestAllocator(IMemAllocator*, ALLOCATOR_PROPERTIES*, IMemAllocator**) override { return E_NOTIMPL; }
    HRESULT Request(IMediaSample*, DWORD_PTR) override { return E_NOTIMPL; }
    HRESULT WaitForNext(DWORD, IMediaSample**, DWORD_PTR*) override { return E_NOTIMPL; }
    HRESULT SyncReadAligned(IMediaSample*) override { return E_NOTIMPL; }
    HRESULT SyncRead(LONGLONG position, LONG length, BYTE* buffer) override {
        if (position < 0 || length < 0 || !buffer) return E_INVALIDARG;
        if (uint64_t(position) >= size_) return S_FALSE;
        const size_t n = std::min<size_t>(size_t(length), size_ - size_t(position));
        std::memcpy(buffer, data_ + position, n);
        return n == size_t(length) ? S_OK : S_FALSE;
    }
    HRESULT Length(LONGLONG* total, LONGLONG* available) override {
        if (total) *total = LONGLONG(size_);
        if (available) *available = LONGLONG(size_);
        return S_OK;
    }
    HRESULT BeginFlush() override { return S_OK; }
    HRESULT EndFlush() override { return S_OK; }
    ULONG Refs() const { return refs_; }

private:
    const uint8_t* data_;
    size_t size_;
    std::atomic<ULONG> refs_{0};
};

void ReadSome(lumo::avsource::CAVSplitter& splitter, int count) {
    for (int i = 0; i < count; ++i) {
        lumo::SplitterPacket p;
        if (splitter.ReadPacket(p) != S_OK) break;
        if (p.pin >= splitter.OutputCount()) __builtin_trap();
    }
}

}  // namespace

// The reasons the splitter writes for damaged input are not wanted here.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    av_log_set_level(AV_LOG_QUIET);
    lumo::SetDebugOutputHook([](std::string_view) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MemoryAsyncReader reader(data, size);
    HRESULT hr = S_OK;
    CUnknown* object = lumo::avsource::CAVSplitter::CreateInstance(nullptr, &hr);
    if (!object) return 0;
    IBaseFilter* filter = nullptr;
    object->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&filter));
    auto& splitter = *static_cast<lumo::avsource::CAVSplitter*>(filter);
    if (splitter.OnInputConnected(&reader) == S_OK) {
        if (splitter.OutputCount() == 0) __builtin_trap();
        DWORD streams = 0;
        splitter.Count(&streams);
        for (DWORD i = 0; i < streams; ++i) {
            AM_MEDIA_TYPE* mt = nullptr;
            LPWSTR name = nullptr;
            DWORD flags = 0, group = 0;
            LCID lcid = 0;
            if (splitter.Info(LONG(i), &mt, &flags, &lcid, &group, &name, nullptr, nullptr) != S_OK) __builtin_trap();
            if (!mt || (mt->cbFormat && !mt->pbFormat)) __builtin_trap();
            DeleteMediaType(mt);
            CoTaskMemFree(name);
        }
        ReadSome(splitter, 3000);
        // The last stream of the list (an audio or subtitle stream when there is one).
        if (streams > 1) splitter.Enable(LONG(streams - 1), AMSTREAMSELECTENABLE_ENABLE);
        if (splitter.SeekTo(splitter.Duration() / 2) == S_OK) ReadSome(splitter, 300);
        if (splitter.SeekTo(0) == S_OK) ReadSome(splitter, 50);
        splitter.OnInputDisconnected();
    }
    filter->Release();
    if (reader.Refs() != 0) __builtin_trap();  // the splitter let go of its reader
    return 0;
}
