// The audio renderer: formats, volume, the silent output, its clock, and
// the MIDI class that refuses every connection.
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "filters/LumoAudioRenderer/AudioRenderer.h"
#include "tests/filters/LumoVideoRenderer/PlaybackGraph.h"

namespace lumo::test {
namespace {

using namespace std::chrono_literals;
using audio::CLumoAudioRenderer;

// Turns the object a factory hands back into an IBaseFilter reference through its non-delegating
// QueryInterface. When the factory returns null, the pointer stays empty, so the callers' later
// checks fail instead of crashing here.
ComPtr<IBaseFilter> Own(CUnknown* object) {
    ComPtr<IBaseFilter> f;
    if (object) object->NonDelegatingQueryInterface(IID_IBaseFilter, f.PutVoid());
    return f;
}

// Volume is in hundredths of a decibel, and the gain is 10^(v/2000). For example, -600 is -6 dB,
// which gives 10^-0.3 ≈ 0.501, and -2000 gives 0.1. Each case is held to within 0.001.
TEST(AudioVolume, HundredthsOfDecibelsBecomeAGain) {
    struct Case {
        LONG volume;
        double gain;
    };
    const Case cases[] = {{0, 1.0}, {-600, 0.501}, {-1505, 0.177}, {-2000, 0.1}, {-6000, 0.001}, {-10000, 0.0}};
    for (const Case& c : cases) EXPECT_NEAR(audio::VolumeToGain(c.volume), c.gain, 0.001) << c.volume;
}

TEST(AudioVolume, PutVolumeTakesTheRangeOnly) {
    HRESULT hr = S_OK;
    auto f = Own(CLumoAudioRenderer::CreateSound(nullptr, &hr));
    auto basic = lumo::QueryAs<IBasicAudio>(f.get());
    ASSERT_TRUE(basic);
    struct Case {
        LONG volume;
        HRESULT result;
        LONG stored;
    };
    // The two rejected values come after -10000 on purpose. The stored volume must still read
    // -10000 afterwards, which shows that a refused put_Volume leaves the earlier value in place.
    const Case cases[] = {{0, S_OK, 0},
                          {-1505, S_OK, -1505},
                          {-10000, S_OK, -10000},
                          {1, E_INVALIDARG, -10000},
                          {-10001, E_INVALIDARG, -10000}};
    for (const Case& c : cases) {
        EXPECT_EQ(basic->put_Volume(c.volume), c.result) << c.volume;
        // v starts at 1, which is outside the accepted range, so a get_Volume that never wrote its
        // output would show up as a mismatch.
        LONG v = 1;
        basic->get_Volume(&v);
        EXPECT_EQ(v, c.stored);
    }
    // Balance has its own range check: 10001 is one past the top and is refused, while -10000 is
    // accepted.
    EXPECT_EQ(basic->put_Balance(10001), E_INVALIDARG);
    EXPECT_EQ(basic->put_Balance(-10000), S_OK);
}

// Each sample format gets one frame at a known nonzero level. After ApplyGain with 0.1, the
// decoded value must fall to a tenth of what it was, within 0.01.
TEST(AudioVolume, GainScalesEachSampleFormat) {
    using audio::SampleKind;
    struct Case {
        uint16_t bits;
        bool isFloat;
        SampleKind kind;
    };
    for (const Case& c :
         {Case{16, false, SampleKind::Int16}, Case{32, false, SampleKind::Int32}, Case{32, true, SampleKind::Float32},
          Case{8, false, SampleKind::UInt8}, Case{24, false, SampleKind::Int24}}) {
        audio::PcmFormat f{48000, 1, c.kind};
        std::vector<uint8_t> data(f.BytesPerFrame());
        double full = 0;
        if (c.isFloat) {
            const float v = 0.5f;
            std::memcpy(data.data(), &v, 4);
        } else if (c.bits == 8) {
            // 8-bit samples are unsigned with 128 as silence, so 228 decodes to +100, and after
            // the gain it should read about +10.
            data[0] = 228;  // +100
        } else {
            // Integer samples are little-endian, so this sets only the top byte. For 16 bits that
            // gives 0x4000 = 16384. Because 0x40 is below 0x80, the value stays positive.
            data.back() = 0x40;  // a quarter of full scale, positive
        }
        auto value = [&](const std::vector<uint8_t>& d) -> double {
            if (c.isFloat) {
                float v;
                std::memcpy(&v, d.data(), 4);
                return v;
            }
            if (c.bits == 8) return double(d[0]) - 128.0;
            int64_t v = 0;
            // The bytes are put together little-endian with no sign extension. That is enough here
            // because every test value is positive, including the 24-bit one.
            for (size_t i = 0; i < d.size(); ++i) v |= int64_t(d[i]) << (8 * i);
            return double(v);
        };
        full = value(data);
        audio::ApplyGain(f, data.data(), data.size(), 0.1);
        EXPECT_NEAR(value(data) / full, 0.1, 0.01) << c.bits;
    }
}

TEST(AudioTypes, PcmAndFloatOnly) {
    HRESULT hr = S_OK;
    auto f = Own(CLumoAudioRenderer::CreateSound(nullptr, &hr));
    auto* r = static_cast<CLumoAudioRenderer*>(f.get());
    struct Case {
        CMediaType mt;
        HRESULT expected;
    };
    CMediaType odd = PcmType(44100, 2, 16);
    // A block alignment of 3 doesn't match two 16-bit channels, which need 4 bytes a frame, so
    // this header must be refused even though its other fields are ordinary PCM.
    reinterpret_cast<WAVEFORMATEX*>(odd.Format())->nBlockAlign = 3;
    const Case cases[] = {
        {PcmType(48000, 2, 16), S_OK},
        {PcmType(44100, 1, 8), S_OK},
        {PcmType(96000, 6, 24), S_OK},
        {PcmType(48000, 2, 32, 3), S_OK},
        {PcmType(48000, 2, 12), S_FALSE},
        {PcmType(48000, 2, 16, 0x55), S_FALSE},
        {PcmType(48000, 9, 16), S_FALSE},
        {odd, S_FALSE},
        {Rgb32Type(16, 16, UNITS / 25), S_FALSE},
    };
    // CheckMediaType answers S_OK for a format it takes and S_FALSE for one it refuses, not an
    // error code.
    for (const Case& c : cases) EXPECT_EQ(r->CheckMediaType(&c.mt), c.expected);
}

TEST(SilentOutput, PlaysNoMoreThanWrittenAndHoldsWhilePaused) {
    const audio::PcmFormat f{48000, 2, audio::SampleKind::Int16};
    auto out = audio::OpenSilentOutput(f, 60);
    // 48000 frames × 2 channels × 2 bytes = 192000 bytes a second. Dividing by 50 gives 3840
    // bytes, which is 20 ms.
    std::vector<uint8_t> chunk(f.BytesPerSecond() / 50);  // 20 ms
    ASSERT_TRUE(out->Write(chunk.data(), chunk.size()));
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(out->PlayedBytes(), 0u) << "outputs start paused";
    out->SetPaused(false);
    WaitUntil([&] { return out->PlayedBytes() == chunk.size(); });
    // The extra wait shows that playback stops at what was written instead of running on past it.
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(out->PlayedBytes(), out->WrittenBytes());

    // Full and paused: a write waits until it is aborted.
    out->SetPaused(true);
    std::atomic<bool> returned{false}, result{true};
    std::thread writer([&] {
        // Up to ten 20 ms writes while paused. The loop stops at the first Write that returns
        // false, which is how the Abort below shows up.
        for (int i = 0; i < 10 && result; ++i) result = out->Write(chunk.data(), chunk.size());
        returned = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(returned.load());
    out->Abort();
    writer.join();
    EXPECT_FALSE(result.load());
    // Flush clears the written count, and a Write after it succeeds again, so Abort doesn't leave
    // the output unusable.
    out->Flush();
    EXPECT_EQ(out->WrittenBytes(), 0u);
    EXPECT_TRUE(out->Write(chunk.data(), chunk.size()));
}

TEST(AudioClock, RunsOnTheSystemClockWhileStoppedAndNeverGoesBack) {
    HRESULT hr = S_OK;
    auto f = Own(CLumoAudioRenderer::CreateSound(nullptr, &hr));
    auto clock = lumo::QueryAs<IReferenceClock>(f.get());
    REFERENCE_TIME a = 0, b = 0;
    clock->GetTime(&a);
    std::this_thread::sleep_for(20ms);
    clock->GetTime(&b);
    // With no graph running, the clock still follows wall time, so a 20 ms sleep must move it by
    // at least 20 ms in reference units.
    EXPECT_GE(b - a, 20 * MILLISECONDS);
}

// A second of PCM to the end: the clock follows the samples played, so the
// run lasts as long as the sound, and the clock never went back.
void PlayASecond(const char* expectedOutput) {
    HRESULT hr = S_OK;
    // The raw object is kept so that OutputName can be read on the concrete renderer, while the
    // filter pointer holds the reference.
    CUnknown* object = CLumoAudioRenderer::CreateSound(nullptr, &hr);
    auto* renderer = static_cast<CLumoAudioRenderer*>(object);
    auto filter = Own(object);
    auto graph = NewGraph();
    ScriptSource* source = NewPcmSource(44100, UNITS / 50, UNITS);
    ComPtr<IBaseFilter> sourceRef = source;
    graph->AddFilter(sourceRef.get(), u"pcm");
    graph->AddFilter(filter.get(), u"Default DirectSound Device");
    ASSERT_EQ(graph->ConnectDirect(source->Pin(), InputPinOf(filter.get()).get(), nullptr), S_OK);
    auto control = lumo::QueryAs<IMediaControl>(graph.get());
    ASSERT_EQ(control->Pause(), S_OK);
    // The output is chosen by the time the graph pauses, and its name is "silent" or "pulse".
    EXPECT_STREQ(renderer->OutputName(), expectedOutput);
    auto clock = lumo::QueryAs<IReferenceClock>(filter.get());
    std::atomic<bool> done{false}, backwards{false};
    // Polls the clock about every millisecond through the run, the end of the stream, and the
    // later Pause, Run and Stop. Any reading below the previous one sets backwards.
    std::thread watcher([&] {
        REFERENCE_TIME last = 0;
        while (!done) {
            REFERENCE_TIME t = 0;
            clock->GetTime(&t);
            if (t < last) backwards = true;
            last = t;
            std::this_thread::sleep_for(1ms);
        }
    });
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_EQ(control->Run(), S_OK);
    EXPECT_TRUE(WaitForEvent(graph.get(), EC_COMPLETE));
    const auto took = std::chrono::steady_clock::now() - begin;
    // All but the output's buffer was heard before the end came.
    EXPECT_GE(took, 900ms);
    // Pausing and running again after the end, then stopping, must still keep the clock from going
    // back.
    ASSERT_EQ(control->Pause(), S_OK);
    ASSERT_EQ(control->Run(), S_OK);
    ASSERT_EQ(control->Stop(), S_OK);
    done = true;
    watcher.join();
    EXPECT_FALSE(backwards.load());
    // An empty name after Stop shows the output has been let go.
    EXPECT_STREQ(renderer->OutputName(), "");
}

TEST(AudioRendererGraph, PlaysOnTheSilentOutputAndKeepsTheClock) {
    UseNoSoundServer();
    PlayASecond("silent");
}

// Only where a sound server is named (LUMO_TEST_PULSE_SERVER, e.g.
// unix:/tmp/pulse.sock): the same through PulseAudio.
TEST(AudioRendererGraph, PlaysThroughASoundServerWhenOneAnswers) {
    const char* server = std::getenv("LUMO_TEST_PULSE_SERVER");
    if (!server || !*server) GTEST_SKIP() << "no sound server named";
    // UseNoSoundServer runs after PlayASecond even when a fatal assertion stops that helper,
    // because such an assertion only returns from the helper. Later tests then go back to the
    // silent output.
    setenv("PULSE_SERVER", server, 1);
    PlayASecond("pulse");
    UseNoSoundServer();
}

TEST(MidiRenderer, IsRegisteredButRefusesToConnect) {
    ComPtr<IBaseFilter> midi;
    // The class is created through COM in-process, which shows it is registered.
    ASSERT_EQ(CoCreateInstance(CLSID_AVIMIDIRender, nullptr, 1, IID_IBaseFilter, midi.PutVoid()), S_OK);
    auto reserve = lumo::QueryAs<IAMResourceControl>(midi.get());
    ASSERT_TRUE(reserve);
    // Reserving resources succeeds even though no connection is ever accepted.
    EXPECT_EQ(reserve->Reserve(0, nullptr), S_OK);
    auto graph = NewGraph();
    CMediaType midiType(&MEDIATYPE_Midi);
    // The same MIDI filter stays in the graph while each source is added, refused and removed. PCM
    // and a MIDI type are both refused.
    for (CMediaType type : {PcmType(48000, 2, 16), midiType}) {
        ComPtr<IBaseFilter> src = NewUnitSource(type, UNITS / 50, 64, 10, [](int64_t, BYTE*, LONG) {});
        graph->AddFilter(src.get(), u"source");
        graph->AddFilter(midi.get(), u"MIDI Render");
        // The source is reached through CBaseFilter to get its output pin, since NewUnitSource
        // hands back only an IBaseFilter.
        auto* gs = static_cast<ScriptSource*>(static_cast<CBaseFilter*>(src.get()));
        EXPECT_TRUE(FAILED(graph->ConnectDirect(gs->Pin(), InputPinOf(midi.get()).get(), nullptr)));
        graph->RemoveFilter(src.get());
    }
}

}  // namespace
}  // namespace lumo::test
