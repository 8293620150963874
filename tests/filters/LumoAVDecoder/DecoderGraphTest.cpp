// The decoder plug-in behind the splitter plug-in on the clip table: what it
// delivers against what ffmpeg decodes, seeks, damaged files.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "DecoderGraph.h"
#include "IDecoderThreads.h"
#include "platform/ByteOrder.h"
#include "tests/common/ClipTable.h"

namespace lumo::test {
namespace {

constexpr REFERENCE_TIME kFrame = 400'000;  // the clips' 25 frames per second

const ClipCase& ClipNamed(const std::string& name) {
    static const std::vector<ClipCase> clips = Clips();
    for (const ClipCase& c : clips)
        if (name == c.name) return c;
    ADD_FAILURE() << name;
    return clips.front();
}
std::filesystem::path MakeNamed(const std::string& name) {
    const ClipCase& c = ClipNamed(name);
    return MakeClip(c.name, c.args);
}

std::vector<std::string> ClipNames() {
    std::vector<std::string> names;
    for (const ClipCase& c : Clips()) names.push_back(c.name);
    return names;
}

std::string TestName(const ::testing::TestParamInfo<std::string>& info) {
    std::string n = info.param;
    std::replace_if(
        n.begin(), n.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return n;
}

lumo::video::RawVideo RawOf(const CMediaType& mt) {
    lumo::video::RawVideo v;
    EXPECT_TRUE(lumo::video::ReadRawVideo(mt, v).ok());
    return v;
}

// ---- every clip, start to end ----

class DecoderClips : public ::testing::TestWithParam<std::string> {};

// Every picture, in order, is the one ffmpeg decodes, with times that follow
// each other from 0.
TEST_P(DecoderClips, VideoFramesMatchFfmpeg) {
    const auto file = MakeNamed(GetParam());
    ASSERT_FALSE(file.empty());
    const std::vector<std::string> expected = FfmpegFrameMd5(file, "yuv420p");
    ASSERT_FALSE(expected.empty());
    DecoderGraph d(file, StreamKind::Video, MEDIASUBTYPE_I420);
    ASSERT_EQ(d.connected, S_OK);
    const auto v = RawOf(d.sink->Connected());
    EXPECT_EQ(v.width, 160);
    EXPECT_EQ(v.height, 120);
    EXPECT_EQ(v.imageSize, 160u * 120 * 3 / 2);
    ASSERT_EQ(d.RunToEnd(), S_OK);
    const std::vector<SinkSample> got = d.sink->Samples();
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(got[i].bytes.size(), v.imageSize);
        EXPECT_EQ(Md5(got[i].bytes), expected[i]);
        EXPECT_FALSE(got[i].preroll);
        if (i > 0) { EXPECT_GT(got[i].start, got[i - 1].start); }
    }
    EXPECT_TRUE(got.front().discontinuity);
}

// Whatever thread count the decoder is given (0: one per usable processor),
// it delivers ffmpeg's pictures in order; counts outside 0..8 are refused.
TEST(DecoderThreads, EveryCountDecodesFfmpegsPictures) {
    const auto file = MakeNamed("h264-aac.mp4");
    ASSERT_FALSE(file.empty());
    const std::vector<std::string> expected = FfmpegFrameMd5(file, "yuv420p");
    ASSERT_FALSE(expected.empty());
    for (const int32_t threads : {0, 1, 3, kDecoderMaxThreads}) {
        SCOPED_TRACE(threads);
        DecoderGraph d(file, StreamKind::Video, MEDIASUBTYPE_I420);
        ASSERT_EQ(d.connected, S_OK);
        auto setting = lumo::QueryAs<IDecoderThreads>(d.decoder.get());
        ASSERT_TRUE(setting);
        for (const int32_t refused : {-1, kDecoderMaxThreads + 1})
            EXPECT_EQ(setting->SetThreadCount(refused), E_INVALIDARG);
        ASSERT_EQ(setting->SetThreadCount(threads), S_OK);
        int32_t read = -1;
        ASSERT_EQ(setting->GetThreadCount(&read), S_OK);
        EXPECT_EQ(read, threads);
        ASSERT_EQ(d.RunToEnd(), S_OK);
        const std::vector<SinkSample> got = d.sink->Samples();
        ASSERT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(Md5(got[i].bytes), expected[i]) << i;
    }
}

// A sink that reads the decoder's frame where it lies (as the renderer does),
// then takes the sample's bytes and writes over them (as a filter that draws
// on its input would).
class ScribblingSink final : public TypeSink {
public:
    ScribblingSink() : TypeSink(MEDIATYPE_Video, MEDIASUBTYPE_I420) {}
    HRESULT DoRenderSample(IMediaSample* sample) override {
        auto picture = lumo::QueryAs<IPictureSample>(sample);
        const std::shared_ptr<const AVFrame> frame = picture ? picture->AttachedPicture() : nullptr;
        const video::RawVideo v = RawOf(Connected());
        std::vector<uint8_t> shared(v.imageSize);
        if (frame) video::CopyFrame(*frame, v, shared.data());
        {
            std::lock_guard<std::mutex> lock(framesLock_);
            frames_.push_back(frame ? Md5(shared) : std::string());
        }
        const HRESULT hr = TypeSink::DoRenderSample(sample);
        BYTE* p = nullptr;
        if (SUCCEEDED(sample->GetPointer(&p))) std::memset(p, 0x5A, size_t(sample->GetSize()));
        return hr;
    }
    std::vector<std::string> Frames() {
        std::lock_guard<std::mutex> lock(framesLock_);
        return frames_;
    }

private:
    std::mutex framesLock_;
    std::vector<std::string> frames_;
};

// The decoder shares its frames with the sample: a reader sees ffmpeg's
// pictures in place and in the sample's bytes, and one that writes into the
// bytes changes nothing the codec decodes later pictures from.
TEST(DecoderFrames, SharedFramesStayTheCodecsOwn) {
    const auto file = MakeNamed("h264-aac.mp4");
    ASSERT_FALSE(file.empty());
    const std::vector<std::string> expected = FfmpegFrameMd5(file, "yuv420p");
    ASSERT_GT(expected.size(), 10u);
    for (const int32_t threads : {1, kDecoderMaxThreads}) {
        SCOPED_TRACE(threads);
        PluginGraph g(file);
        ASSERT_EQ(g.connected, S_OK);
        auto decoder = CreateFrom<IBaseFilter>(DecoderPlugin(), CLSID_LumoVideoDecoder);
        ASSERT_TRUE(decoder);
        ASSERT_EQ(lumo::QueryAs<IDecoderThreads>(decoder.get())->SetThreadCount(threads), S_OK);
        auto* sink = new ScribblingSink;
        ComPtr<IBaseFilter> sinkRef(sink);
        g.graph->AddFilter(decoder.get(), u"decoder");
        g.graph->AddFilter(sink, u"sink");
        ASSERT_EQ(g.graph->ConnectDirect(g.Pin(StreamKind::Video).get(),
                                         FilterHarness::PinOf(decoder.get(), PINDIR_INPUT).get(), nullptr),
                  S_OK);
        ASSERT_EQ(
            g.graph->ConnectDirect(FilterHarness::PinOf(decoder.get(), PINDIR_OUTPUT).get(), sink->InputPin(), nullptr),
            S_OK);
        ASSERT_EQ(g.control->Run(), S_OK);
        ASSERT_TRUE(WaitForEvent(g.graph.get(), EC_COMPLETE));
        g.control->Stop();
        const std::vector<std::string> frames = sink->Frames();
        const std::vector<SinkSample> got = sink->Samples();
        ASSERT_EQ(frames.size(), expected.size());
        ASSERT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(frames[i], expected[i]) << i;
            EXPECT_EQ(Md5(got[i].bytes), expected[i]) << i;
        }
    }
}

// As many samples per channel as ffmpeg decodes, give or take one frame, in
// 16-bit PCM at the stream's rate and channels, with times that join.
TEST_P(DecoderClips, AudioSamplesMatchFfmpeg) {
    const auto file = MakeNamed(GetParam());
    ASSERT_FALSE(file.empty());
    DecoderGraph d(file, StreamKind::Audio, MEDIASUBTYPE_PCM);
    ASSERT_EQ(d.connected, S_OK);
    const CMediaType mt = d.sink->Connected();
    ASSERT_GE(mt.cbFormat, sizeof(WAVEFORMATEX));
    const auto* w = reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat);
    EXPECT_EQ(w->wBitsPerSample, 16);
    EXPECT_EQ(w->nBlockAlign, w->nChannels * 2);
    EXPECT_TRUE(w->nSamplesPerSec == 44100 || w->nSamplesPerSec == 48000) << w->nSamplesPerSec;
    ASSERT_EQ(d.RunToEnd(), S_OK);
    long total = 0, largest = 0;
    const std::vector<SinkSample> got = d.sink->Samples();
    ASSERT_FALSE(got.empty());
    for (size_t i = 0; i < got.size(); ++i) {
        const long n = long(got[i].bytes.size()) / w->nBlockAlign;
        total += n;
        largest = std::max(largest, n);
        if (i > 0) { EXPECT_NEAR(double(got[i].start), double(got[i - 1].stop), 1e4) << i; }
    }
    const long expected = FfmpegAudioSamples(file, w->nChannels);
    EXPECT_LE(std::abs(total - expected), largest) << "ffmpeg " << expected << ", decoder " << total;
}

