// The encoders' control interfaces: the byte records field by field, the
// ranges, and the values that reach the output types.
#include <gtest/gtest.h>

#include "EncoderGraph.h"

using namespace lumo::test;

namespace {

TEST(Vp8Config, RecordRoundTripsFieldByField) {
    auto encoder = NewEncoder(Codec::Vp8);
    auto config = lumo::QueryAs<IVp8EncoderConfig>(encoder.get());
    ASSERT_TRUE(config);
    // The same object answers the mux's header-flag query.
    EXPECT_EQ(static_cast<IUnknown*>(lumo::QueryAs<IMuxHeaderFlagSource>(encoder.get()).get()),
              static_cast<IUnknown*>(config.get()));

    uint8_t record[lumo::vp8::kConfigSize];
    // Filling the buffer with 0xCC first means any zero read back at a reserved offset was written
    // by GetRecord, not left over.
    std::memset(record, 0xCC, sizeof record);
    ASSERT_EQ(config->GetRecord(record), S_OK);
    // Defaults, offset by offset; reserved bytes are 0.
    EXPECT_EQ(lumo::GetLE32(record + 0), uint32_t(lumo::vp8::kDefaultBitRate));
    EXPECT_EQ(lumo::GetLE32(record + 4), 0u);
    EXPECT_EQ(int32_t(lumo::GetLE32(record + 40)), lumo::vp8::kDefaultCpuUsed);
    EXPECT_EQ(lumo::GetLE32(record + 44), lumo::vp8::kHeaderFlag);
    EXPECT_EQ(lumo::GetLE32(record + 48), uint32_t(lumo::vp8::kModeGood));
    // These spot-check bytes that lie outside every named field; offset 63 requires the record to
    // be at least 64 bytes long.
    for (size_t i : {8, 20, 39, 52, 63}) EXPECT_EQ(record[i], 0) << i;

    struct Case {
        int32_t bitRate, threads, cpuUsed, mode;
    } cases[] = {{16'000, 1, -16, 0}, {1'500'000, 4, 0, 1}, {100'000'000, 64, 16, 2}, {250'000, 0, -3, 2}};
    // The record is not reset between cases, so each SetConfig also carries the 77 and 0x55
    // written by the previous iteration.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bitRate);
        lumo::PutLE32(record + 0, uint32_t(c.bitRate));
        lumo::PutLE32(record + 4, uint32_t(c.threads));
        lumo::PutLE32(record + 40, uint32_t(c.cpuUsed));
        lumo::PutLE32(record + 44, 77);  // read only
        lumo::PutLE32(record + 48, uint32_t(c.mode));
        record[20] = 0x55;  // reserved, ignored
        ASSERT_EQ(config->SetConfig(record), S_OK);
        uint8_t back[lumo::vp8::kConfigSize];
        ASSERT_EQ(config->GetRecord(back), S_OK);
        EXPECT_EQ(int32_t(lumo::GetLE32(back + 0)), c.bitRate);
        EXPECT_EQ(int32_t(lumo::GetLE32(back + 4)), c.threads);
        EXPECT_EQ(int32_t(lumo::GetLE32(back + 40)), c.cpuUsed);
        // SetConfig ignores the 77 written at offset 44; GetRecord always reports the fixed header
        // flag.
        EXPECT_EQ(lumo::GetLE32(back + 44), lumo::vp8::kHeaderFlag);
        EXPECT_EQ(int32_t(lumo::GetLE32(back + 48)), c.mode);
        // The 0x55 placed in reserved byte 20 is not stored: GetRecord writes zero there again.
        EXPECT_EQ(back[20], 0);
    }
}

