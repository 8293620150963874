// The VobSub plug-in loaded by path: .idx/.sub files, and the subtitle
// streams of an MKV (SubRip) and an MPEG-2 program stream (DVD
// sub-pictures) from the splitter plug-in, drawn at their times; bad input.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "../support/SubtitleFrames.h"
#include "DvdSubtitleFiles.h"
#include "IVobSubControl.h"
#include "filters/LumoAVSource/AVSplitter.h"
#include "platform/DebugOutput.h"
#include "tests/common/ClipTable.h"
#include "tests/common/FilterHarness.h"

namespace lumo::test {
namespace {

// Both plug-ins are loaded once per process through function-local statics.
HMODULE Plugin() {
    static HMODULE module = LoadModule(LUMO_VOBSUB_MODULE);
    return module;
}
HMODULE SplitterPlugin() {
    static HMODULE module = LoadModule(LUMO_AVSOURCE_MODULE);
    return module;
}

// The path goes through its UTF-8 string to become UTF-16.
std::u16string Wide(const std::filesystem::path& p) { return lumo::Utf8ToUtf16(p.string()); }

// The members are initialised in the order they are declared, so filter exists before control is
// queried from it.
struct VobSub {
    ComPtr<IBaseFilter> filter = CreateFrom<IBaseFilter>(Plugin(), CLSID_LumoVobSub);
    ComPtr<IVobSubControl> control = filter.As<IVobSubControl>();
    // Reads the record, changes only the alignment at offset 16 and writes it back, so every other
    // style field stays as it was.
    void SetAlignment(int32_t alignment) {
        uint8_t record[kVobSubStyleSize];
        ASSERT_EQ(control->GetStyle(record), S_OK);
        PutLE32(record + 16, uint32_t(alignment));
        ASSERT_EQ(control->SetStyle(record), S_OK);
    }
};

// The program stream's times count from its first packet and it ends with its
// last one: small pictures at 0 s and 6 s keep the two that count inside.
const std::vector<DvdCue> kDvdCues = {
    {0, 100, 0, 0, 16, 16}, {1000, 1000, 200, 440, 320, 80}, {3000, 1000, 100, 60, 300, 60}, {6000, 100, 0, 0, 16, 16}};
const std::vector<REFERENCE_TIME> kDvdFrames = {UNITS / 2, UNITS * 3 / 2, UNITS * 5 / 2, UNITS * 7 / 2, UNITS * 9 / 2};
// The cue at y 440 with height 80 sits in the lower part of the 576-row picture, and the cue at y
// 60 sits in the upper part, which gives Bottom and Top.
const std::vector<Place> kDvdPlaces = {Place::None, Place::Bottom, Place::None, Place::Top, Place::None};

std::vector<Place> Places(const std::vector<SinkSample>& out) {
    std::vector<Place> places;
    // Each output frame is classified against input frame i of seed 7, the seed the sources here
    // use.
    for (size_t i = 0; i < out.size(); ++i) places.push_back(ChangedHalf(out[i].bytes, InputFrame(7, i)));
    return places;
}

// Passes subtitle samples on and notes when their end of stream has passed.
class SubtitleGate final : public CTransformFilter {
public:
    SubtitleGate() : CTransformFilter("subtitle gate", nullptr, GUID_NULL) {}
    // Only the subtitle major type is accepted; any subtype passes through.
    HRESULT CheckInputType(const CMediaType* mt) override {
        return mt->majortype == MEDIATYPE_Subtitle ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override {
        return *in == *out ? S_OK : S_FALSE;
    }
    // Offers exactly one output type, the input's current type, which CheckTransform then accepts.
    HRESULT GetMediaType(int position, CMediaType* mt) override {
        if (position != 0) return VFW_S_NO_MORE_ITEMS;
        *mt = InputPin()->CurrentMediaType();
        return S_OK;
    }
    // At least four buffers of 256 KiB each, because Transform cuts off any packet larger than its
    // output buffer.
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
        request->cBuffers = std::max<LONG>(request->cBuffers, 4);
        request->cbBuffer = std::max<LONG>(request->cbBuffer, 256 * 1024);
        ALLOCATOR_PROPERTIES actual{};
        return allocator->SetProperties(request, &actual);
    }
    HRESULT Transform(IMediaSample* in, IMediaSample* out) override {
        BYTE *src = nullptr, *dst = nullptr;
        in->GetPointer(&src);
        out->GetPointer(&dst);
        // Copies the smaller of the input length and the output size.
        const LONG n = std::min(in->GetActualDataLength(), out->GetSize());
        std::memcpy(dst, src, size_t(n));
        out->SetActualDataLength(n);
        samples.fetch_add(1);
        return S_OK;
    }
    HRESULT EndOfStream() override {
        // The base class forwards end of stream first, so when `ended` reads true, VobSub has
        // already been told that the subtitle stream ended.
        HRESULT hr = CTransformFilter::EndOfStream();
        ended = true;
        return hr;
    }
    // Both fields are atomic because the streaming thread writes them while the test thread polls
    // them.
    std::atomic<bool> ended{false};
    std::atomic<int> samples{0};
};

// File reader -> splitter -> its subtitle pin -> gate -> VobSub's subtitle
// input; scripted frames -> VobSub -> sink. The frames wait until every
// subtitle packet has reached the filter.
std::vector<SinkSample> BurnEmbedded(const std::filesystem::path& clip, VobSub& v,
                                     const std::vector<REFERENCE_TIME>& times, int* subtitlePackets) {
    ComPtr<IGraphBuilder> graph = NewGraph();
    auto reader = CreateFromQuartz<IBaseFilter>(CLSID_AsyncReader);
    auto splitter = CreateFrom<IBaseFilter>(SplitterPlugin(), CLSID_LumoAVSplitter);
    EXPECT_TRUE(graph && reader && splitter && v.filter);
    // An empty result tells callers that setup failed; they check the size.
    if (!graph || !reader || !splitter || !v.filter) return {};
    EXPECT_EQ(reader.As<IFileSourceFilter>()->Load(Wide(clip).c_str(), nullptr), S_OK);
    auto* gate = new SubtitleGate;
    ComPtr<IBaseFilter> gateRef(gate);
    PinPlan plan;
    plan.type = PlanarVideoType();
    plan.samples = FramesAt(times);
    // Seed 7 matches the InputFrame(7, i) frames that the results are compared with.
    plan.seed = 7;
    auto* source = new ScriptSource({std::move(plan)});
    ComPtr<IBaseFilter> sourceRef(source);
    SinkOptions options;
    options.keepBytes = true;
    auto* sink = new RecordingSink(options);
    ComPtr<IBaseFilter> sinkRef(sink);
    for (auto [f, name] : {std::pair<IBaseFilter*, const char16_t*>{reader.get(), u"reader"},
                           {splitter.get(), u"splitter"},
                           {gate, u"gate"},
                           {v.filter.get(), u"vobsub"},
                           {source, u"video"},
                           {sink, u"sink"}})
        graph->AddFilter(f, name);
    EXPECT_EQ(graph->ConnectDirect(FilterHarness::PinOf(reader.get(), PINDIR_OUTPUT).get(),
                                   FindPin(splitter.get(), u"Input").get(), nullptr),
              S_OK);
    EXPECT_EQ(graph->ConnectDirect(FindPin(splitter.get(), u"Subtitle").get(),
                                   FilterHarness::PinOf(gate, PINDIR_INPUT).get(), nullptr),
              S_OK);
    EXPECT_EQ(graph->ConnectDirect(FilterHarness::PinOf(gate, PINDIR_OUTPUT).get(),
                                   FindPin(v.filter.get(), u"Subtitle").get(), nullptr),
              S_OK);
    EXPECT_EQ(graph->ConnectDirect(source->Pin(), FilterHarness::PinOf(v.filter.get(), PINDIR_INPUT).get(), nullptr),
              S_OK);
    EXPECT_EQ(
        graph->ConnectDirect(FilterHarness::PinOf(v.filter.get(), PINDIR_OUTPUT).get(), sink->InputPin(), nullptr),
        S_OK);
    source->Pin()->hold = true;
    auto control = graph.As<IMediaControl>();
    EXPECT_EQ(SUCCEEDED(control->Run()), true);
    // The test waits for end of stream rather than a count, because the splitter decides how many
    // packets it sends.
    WaitUntil([&] { return gate->ended.load(); }, "the subtitle stream's end");
    source->Pin()->OpenGate();
    // EC_COMPLETE arrives once the held frames have passed through VobSub to the sink.
    EXPECT_TRUE(WaitForEvent(graph.get(), EC_COMPLETE));
    control->Stop();
    *subtitlePackets = gate->samples.load();
    return sink->Samples();
}

TEST(VobSubPlugin, MkvSubRipStreamShowsAtItsTimes) {
    std::filesystem::path clip;
    for (const ClipCase& c : Clips())
        if (std::string(c.name).ends_with("srt.mkv")) clip = MakeClip(c.name, c.args);
    ASSERT_FALSE(clip.empty());
    // The clip's cues: 0.5-1.2 s and 1.5-2.5 s.
    const std::vector<REFERENCE_TIME> times = {UNITS / 5, UNITS * 8 / 10, UNITS * 13 / 10, UNITS * 2, UNITS * 28 / 10};
    const struct {
        int32_t alignment;
        Place place;
    } cases[] = {{2, Place::Bottom}, {8, Place::Top}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.alignment);
        VobSub v;
        v.SetAlignment(c.alignment);
        int packets = 0;
        const auto out = BurnEmbedded(clip, v, times, &packets);
        // Two cues arrive as two packets.
        EXPECT_EQ(packets, 2);
        ASSERT_EQ(out.size(), times.size());
        EXPECT_EQ(Places(out), (std::vector<Place>{Place::None, c.place, Place::None, c.place, Place::None}));
        // Frames outside the cues must be byte-for-byte equal to the input.
        EXPECT_EQ(out[0].bytes, InputFrame(7, 0));
        EXPECT_EQ(out[2].bytes, InputFrame(7, 2));
    }
}

TEST(VobSubPlugin, ProgramStreamDvdSubPicturesShowAtTheirTimes) {
    const auto dir = ScratchDir("vobsub-ps");
    const DvdStream stream = EncodeDvdCues(kDvdCues);
    const auto file = dir / "dvdsub.vob";
    // Finding one timestamped pack per cue shows the mux placed every packet.
    ASSERT_EQ(MuxDvdProgramStream(file, stream, kDvdCues).size(), kDvdCues.size());
    VobSub v;
    int packets = 0;
    const auto out = BurnEmbedded(file, v, kDvdFrames, &packets);
    // Every cue, the last one too, which starts where the container's
    // duration ends: without a stop asked for the splitter plays the file out.
    EXPECT_EQ(packets, int(kDvdCues.size()));
    ASSERT_EQ(out.size(), kDvdFrames.size());
    EXPECT_EQ(Places(out), kDvdPlaces);
}

TEST(VobSubPlugin, IdxSubFilesShowAtTheirTimes) {
    const auto dir = ScratchDir("vobsub-idx");
    const auto idx = WriteIdxSub(dir, "movie", kDvdCues);
    // Loading the .idx or the .sub must give the same pictures.
    for (const auto& path : {idx, dir / "movie.sub"}) {
        SCOPED_TRACE(path.string());
        VobSub v;
        ASSERT_EQ(v.control->LoadSubtitle(Wide(path).c_str()), S_OK);
        const auto out = BurnFrames(v.filter.get(), kDvdFrames);
        ASSERT_EQ(out.size(), kDvdFrames.size());
        EXPECT_EQ(Places(out), kDvdPlaces);
    }
    // Mode 1 puts the picture's top-left corner at x, y.
    VobSub v;
    ASSERT_EQ(v.control->LoadSubtitle(Wide(idx).c_str()), S_OK);
    // Position mode 1 with x 10 and y 20. The frame at 1.5 s falls in the 320x80 cue, so the first
    // changed luma row must be 20.
    ASSERT_EQ(v.control->SetPosition(1, 10, 20), S_OK);
    const auto out = BurnFrames(v.filter.get(), {UNITS * 3 / 2});
    ASSERT_EQ(out.size(), 1u);
    // The only frame burned is frame 0 of seed 7, so that is the reference.
    const auto rows = ChangedLumaRows(out[0].bytes, InputFrame(7, 0));
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.front(), 20);
    // An empty path unloads.
    ASSERT_EQ(v.control->LoadSubtitle(u""), S_OK);
    const auto cleared = BurnFrames(v.filter.get(), {UNITS * 3 / 2});
    ASSERT_EQ(cleared.size(), 1u);
    EXPECT_EQ(cleared[0].bytes, InputFrame(7, 0));
}

