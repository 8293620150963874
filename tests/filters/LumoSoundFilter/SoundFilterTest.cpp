// The sound filter plug-in in a graph: gain across its range, resampling
// and channel layouts negotiated with the downstream pin, and the time
// stamps of the playback and transcode modes.
#include <gtest/gtest.h>

#include "ISoundAmplify.h"
#include "PcmSignals.h"

namespace lumo::test {
namespace {

ComPtr<IBaseFilter> NewSoundFilter() {
    static HMODULE module = LoadModule(LUMO_SOUNDFILTER_MODULE);
    return CreateFrom<IBaseFilter>(module, CLSID_LumoSoundFilter);
}

// Builds sink options that keep each sample's bytes, which RecordedFloats reads, and accept only
// the listed PCM types. An empty list instead sets just the audio major type, so the sink takes
// whatever audio type the filter proposes by itself; the tests that check the filter's own choice
// of output type rely on this.
SinkOptions Accepting(std::vector<PcmFormat> formats) {
    SinkOptions o;
    o.keepBytes = true;
    for (const PcmFormat& f : formats) o.accepted.push_back(lumo::audio::MakePcmType(f));
    if (formats.empty()) o.majorType = MEDIATYPE_Audio;
    return o;
}

TEST(SoundFilter, OffersTheAmplificationInterfaceAndChecksItsRange) {
    auto filter = NewSoundFilter();
    ASSERT_TRUE(filter);
    auto amp = lumo::QueryAs<ISoundAmplify>(filter.get());
    ASSERT_TRUE(amp);
    // Both ends of 0..100 are accepted. GainCase below reads the value as tenths, so 15 is a
    // factor of 1.5 and 100 a factor of 10.
    for (LONG v : {0, 10, 15, 100}) EXPECT_EQ(amp->SetAmplification(v), S_OK) << v;
    for (LONG v : {-1, 101, 1000}) EXPECT_EQ(amp->SetAmplification(v), E_INVALIDARG) << v;
    EXPECT_EQ(amp->SetTranscodeMode(), S_OK);
}

// One gain setting, the amplitude factor it should give, and whether a 0.4 sine at that factor
// passes full scale.
struct GainCase {
    LONG tenths;
    double factor;   // expected amplitude factor before saturation
    bool saturates;  // the result reaches full scale
};

class SoundGain : public ::testing::TestWithParam<GainCase> {};

TEST_P(SoundGain, ScalesTheAmplitudeAndSaturatesWithoutWrapping) {
    const GainCase c = GetParam();
    const PcmFormat format = Pcm(48000, 2);
    const double amplitude = 0.4;
    auto filter = NewSoundFilter();
    ASSERT_TRUE(filter);
    ASSERT_EQ(lumo::QueryAs<ISoundAmplify>(filter.get())->SetAmplification(c.tenths), S_OK);
    PluginChain chain(filter.get(), {SinePlan(Sine(format, 1000, amplitude, 48000))}, Accepting({format}));
    ASSERT_EQ(chain.Connect(), S_OK);
    ASSERT_TRUE(chain.RunToEnd());

    const std::vector<float> out = RecordedFloats(chain.Sink(), format);
    // One second at 48 kHz stereo is 48000 frames, or 96000 interleaved floats.
    ASSERT_EQ(out.size(), size_t(48000 * 2));
    const float peak = Peak(out);
    if (c.saturates) {
        EXPECT_NEAR(peak, 1.0f, 1e-4f);
    } else {
        // The tolerance is 1 % of the expected peak plus 1e-4, so the mute case, whose expected
        // peak is 0, still has a non-zero margin.
        EXPECT_NEAR(peak, amplitude * c.factor, amplitude * c.factor * 0.01 + 1e-4) << c.tenths;
    }
    // The sign follows the input everywhere: saturation, never wrap-around.
    int flipped = 0;
    // The step of 2 reads only channel 0, and i / 2 is the frame index for SineAt.
    for (size_t i = 0; i < out.size(); i += 2) {
        const float in = SineAt(1000, amplitude, 48000, int64_t(i / 2));
        // Mute is skipped because its output is all zero. Input samples within 0.01 of zero are
        // skipped because rounding near a zero crossing can flip the sign.
        if (c.tenths > 0 && std::fabs(in) > 0.01f && (in > 0) != (out[i] > 0)) ++flipped;
    }
    EXPECT_EQ(flipped, 0);
}

// The cases run from mute to 10 times. Only the last one reaches full scale with a 0.4 input.
INSTANTIATE_TEST_SUITE_P(Range, SoundGain,
                         ::testing::Values(GainCase{0, 0.0, false},   // mute
                                           GainCase{5, 0.5, false},   // 50 %
                                           GainCase{10, 1.0, false},  // unity
                                           GainCase{15, 1.5, false},  // volume 150
                                           GainCase{20, 2.0, false},  // +6 dB
                                           GainCase{100, 10.0, true}  // the largest
                                           ));

TEST(SoundFilter, AGainChangedWhileStreamingTakesEffectFromTheNextSample) {
    const PcmFormat format = Pcm(48000, 2);
    auto filter = NewSoundFilter();
    ASSERT_TRUE(filter);
    auto amp = lumo::QueryAs<ISoundAmplify>(filter.get());
    // 96000 frames in chunks of 1920 make 50 samples. With holdAt 25, samples 25 to 49 wait in
    // fill until the gate opens, so the gain set below applies only to them.
    SineParams sine = Sine(format, 1000, 0.4, 96000, 1920);  // 50 samples, the second half held
    sine.gate = std::make_shared<std::atomic<bool>>(false);
    sine.holdAt = 25;
    PluginChain chain(filter.get(), {SinePlan(sine)}, Accepting({format}));
    ASSERT_EQ(chain.Connect(), S_OK);
    ASSERT_EQ(chain.Run(), S_OK);
    // Set from this thread while the streaming thread reads it.
    while (chain.Sink()->Count() < 25) ASSERT_EQ(amp->SetAmplification(ISoundAmplify::kUnityAmplification), S_OK);
    ASSERT_EQ(amp->SetAmplification(20), S_OK);
    sine.gate->store(true);
    ASSERT_TRUE(WaitForEvent(chain.Graph(), EC_COMPLETE));
    const std::vector<float> out = RecordedFloats(chain.Sink(), format);
    ASSERT_EQ(out.size(), size_t(96000 * 2));
    // The first 96000 floats are 48000 frames, which is samples 0 to 24 at unity. The rest should
    // peak at 0.4 × 2 = 0.8.
    EXPECT_NEAR(Peak(out, 0, 96000), 0.4f, 0.4f * 0.01f);
    EXPECT_NEAR(Peak(out, 96000), 0.8f, 0.8f * 0.01f);
}

// No gain is set, so this relies on a new filter starting at unity. Half a second at 44.1 kHz is
// 22050 frames.
TEST(SoundFilter, UnityPassesSixteenBitSamplesUnchanged) {
    const PcmFormat format = Pcm(44100, 2);
    auto filter = NewSoundFilter();
    ASSERT_TRUE(filter);
    PluginChain chain(filter.get(), {SinePlan(Sine(format, 440, 0.7, 22050))}, Accepting({}));
    ASSERT_EQ(chain.Connect(), S_OK);
    // Downstream takes anything: the input type is kept.
    AM_MEDIA_TYPE mt{};
    ASSERT_EQ(chain.Sink()->InputPin()->ConnectionMediaType(&mt), S_OK);
    EXPECT_TRUE(CMediaType(mt) == lumo::audio::MakePcmType(format));
    FreeMediaType(mt);
    ASSERT_TRUE(chain.RunToEnd());
    const std::vector<float> out = RecordedFloats(chain.Sink(), format);
    ASSERT_EQ(out.size(), size_t(22050 * 2));
    for (size_t i = 0; i < out.size(); ++i) {
        // The expected value is the sine rounded to the 16-bit grid. Exact equality holds only if
        // the samples pass bit for bit.
        const float in = float(std::lrint(SineAt(440, 0.7, 44100, int64_t(i / 2)) * 32768.0f)) / 32768.0f;
        ASSERT_EQ(out[i], in) << i;
    }
}

struct ConvertCase {
    const char* name;
    PcmFormat in;
    PcmFormat out;  // the only type downstream accepts
};

class SoundConvert : public ::testing::TestWithParam<ConvertCase> {};

// A two-second 1 kHz tone goes in. The sink accepts only c.out, so the filter has to convert the
// rate, channel count and sample kind to that type.
TEST_P(SoundConvert, ResamplesToTheTypeDownstreamTakesWithTheRightDuration) {
    const ConvertCase c = GetParam();
    const double seconds = 2.0, freq = 1000;
    auto filter = NewSoundFilter();
    ASSERT_TRUE(filter);
    PluginChain chain(filter.get(), {SinePlan(Sine(c.in, freq, 0.5, int64_t(seconds * c.in.rate)))},
                      Accepting({c.out}));
    ASSERT_EQ(chain.Connect(), S_OK);
    ASSERT_TRUE(chain.RunToEnd());

    const std::vector<float> out = RecordedFloats(chain.Sink(), c.out);
    const double frames = double(out.size()) / c.out.channels;
    // Within a millisecond of the input's duration.
    EXPECT_NEAR(frames, seconds * c.out.rate, c.out.rate / 1000.0);
    const auto samples = chain.Sink()->Samples();
    ASSERT_FALSE(samples.empty());
    EXPECT_NEAR(double(samples.back().stop), seconds * UNITS, UNITS / 1000.0);
    // Each sample must start where the previous one stopped, with no gap or overlap.
    for (size_t i = 1; i < samples.size(); ++i) EXPECT_EQ(samples[i].start, samples[i - 1].stop) << i;
    // The tone is kept in every channel; another frequency is absent.
    for (int ch = 0; ch < c.out.channels; ++ch) {
        const std::vector<float> x = Channel(out, c.out.channels, ch);
        // The first and last 2000 frames of each channel are left out, so the start and end of the
        // stream do not count. A 0.5 sine gives about 0.0625 here, above the 0.01 floor.
        const double tone = ToneEnergy(x, freq, c.out.rate, 2000, x.size() - 2000);
        const double other = ToneEnergy(x, 1370, c.out.rate, 2000, x.size() - 2000);
        EXPECT_GT(tone, 0.01) << ch;
        // Energy at 1370 Hz must be below a thousandth of the tone's energy.
        EXPECT_LT(other, tone / 1000) << ch;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, SoundConvert,
    ::testing::Values(ConvertCase{"surround48kTo44kStereo", Pcm(48000, 6), Pcm(44100, 2)},
                      ConvertCase{"float44kTo48k", Pcm(44100, 2, SampleKind::Float32), Pcm(48000, 2)},
                      ConvertCase{"mono22kToFloatStereo48k", Pcm(22050, 1), Pcm(48000, 2, SampleKind::Float32)},
                      ConvertCase{"stereo48kToMono8k", Pcm(48000, 2), Pcm(8000, 1)},
                      ConvertCase{"floatSurroundTo16bit", Pcm(48000, 6, SampleKind::Float32), Pcm(48000, 6)},
                      // What sources deliver without a decoder: any integer or float PCM.
                      ConvertCase{"s24StereoTo16bit", Pcm(48000, 2, SampleKind::Int24), Pcm(48000, 2)},
                      ConvertCase{"u8MonoToFloatStereo44k", Pcm(22050, 1, SampleKind::UInt8),
                                  Pcm(44100, 2, SampleKind::Float32)},
                      ConvertCase{"s32Surround96kTo16bitStereo48k", Pcm(96000, 6, SampleKind::Int32), Pcm(48000, 2)},
                      ConvertCase{"double8kMonoTo16bit", Pcm(8000, 1, SampleKind::Float64), Pcm(8000, 1)}),
    [](const auto& info) { return std::string(info.param.name); });

// A new filter is made for each case, with a sink that accepts any audio. The type the sink ends
// up connected with is therefore the filter's own proposal: 8-bit becomes 16-bit integer, while
// 24-bit, 32-bit and double become 32-bit float, all at the input rate and channel count.
TEST(SoundFilter, OffersWideSamplesAsFloatAndNarrowOnesAs16Bit) {
    const struct {
        SampleKind in, out;
    } cases[] = {{SampleKind::UInt8, SampleKind::Int16},
                 {SampleKind::Int24, SampleKind::Float32},
                 {SampleKind::Int32, SampleKind::Float32},
                 {SampleKind::Float64, SampleKind::Float32}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.in));
        auto filter = NewSoundFilter();
        ASSERT_TRUE(filter);
        PluginChain chain(filter.get(), {SinePlan(Sine(Pcm(48000, 2, c.in), 440, 0.5, 4800))}, Accepting({}));
        ASSERT_EQ(chain.Connect(), S_OK);
        AM_MEDIA_TYPE mt{};
        ASSERT_EQ(chain.Sink()->InputPin()->ConnectionMediaType(&mt), S_OK);
        EXPECT_TRUE(CMediaType(mt) == lumo::audio::MakePcmType(Pcm(48000, 2, c.out)));
        FreeMediaType(mt);
        ASSERT_TRUE(chain.RunToEnd());
        // 4800 frames, a tenth of a second, must come out as stereo in the proposed kind.
        EXPECT_EQ(RecordedFloats(chain.Sink(), Pcm(48000, 2, c.out)).size(), size_t(4800 * 2));
    }
}

// Only the inputs are connected; the chain's recording sink stays unused. An OfferingSink first
// proposes 8 kHz with 3 channels, which it does not accept, then 37800 Hz stereo, which it does.
// The connection must settle on the second type.
TEST(SoundFilter, TakesATypeThatDownstreamProposes) {
    // A rate the filter does not offer itself.
    const PcmFormat wanted = Pcm(37800, 2);
    auto filter = NewSoundFilter();
    ASSERT_TRUE(filter);
    PluginChain chain(filter.get(), {SinePlan(Sine(Pcm(48000, 6), 1000, 0.5, 4800))});
    ASSERT_EQ(chain.ConnectInputs(), S_OK);
    auto* sink = new OfferingSink();
    ComPtr<IBaseFilter> sinkRef(sink);
    sink->offered = {lumo::audio::MakePcmType(Pcm(8000, 3)), lumo::audio::MakePcmType(wanted)};
    sink->accepted = {lumo::audio::MakePcmType(wanted)};
    ASSERT_EQ(chain.Graph()->AddFilter(sinkRef.get(), u"offering"), S_OK);
    ASSERT_EQ(
        chain.Graph()->ConnectDirect(FilterHarness::PinOf(filter.get(), PINDIR_OUTPUT).get(), sink->InPin(), nullptr),
        S_OK);
    AM_MEDIA_TYPE mt{};
    ASSERT_EQ(sink->InPin()->ConnectionMediaType(&mt), S_OK);
    EXPECT_TRUE(CMediaType(mt) == lumo::audio::MakePcmType(wanted));
    FreeMediaType(mt);
}

// The video source's fill returns false at once, because only the connection is tested. The
// connection must fail at the filter's input.
TEST(SoundFilter, RefusesWhatIsNotPcm) {
    auto filter = NewSoundFilter();
    ASSERT_TRUE(filter);
    PinPlan video;
    video.type = VideoType(MEDIASUBTYPE_I420);
    video.fill = [](ScriptPin&, int64_t, IMediaSample*) { return false; };
    PluginChain chain(filter.get(), {video});
    EXPECT_TRUE(FAILED(chain.Connect()));

    // Downstream that takes no PCM type at all.
    auto other = NewSoundFilter();
    SinkOptions none;
    // A sink whose major type is video takes no PCM type, so the output connection must fail.
    none.majorType = MEDIATYPE_Video;
    PluginChain audio(other.get(), {SinePlan(Sine(Pcm(48000, 2), 1000, 0.5, 4800))}, none);
    EXPECT_TRUE(FAILED(audio.Connect()));
}

// Input with a jump of 200 ms after half a second.
class SoundModes : public ::testing::TestWithParam<bool> {};

// 48000 frames in chunks of 4800 make 10 samples of 100 ms, starting at 100 ms. Samples 5 to 9 are
// shifted by 200 ms. Playback must keep that jump, while transcode must close it and run the times
// on without a break.
TEST_P(SoundModes, PlaybackKeepsInputTimesTranscodeRunsOnWithoutGaps) {
    const bool transcode = GetParam();
    const PcmFormat format = Pcm(48000, 2);
    auto filter = NewSoundFilter();
    ASSERT_TRUE(filter);
    if (transcode) { ASSERT_EQ(lumo::QueryAs<ISoundAmplify>(filter.get())->SetTranscodeMode(), S_OK); }
    SineParams sine = Sine(format, 1000, 0.5, 48000, 4800);
    sine.offset = UNITS / 10;  // the stream starts at 100 ms
    sine.gapAfter = 5;
    sine.gap = 2 * UNITS / 10;
    PluginChain chain(filter.get(), {SinePlan(sine)}, Accepting({format}));
    ASSERT_EQ(chain.Connect(), S_OK);
    ASSERT_TRUE(chain.RunToEnd());
    const auto samples = chain.Sink()->Samples();
    ASSERT_EQ(samples.size(), 10u);
    EXPECT_EQ(samples.front().start, UNITS / 10);
    for (size_t i = 1; i < samples.size(); ++i) {
        // Only playback has a jump, at sample 5, because sample 4 stops at 600 ms and sample 5
        // starts at 800 ms.
        const REFERENCE_TIME jump = !transcode && i == 5 ? sine.gap : 0;
        EXPECT_EQ(samples[i].start, samples[i - 1].stop + jump) << i;
    }
    // Playback ends at 100 ms + 1 s + 200 ms = 1.3 s, and transcode ends at 1.1 s.
    EXPECT_EQ(samples.back().stop, UNITS / 10 + UNITS + (transcode ? 0 : sine.gap));
}

// The names "playback" and "transcode" label the two instances.
INSTANTIATE_TEST_SUITE_P(Modes, SoundModes, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "transcode" : "playback"; });

}  // namespace
}  // namespace lumo::test