// Six channels come as WAVEFORMATEXTENSIBLE with the 5.1 speaker mask, as
// many samples as ffmpeg decodes.
TEST(DecoderAudio, SixChannelsComeAsExtensiblePcm) {
    const auto file = MakeClip("aac-51.mp4", kVideoIn +
                                                 "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=3 "
                                                 "-af aformat=channel_layouts=5.1 " +
                                                 kX264 + "-c:a aac");
    ASSERT_FALSE(file.empty());
    DecoderGraph d(file, StreamKind::Audio, MEDIASUBTYPE_PCM);
    ASSERT_EQ(d.connected, S_OK);
    const CMediaType mt = d.sink->Connected();
    ASSERT_EQ(mt.cbFormat, 40u);
    const uint8_t* p = mt.pbFormat;
    EXPECT_EQ(GetLE16(p), 0xFFFE);
    EXPECT_EQ(GetLE16(p + 2), 6);
    EXPECT_EQ(GetLE32(p + 20), 0x3Fu);
    ASSERT_EQ(d.RunToEnd(), S_OK);
    long total = 0;
    for (const SinkSample& s : d.sink->Samples()) total += long(s.bytes.size()) / 12;
    EXPECT_LE(std::abs(total - FfmpegAudioSamples(file, 6)), 1024);
}