// A "size:" far below the pictures' own scales them far past the frame: only
// the part inside the frame is drawn, at once, and what lies outside it
// leaves the frame as it was.
TEST(VobSubPlugin, ASmallIdxSizeDrawsOnlyWithinTheFrame) {
    const auto dir = ScratchDir("vobsub-size");
    const auto idx = WriteIdxSub(dir, "movie", kDvdCues);
    std::string text;
    {
        std::ifstream in(idx);
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    // The size: line comes from the encoder header that WriteIdxSub copied into the .idx.
    const size_t at = text.find("size:");
    ASSERT_NE(at, std::string::npos);
    // If the size: line is the last line, the tail kept after it is empty.
    const size_t lineEnd = text.find('\n', at);
    // The cues: 16x16 at 0,0; 320x80 at 200,440; 300x60 at 100,60.
    const struct {
        const char* size;
        bool firstCovers;  // the first picture, scaled, reaches over the whole frame
    } cases[] = {{"1x1", true}, {"2x2", true}, {"16x12", true}, {"40x30", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        // Rewrites the .idx with only the size: value replaced; every other line stays as it was.
        std::ofstream(idx, std::ios::trunc) << text.substr(0, at) << "size: " << c.size
                                            << text.substr(lineEnd == std::string::npos ? text.size() : lineEnd);
        VobSub v;
        ASSERT_EQ(v.control->LoadSubtitle(Wide(idx).c_str()), S_OK);
        // Frames fall at 0.05 s (inside the 16x16 cue at 0 to 0.1 s), 1.5 s and 3.5 s (inside the
        // other two cues).
        const auto out = BurnFrames(v.filter.get(), {UNITS / 20, UNITS * 3 / 2, UNITS * 7 / 2});
        ASSERT_EQ(out.size(), 3u);
        const auto rows = ChangedLumaRows(out[0].bytes, InputFrame(7, 0));
        if (c.firstCovers) {
            EXPECT_EQ(rows.size(), size_t(kFrameHeight));
        } else {
            EXPECT_FALSE(rows.empty());
            EXPECT_LT(rows.size(), size_t(kFrameHeight));
        }
        // The other two lie right of the frame.
        EXPECT_EQ(out[1].bytes, InputFrame(7, 1));
        EXPECT_EQ(out[2].bytes, InputFrame(7, 2));
    }
}

TEST(VobSubPlugin, BadFilesAreRefused) {
    const auto dir = ScratchDir("vobsub-bad");
    std::string garbage(4096, '\0');
    // A fixed byte pattern computed from each index, so every run tests the same bytes.
    for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = char((i * 7919 + 13) % 256);
    WriteBytes(dir / "garbage.idx", garbage);
    WriteBytes(dir / "garbage.sub", garbage);
    WriteBytes(dir / "empty.idx", "");
    WriteBytes(dir / "empty.sub", "");
    // A valid first line with no .sub beside it.
    WriteBytes(dir / "alone.idx", "# VobSub index file, v7 (do not modify this line!)\n");
    const struct {
        const char* name;
        std::filesystem::path path;
        HRESULT expected;
    } cases[] = {
        {"garbage", dir / "garbage.idx", VFW_E_INVALID_FILE_FORMAT},
        {"empty", dir / "empty.idx", VFW_E_INVALID_FILE_FORMAT},
        {"no .sub beside it", dir / "alone.idx", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
        {"missing", dir / "missing.idx", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VobSub v;
        EXPECT_EQ(v.control->LoadSubtitle(Wide(c.path).c_str()), c.expected);
        // After a failed load, a frame inside a cue time still passes unchanged.
        const auto out = BurnFrames(v.filter.get(), {UNITS * 3 / 2});
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].bytes, InputFrame(7, 0));
    }
    VobSub v;
    // A null path gives E_POINTER, not a file error.
    EXPECT_EQ(v.control->LoadSubtitle(nullptr), E_POINTER);
}

// Garbage sub-picture packets and text cues that end before they start are
// skipped: the frames pass as they came.
TEST(VobSubPlugin, BadStreamPacketsAreSkipped) {
    CMediaType dvd(&MEDIATYPE_Subtitle);
    dvd.SetSubtype(&MEDIASUBTYPE_DVD_SUBPICTURE);
    CMediaType text(&MEDIATYPE_Subtitle);
    text.SetSubtype(&MEDIASUBTYPE_UTF8);
    const struct {
        const char* name;
        CMediaType type;
        std::vector<SampleSpec> samples;
    } cases[] = {
        {"garbage sub-pictures",
         dvd,
         {{0, UNITS * 5, 300, true}, {UNITS, UNITS * 2, 2000, true}, {UNITS, UNITS * 2, 1, true}}},
        {"text ending before it starts", text, {{UNITS, UNITS / 2, 20, true}, {UNITS * 2, UNITS, 20, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VobSub v;
        PinPlan video;
        video.type = PlanarVideoType();
        video.samples = FramesAt({UNITS / 2, UNITS * 3 / 2, UNITS * 5 / 2});
        video.seed = 7;
        PinPlan subs;
        subs.type = c.type;
        subs.samples = c.samples;
        subs.seed = 99;
        ComPtr<IGraphBuilder> graph = NewGraph();
        // Pin 0 carries video and pin 1 carries the case's subtitle samples; seed 99 makes their
        // bytes differ from the video's.
        auto* source = new ScriptSource({std::move(video), std::move(subs)});
        ComPtr<IBaseFilter> sourceRef(source);
        SinkOptions options;
        options.keepBytes = true;
        auto* sink = new RecordingSink(options);
        ComPtr<IBaseFilter> sinkRef(sink);
        graph->AddFilter(source, u"source");
        graph->AddFilter(v.filter.get(), u"vobsub");
        graph->AddFilter(sink, u"sink");
        ASSERT_EQ(
            graph->ConnectDirect(source->PinAt(0), FilterHarness::PinOf(v.filter.get(), PINDIR_INPUT).get(), nullptr),
            S_OK);
        ASSERT_EQ(graph->ConnectDirect(source->PinAt(1), FindPin(v.filter.get(), u"Subtitle").get(), nullptr), S_OK);
        ASSERT_EQ(
            graph->ConnectDirect(FilterHarness::PinOf(v.filter.get(), PINDIR_OUTPUT).get(), sink->InputPin(), nullptr),
            S_OK);
        // Video is held until every subtitle sample has been handed over, so the bad packets are
        // already in the filter before any frame arrives.
        source->PinAt(0)->hold = true;
        auto control = graph.As<IMediaControl>();
        ASSERT_TRUE(SUCCEEDED(control->Run()));
        const int count = int(c.samples.size());
        WaitUntil([&] { return source->PinAt(1)->Returned() >= count; }, "subtitle samples delivered");
        source->PinAt(0)->OpenGate();
        EXPECT_TRUE(WaitForEvent(graph.get(), EC_COMPLETE));
        control->Stop();
        const auto out = sink->Samples();
        ASSERT_EQ(out.size(), 3u);
        // Every frame must come through unchanged: the bad packets draw nothing.
        for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i].bytes, InputFrame(7, i)) << i;
    }
}

TEST(VobSubPlugin, SubtitleInputTakesOnlySubtitleTypes) {
    VobSub v;
    ComPtr<IPin> pin = FindPin(v.filter.get(), u"Subtitle");
    ASSERT_TRUE(pin);
    const struct {
        GUID major, sub;
        HRESULT expected;
    } cases[] = {
        {MEDIATYPE_Subtitle, MEDIASUBTYPE_UTF8, S_OK},
        {MEDIATYPE_Subtitle, MEDIASUBTYPE_ASS, S_OK},
        {MEDIATYPE_Subtitle, MEDIASUBTYPE_DVD_SUBPICTURE, S_OK},
        {MEDIATYPE_DVD_ENCRYPTED_PACK, MEDIASUBTYPE_DVD_SUBPICTURE, S_OK},
        {MEDIATYPE_DVD_ENCRYPTED_PACK, MEDIASUBTYPE_UTF8, S_FALSE},
        {MEDIATYPE_Video, MEDIASUBTYPE_YV12, S_FALSE},
    };
    for (const auto& c : cases) {
        CMediaType mt(&c.major);
        mt.SetSubtype(&c.sub);
        // Any result other than S_OK is folded into S_FALSE, so each refusal only has to be a
        // refusal, not a particular code.
        EXPECT_EQ(pin->QueryAccept(&mt) == S_OK ? S_OK : S_FALSE, c.expected);
    }
}

}  // namespace
}  // namespace lumo::test
