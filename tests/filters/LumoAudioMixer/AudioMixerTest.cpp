// The audio mixer plug-in in a graph: input pins that grow as they are
// connected, formats that must agree, two tones mixed by time stamp, full
// scale saturation, and end of stream only once every input ended.
#include <gtest/gtest.h>

#include "../LumoSoundFilter/PcmSignals.h"
#include "filters/LumoAudioMixer/AudioMixer.h"

namespace lumo::test {
namespace {

// The module is loaded once per process and kept for every test that makes a mixer.
ComPtr<IBaseFilter> NewMixer() {
    static HMODULE module = LoadModule(LUMO_AUDIOMIXER_MODULE);
    return CreateFrom<IBaseFilter>(module, CLSID_LumoAudioMixer);
}

// Walks the enumerator one pin at a time and stops at the first Next that does not return S_OK,
// counting only pins facing `wanted`.
int CountPins(IBaseFilter* filter, PIN_DIRECTION wanted) {
    ComPtr<IEnumPins> pins;
    filter->EnumPins(pins.Put());
    int n = 0;
    for (;;) {
        ComPtr<IPin> pin;
        ULONG got = 0;
        if (pins->Next(1, pin.Put(), &got) != S_OK) return n;
        PIN_DIRECTION d;
        pin->QueryDirection(&d);
        if (d == wanted) ++n;
    }
}

// The bytes are kept so RecordedFloats can read the mix back, and the sink is given audio as its
// major type.
SinkOptions Keep() {
    SinkOptions o;
    o.keepBytes = true;
    o.majorType = MEDIATYPE_Audio;
    return o;
}

// A new mixer has two inputs; connecting three sources fills both and the one added after them,
// and another free pin appears, so 3 connected plus 1 spare gives 4.
TEST(AudioMixer, AddsAnInputPinWhenTheLastIsConnected) {
    auto mixer = NewMixer();
    ASSERT_TRUE(mixer);
    EXPECT_EQ(CountPins(mixer.get(), PINDIR_INPUT), 2);
    EXPECT_EQ(CountPins(mixer.get(), PINDIR_OUTPUT), 1);
    const PcmFormat f = Pcm(48000, 2);
    PluginChain chain(
        mixer.get(),
        {SinePlan(Sine(f, 440, 0.3, 4800)), SinePlan(Sine(f, 880, 0.3, 4800)), SinePlan(Sine(f, 1320, 0.3, 4800))},
        Keep());
    ASSERT_EQ(chain.Connect(), S_OK);
    EXPECT_EQ(CountPins(mixer.get(), PINDIR_INPUT), 4);
    // The output has the inputs' type.
    AM_MEDIA_TYPE mt{};
    ASSERT_EQ(chain.Sink()->InputPin()->ConnectionMediaType(&mt), S_OK);
    EXPECT_TRUE(CMediaType(mt) == lumo::audio::MakePcmType(f));
    FreeMediaType(mt);
}

struct RefuseCase {
    const char* name;
    PcmFormat second;
};

class AudioMixerRefuses : public ::testing::TestWithParam<RefuseCase> {};

// The first input fixes the format; a second that differs in rate, channel count or sample kind
// must make the chain's connection fail.
TEST_P(AudioMixerRefuses, AnInputOfAnotherFormat) {
    auto mixer = NewMixer();
    ASSERT_TRUE(mixer);
    const PcmFormat first = Pcm(48000, 2);
    PluginChain chain(mixer.get(),
                      {SinePlan(Sine(first, 440, 0.3, 4800)), SinePlan(Sine(GetParam().second, 880, 0.3, 4800))});
    EXPECT_TRUE(FAILED(chain.Connect()));
}

INSTANTIATE_TEST_SUITE_P(Formats, AudioMixerRefuses,
                         ::testing::Values(RefuseCase{"rate", Pcm(44100, 2)}, RefuseCase{"channels", Pcm(48000, 6)},
                                           RefuseCase{"kind", Pcm(48000, 2, SampleKind::Float32)}),
                         [](const auto& info) { return std::string(info.param.name); });

struct MixCase {
    const char* name;
    PcmFormat format;
};

class AudioMixerMix : public ::testing::TestWithParam<MixCase> {};

TEST_P(AudioMixerMix, BothTonesComeOut) {
    const PcmFormat f = GetParam().format;
    auto mixer = NewMixer();
    ASSERT_TRUE(mixer);
    PluginChain chain(mixer.get(),
                      {SinePlan(Sine(f, 440, 0.3, f.rate)), SinePlan(Sine(f, 1000, 0.3, f.rate, f.rate / 30))}, Keep());
    ASSERT_EQ(chain.Connect(), S_OK);
    ASSERT_TRUE(chain.RunToEnd());
    const std::vector<float> out = RecordedFloats(chain.Sink(), f);
    // The output is one second long: for stereo48k that is 48000 frames of 2 channels, 96000
    // floats.
    ASSERT_EQ(out.size(), size_t(f.rate) * size_t(f.channels));
    for (int c = 0; c < f.channels; ++c) {
        const std::vector<float> x = Channel(out, f.channels, c);
        const double a = ToneEnergy(x, 440, f.rate), b = ToneEnergy(x, 1000, f.rate);
        const double none = ToneEnergy(x, 700, f.rate);
        // Each tone must measure near 0.3 * 0.3 / 4 = 0.0225 within 0.003, while 700 Hz, a
        // frequency neither input carries, must stay below a thousandth of the 440 Hz figure.
        EXPECT_NEAR(a, 0.3 * 0.3 / 4, 0.003) << c;
        EXPECT_NEAR(b, 0.3 * 0.3 / 4, 0.003) << c;
        EXPECT_LT(none, a / 1000) << c;
    }
    // Contiguous output times from 0 to the inputs' end.
    const auto samples = chain.Sink()->Samples();
    EXPECT_EQ(samples.front().start, 0);
    // Each sample must start where the previous one stopped, so a gap or overlap in the mixed
    // stream fails here.
    for (size_t i = 1; i < samples.size(); ++i) EXPECT_EQ(samples[i].start, samples[i - 1].stop) << i;
    // UNITS is one second in 100 ns units, the length of both inputs.
    EXPECT_EQ(samples.back().stop, UNITS);
}

INSTANTIATE_TEST_SUITE_P(Formats, AudioMixerMix,
                         ::testing::Values(MixCase{"stereo48k", Pcm(48000, 2)}, MixCase{"mono44k", Pcm(44100, 1)},
                                           MixCase{"float51", Pcm(48000, 6, SampleKind::Float32)}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AudioMixer, SaturatesInsteadOfWrapping) {
    const PcmFormat f = Pcm(48000, 2);
    auto mixer = NewMixer();
    ASSERT_TRUE(mixer);
    // Two loud sines in phase: their sum is 1.6 x full scale at the peaks.
    PluginChain chain(mixer.get(), {SinePlan(Sine(f, 500, 0.8, 24000)), SinePlan(Sine(f, 500, 0.8, 24000))}, Keep());
    ASSERT_EQ(chain.Connect(), S_OK);
    ASSERT_TRUE(chain.RunToEnd());
    const std::vector<float> out = RecordedFloats(chain.Sink(), f);
    // 24000 frames of 2 channels; the loop below steps by 2 and checks only channel 0, with i / 2
    // as the frame index.
    ASSERT_EQ(out.size(), size_t(24000 * 2));
    int flipped = 0, clipped = 0;
    for (size_t i = 0; i < out.size(); i += 2) {
        const float in = SineAt(500, 0.8, 48000, int64_t(i / 2));
        // A sum that wrapped would turn a large peak to the opposite sign, so any sign change
        // against an input above 0.01 counts as flipped.
        if (std::fabs(in) > 0.01f && (in > 0) != (out[i] > 0)) ++flipped;
        if (std::fabs(out[i]) >= 32767.0f / 32768.0f) ++clipped;
        // The expected value is twice the input clamped to -1 .. 32767 / 32768, with two steps of
        // tolerance.
        ASSERT_NEAR(out[i], std::clamp(2 * in, -1.0f, 32767.0f / 32768.0f), 2.0f / 32768) << i;
    }
    EXPECT_EQ(flipped, 0);
    EXPECT_GT(clipped, 0);
}

// The late tone starts at frame 24000; its energy must be absent in frames 0 to 23000, leaving a
// margin before that start, and present in frames 24000 to 48000, while 440 Hz fills the first
// half.
TEST(AudioMixer, PlacesInputsByTheirTimes) {
    const PcmFormat f = Pcm(48000, 2);
    auto mixer = NewMixer();
    ASSERT_TRUE(mixer);
    SineParams late = Sine(f, 1000, 0.3, 24000);
    late.offset = UNITS / 2;  // starts at half a second
    PluginChain chain(mixer.get(), {SinePlan(Sine(f, 440, 0.3, 48000)), SinePlan(late)}, Keep());
    ASSERT_EQ(chain.Connect(), S_OK);
    ASSERT_TRUE(chain.RunToEnd());
    const std::vector<float> x = Channel(RecordedFloats(chain.Sink(), f), 2, 0);
    ASSERT_EQ(x.size(), 48000u);
    EXPECT_LT(ToneEnergy(x, 1000, 48000, 0, 23000), 1e-6);
    EXPECT_NEAR(ToneEnergy(x, 1000, 48000, 24000, 48000), 0.3 * 0.3 / 4, 0.003);
    EXPECT_NEAR(ToneEnergy(x, 440, 48000, 0, 24000), 0.3 * 0.3 / 4, 0.003);
}

TEST(AudioMixer, EndsOnlyAfterEveryInputEnded) {
    const PcmFormat f = Pcm(48000, 2);
    auto mixer = NewMixer();
    ASSERT_TRUE(mixer);
    // The short input is 12000 frames, a quarter second; its done flag is what the wait below
    // watches for.
    SineParams shortInput = Sine(f, 440, 0.3, 12000);
    shortInput.done = std::make_shared<std::atomic<bool>>(false);
    SineParams held = Sine(f, 1000, 0.3, 48000);
    // With its gate false the held input sends nothing until the gate is stored true below, so the
    // mixer has one input ended and one silent.
    held.gate = std::make_shared<std::atomic<bool>>(false);
    PluginChain chain(mixer.get(), {SinePlan(shortInput), SinePlan(held)}, Keep());
    ASSERT_EQ(chain.Connect(), S_OK);
    ASSERT_EQ(chain.Run(), S_OK);
    // Checks run only after the short input has finished, so a mixer that ended on its first input
    // would already show it.
    WaitUntil([&] { return shortInput.done->load(); }, "the short input's end");
    // The held input has sent nothing: no output and no end yet.
    EXPECT_FALSE(chain.Sink()->EndOfStreamReached());
    EXPECT_EQ(chain.Sink()->Count(), 0u);
    // Releasing the gate lets the held input send its 48000 frames and end, after which the graph
    // must report completion.
    held.gate->store(true);
    ASSERT_TRUE(WaitForEvent(chain.Graph(), EC_COMPLETE));
    EXPECT_TRUE(chain.Sink()->EndOfStreamReached());
    const std::vector<float> out = RecordedFloats(chain.Sink(), f);
    EXPECT_EQ(out.size(), size_t(48000 * 2));  // as long as the longer input
}

}  // namespace
}  // namespace lumo::test