// Each case moves a single field one step past an edge of its range, for example bit rate 15,999
// against the minimum of 16,000, threads 65, cpu-used ±17, and mode -1 or 3. This lets a rejection
// be traced to that one field.
TEST(Vp8Config, OutOfRangeValuesChangeNothing) {
    auto encoder = NewEncoder(Codec::Vp8);
    auto config = lumo::QueryAs<IVp8EncoderConfig>(encoder.get());
    ASSERT_TRUE(config);
    uint8_t good[lumo::vp8::kConfigSize];
    ASSERT_EQ(config->GetRecord(good), S_OK);
    struct Case {
        size_t offset;
        int32_t value;
    } cases[] = {{0, 15'999}, {0, 100'000'001}, {0, -1}, {4, -1}, {4, 65}, {40, -17}, {40, 17}, {48, -1}, {48, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << " = " << c.value);
        uint8_t bad[lumo::vp8::kConfigSize];
        // Each bad record starts from a fresh copy of the accepted record, so only the field under
        // test differs from it.
        std::memcpy(bad, good, sizeof bad);
        lumo::PutLE32(bad + c.offset, uint32_t(c.value));
        EXPECT_EQ(config->SetConfig(bad), E_INVALIDARG);
        uint8_t back[lumo::vp8::kConfigSize];
        ASSERT_EQ(config->GetRecord(back), S_OK);
        // Comparing the whole record against the snapshot shows that E_INVALIDARG stores no field
        // at all, not just that it skips the bad one. Validation therefore has to finish before
        // anything is written.
        EXPECT_EQ(std::memcmp(back, good, sizeof back), 0);
    }
    // A null buffer gives E_POINTER on both the read and the write path.
    EXPECT_EQ(config->GetRecord(nullptr), E_POINTER);
    EXPECT_EQ(config->SetConfig(nullptr), E_POINTER);
}

// In the AAC record, offset 0 is the object type, 4 and 8 are the connected input's rate and
// channels, and 12 is the bit rate.
TEST(AacConfig, RecordRoundTripsFieldByField) {
    auto encoder = NewEncoder(Codec::Aac);
    auto config = lumo::QueryAs<IAacEncoderConfig>(encoder.get());
    ASSERT_TRUE(config);
    uint8_t record[lumo::aac::kConfigSize];
    ASSERT_EQ(config->GetConfig(record), S_OK);
    EXPECT_EQ(lumo::GetLE32(record + 0), lumo::aac::kObjectTypeLc);
    EXPECT_EQ(lumo::GetLE32(record + 4), 0u);  // not connected
    // Like the rate at offset 4, the channel count at offset 8 stays 0 until an input is
    // connected.
    EXPECT_EQ(lumo::GetLE32(record + 8), 0u);
    EXPECT_EQ(lumo::GetLE32(record + 12), uint32_t(lumo::aac::kDefaultBitRate));

    for (int32_t rate : {16'000, 96'000, 128'000, 320'000, 512'000}) {
        lumo::PutLE32(record + 12, uint32_t(rate));
        // 12345 is written at offset 4 on every pass, and each read-back still shows 0 there.
        lumo::PutLE32(record + 4, 12345);  // read only
        ASSERT_EQ(config->SetConfig(record), S_OK) << rate;
        uint8_t back[lumo::aac::kConfigSize];
        ASSERT_EQ(config->GetConfig(back), S_OK);
        EXPECT_EQ(lumo::GetLE32(back + 0), lumo::aac::kObjectTypeLc);
        EXPECT_EQ(lumo::GetLE32(back + 4), 0u);
        EXPECT_EQ(int32_t(lumo::GetLE32(back + 12)), rate);
    }
    // Zero, negative values and values one outside 16,000..512,000 are refused.
    for (int32_t rate : {0, 15'999, 512'001, -128'000}) {
        lumo::PutLE32(record + 12, uint32_t(rate));
        EXPECT_EQ(config->SetConfig(record), E_INVALIDARG) << rate;
    }
    uint8_t back[lumo::aac::kConfigSize];
    ASSERT_EQ(config->GetConfig(back), S_OK);
    // The last accepted rate, 512,000, survives the four rejected SetConfig calls.
    EXPECT_EQ(lumo::GetLE32(back + 12), 512'000u);
}

TEST(AacConfig, ConnectedInputShowsItsRateAndChannels) {
    struct Case {
        uint32_t rate, channels;
        bool accepted;
    } cases[] = {{44'100, 2, true}, {48'000, 1, true}, {22'050, 2, true}, {12'345, 2, false}, {44'100, 3, false}};
    // A fresh encoder and graph are built for each case, so no earlier connection affects what the
    // record shows.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels);
        auto encoder = NewEncoder(Codec::Aac);
        auto graph = NewGraph();
        auto* source = NewRawSource(AudioClip(0.1, c.rate, c.channels));
        ComPtr<IBaseFilter> ref(source);
        graph->AddFilter(ref.get(), u"source");
        graph->AddFilter(encoder.get(), u"encoder");
        const HRESULT hr =
            graph->ConnectDirect(source->Pin(), FilterHarness::PinOf(encoder.get(), PINDIR_INPUT).get(), nullptr);
        EXPECT_EQ(SUCCEEDED(hr), c.accepted);
        // A refused format fails ConnectDirect; there is no connected input, so its record is not
        // checked.
        if (!c.accepted) continue;
        uint8_t record[lumo::aac::kConfigSize];
        ASSERT_EQ(lumo::QueryAs<IAacEncoderConfig>(encoder.get())->GetConfig(record), S_OK);
        EXPECT_EQ(lumo::GetLE32(record + 4), c.rate);
        EXPECT_EQ(lumo::GetLE32(record + 8), c.channels);
    }
}

// The default speed is 10. SetSpeed's second argument, 15, is stored and returned as `extra` by
// GetSpeed.
TEST(H264Encoder, SpeedsBitRatesAndThreadsWithinTheirRanges) {
    auto encoder = NewEncoder(Codec::H264);
    auto h = lumo::QueryAs<IH264Encoder>(encoder.get());
    ASSERT_TRUE(h);
    int32_t speed = 0, extra = 0, value = 0;
    ASSERT_EQ(h->GetSpeed(&speed, &extra), S_OK);
    EXPECT_EQ(speed, 10);
    for (int32_t s = 5; s <= 12; ++s) {
        EXPECT_EQ(h->SetSpeed(s, 15), S_OK);
        ASSERT_EQ(h->GetSpeed(&speed, &extra), S_OK);
        EXPECT_EQ(speed, s);
        EXPECT_EQ(extra, 15);
    }
    // Speed 0 is refused here. EncoderSettings uses 0 to mean "keep the default", and Configure
    // skips SetSpeed in that case.
    for (int32_t s : {-1, 0, 4, 13}) EXPECT_EQ(h->SetSpeed(s, 15), E_INVALIDARG) << s;
    for (int32_t b : {16'000, 1'500'000, 100'000'000}) {
        EXPECT_EQ(h->SetBitRate(b), S_OK);
        ASSERT_EQ(h->GetBitRate(&value), S_OK);
        EXPECT_EQ(value, b);
    }
    for (int32_t b : {0, 15'999, 100'000'001}) EXPECT_EQ(h->SetBitRate(b), E_INVALIDARG) << b;
    for (int32_t t : {0, 1, 8, 64}) {
        EXPECT_EQ(h->SetThreadCount(t), S_OK);
        ASSERT_EQ(h->GetThreadCount(&value), S_OK);
        EXPECT_EQ(value, t);
    }
    for (int32_t t : {-1, 65}) EXPECT_EQ(h->SetThreadCount(t), E_INVALIDARG) << t;
    // PresetOfSpeed maps a speed to an x264 preset name. It gives null, not a name, for speed 13,
    // which is outside 5..12.
    EXPECT_STREQ(lumo::h264::PresetOfSpeed(5), "ultrafast");
    EXPECT_STREQ(lumo::h264::PresetOfSpeed(7), "veryfast");
    EXPECT_STREQ(lumo::h264::PresetOfSpeed(12), "slower");
    EXPECT_EQ(lumo::h264::PresetOfSpeed(13), nullptr);
}

// The Vorbis encoder accepts bit rates from 32,000 to 500,000.
TEST(VorbisEncoder, BitRatesWithinTheRange) {
    auto encoder = NewEncoder(Codec::Vorbis);
    auto v = lumo::QueryAs<IVorbisEncoder>(encoder.get());
    ASSERT_TRUE(v);
    int32_t value = 0;
    ASSERT_EQ(v->GetBitRate(&value), S_OK);
    EXPECT_EQ(value, kVorbisDefaultBitRate);
    for (int32_t b : {32'000, 96'000, 500'000}) {
        EXPECT_EQ(v->SetBitRate(b), S_OK);
        ASSERT_EQ(v->GetBitRate(&value), S_OK);
        EXPECT_EQ(value, b);
    }
    for (int32_t b : {0, 31'999, 500'001}) EXPECT_EQ(v->SetBitRate(b), E_INVALIDARG) << b;
    ASSERT_EQ(v->GetBitRate(&value), S_OK);
    // The rejected rates leave the last accepted value in place.
    EXPECT_EQ(value, 500'000);
}

}  // namespace

namespace {

// The raw inputs each encoder takes, and those it refuses.
TEST(Encoders, TakeOnlyTheRawInputsTheyEncode) {
    // This builds a media type from a one-frame VideoClip; the subtype defaults to I420.
    auto video = [](int width, int height, GUID subtype = MEDIASUBTYPE_I420) {
        RawClip c = VideoClip(1, width, height);
        c.subtype = subtype;
        return c.Type();
    };
    CMediaType rgb = video(320, 240);
    // Only the subtype changes, and the format block stays the I420 one, so the refusal rests on
    // the subtype alone.
    rgb.subtype = MEDIASUBTYPE_RGB32;
    CMediaType noBlock = video(320, 240);
    noBlock.ResetFormatBuffer();
    const CMediaType pcm = AudioClip(1).Type();
    CMediaType pcm8 = pcm;
    // Only the bits-per-sample of the PCM format block is changed, to 8.
    reinterpret_cast<WAVEFORMATEX*>(pcm8.pbFormat)->wBitsPerSample = 8;
    // WAVEFORMATEXTENSIBLE: valid bits, channel mask, sub-format.
    auto extensible = [&](const GUID& sub) {
        CMediaType mt = pcm;
        // The 18-byte WAVEFORMATEX plus 22 extension bytes gives 40 bytes, and the 16-byte GUID at
        // offset 24 ends exactly at 40.
        std::vector<uint8_t> block(sizeof(WAVEFORMATEX) + 22);
        std::memcpy(block.data(), pcm.pbFormat, sizeof(WAVEFORMATEX));
        // 0xFFFE is WAVE_FORMAT_EXTENSIBLE. Offset 16 is cbSize, 18 is valid bits, and 20 is the
        // channel mask, where 3 means front left plus front right.
        lumo::PutLE16(block.data() + 0, 0xFFFE);
        lumo::PutLE16(block.data() + 16, 22);
        lumo::PutLE16(block.data() + 18, 16);
        lumo::PutLE32(block.data() + 20, 3);
        std::memcpy(block.data() + 24, &sub, sizeof sub);
        mt.SetFormat(block.data(), ULONG(block.size()));
        return mt;
    };
    struct Case {
        const char* what;
        CMediaType type;
        bool video;  // taken by the video encoders, else by the audio encoders
        bool accepted;
    } cases[] = {
        {"I420 320x240", video(320, 240), true, true},
        {"YV12 160x120", video(160, 120, MEDIASUBTYPE_YV12), true, true},
        {"odd width", video(321, 240), true, false},
        {"odd height", video(320, 241), true, false},
        {"RGB32", rgb, true, false},
        {"no format block", noBlock, true, false},
        {"PCM stereo 44.1 kHz", pcm, false, true},
        {"PCM mono 48 kHz", AudioClip(1, 48'000, 1).Type(), false, true},
        {"PCM 8-bit", pcm8, false, false},
        {"PCM extensible", extensible(MEDIASUBTYPE_PCM), false, true},
        {"float extensible", extensible(MEDIASUBTYPE_IEEE_FLOAT), false, false},
        {"PCM 3 channels", AudioClip(1, 44'100, 3).Type(), false, false},
    };
    // Each of the four encoders is tried against all twelve types.
    for (Codec c : {Codec::H264, Codec::Vp8, Codec::Vorbis, Codec::Aac}) {
        auto encoder = NewEncoder(c);
        auto input = FilterHarness::PinOf(encoder.get(), PINDIR_INPUT);
        for (const Case& k : cases) {
            SCOPED_TRACE(testing::Message() << CodecName(c) << ": " << k.what);
            // A type that is valid for one kind of encoder is still expected to be refused by the
            // other kind.
            const bool expected = k.accepted && k.video == IsVideo(c);
            // Only S_OK counts as acceptance; any other result is read as a refusal.
            EXPECT_EQ(input->QueryAccept(&k.type) == S_OK, expected);
        }
    }
}

}  // namespace
