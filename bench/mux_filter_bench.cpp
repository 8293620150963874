// A synthetic film (video packets of the chosen size, small audio packets)
// from a two-pin source through the JRF mux filter
// (loaded from its plug-in) into a file by the File Writer, in a graph of
// the graph module; against the same packets through the writer alone.
//   mux_filter_bench [folder] [packet KiB] [MiB] [rounds]
#include <filesystem>
#include <set>

#include "IJRFMuxFilter.h"
#include "bench/BenchSupport.h"
#include "muxfilter/MuxMediaFormat.h"
#include "platform/ByteOrder.h"
#include "platform/DebugOutput.h"
#include "platform/Module.h"
#include "platform/PluginModule.h"
#include "platform/SourceFilter.h"

namespace {

using namespace lumo::bench;
using lumo::ComPtr;

// `count` samples of `size` bytes from `first`, `step` apart.
class SyntheticPin final : public CSourceStream {
public:
    SyntheticPin(CSource* filter, HRESULT* hr, const char16_t* name, CMediaType type, int stream, int64_t count,
                 uint32_t size, int64_t first, int64_t step, int syncEvery)
        : CSourceStream("synthetic pin", hr, filter, name), type_(std::move(type)), stream_(stream), count_(count),
          size_(size), first_(first), step_(step), syncEvery_(syncEvery) {}
    HRESULT CheckMediaType(const CMediaType* mt) override { return *mt == type_ ? S_OK : S_FALSE; }
    HRESULT GetMediaType(int position, CMediaType* mt) override {
        if (position != 0) return VFW_S_NO_MORE_ITEMS;
        *mt = type_;
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
        request->cBuffers = std::max<LONG>(request->cBuffers, 4);
        request->cbBuffer = std::max<LONG>(request->cbBuffer, LONG(size_));
        ALLOCATOR_PROPERTIES actual{};
        return allocator->SetProperties(request, &actual);
    }
    HRESULT FillBuffer(IMediaSample* sample) override {
        if (next_ >= count_) return S_FALSE;
        BYTE* p = nullptr;
        sample->GetPointer(&p);
        if (!filled_.count(p)) {
            for (uint32_t i = 0; i < size_; ++i) p[i] = PayloadByte(stream_, i);
            filled_.insert(p);
        }
        sample->SetActualDataLength(LONG(size_));
        REFERENCE_TIME start = first_ + next_ * step_, stop = start + step_;
        sample->SetTime(&start, &stop);
        sample->SetSyncPoint(next_ % syncEvery_ == 0);
        ++next_;
        return S_OK;
    }

private:
    CMediaType type_;
    int stream_;
    int64_t count_;
    uint32_t size_;
    int64_t first_;
    int64_t step_;
    int syncEvery_;
    int64_t next_ = 0;
    std::set<BYTE*> filled_;  // buffers already holding the pattern
};

class SyntheticSource final : public CSource {
public:
    SyntheticSource() : CSource("synthetic source", nullptr, GUID_NULL) {}
    void Add(std::unique_ptr<SyntheticPin> pin) { AddPin(std::move(pin)); }
};

template <class I>
ComPtr<I> CreateFrom(const char* module, REFCLSID clsid) {
    ComPtr<I> out;
    HMODULE m = LoadLibraryW(lumo::Utf8ToUtf16(module).c_str());
    auto get = m ? lumo::GetProc<PFN_DllGetClassObject>(m, "DllGetClassObject") : nullptr;
    ComPtr<IClassFactory> factory;
    if (!get || FAILED(get(clsid, IID_IClassFactory, factory.PutVoid()))) return out;
    factory->CreateInstance(nullptr, lumo::InterfaceId<I>::value, out.PutVoid());
    return out;
}

IPin* Pin(IBaseFilter* f, const char16_t* name) {
    ComPtr<IPin> p;
    f->FindPin(name, p.Put());
    return p.get();  // the filter keeps its pins
}

double FilterPass(const Args& a) {
    const std::string path = PassFile(a, "filter");
    const Film film = FilmOf(a);
    auto graph = CreateFrom<IGraphBuilder>(LUMO_QUARTZ_MODULE, CLSID_FilterGraph);
    auto mux = CreateFrom<IBaseFilter>(LUMO_JRFMUXFILTER_MODULE, CLSID_JRFMuxFilter);
    auto writer = CreateFrom<IBaseFilter>(LUMO_QUARTZ_MODULE, CLSID_FileWriter);
    if (!graph || !mux || !writer) {
        std::fprintf(stderr, "cannot create the graph, mux or writer: %s\n", lumo::LastModuleError().c_str());
        return -1;
    }
    lumo::QueryAs<IFileSinkFilter>(writer.get())->SetFileName(lumo::Utf8ToUtf16(path).c_str(), nullptr);

    CMediaType video(&MEDIATYPE_Video);
    video.SetSubtype(&MEDIASUBTYPE_H264);
    video.SetFormatType(&FORMAT_VideoInfo);
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(video.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    vih->AvgTimePerFrame = kVideoStep;
    vih->dwBitRate = a.packetSize * 8 * 25;
    CMediaType audio(&MEDIATYPE_Audio);
    audio.SetSubtype(&MEDIASUBTYPE_VorbisEncoded);
    audio.SetFormatType(&FORMAT_VorbisEncoded);
    BYTE* f = audio.AllocFormatBuffer(32);
    lumo::PutLE32(f + kVorbisRateOffset, 44'100);
    f[kVorbisChannelsOffset] = 2;

    auto* source = new SyntheticSource;
    ComPtr<IBaseFilter> sourceRef(source);
    HRESULT hr = S_OK;
    source->Add(std::make_unique<SyntheticPin>(source, &hr, u"Video", video, 0, film.videoPackets, a.packetSize, 0,
                                               kVideoStep, 25));
    source->Add(std::make_unique<SyntheticPin>(source, &hr, u"Audio", audio, 1, film.audioPackets, kAudioSize, 0,
                                               kAudioStep, 1));
    graph->AddFilter(source, u"source");
    graph->AddFilter(mux.get(), u"JRF Mux Filter");
    graph->AddFilter(writer.get(), u"File Writer");
    if (graph->ConnectDirect(Pin(source, u"Video"), Pin(mux.get(), u"1"), &video) != S_OK ||
        graph->ConnectDirect(Pin(source, u"Audio"), Pin(mux.get(), u"2"), &audio) != S_OK ||
        graph->ConnectDirect(Pin(mux.get(), u"JRF Stream"), Pin(writer.get(), u"in"), nullptr) != S_OK) {
        std::fprintf(stderr, "cannot connect the graph\n");
        return -1;
    }
    auto control = lumo::QueryAs<IMediaControl>(graph.get());
    auto events = lumo::QueryAs<IMediaEventEx>(graph.get());
    const auto t0 = std::chrono::steady_clock::now();
    if (control->Run() != S_OK) {
        std::fprintf(stderr, "run failed\n");
        return -1;
    }
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    while (events->GetEvent(&code, &p1, &p2, 600'000) == S_OK) {
        events->FreeEventParams(code, p1, p2);
        if (code == EC_COMPLETE || code == EC_ERRORABORT) break;
    }
    control->Stop();
    if (code != EC_COMPLETE) std::fprintf(stderr, "the run failed: event %d, 0x%08X\n", int(code), unsigned(p1));
    // The File Writer closed the file at the stop; its bytes reach the disk here.
    return FinishFile(::open(path.c_str(), O_WRONLY | O_CLOEXEC), path, t0, code == EC_COMPLETE);
}

}  // namespace

int main(int argc, char** argv) {
    return Main(argc, argv, "mux filter in a graph", {{"writer", WriterPass}, {"filter", FilterPass}});
}
