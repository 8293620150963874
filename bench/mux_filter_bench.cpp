// A synthetic film (video packets of the chosen size, small audio packets)
// from a two-pin scripted source through the JRF mux filter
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
#include "tests/common/FilterHarness.h"

namespace {

using namespace lumo::bench;
using lumo::ComPtr;

// A pin plan of `count` samples of `size` bytes, `step` apart from 0; each
// buffer gets the pattern once.
lumo::test::PinPlan SyntheticPlan(CMediaType type, int stream, int64_t count, uint32_t size, int64_t step,
                                  int syncEvery) {
    auto patterned = std::make_shared<std::set<BYTE*>>();  // the streaming thread
    auto fill = [=](lumo::test::ScriptPin&, int64_t n, IMediaSample* sample) {
        if (n >= count) return false;
        BYTE* p = nullptr;
        sample->GetPointer(&p);
        if (patterned->insert(p).second)
            for (uint32_t i = 0; i < size; ++i) p[i] = PayloadByte(stream, i);
        sample->SetActualDataLength(LONG(size));
        REFERENCE_TIME start = n * step, stop = start + step;
        sample->SetTime(&start, &stop);
        sample->SetSyncPoint(n % syncEvery == 0);
        return true;
    };
    return lumo::test::FillPlan(std::move(type), LONG(size), fill, -1, 4);
}

IPin* Pin(IBaseFilter* f, const char16_t* name) {
    ComPtr<IPin> p;
    f->FindPin(name, p.Put());
    return p.get();  // the filter keeps its pins
}

double FilterPass(const Args& a) {
    const std::string path = PassFile(a, "filter");
    const Film film = FilmOf(a);
    auto graph = lumo::test::NewGraph();
    auto mux =
        lumo::test::CreateFrom<IBaseFilter>(lumo::test::LoadModule(LUMO_JRFMUXFILTER_MODULE), CLSID_JRFMuxFilter);
    auto writer = lumo::test::CreateFromQuartz<IBaseFilter>(CLSID_FileWriter);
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

    auto* source =
        new lumo::test::ScriptSource({SyntheticPlan(video, 0, film.videoPackets, a.packetSize, kVideoStep, 25),
                                      SyntheticPlan(audio, 1, film.audioPackets, kAudioSize, kAudioStep, 1)});
    ComPtr<IBaseFilter> sourceRef(source);
    graph->AddFilter(source, u"source");
    graph->AddFilter(mux.get(), u"JRF Mux Filter");
    graph->AddFilter(writer.get(), u"File Writer");
    if (graph->ConnectDirect(source->PinAt(0), Pin(mux.get(), u"1"), &video) != S_OK ||
        graph->ConnectDirect(source->PinAt(1), Pin(mux.get(), u"2"), &audio) != S_OK ||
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
