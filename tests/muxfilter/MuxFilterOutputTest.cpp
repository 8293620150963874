// The file the mux filter writes through the File Writer for a fixed input,
// compared with the fingerprint of the file written when every packet
// header and payload still went downstream as samples of their own.
#include <gtest/gtest.h>

#include "MuxFilterTestSupport.h"
#include "mediainfo/JRFReader.h"
#include "tests/common/Digest.h"
#include "tests/common/JRFTestData.h"

#include <map>

using namespace lumo::test;

namespace {

// The output buffers the mux asks for.
constexpr uint64_t kOutputBuffer = 1'024'000;

// Video frames from 1 byte to more than two output buffers, audio packets
// of their own sizes and pace.
std::vector<PinPlan> ReferencePlans() {
    std::vector<SampleSpec> video;
    const uint32_t sizes[] = {1, 15, 16, 17, 900, 4096, 70'001, 1'024'000, 1'024'001, 2'500'000};
    for (int i = 0; i < 80; ++i) {
        const uint32_t size = i % 9 == 4 ? sizes[7 + i / 9 % 3] : sizes[i % 7];
        video.push_back({i * 400'000LL, (i + 1) * 400'000LL, size, i % 10 == 0, i == 0});
    }
    std::vector<SampleSpec> audio = Samples(140, 3, 232'199, 200, 2);
    return {{H264Type(), video, 11, 80 * 400'000}, {VorbisType(48'000, 2, 96'000), audio, 200}};
}

// Keeps every sample's place and length and lays the bytes out as a file.
class SampleRecorder final : public CBaseRenderer {
public:
    SampleRecorder() : CBaseRenderer("sample recorder", nullptr, GUID_NULL, &hr_, u"In") {}
    HRESULT CheckMediaType(const CMediaType* mt) override { return mt->majortype == MEDIATYPE_Stream ? S_OK : S_FALSE; }
    HRESULT DoRenderSample(IMediaSample* sample) override {
        REFERENCE_TIME start = 0, stop = 0;
        sample->GetTime(&start, &stop);
        BYTE* p = nullptr;
        sample->GetPointer(&p);
        const LONG n = sample->GetActualDataLength();
        std::lock_guard lock(mutex_);
        samples_.push_back({uint64_t(start), uint32_t(n), uint64_t(stop)});
        if (bytes_.size() < size_t(start) + size_t(n)) bytes_.resize(size_t(start) + size_t(n));
        std::memcpy(bytes_.data() + start, p, size_t(n));
        return S_OK;
    }
    struct Sample {
        uint64_t start;
        uint32_t length;
        uint64_t stop;
    };
    std::vector<Sample> Samples() {
        std::lock_guard lock(mutex_);
        return samples_;
    }
    std::vector<uint8_t> Bytes() {
        std::lock_guard lock(mutex_);
        return bytes_;
    }

private:
    HRESULT hr_ = S_OK;
    std::mutex mutex_;
    std::vector<Sample> samples_;
    std::vector<uint8_t> bytes_;
};

// Runs the reference input through the mux into `sink` until completion.
void RunReference(IBaseFilter* sink, const char16_t* sinkPin) {
    auto graph = NewGraph();
    auto mux = NewMux();
    ASSERT_TRUE(graph && mux) << lumo::LastModuleError();
    auto* source = new FlagSource(ReferencePlans(), HeaderFlag{true, S_OK, 0x77});
    ComPtr<IBaseFilter> sourceRef(source);
    graph->AddFilter(source, u"source");
    graph->AddFilter(mux.get(), u"JRF Mux Filter");
    graph->AddFilter(sink, u"sink");
    const char16_t* inputs[] = {u"1", u"2"};
    for (size_t i = 0; i < 2; ++i)
        ASSERT_EQ(
            graph->ConnectDirect(source->pins[i], FindPin(mux.get(), inputs[i]).get(), &source->pins[i]->Plan().type),
            S_OK);
    ASSERT_EQ(graph->ConnectDirect(FindPin(mux.get(), u"JRF Stream").get(), FindPin(sink, sinkPin).get(), nullptr),
              S_OK);

    MuxConfig config{};
    std::memcpy(config.videoCodec, "H264", 4);
    std::memcpy(config.audioCodec, "VORBIS", 6);
    std::memcpy(config.filmHash, "FEDCBA9876543210FEDCBA9876543210FEDCBA98", 40);
    std::u16string(u"Reference \u7247").copy(config.filmName, 11);
    ASSERT_EQ(lumo::QueryAs<IJRFMuxFilter>(mux.get())->SetMuxConfig(&config), S_OK);
    JRF_VideoTag tag = MakeTag(u"Tag", u"about", u"me", u"https://example.org", 0, 30'000'000, 1, {1, 2, 3}, 2);
    ASSERT_EQ(lumo::QueryAs<IMuxAttachExConfig>(mux.get())->AddAttachment(&tag), S_OK);

    auto control = lumo::QueryAs<IMediaControl>(graph.get());
    ASSERT_EQ(control->Run(), S_OK);
    ASSERT_TRUE(WaitForEvent(graph.get(), EC_COMPLETE));
    ASSERT_EQ(control->Stop(), S_OK);
}

constexpr uint64_t kReferenceSize = 14'357'104;
constexpr char kReferenceDigest[] = "0xCC7EE7C0EAF4EDCA";

TEST(MuxFilterOutput, ReferenceFileIsByteIdentical) {
    const auto dir = ScratchDir("digest");
    const std::string path = (dir / "out.jrf").string();
    auto writer = NewFileWriter(path);
    RunReference(writer.get(), u"in");
    const std::vector<uint8_t> file = ReadFileBytes(path);
    lumo::jrf::CJRFReader reader;
    ASSERT_EQ(reader.OpenMemory(file), lumo::jrf::ReadError::None) << reader.ErrorText();
    EXPECT_EQ(reader.Packets().size(), 220u);
    EXPECT_EQ(file.size(), kReferenceSize);
    EXPECT_EQ(Hex64(Fnv1a64(file)), kReferenceDigest);
}

// Consecutive bytes are packed into samples back to back, each filled up to
// its buffer; the head goes first on its own, and its final values last.
// No sample is empty or larger than its buffer.
TEST(MuxFilterOutput, WritesArePackedIntoSamplesOfUpToABuffer) {
    auto* recorder = new SampleRecorder;
    ComPtr<IBaseFilter> sink(recorder);
    RunReference(recorder, u"In");
    const std::vector<uint8_t> file = recorder->Bytes();
    EXPECT_EQ(file.size(), kReferenceSize);
    EXPECT_EQ(Hex64(Fnv1a64(file)), kReferenceDigest);
    lumo::jrf::CJRFReader reader;
    ASSERT_EQ(reader.OpenMemory(file), lumo::jrf::ReadError::None) << reader.ErrorText();

    const auto samples = recorder->Samples();
    ASSERT_GE(samples.size(), 3u);
    size_t full = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        EXPECT_GT(samples[i].length, 0u);
        EXPECT_LE(samples[i].length, uint32_t(kOutputBuffer));
        EXPECT_EQ(samples[i].stop, samples[i].start + samples[i].length);
        if (samples[i].length == kOutputBuffer) ++full;
        // Each sample follows the one before, but for the final head.
        if (i > 0 && i + 1 < samples.size()) { EXPECT_EQ(samples[i].start, samples[i - 1].stop) << i; }
    }
    const uint64_t head = reader.DataOffset() + lumo::jrf::kDataHeaderSize;
    EXPECT_EQ(samples.front().start, 0u);
    EXPECT_EQ(samples.front().length, head);
    EXPECT_EQ(samples.back().start, 0u);
    EXPECT_EQ(samples.back().length, head);
    EXPECT_EQ(samples[samples.size() - 2].stop, kReferenceSize);
    // 220 packets in 14 MB: mostly whole buffers.
    EXPECT_LT(samples.size(), reader.Packets().size() / 4);
    EXPECT_GE(full, kReferenceSize / kOutputBuffer / 2);
}

}  // namespace