INSTANTIATE_TEST_SUITE_P(Table, DecoderClips, ::testing::ValuesIn(ClipNames()), TestName);

// ---- output formats ----

struct FormatCase {
    const GUID* subtype;
    const char* pixFmt;
    bool info2;
};

// Each raw format the decoder offers, asked for by a sink that takes only it,
// carries ffmpeg's pictures in that format.
TEST(DecoderFormats, EachOutputFormatMatchesFfmpeg) {
    const auto file = MakeNamed("h264-aac.mp4");
    const FormatCase cases[] = {
        {&MEDIASUBTYPE_I420, "yuv420p", false}, {&MEDIASUBTYPE_YV12, "yuv420p", true},
        {&MEDIASUBTYPE_NV12, "nv12", true},     {&MEDIASUBTYPE_YUY2, "yuyv422", true},
        {&MEDIASUBTYPE_RGB32, "bgra", true},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.pixFmt);
        const std::vector<std::string> expected = FfmpegFrameMd5(file, c.pixFmt);
        DecoderGraph d(file, StreamKind::Video, *c.subtype, c.info2 ? FORMAT_VideoInfo2 : FORMAT_VideoInfo);
        ASSERT_EQ(d.connected, S_OK);
        const CMediaType mt = d.sink->Connected();
        EXPECT_EQ(mt.formattype, c.info2 ? FORMAT_VideoInfo2 : FORMAT_VideoInfo);
        const auto v = RawOf(mt);
        EXPECT_EQ(v.stride, 160);
        EXPECT_EQ(v.imageSize, lumo::video::ImageBytes(*v.format, 160, 120));
        ASSERT_EQ(d.RunToEnd(), S_OK);
        const std::vector<SinkSample> got = d.sink->Samples();
        ASSERT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(Md5(AsFfmpegLayout(got[i].bytes, v)), expected[i]) << i;
    }
}

