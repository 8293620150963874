// The JRF source plug-in on JRF files the mux made from the clip table:
// pins and media types as the mux described them, every packet with its time
// and sync flag, a lossless JRF -> JRF remux, seeking through the key-frame
// index, the film information and tags, and files it cannot take.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>

#include "ILumoSplitterSettings.h"
#include "JRFSourceGraph.h"
#include "filters/LumoJRFSource/JRFSource.h"
#include "mediainfo/JRFReader.h"
#include "muxfilter/MuxMediaFormat.h"
#include "tests/common/ClipTable.h"
#include "tests/common/FilterHarness.h"
#include "tests/common/JRFTestData.h"
#include "tests/common/TagExpect.h"

using namespace lumo::test;
using lumo::jrf::CJRFReader;
using lumo::jrf::ReadError;

namespace {

const char16_t* PinOfKind(uint16_t kind) { return kind == lumo::jrf::kStreamKindVideo ? u"Video" : u"Audio"; }

struct FilePacket {
    std::vector<uint8_t> bytes;
    int64_t time;
    bool sync;
};
// The packets of the file per pin, in file order.
std::map<std::u16string, std::vector<FilePacket>> PacketsOf(const CJRFReader& r) {
    std::map<std::u16string, std::vector<FilePacket>> out;
    for (const auto& p : r.Packets()) {
        for (const auto& s : r.Streams()) {
            if (s.number != p.stream) continue;
            FilePacket f{{}, p.time, (p.flags & lumo::jrf::kPacketFlagSync) != 0};
            EXPECT_TRUE(r.ReadPayload(p, f.bytes));
            out[PinOfKind(s.kind)].push_back(std::move(f));
        }
    }
    return out;
}

void ExpectSameDesc(const MUX_STREAM_DESC& got, const MUX_STREAM_DESC& want) {
    EXPECT_EQ(got.kind, want.kind);
    EXPECT_EQ(got.formatCode, want.formatCode);
    EXPECT_EQ(got.majorType, want.majorType);
    EXPECT_EQ(got.subType, want.subType);
    EXPECT_EQ(0, std::memcmp(got.codecName, want.codecName, sizeof got.codecName));
    EXPECT_EQ(0, std::memcmp(&got.video, &want.video, sizeof got.video));
    EXPECT_EQ(0, std::memcmp(&got.audio, &want.audio, sizeof got.audio));
    EXPECT_EQ(got.extra, want.extra);
}

class JRFSourcePlugin : public ::testing::TestWithParam<JrfCase> {};

// Pins with the media types the mux described (as it describes them again),
// and every packet of the file once, byte for byte, with its time and sync flag.
TEST_P(JRFSourcePlugin, DeliversEveryPacketAsTheMuxWroteIt) {
    const MadeJrf& made = Made(GetParam());
    CJRFReader reader;
    ASSERT_EQ(reader.Open(made.path), ReadError::None) << reader.ErrorText();
    SourceGraph g(made.path);
    ASSERT_EQ(g.loaded, S_OK);
    ASSERT_EQ(reader.Streams().size(), 2u);
    const MuxConfig config = Config(GetParam().video, GetParam().audio);
    for (const auto& s : reader.Streams()) {
        SCOPED_TRACE(s.kind);
        ComPtr<IPin> pin = FindPin(g.source.get(), PinOfKind(s.kind));
        ASSERT_TRUE(pin);
        ComPtr<IEnumMediaTypes> types;
        ASSERT_EQ(pin->EnumMediaTypes(types.Put()), S_OK);
        AM_MEDIA_TYPE* mt = nullptr;
        ASSERT_EQ(types->Next(1, &mt, nullptr), S_OK);
        MUX_STREAM_DESC again;
        ASSERT_EQ(DescribeMediaType(*mt, config, again), S_OK);
        ExpectSameDesc(again, s.desc);
        // The same type and format block as the mux received from the splitter,
        // where the mux keeps every field of the block.
        CMediaType received = made.received.at(PinOfKind(s.kind));
        // A bit rate the container did not announce is the one the file measured.
        if (received.formattype == FORMAT_MPEG2Video && received.cbFormat >= sizeof(VIDEOINFOHEADER2)) {
            auto* h = reinterpret_cast<VIDEOINFOHEADER2*>(received.pbFormat);
            if (h->dwBitRate == 0) h->dwBitRate = s.desc.video.bitRate;
        }
        EXPECT_EQ(mt->majortype, received.majortype);
        EXPECT_EQ(mt->subtype, received.subtype);
        EXPECT_EQ(mt->formattype, received.formattype);
        if (mt->formattype == FORMAT_WaveFormatEx || mt->formattype == FORMAT_MPEG2Video) {
            ASSERT_EQ(mt->cbFormat, received.cbFormat);
            for (ULONG i = 0; i < mt->cbFormat; ++i)
                ASSERT_EQ(mt->pbFormat[i], received.pbFormat[i]) << "format byte " << i;
        }
        DeleteMediaType(mt);
    }
    g.AttachAll();
    ASSERT_EQ(g.control->Run(), S_OK);
    ASSERT_TRUE(WaitForEvent(g.graph.get(), EC_COMPLETE));
    const auto expected = PacketsOf(reader);
    for (auto& [name, sink] : g.sinks) {
        SCOPED_TRACE(lumo::Utf16ToUtf8(name));
        const auto samples = sink->Samples();
        const auto& want = expected.at(name);
        ASSERT_EQ(samples.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            ASSERT_EQ(samples[i].bytes, want[i].bytes) << i;
            ASSERT_EQ(samples[i].start, want[i].time) << i;
            ASSERT_EQ(samples[i].sync, want[i].sync) << i;
        }
    }
    EXPECT_EQ(g.control->Stop(), S_OK);
}

// JRF -> JRF source -> mux -> JRF: the same streams and packets.
TEST_P(JRFSourcePlugin, RemuxIntoAJrfIsLossless) {
    const MadeJrf& made = Made(GetParam());
    const std::string again = ScratchPath(std::string(GetParam().clip) + ".again.jrf").string();
    {
        SourceGraph g(made.path);
        ASSERT_EQ(g.loaded, S_OK);
        auto tags = Tags();
        MuxInto(g.graph.get(), g.source.get(), again, Config(GetParam().video, GetParam().audio), tags);
    }
    CJRFReader a, b;
    ASSERT_EQ(a.Open(made.path), ReadError::None) << a.ErrorText();
    ASSERT_EQ(b.Open(again), ReadError::None) << b.ErrorText();
    ASSERT_EQ(a.Streams().size(), b.Streams().size());
    for (size_t i = 0; i < a.Streams().size(); ++i) {
        SCOPED_TRACE(i);
        ExpectSameDesc(b.Streams()[i].desc, a.Streams()[i].desc);
    }
    ASSERT_EQ(a.Packets().size(), b.Packets().size());
    std::vector<uint8_t> pa, pb;
    for (size_t i = 0; i < a.Packets().size(); ++i) {
        const auto &x = a.Packets()[i], &y = b.Packets()[i];
        ASSERT_EQ(x.stream, y.stream) << i;
        ASSERT_EQ(x.time, y.time) << i;
        ASSERT_EQ(x.flags, y.flags) << i;
        ASSERT_TRUE(a.ReadPayload(x, pa));
        ASSERT_TRUE(b.ReadPayload(y, pb));
        ASSERT_EQ(pa, pb) << i;
    }
    EXPECT_EQ(a.Index(), b.Index());
}

// Paused seeks land on the key frame of the index at or before the position.
TEST_P(JRFSourcePlugin, SeeksLandOnTheKeyFrameAtOrBeforeThePosition) {
    const MadeJrf& made = Made(GetParam());
    CJRFReader reader;
    ASSERT_EQ(reader.Open(made.path), ReadError::None);
    ASSERT_GE(reader.Index().size(), 2u);
    SourceGraph g(made.path);
    ASSERT_EQ(g.loaded, S_OK);
    g.AttachAll();
    LONGLONG duration = 0;
    ASSERT_EQ(g.graph.As<IMediaSeeking>()->GetDuration(&duration), S_OK);
    EXPECT_EQ(duration, LONGLONG(reader.Head().duration) * 10'000);
    const auto& index = reader.Index();
    const REFERENCE_TIME positions[] = {index[1].time, index[1].time + 1, index[1].time - 1,
                                        index.back().time + kSecond / 10, kSecond / 3};
    ASSERT_EQ(g.control->Pause(), S_OK);
    RecordingSink* video = g.sinks.at(u"Video");
    for (REFERENCE_TIME position : positions) {
        SCOPED_TRACE(position);
        REFERENCE_TIME key = index.front().time;
        for (const auto& e : index)
            if (e.time <= position) key = e.time;
        const int flushes = NextFlush(video);
        ASSERT_EQ(g.Seek(position), S_OK);
        ExpectSeekLanded(video, flushes, position, key);
    }
    // Running from the last seek, every stream comes to its end; a seek while
    // running lands the same way.
    ASSERT_EQ(g.control->Run(), S_OK);
    ASSERT_TRUE(WaitForEvent(g.graph.get(), EC_COMPLETE));
    const REFERENCE_TIME running = index[1].time + kSecond / 10;
    const int flushes = NextFlush(video);
    ASSERT_EQ(g.Seek(running), S_OK);
    ExpectSeekLanded(video, flushes, running, index[1].time);
    // A Vorbis stream sends its headers again after the seek, without times.
    if (std::string(GetParam().audio) == "VORBIS") {
        RecordingSink* audio = g.sinks.at(u"Audio");
        const int last = NextFlush(audio) - 1;
        const auto since = [&] {
            std::vector<SinkSample> after;
            for (const auto& s : audio->samples)
                if (s.flushes == last) after.push_back(s);
            return after;
        };
        ASSERT_TRUE(WaitUntil(
            audio->mutex, [&] { return since().size() > 3; }, "audio after the seek"));
        std::vector<SinkSample> after;
        {
            std::lock_guard<std::mutex> lock(audio->mutex);
            after = since();
        }
        const auto expected = PacketsOf(reader).at(u"Audio");
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(after[i].bytes, expected[i].bytes) << i;
            EXPECT_FALSE(after[i].timed) << i;
        }
        EXPECT_TRUE(after[3].timed);
    }
    EXPECT_EQ(g.control->Stop(), S_OK);
}

// The stop position stays the duration through seeks; playback after them
// runs to the end of the file.
TEST_P(JRFSourcePlugin, SeeksKeepTheStopPositionAtTheDuration) {
    const MadeJrf& made = Made(GetParam());
    SourceGraph g(made.path);
    ASSERT_EQ(g.loaded, S_OK);
    g.AttachAll();
    ExpectSeeksKeepTheStopAtTheEnd(g.graph.get(), g.source.get(), g.sinks.at(u"Video"));
}

// The film hash, film name and tags of the file through the info interface.
TEST_P(JRFSourcePlugin, TheInfoInterfaceGivesTheFilmAndItsTags) {
    const MadeJrf& made = Made(GetParam());
    SourceGraph g(made.path);
    ASSERT_EQ(g.loaded, S_OK);
    auto info = g.source.As<ILumoSplitterInfo>();
    ASSERT_TRUE(info);
    ASSERT_TRUE(g.source.As<ILumoSplitterSetting>());
    LumoFilmInfo film;
    std::memset(&film, 0xAB, sizeof film);
    ASSERT_EQ(info->GetFilterInfo(&film), S_OK);
    const MuxConfig config = Config(GetParam().video, GetParam().audio);
    EXPECT_EQ(std::string(film.filmHash, 40), std::string(config.filmHash, 40));
    EXPECT_EQ(std::u16string(film.filmName), std::u16string(config.filmName));
    for (size_t i = std::u16string(film.filmName).size(); i < 128; ++i) ASSERT_EQ(film.filmName[i], 0) << i;
    // The record as the player reads it: the hash at 0, the name at 40.
    const auto* bytes = reinterpret_cast<const uint8_t*>(&film);
    EXPECT_EQ(bytes[0], '0');
    EXPECT_EQ(bytes[39], '7');
    EXPECT_EQ(lumo::GetLE16(bytes + 40), u'F');

    const auto want = Tags();
    uint32_t count = 0;
    ASSERT_EQ(info->GetTagCount(&count), S_OK);
    ASSERT_EQ(count, want.size());
    for (uint32_t i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        JRF_VideoTag tag;
        ASSERT_EQ(info->GetTag(i, &tag), S_OK);
        EXPECT_EQ(tag.pictureLength, want[i].pictureLength);
        EXPECT_EQ(tag.pointCount, want[i].pointCount);
        if (tag.pictureLength) tag.picture = std::make_unique<uint8_t[]>(tag.pictureLength);
        if (tag.pointCount) tag.points = std::make_unique<VideoTagPoint[]>(size_t(tag.pointCount));
        ASSERT_EQ(info->GetTag(i, &tag), S_OK);
        JRF_VideoTag expected;
        ASSERT_TRUE(expected.DeepCopy(want[i]));
        ExpectSameTag(tag, expected);
    }
    JRF_VideoTag none;
    EXPECT_EQ(info->GetTag(count, &none), E_INVALIDARG);
}

INSTANTIATE_TEST_SUITE_P(Clips, JRFSourcePlugin, ::testing::ValuesIn(kCases), [](const auto& info) {
    std::string n = info.param.clip;
    for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
});

// Files the source cannot take fail to load, leave no pin and no film.
TEST(JRFSourceBadInput, FilesThatAreNoFinishedJrfFailToLoad) {
    const auto dir = ScratchPath("jrf-bad");
    std::filesystem::create_directories(dir);
    const auto empty = dir / "empty.jrf";
    std::ofstream(empty, std::ios::binary).flush();
    const auto text = dir / "text.jrf";
    std::ofstream(text, std::ios::binary) << std::string(4000, 'x');
    const MadeJrf& made = Made(kCases[0]);
    std::ifstream in(made.path, std::ios::binary);
    const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto cut = dir / "cut.jrf";
    std::ofstream(cut, std::ios::binary) << whole.substr(0, whole.size() / 2);
    const auto mp4 = MakeClip(kCases[0].clip, ClipNamed(kCases[0].clip).args);
    struct Case {
        std::filesystem::path file;
        HRESULT result;
    };
    const Case cases[] = {
        {dir / "missing.jrf", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
        {empty, VFW_E_INVALID_FILE_FORMAT},
        {text, VFW_E_INVALID_FILE_FORMAT},
        {cut, VFW_E_INVALID_FILE_FORMAT},
        {mp4, VFW_E_INVALID_FILE_FORMAT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.string());
        SourceGraph g(c.file.string());
        EXPECT_EQ(g.loaded, c.result);
        EXPECT_EQ(g.source->FindPin(u"Video", nullptr), E_POINTER);
        ComPtr<IEnumPins> pins;
        ASSERT_EQ(g.source->EnumPins(pins.Put()), S_OK);
        IPin* pin = nullptr;
        EXPECT_EQ(pins->Next(1, &pin, nullptr), S_FALSE);
        LPWSTR name = nullptr;
        EXPECT_EQ(g.source.As<IFileSourceFilter>()->GetCurFile(&name, nullptr), E_FAIL);
        LumoFilmInfo film;
        EXPECT_EQ(g.source.As<ILumoSplitterInfo>()->GetFilterInfo(&film), E_FAIL);
        // Nothing to run: the graph runs and stops at once.
        EXPECT_TRUE(SUCCEEDED(g.control->Run()));
        EXPECT_EQ(g.control->Stop(), S_OK);
    }
}

}  // namespace
