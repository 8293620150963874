// The file the mux filter writes through the File Writer for a fixed input,
// compared with the fingerprint of the file written when every packet
// header and payload still went downstream as samples of their own.
#include <gtest/gtest.h>

#include "../common/Digest.h"
#include "../common/JRFTestData.h"
#include "MuxFilterTestSupport.h"
#include "mediainfo/JRFReader.h"

using namespace lumo::test;

namespace {

// Video frames from 1 byte to more than two output buffers, audio packets
// of their own sizes and pace.
std::vector<PinPlan> ReferencePlans() {
    std::vector<SampleSpec> video;
    // Indexes 0 to 6 hold the small sizes, from 1 byte to 70'001. Indexes 7 to 9 hold the three
    // large sizes, which are reached only through the i % 9 == 4 branch below.
    const uint32_t sizes[] = {1, 15, 16, 17, 900, 4096, 70'001, 1'024'000, 1'024'001, 2'500'000};
    for (int i = 0; i < 80; ++i) {
        // From i = 4, every ninth frame takes the next large size in turn, and the other frames
        // cycle through the first seven. For example, i = 4 gives sizes[7] = 1'024'000, i = 13
        // gives sizes[8] = 1'024'001, i = 22 gives sizes[9] = 2'500'000 and i = 5 gives sizes[5] =
        // 4096.
        const uint32_t size = i % 9 == 4 ? sizes[7 + i / 9 % 3] : sizes[i % 7];
        // The frames are back to back, 400'000 each. Every tenth frame is a sync frame, which
        // makes eight in all, and only frame 0 is a discontinuity.
        video.push_back({i * 400'000LL, (i + 1) * 400'000LL, size, i % 10 == 0, i == 0});
    }
    // The 140 audio packets and the 80 video frames make the 220 packets counted after the
    // read-back.
    std::vector<SampleSpec> audio = Samples(140, 3, 232'199, 200, 2);
    // Seeds 11 and 200 fill each pin's payload bytes. The video pin also reports 80 × 400'000 =
    // 32'000'000 as its duration to upstream seeking.
    return {{H264Type(), video, 11, 80 * 400'000}, {VorbisType(48'000, 2, 96'000), audio, 200}};
}

TEST(MuxFilterOutput, ReferenceFileIsByteIdentical) {
    const auto dir = ScratchDir("digest");
    const std::string path = (dir / "out.jrf").string();
    auto graph = NewGraph();
    auto mux = NewMux();
    ASSERT_TRUE(graph && mux) << lumo::LastModuleError();
    // sourceRef holds the reference that keeps the raw source pointer valid while its pins are
    // used below.
    auto* source = new ScriptSource(ReferencePlans(), {true, S_OK, 0x77});
    ComPtr<IBaseFilter> sourceRef(source);
    auto writer = NewFileWriter(path);
    graph->AddFilter(source, u"source");
    graph->AddFilter(mux.get(), u"JRF Mux Filter");
    graph->AddFilter(writer.get(), u"File Writer");
    const char16_t* inputs[] = {u"1", u"2"};
    // Each source pin goes to the mux input at the same position, using its scripted media type.
    for (size_t i = 0; i < 2; ++i)
        ASSERT_EQ(graph->ConnectDirect(source->pins[i], FindPin(mux.get(), inputs[i]).get(),
                                       &source->pins[i]->Plan().type),
                  S_OK);
    // No media type is given here, so the mux output and the File Writer negotiate one.
    ASSERT_EQ(graph->ConnectDirect(FindPin(mux.get(), u"JRF Stream").get(), FindPin(writer.get(), u"in").get(), nullptr),
              S_OK);

    // Zero-initialized, so any bytes the copies below leave untouched stay zero.
    MuxConfig config{};
    std::memcpy(config.videoCodec, "H264", 4);
    std::memcpy(config.audioCodec, "VORBIS", 6);
    std::memcpy(config.filmHash, "FEDCBA9876543210FEDCBA9876543210FEDCBA98", 40);
    // Copies 11 code units, which is the whole string including its last character.
    std::u16string(u"Reference \u7247").copy(config.filmName, 11);
    auto mc = lumo::QueryAs<IJRFMuxFilter>(mux.get());
    ASSERT_EQ(mc->SetMuxConfig(&config), S_OK);
    JRF_VideoTag tag = MakeTag(u"Tag", u"about", u"me", u"https://example.org", 0, 30'000'000, 1, {1, 2, 3}, 2);
    ASSERT_EQ(lumo::QueryAs<IMuxAttachExConfig>(mux.get())->AddAttachment(&tag), S_OK);

    auto control = lumo::QueryAs<IMediaControl>(graph.get());
    ASSERT_EQ(control->Run(), S_OK);
    ASSERT_TRUE(WaitForEvent(graph.get(), EC_COMPLETE));
    ASSERT_EQ(control->Stop(), S_OK);

    const std::vector<uint8_t> file = ReadFileBytes(path);
    lumo::jrf::CJRFReader reader;
    // The reader must accept the file before any byte checks; a reader error is printed with the
    // failure.
    ASSERT_EQ(reader.OpenMemory(file), lumo::jrf::ReadError::None) << reader.ErrorText();
    EXPECT_EQ(reader.Packets().size(), 220u);
    EXPECT_EQ(file.size(), 14'357'104u);
    // FNV-1a over the whole file pins every byte. Any change to chunk order, padding or header
    // values fails here, even if the reader still accepts the file.
    EXPECT_EQ(Hex64(Fnv1a64(file)), "0xCC7EE7C0EAF4EDCA");
}

}  // namespace