// What the output pin offers once the input is connected: the codec's own
// layout (4:2:0, so I420) first, then the others, each as VIDEOINFOHEADER2
// and VIDEOINFOHEADER of the input's size with the right bit counts, codes
// and picture sizes.
TEST(DecoderFormats, OfferedInOrder) {
    DecoderGraph d(MakeNamed("h264-aac.mp4"), StreamKind::Video);
    ASSERT_EQ(d.connected, S_OK);
    ComPtr<IEnumMediaTypes> types;
    ASSERT_EQ(FilterHarness::PinOf(d.decoder.get(), PINDIR_OUTPUT)->EnumMediaTypes(types.Put()), S_OK);
    struct Want {
        const GUID* subtype;
        WORD bits;
        DWORD compression;
        DWORD size;
    };
    const Want wants[] = {
        {&MEDIASUBTYPE_I420, 12, 0x30323449, 28800}, {&MEDIASUBTYPE_YV12, 12, 0x32315659, 28800},
        {&MEDIASUBTYPE_NV12, 12, 0x3231564E, 28800}, {&MEDIASUBTYPE_YUY2, 16, 0x32595559, 38400},
        {&MEDIASUBTYPE_RGB32, 32, 0, 76800},
    };
    for (const Want& w : wants)
        for (const GUID* format : {&FORMAT_VideoInfo2, &FORMAT_VideoInfo}) {
            AM_MEDIA_TYPE* mt = nullptr;
            ULONG n = 0;
            ASSERT_EQ(types->Next(1, &mt, &n), S_OK);
            const CMediaType t(*mt);
            DeleteMediaType(mt);
            EXPECT_EQ(t.subtype, *w.subtype);
            EXPECT_EQ(t.formattype, *format);
            EXPECT_EQ(t.lSampleSize, w.size);
            const BITMAPINFOHEADER& b = *format == FORMAT_VideoInfo2
                                            ? reinterpret_cast<const VIDEOINFOHEADER2*>(t.pbFormat)->bmiHeader
                                            : reinterpret_cast<const VIDEOINFOHEADER*>(t.pbFormat)->bmiHeader;
            EXPECT_EQ(b.biWidth, 160);
            EXPECT_EQ(b.biHeight, 120);
            EXPECT_EQ(b.biBitCount, w.bits);
            EXPECT_EQ(b.biCompression, w.compression);
            EXPECT_EQ(b.biSizeImage, w.size);
            if (*format == FORMAT_VideoInfo2) {
                const auto* h = reinterpret_cast<const VIDEOINFOHEADER2*>(t.pbFormat);
                EXPECT_EQ(h->AvgTimePerFrame, kFrame);
                EXPECT_EQ(h->dwPictAspectRatioX, 4u);
                EXPECT_EQ(h->dwPictAspectRatioY, 3u);
            }
        }
    AM_MEDIA_TYPE* mt = nullptr;
    ULONG n = 0;
    EXPECT_NE(types->Next(1, &mt, &n), S_OK);
}

// The float output carries the same samples as the 16-bit one.
TEST(DecoderAudio, FloatOutputMatchesPcm) {
    const auto file = MakeNamed("vp8-vorbis.webm");
    const GUID floatType = FourccSubtype(3);
    std::vector<std::vector<double>> runs;
    for (const GUID* subtype : {&MEDIASUBTYPE_PCM, &floatType}) {
        DecoderGraph d(file, StreamKind::Audio, *subtype);
        ASSERT_EQ(d.connected, S_OK);
        ASSERT_EQ(d.RunToEnd(), S_OK);
        std::vector<double> values;
        for (const SinkSample& s : d.sink->Samples()) {
            if (*subtype == floatType) {
                for (size_t i = 0; i + 4 <= s.bytes.size(); i += 4) {
                    float f;
                    std::memcpy(&f, &s.bytes[i], 4);
                    values.push_back(f);
                }
            } else {
                for (size_t i = 0; i + 2 <= s.bytes.size(); i += 2)
                    values.push_back(int16_t(GetLE16(&s.bytes[i])) / 32768.0);
            }
        }
        runs.push_back(std::move(values));
    }
    ASSERT_EQ(runs[0].size(), runs[1].size());
    double peak = 0;
    for (size_t i = 0; i < runs[0].size(); ++i) {
        EXPECT_NEAR(runs[0][i], runs[1][i], 1.0 / 16384) << i;
        peak = std::max(peak, std::abs(runs[1][i]));
    }
    EXPECT_GT(peak, 0.1);  // a sine, not silence
}

// ---- seeks ----

// The start of each picture, in presentation order, as ffprobe times the
// video packets from the file's start.
std::vector<REFERENCE_TIME> PictureStarts(const std::filesystem::path& file) {
    const Probe probe = ProbeFile(file);
    AvDemuxer d;
    EXPECT_TRUE(d.OpenFile(file.string()).ok());
    const int video = d.Picked(StreamKind::Video);
    std::vector<REFERENCE_TIME> starts;
    for (const ProbedPacket& p : probe.packets) {
        if (p.stream != video || p.pts == INT64_MIN) continue;
        const AVRational tb = probe.timeBases[size_t(p.stream)];
        starts.push_back(av_rescale_q(p.pts, tb, AVRational{1, 10'000'000}) -
                         REFERENCE_TIME(probe.startTime * 1e7 + 0.5));
    }
    std::sort(starts.begin(), starts.end());
    return starts;
}

// The picture shown at `position`.
size_t PictureAt(const std::vector<REFERENCE_TIME>& starts, REFERENCE_TIME position) {
    size_t i = 0;
    while (i + 1 < starts.size() && starts[i + 1] <= position) ++i;
    return i;
}

// After each seek, paused or running, the first picture shown is the frame
// at the position (the one ffmpeg numbers so), whatever came from the key
// frame before it, and it starts at or just before 0.
TEST(DecoderSeek, FirstFrameAfterSeekIsTheFrameAtThePosition) {
    for (const char* name : {"h264-aac.mp4", "vp8-vorbis.webm", "mpeg4-mp3.avi", "h264-vorbis-2a-srt.mkv"}) {
        SCOPED_TRACE(name);
        const auto file = MakeNamed(name);
        const std::vector<std::string> md5 = FfmpegFrameMd5(file, "yuv420p");
        ASSERT_GE(md5.size(), 70u);
        const std::vector<REFERENCE_TIME> starts = PictureStarts(file);
        ASSERT_EQ(starts.size(), md5.size());
        DecoderGraph d(file, StreamKind::Video, MEDIASUBTYPE_I420);
        ASSERT_EQ(d.connected, S_OK);
        ASSERT_EQ(d.g.control->Pause(), S_OK);
        // Mid-GOP positions on and between frame starts, forwards and back.
        const REFERENCE_TIME positions[] = {38 * kFrame, 12 * kFrame + 150'000, 60 * kFrame, 26 * kFrame + 10'000,
                                            3 * kFrame,  49 * kFrame + 399'000};
        int n = 0;
        for (const REFERENCE_TIME position : positions) {
            SCOPED_TRACE(position);
            if (n++ == 3) { ASSERT_EQ(d.g.control->Run(), S_OK); }
            const int flushes = NextFlush(d.sink);
            ASSERT_EQ(d.g.Seek(position), S_OK);
            d.sink->WaitForSampleAfterFlush(flushes);
            SinkSample first;
            for (const SinkSample& s : d.sink->Samples())
                if (s.flushes == flushes) {
                    first = s;
                    break;
                }
            EXPECT_EQ(first.segmentStart, position);
            EXPECT_LE(first.start, 0);
            EXPECT_GT(first.stop, 0);
            EXPECT_FALSE(first.preroll);
            EXPECT_TRUE(first.discontinuity);
            const auto at = std::find(md5.begin(), md5.end(), Md5(first.bytes));
            EXPECT_EQ(size_t(at - md5.begin()), PictureAt(starts, position)) << first.start;
        }
        EXPECT_EQ(d.g.control->Stop(), S_OK);
    }
}

// ---- bad input ----

// The debug output goes to a hook while it lives.
struct HookGuard {
    explicit HookGuard(lumo::DebugOutputHook hook) : previous(lumo::SetDebugOutputHook(std::move(hook))) {}
    ~HookGuard() { lumo::SetDebugOutputHook(previous); }
    lumo::DebugOutputHook previous;
};

// A file with bytes overwritten in its middle decodes to its end: pictures
// come from after the damage, the damage is reported once, and no error
// ends the run.
TEST(DecoderBadInput, DamagedFilesDecodeToTheEnd) {
    int reported = 0;
    for (const char* name : {"h264-aac.mp4", "mpeg4-mp3.avi", "mpeg2-mp2.ts", "vp8-vorbis.webm"}) {
        for (const StreamKind kind : {StreamKind::Video, StreamKind::Audio}) {
            SCOPED_TRACE(std::string(name) + (kind == StreamKind::Video ? " video" : " audio"));
            const auto damaged = DamagedCopy(MakeNamed(name), std::string("damaged-") + name, 0.4, 3000);
            std::atomic<int> reports{0};
            {
                const HookGuard hook([&](std::string_view text) {
                    if (text.find("Decoder: damaged input") != std::string_view::npos) ++reports;
                });
                DecoderGraph d(damaged, kind);
                ASSERT_EQ(d.connected, S_OK);
                ASSERT_EQ(d.g.control->Run(), S_OK);
                EXPECT_TRUE(WaitForEvent(d.g.graph.get(), EC_COMPLETE));
                const std::vector<SinkSample> got = d.sink->Samples();
                ASSERT_FALSE(got.empty());
                EXPECT_GT(got.back().stop, 2 * UNITS);
                EXPECT_EQ(d.g.control->Stop(), S_OK);
            }
            EXPECT_LE(reports.load(), 1);
            reported += reports.load();
        }
    }
    // Some of the damage reaches the codecs (the rest only the demuxer).
    EXPECT_GE(reported, 2);
}

}  // namespace
}  // namespace lumo::test
