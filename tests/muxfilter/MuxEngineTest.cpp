/*
 * Exercises the CMuxImpl engine through its own calls, without a filter graph. Streams are added,
 * described and enabled. Start builds a packet pool for each stream and runs a mux thread. Deliver
 * copies each sample into a pooled packet and waits when the pool is empty. The thread writes
 * packets in time order to a TestNotify byte sink and returns each packet to its pool. The written
 * bytes are parsed with CJRFReader and compared with the expected Merge of the inputs. Other tests
 * cover pool sizes, waiting and unblocking, pause, Stop and write failures.
 */
#include "muxfilter/MuxImpl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "MuxTestSupport.h"
#include "mediainfo/JRFReader.h"
#include "platform/DebugOutput.h"
#include "tests/common/JRFTestData.h"
#include "tests/common/TagExpect.h"

using namespace lumo::test;
using namespace lumo::test;

namespace {

// Head, two stream chunks and the data header.
constexpr size_t kHeadWritesTwoStreams = 4;

// The payload depends only on stream, seq and byte index, so the reader's bytes can be checked
// without storing them. For example, stream 1 and seq 2 give 101 + 14 = 115 at byte 0 and 128 at
// byte 1, wrapping modulo 256.
std::vector<uint8_t> Payload(int stream, int seq, size_t size) {
    std::vector<uint8_t> p(size);
    for (size_t i = 0; i < size; ++i) p[i] = uint8_t(stream * 101 + seq * 7 + i * 13);
    return p;
}

// Bit 0 of flags becomes Deliver's first bool and bit 1 its second (see DeliverSample). seq
// selects the payload, and the same value goes back into the expected packet.
struct Sample {
    int stream;
    int64_t time;
    uint16_t flags;
    uint32_t size;
    int seq;
};

// Returns Deliver's result as is: 0 for an accepted or dropped sample, otherwise an error code
// such as E_OUTOFMEMORY or the run's write error.
int DeliverSample(CMux& mux, const Sample& s) {
    const auto p = Payload(s.stream, s.seq, s.size);
    return mux.Deliver(s.stream, p.data(), s.size, s.time, s.flags & 1, s.flags & 2);
}

// The order the file must have: by time, the lower stream first on a tie.
std::vector<Sample> Merge(const std::vector<Sample>& video, const std::vector<Sample>& audio) {
    // Both inputs must already be sorted by time, as each test builds them.
    std::vector<Sample> out;
    size_t v = 0, a = 0;
    while (v < video.size() || a < audio.size()) {
        // On a tie the video sample is taken, because the test is <=. For example, video {0, 10}
        // and audio {0, 5} give v0, a0, a5, v10.
        if (a == audio.size() || (v < video.size() && video[v].time <= audio[a].time)) out.push_back(video[v++]);
        else out.push_back(audio[a++]);
    }
    return out;
}

void ExpectPackets(const lumo::jrf::CJRFReader& r, const std::vector<Sample>& expected, bool checkPayload = true) {
    // The count is asserted first, so the loop below never indexes past either list.
    ASSERT_EQ(r.Packets().size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "packet " << i);
        const lumo::jrf::PacketInfo& p = r.Packets()[i];
        EXPECT_EQ(p.stream, expected[i].stream);
        EXPECT_EQ(p.time, expected[i].time);
        EXPECT_EQ(p.flags, expected[i].flags);
        ASSERT_EQ(p.payloadSize, expected[i].size);
        if (checkPayload) {
            std::vector<uint8_t> payload;
            ASSERT_TRUE(r.ReadPayload(p, payload));
            EXPECT_EQ(payload, Payload(expected[i].stream, expected[i].seq, expected[i].size));
        }
    }
}

// Points the engine at a notify target for one scope; the run is stopped
// before the target goes away.
class SinkScope {
public:
    SinkScope(CMuxImpl& mux, TestNotify& notify) : mux_(mux) { mux_.SetByteSink(&notify); }
    ~SinkScope() {
        // Stop comes before the sink is cleared, so the run has ended while the TestNotify,
        // declared before the scope in each test, still exists.
        mux_.Stop();
        mux_.SetByteSink(nullptr);
    }

private:
    CMuxImpl& mux_;
};

class MuxEngine : public ::testing::Test {
protected:
    // Each test starts with two streams, at indices 0 and 1, added with null description and
    // extra. They are described and enabled only where a test needs them.
    void SetUp() override {
        mux.SetByteSink(&notify);
        ASSERT_EQ(mux.AddStream(nullptr, nullptr), 0);
        ASSERT_EQ(mux.AddStream(nullptr, nullptr), 1);
    }
    // Stops any run a test left going, so no mux thread outlives the fixture.
    void TearDown() override { mux.Stop(); }

    // Sets the description and also enables the stream. Streams that are never described stay out
    // of the run.
    void Describe(int index, const MUX_STREAM_DESC& d) {
        ASSERT_EQ(mux.SetStreamDesc(index, &d), 0);
        ASSERT_EQ(mux.SetEnabled(index, true), 0);
    }
    void DescribeBoth() {
        Describe(0, VideoDesc());
        Describe(1, AudioDesc());
    }
    CMuxImpl::StreamState State(int index) {
        CMuxImpl::StreamState s;
        EXPECT_EQ(mux.GetStreamState(index, &s), 0);
        return s;
    }
    // Parses everything the sink has received as one JRF file; on failure the reader's error text
    // is printed.
    void ReadBack(lumo::jrf::CJRFReader& r) {
        ASSERT_EQ(r.OpenMemory(notify.Bytes()), lumo::jrf::ReadError::None) << r.ErrorText();
    }

    // notify is declared before mux, so members are destroyed in reverse order and mux goes first,
    // while its sink still exists.
    TestNotify notify;
    CMuxImpl mux;
};

TEST_F(MuxEngine, StreamOperations) {
    const int32_t extra[2] = {7, 9};
    const MUX_STREAM_DESC audio = AudioDesc(232'199, 0, {1, 2, 3});
    // The third stream gets index 2 and extra values 7 and 9. Streams added with null extra report
    // -1 in both slots, as checked for stream 0.
    ASSERT_EQ(mux.AddStream(&audio, extra), 2);
    EXPECT_EQ(mux.StreamCount(), 3);

    int32_t got[2] = {};
    ASSERT_EQ(mux.GetStreamExtra(0, got), 0);
    EXPECT_EQ(got[0], -1);
    EXPECT_EQ(got[1], -1);
    ASSERT_EQ(mux.GetStreamExtra(2, got), 0);
    EXPECT_EQ(got[0], 7);
    EXPECT_EQ(got[1], 9);
    MUX_STREAM_DESC d;
    ASSERT_EQ(mux.GetStreamDesc(2, &d), 0);
    EXPECT_EQ(d.kind, 2);
    EXPECT_EQ(d.extra, (std::vector<uint8_t>{1, 2, 3}));

    // Indices that name no stream; null pointers.
    const uint8_t byte = 0;
    // With three streams, index 3 and index -1 both name no stream, and every per-stream call
    // below returns -1 for them.
    EXPECT_EQ(mux.Deliver(3, &byte, 1, 0, false, false), -1);
    EXPECT_EQ(mux.Deliver(-1, &byte, 1, 0, false, false), -1);
    EXPECT_EQ(mux.EndOfStream(3), -1);
    EXPECT_EQ(mux.Unblock(3), -1);
    EXPECT_EQ(mux.FlushStream(3), -1);
    EXPECT_EQ(mux.SetEnabled(3, true), -1);
    EXPECT_EQ(mux.GetStreamDesc(3, &d), -1);
    EXPECT_EQ(mux.GetStreamDesc(0, nullptr), -1);
    EXPECT_EQ(mux.SetStreamDesc(3, &d), -1);
    EXPECT_EQ(mux.SetStreamDesc(0, nullptr), -1);
    EXPECT_EQ(mux.GetStreamExtra(3, got), -1);
    // A valid stream's EndOfStream returns 1 even though no run is going.
    EXPECT_EQ(mux.EndOfStream(0), 1);

    // Removing moves later streams down; an unknown index gives 0.
    EXPECT_EQ(mux.RemoveStream(7), 0);
    // Removing stream 0 shifts the stream with extras 7 and 9 from index 2 to index 1, as the
    // check below shows.
    EXPECT_EQ(mux.RemoveStream(0), 0);
    EXPECT_EQ(mux.StreamCount(), 2);
    ASSERT_EQ(mux.GetStreamExtra(1, got), 0);
    EXPECT_EQ(got[0], 7);
}

TEST_F(MuxEngine, DeliverWithoutARunFailsInsteadOfWaiting) {
    // No run has filled the pool: there is no packet to wait for.
    const uint8_t byte = 1;
    // With no pool, valid data gives E_OUTOFMEMORY instead of a wait; null data gives E_POINTER.
    EXPECT_EQ(mux.Deliver(0, &byte, 1, 0, true, false), E_OUTOFMEMORY);
    EXPECT_EQ(mux.Deliver(0, nullptr, 1, 0, true, false), E_POINTER);
}

TEST_F(MuxEngine, PoolSizesFollowTheDescriptions) {
    Describe(0, VideoDesc(400'000, 1'600'020));
    Describe(1, AudioDesc());
    ASSERT_EQ(mux.Start(), 0);
    const auto v = State(0), a = State(1);
    // For VideoDesc(400'000, 1'600'020) the pool holds 20 packets of 200,008 bytes, all free at
    // start.
    EXPECT_EQ(v.pool.count, 20u);
    EXPECT_EQ(v.pool.free, 20u);
    EXPECT_EQ(v.pool.capacity, 200'008u);
    EXPECT_FALSE(v.pool.closed);
    EXPECT_EQ(a.pool.count, 500u);
    EXPECT_EQ(a.pool.free, 500u);
    // 44,100 samples × 2 channels × 2 bytes = 176,400, spread over 500 packets.
    EXPECT_EQ(a.pool.capacity, 176'400u);  // one second of 16-bit stereo at 44,100 Hz

    ASSERT_EQ(mux.Stop(), 0);
    const auto stopped = State(0);
    // After Stop the pool is closed and retired, holds no live packets, and the stream is marked
    // stopping.
    EXPECT_TRUE(stopped.pool.closed);
    EXPECT_TRUE(stopped.pool.retired);
    EXPECT_EQ(stopped.pool.live, 0u);
    EXPECT_TRUE(stopped.stopping);
}

TEST_F(MuxEngine, StartRefusesStreamsWithoutPoolSize) {
    MUX_STREAM_DESC noRate = AudioDesc();
    noRate.audio.sampleRate = 0;
    MUX_STREAM_DESC undescribed;
    for (const MUX_STREAM_DESC* bad : {&noRate, &undescribed}) {
        SCOPED_TRACE(bad->kind);
        Describe(0, VideoDesc());
        Describe(1, *bad);
        // Start refuses an enabled stream whose description yields no pool size: here a zero
        // sample rate, or a default-built MUX_STREAM_DESC.
        EXPECT_EQ(mux.Start(), CMux::kBadStream);
        // Nothing runs, and nothing waits for a run that is not there.
        const auto p = Payload(0, 0, 10);
        // After the refused Start, Deliver returns 0 but queues nothing and writes nothing; the
        // sample is dropped.
        EXPECT_EQ(mux.Deliver(0, p.data(), 10, 0, true, false), 0);
        EXPECT_EQ(State(0).queued, 0u);
        EXPECT_EQ(notify.WriteCalls(), 0u);
    }
    // No run began, so no completion was reported in either case.
    EXPECT_TRUE(notify.Completions().empty());
}

// A mux whose thread cannot be created while `fail` is set.
class SpawnFailingMux : public CMuxImpl {
public:
    std::atomic<bool> fail{true};

protected:
    // Throws the same std::system_error that std::thread throws when it cannot create a thread.
    // Start must turn this into E_FAIL instead of letting it escape.
    std::thread SpawnThread(std::function<void()> routine) override {
        if (fail.load()) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        return CMuxImpl::SpawnThread(std::move(routine));
    }
};

TEST(MuxEngineStart, FailsWhenTheThreadCannotStart) {
    TestNotify notify;
    SpawnFailingMux mux;
    mux.SetByteSink(&notify);
    ASSERT_EQ(mux.AddStream(nullptr, nullptr), 0);
    const MUX_STREAM_DESC video = VideoDesc();
    mux.SetStreamDesc(0, &video);
    mux.SetEnabled(0, true);

    EXPECT_EQ(mux.Start(), E_FAIL);
    const auto p = Payload(0, 0, 10);
    // 25 deliveries are more than the 20-packet video pool holds, yet none waits, so a failed
    // Start leaves deliveries dropping rather than blocking.
    for (int i = 0; i < 25; ++i) EXPECT_EQ(mux.Deliver(0, p.data(), 10, i, true, false), 0);  // dropped, no wait
    EXPECT_TRUE(notify.Completions().empty());

    // The next Start can run.
    mux.fail = false;
    ASSERT_EQ(mux.Start(), 0);
    EXPECT_EQ(mux.Deliver(0, p.data(), 10, 0, true, false), 0);
    mux.EndOfStream(0);
    ASSERT_TRUE(notify.WaitForEnd());
    // One completion with false: the run ended through end of stream, not Stop; a Stop-ended run
    // reports true (see StopDuringARunReportsOnceWithStoredProgress).
    EXPECT_EQ(notify.Completions(), std::vector<bool>{false});
    lumo::jrf::CJRFReader r;
    ASSERT_EQ(r.OpenMemory(notify.Bytes()), lumo::jrf::ReadError::None) << r.ErrorText();
    EXPECT_EQ(r.Packets().size(), 1u);
}

TEST_F(MuxEngine, TwentyFirstVideoPacketWaitsForTheMuxThread) {
    DescribeBoth();
    ASSERT_EQ(mux.Start(), 0);
    std::vector<Sample> video, audio;
    for (int i = 0; i < 21; ++i) video.push_back({0, i * 400'000LL, uint16_t(i % 5 == 0), 100u + i, i});
    // Twenty samples take every packet in the video pool, leaving none free for the 21st.
    for (int i = 0; i < 20; ++i) ASSERT_EQ(DeliverSample(mux, video[size_t(i)]), 0);
    EXPECT_EQ(State(0).queued, 20u);
    EXPECT_EQ(State(0).pool.free, 0u);

    auto blocked = std::async(std::launch::async, [&] { return DeliverSample(mux, video[20]); });
    ASSERT_TRUE(WaitUntil([&] { return State(0).pool.waiters == 1; }));
    // Audio has no packet and has not ended, so nothing was written.
    ASSERT_TRUE(WaitUntil([&] { return notify.WriteCalls() >= kHeadWritesTwoStreams; }));
    // Equality, not just reaching the count, shows that no packet write followed the head.
    EXPECT_EQ(notify.WriteCalls(), kHeadWritesTwoStreams);

    // One audio packet lets the mux thread write video up to its time: a
    // video packet goes back to the pool and the waiting delivery goes on.
    audio.push_back({1, 10 * 400'000LL + 1, 1, 50, 0});
    // The audio time 4,000,001 lies after video times 0 through 4,000,000, so eleven video packets
    // can be written and their packets freed.
    ASSERT_EQ(DeliverSample(mux, audio[0]), 0);
    EXPECT_EQ(GetOrDie(blocked, "the 21st Deliver"), 0);

    // Ending both streams lets the thread write the remaining video and finalize the file.
    mux.EndOfStream(0);
    mux.EndOfStream(1);
    ASSERT_TRUE(notify.WaitForEnd());
    EXPECT_EQ(notify.Completions(), std::vector<bool>{false});
    lumo::jrf::CJRFReader r;
    ReadBack(r);
    ExpectPackets(r, Merge(video, audio));
}

// One upstream thread feeds both inputs. Video runs ahead until its pool is
// empty; the mux thread then writes a few video packets, fewer than half the
// pool, up to the first audio packet, and waits for audio, which the same
// thread delivers once four more video deliveries have returned.
TEST_F(MuxEngine, OneThreadFeedingBothStreamsIsNeverStuck) {
    DescribeBoth();
    ASSERT_EQ(mux.Start(), 0);
    std::vector<Sample> video, audio;
    for (int i = 0; i < 40; ++i) video.push_back({0, i * 400'000LL, uint16_t(i % 5 == 0), 100u + i, i});
    // The audio times are 1,200,001 and 10,000,001. Video 0–3 come before the first, so four
    // packets are freed and video 20–23 can be delivered before audio[1].
    for (int i = 0; i < 2; ++i) audio.push_back({1, (3 + 22 * i) * 400'000LL + 1, 1, 50, i});
    auto feeder = std::async(std::launch::async, [&] {
        if (DeliverSample(mux, audio[0]) != 0) return false;
        for (int i = 0; i < 24; ++i)
            if (DeliverSample(mux, video[size_t(i)]) != 0) return false;
        if (DeliverSample(mux, audio[1]) != 0) return false;
        for (int i = 24; i < 40; ++i)
            if (DeliverSample(mux, video[size_t(i)]) != 0) return false;
        // The feeder returns true only if every delivery returned 0 and both EndOfStream calls
        // returned 1.
        return mux.EndOfStream(0) == 1 && mux.EndOfStream(1) == 1;
    });
    EXPECT_TRUE(GetOrDie(feeder, "the feeding thread"));
    ASSERT_TRUE(notify.WaitForEnd());
    EXPECT_EQ(notify.Completions(), std::vector<bool>{false});
    lumo::jrf::CJRFReader r;
    ReadBack(r);
    ExpectPackets(r, Merge(video, audio));
}

TEST_F(MuxEngine, UnblockedDeliverGetsAPacketOnceTheQueueIsFlushed) {
    DescribeBoth();
    ASSERT_EQ(mux.Start(), 0);
    // Twenty samples at times 0–19 fill the video pool, so the next delivery must wait.
    for (int i = 0; i < 20; ++i) ASSERT_EQ(DeliverSample(mux, {0, i, 0, 10, i}), 0);
    auto blocked = std::async(std::launch::async, [&] { return DeliverSample(mux, {0, 20, 0, 10, 20}); });
    ASSERT_TRUE(WaitUntil([&] { return State(0).pool.waiters == 1; }));
    // A flush: the pool is unblocked (the delivery now polls), then the queue
    // is dropped, which gives the packets back.
    ASSERT_EQ(mux.Unblock(0), 0);
    EXPECT_TRUE(State(0).pool.closed);
    ASSERT_EQ(mux.FlushStream(0), 0);
    EXPECT_EQ(GetOrDie(blocked, "Deliver after a flush"), 0);
    // The flush returned the pooled packets, so the waiting delivery got one, and its sample is
    // now the only one queued.
    EXPECT_EQ(State(0).queued, 1u);
}

TEST_F(MuxEngine, PacketsAreWrittenInTimeOrder) {
    struct Case {
        const char* name;
        std::vector<int64_t> video, audio;
    } cases[] = {
        {"equal times: video first", {0, 10, 20}, {0, 10, 20}},
        {"video ends with audio still coming", {0, 10, 20}, {5, 15, 25, 35}},
        {"audio ahead", {100}, {0, 50, 100, 150}},
        {"negative times", {-10, 0}, {-20}},
        {"no video at all", {}, {1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestNotify n;
        // The scope is declared after n, so it stops the run before n is destroyed. The same mux
        // is described and started again in each case.
        SinkScope scope(mux, n);
        DescribeBoth();
        ASSERT_EQ(mux.Start(), 0);
        std::vector<Sample> video, audio;
        for (size_t i = 0; i < c.video.size(); ++i)
            video.push_back({0, c.video[i], uint16_t(i == 0 ? 3 : 0), uint32_t(20 + i), int(i)});
        for (size_t i = 0; i < c.audio.size(); ++i) audio.push_back({1, c.audio[i], 1, uint32_t(9 + i), int(i)});
        // Each case delivers all of its video and ends that stream before delivering any audio.
        for (const Sample& s : video) ASSERT_EQ(DeliverSample(mux, s), 0);
        mux.EndOfStream(0);
        for (const Sample& s : audio) ASSERT_EQ(DeliverSample(mux, s), 0);
        mux.EndOfStream(1);
        ASSERT_TRUE(n.WaitForEnd());
        EXPECT_EQ(n.Completions(), std::vector<bool>{false});
        lumo::jrf::CJRFReader r;
        ASSERT_EQ(r.OpenMemory(n.Bytes()), lumo::jrf::ReadError::None) << r.ErrorText();
        ExpectPackets(r, Merge(video, audio));
    }
}

TEST_F(MuxEngine, NoEnabledStreamFinishesAtOnce) {
    ASSERT_EQ(mux.Start(), 0);
    // With no stream enabled, the run ends on its own right after Start and is reported once as
    // not stopped.
    ASSERT_TRUE(notify.WaitForEnd());
    EXPECT_EQ(notify.Completions(), std::vector<bool>{false});
    lumo::jrf::CJRFReader r;
    ReadBack(r);
    EXPECT_TRUE(r.Streams().empty());
    EXPECT_TRUE(r.Packets().empty());
    EXPECT_TRUE(r.Index().empty());
    EXPECT_EQ(r.DataLength(), 24u);
    // The expected total is 86 + 24 + 24 + 320 = 454 bytes, with a 24-byte data section.
    EXPECT_EQ(r.FileSize(), 86u + 24 + 24 + 320);
}

TEST_F(MuxEngine, OnlyTheSecondStreamKeepsItsNumber) {
    // Stream 1 alone: its chunk, packets and index entries carry number 1,
    // and its duration and bit rate come from its own packets.
    Describe(1, VideoDesc(400'000, 0));
    ASSERT_EQ(mux.Start(), 0);
    std::vector<Sample> video;
    for (int i = 0; i < 3; ++i) video.push_back({1, i * 400'000LL, uint16_t(i != 1), 1000, i});
    for (const Sample& s : video) ASSERT_EQ(DeliverSample(mux, s), 0);
    mux.EndOfStream(1);
    ASSERT_TRUE(notify.WaitForEnd());
    lumo::jrf::CJRFReader r;
    ReadBack(r);
    ASSERT_EQ(r.Streams().size(), 1u);
    EXPECT_EQ(r.Streams()[0].number, 1);
    // Duration runs from the first to the last time plus one frame: 800,000 + 400,000 = 1,200,000.
    EXPECT_EQ(r.Streams()[0].duration, 1'200'000u);
    // 3,000 bytes × 8 = 24,000 bits over 0.12 s gives 200,000.
    EXPECT_EQ(r.Streams()[0].bitRate, 200'000u);  // 3000 bytes in 0.12 s
    ExpectPackets(r, video);
    // Packets 0 and 2 have bit 0 set (i != 1), so only they are indexed, and the second entry
    // points to packet 2.
    ASSERT_EQ(r.Index().size(), 2u);
    EXPECT_EQ(r.Index()[0].stream, 1);
    EXPECT_EQ(r.Index()[1].packetNumber, 2u);
}

TEST_F(MuxEngine, SampleLargerThanItsPacketIsWrittenWhole) {
    DescribeBoth();
    ASSERT_EQ(mux.Start(), 0);
    const std::vector<Sample> video = {{0, 0, 1, 3 * 1024 * 1024 + 5, 0}, {0, 400'000, 0, 100, 1}};
    // This 400,000-byte audio sample is also larger than the 176,400-byte audio packets shown in
    // PoolSizesFollowTheDescriptions.
    const std::vector<Sample> audio = {{1, 0, 1, 400'000, 0}};
    for (const Sample& s : video) ASSERT_EQ(DeliverSample(mux, s), 0);
    for (const Sample& s : audio) ASSERT_EQ(DeliverSample(mux, s), 0);
    mux.EndOfStream(0);
    mux.EndOfStream(1);
    ASSERT_TRUE(notify.WaitForEnd());
    lumo::jrf::CJRFReader r;
    ReadBack(r);
    ExpectPackets(r, Merge(video, audio));
}

TEST_F(MuxEngine, DeliverAfterStopIsDropped) {
    DescribeBoth();
    ASSERT_EQ(mux.Start(), 0);
    ASSERT_EQ(mux.Stop(), 0);
    const auto p = Payload(0, 0, 10);
    // After Stop, Deliver still returns 0, but the sample is dropped and nothing is queued.
    EXPECT_EQ(mux.Deliver(0, p.data(), 10, 0, true, false), 0);
    EXPECT_EQ(mux.Deliver(1, p.data(), 10, 0, true, false), 0);
    EXPECT_EQ(State(0).queued, 0u);
    EXPECT_EQ(State(1).queued, 0u);
}

TEST_F(MuxEngine, PausedWritesNothingUntilResumed) {
    DescribeBoth();
    mux.SetPaused(true);
    ASSERT_EQ(mux.Start(), 0);
    std::vector<Sample> video, audio;
    // 21 video samples are one more than the video pool, so the producer must wait while the
    // thread is paused. The 3 audio samples fit in their pool.
    for (int i = 0; i < 21; ++i) video.push_back({0, i * 400'000LL, uint16_t(i % 4 == 0), 64, i});
    for (int i = 0; i < 3; ++i) audio.push_back({1, i * 232'199LL, 1, 32, i});
    auto producer = std::async(std::launch::async, [&] {
        for (const Sample& s : video)
            if (int r = DeliverSample(mux, s)) return r;
        return 0;
    });
    for (const Sample& s : audio) ASSERT_EQ(DeliverSample(mux, s), 0);
    mux.EndOfStream(1);
    ASSERT_TRUE(WaitUntil([&] { return State(0).pool.waiters == 1; }));
    // Every packet is queued and the producer waits: the paused thread wrote
    // only the head chunks.
    ASSERT_TRUE(WaitUntil([&] { return notify.WriteCalls() >= kHeadWritesTwoStreams; }));
    EXPECT_EQ(notify.WriteCalls(), kHeadWritesTwoStreams);
    EXPECT_EQ(State(1).queued, 3u);

    mux.SetPaused(false);
    // Once resumed, the thread writes and frees a video packet, so the producer's 21st delivery
    // completes.
    EXPECT_EQ(GetOrDie(producer, "video producer"), 0);
    mux.EndOfStream(0);
    ASSERT_TRUE(notify.WaitForEnd());
    EXPECT_EQ(notify.Completions(), std::vector<bool>{false});
    lumo::jrf::CJRFReader r;
    ReadBack(r);
    ExpectPackets(r, Merge(video, audio));
}

TEST_F(MuxEngine, StopWhilePausedWithBothProducersWaitingFinalizesAndReturns) {
    // Small audio buffers (8 kHz mono), so that releasing the pool costs
    // little even in a sanitizer build.
    MUX_STREAM_DESC audioDesc = AudioDesc();
    audioDesc.audio.sampleRate = 8'000;
    audioDesc.audio.channels = 1;
    Describe(0, VideoDesc());
    Describe(1, audioDesc);
    mux.SetPaused(true);
    ASSERT_EQ(mux.Start(), 0);
    auto produce = [&](int stream, int count) {
        return std::async(std::launch::async, [&, stream, count] {
            for (int i = 0; i < count; ++i)
                if (int r = DeliverSample(mux, {stream, i * 100'000LL, 1, 16, i})) return r;
            return 0;
        });
    };
    // 21 video and 501 audio samples are each one more than their stream's pool, so both producers
    // end up waiting.
    auto video = produce(0, 21);
    auto audio = produce(1, 501);
    ASSERT_TRUE(WaitUntil([&] { return State(0).pool.waiters == 1 && State(1).pool.waiters == 1; }));
    ASSERT_TRUE(WaitUntil([&] { return notify.WriteCalls() >= kHeadWritesTwoStreams; }));
    EXPECT_EQ(notify.WriteCalls(), kHeadWritesTwoStreams);

    // Stop from another thread: the stop, and both blocked producers, come back.
    const auto t0 = std::chrono::steady_clock::now();
    auto stopper = std::async(std::launch::async, [&] { return mux.Stop(); });
    EXPECT_EQ(GetOrDie(stopper, "Stop"), 0);
    EXPECT_EQ(GetOrDie(video, "video producer"), 0);  // the waiting sample is dropped
    EXPECT_EQ(GetOrDie(audio, "audio producer"), 0);
    // Stop, and the release of both waiting producers, must finish within one second.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));

    // The stopped run was finalized: a complete file without packets.
    EXPECT_EQ(notify.Completions(), std::vector<bool>{true});
    lumo::jrf::CJRFReader r;
    ReadBack(r);
    EXPECT_EQ(r.Streams().size(), 2u);
    EXPECT_TRUE(r.Packets().empty());
    EXPECT_EQ(r.Head().entry.flags, 0);
    // The head's entry flags are 0, and its chunk length equals the file size, so the header was
    // completed on Stop.
    EXPECT_EQ(r.Head().chunk.nLength, r.FileSize());
}

TEST_F(MuxEngine, StopDuringARunReportsOnceWithStoredProgress) {
    DescribeBoth();
    ASSERT_EQ(mux.Start(), 0);
    ASSERT_EQ(DeliverSample(mux, {0, 0, 1, 10, 0}), 0);
    ASSERT_EQ(mux.Stop(), 0);
    // A Stop during the run reports exactly one completion, with true.
    EXPECT_EQ(notify.Completions(), std::vector<bool>{true});
    // A Stop after the run ended reports nothing more.
    ASSERT_EQ(mux.Stop(), 0);
    EXPECT_EQ(notify.Completions(), std::vector<bool>{true});
    EXPECT_TRUE(notify.Errors().empty());
}

TEST_F(MuxEngine, WriteFailureEndsTheRunWithTheOutputsError) {
    struct Case {
        const char* name;
        // Write calls are counted from 0. The second case fails call 4 + 2 × 3 = 10, and the third
        // fails call 4 + 2 × 10 = 24.
        long failAt;  // first write call that fails
        HRESULT error;
        int samples;  // per stream
    } cases[] = {
        {"head chunks, disk full", 0, E_DISK_FULL, 60},
        {"fourth packet, other error", long(kHeadWritesTwoStreams) + 2 * 3, E_FAIL, 60},
        {"finalization, disk full", long(kHeadWritesTwoStreams) + 2 * 10, E_DISK_FULL, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestNotify n;
        n.FailFrom(c.failAt, c.error);
        SinkScope scope(mux, n);
        DescribeBoth();
        ASSERT_EQ(mux.Start(), 0);
        // More video than its pool holds: the producer must not wait forever
        // for a mux thread that has given up.
        auto produce = [&](int stream) {
            return std::async(std::launch::async, [&, stream] {
                for (int i = 0; i < c.samples; ++i)
                    if (int r = DeliverSample(mux, {stream, i * 300'000LL + stream, 1, 40, i})) return r;
                mux.EndOfStream(stream);
                return 0;
            });
        };
        auto video = produce(0);
        auto audio = produce(1);
        const int videoResult = GetOrDie(video, "video producer");
        const int audioResult = GetOrDie(audio, "audio producer");
        ASSERT_TRUE(n.WaitForEnd());
        EXPECT_EQ(n.Errors(), std::vector<HRESULT>{c.error});
        EXPECT_TRUE(n.Completions().empty());  // never reported as complete
        // With 60 samples, video overruns its 20-packet pool, so the producer is still delivering
        // when the thread gives up and gets the error. With 5 samples, every delivery finishes
        // first.
        if (c.samples > 20) EXPECT_EQ(videoResult, c.error);
        else EXPECT_EQ(videoResult, 0);
        // Audio fits in its 500-packet pool, so whether its producer sees the error depends on
        // timing.
        EXPECT_TRUE(audioResult == 0 || audioResult == c.error);
        // Later samples get the error until the next run.
        if (c.samples > 20) {
            const auto p = Payload(0, 0, 4);
            // After the failure, Deliver on the failed run returns that run's error instead of
            // queueing the sample.
            EXPECT_EQ(mux.Deliver(0, p.data(), 4, 0, false, false), c.error);
        }
        // Stop after a failed run returns 0 and still reports no completion.
        EXPECT_EQ(mux.Stop(), 0);
        EXPECT_TRUE(n.Completions().empty());
    }
}

TEST_F(MuxEngine, LastPacketIsNeverLostToTheEndOfStream) {
    // The producer ends its stream right after its last packet, while the
    // mux thread is scanning; over many runs no last packet may be skipped.
    for (int run = 0; run < 300; ++run) {
        SCOPED_TRACE(run);
        TestNotify n;
        SinkScope scope(mux, n);
        Describe(0, VideoDesc());
        // Stream 1 is disabled, so stream 0 alone decides when the run ends. Each run delivers 1,
        // 2 or 3 packets, cycling with the run number.
        ASSERT_EQ(mux.SetEnabled(1, false), 0);
        ASSERT_EQ(mux.Start(), 0);
        const int count = 1 + run % 3;
        std::thread producer([&] {
            for (int i = 0; i < count; ++i) DeliverSample(mux, {0, i * 400'000LL, 1, 8, i});
            mux.EndOfStream(0);
        });
        // The producer is joined before WaitForEnd, so the only race tested is between EndOfStream
        // and the mux thread.
        producer.join();
        ASSERT_TRUE(n.WaitForEnd());
        lumo::jrf::CJRFReader r;
        ASSERT_EQ(r.OpenMemory(n.Bytes()), lumo::jrf::ReadError::None);
        ASSERT_EQ(r.Packets().size(), size_t(count));
    }
}

TEST_F(MuxEngine, TwoProducersEndToEnd) {
    DescribeBoth();
    const JRF_VideoTag tags[] = {
        MakeTag(u"Opening", u"The first scene", u"Editor", u"https://example.org/a", 10'000'000, 50'000'000,
                JRF_PICTURE_PNG, {0x89, 'P', 'N', 'G', 1, 2, 3}, 4),
        MakeTag(u"Second", u"", u"", u"", 60'000'000, 61'000'000, JRF_PICTURE_NONE, {}, 0),
    };
    for (const auto& t : tags) ASSERT_TRUE(mux.AddAttachment(t));
    uint8_t hash[lumo::jrf::kInfoHashSize];
    // Copies sizeof(hash) bytes from the text; the reader must give back the same 40 characters.
    std::memcpy(hash, "0123456789ABCDEF0123456789ABCDEF01234567", sizeof(hash));
    uint8_t name[lumo::jrf::kInfoNameSize] = {};
    const std::u16string film = u"Film \u4E2D";
    // The name is stored as UTF-16 little-endian, two bytes per code unit, and the rest of the
    // buffer stays zero.
    for (size_t i = 0; i < film.size(); ++i) lumo::PutLE16(name + 2 * i, uint16_t(film[i]));
    ASSERT_TRUE(mux.SetInfoBlock(hash));
    ASSERT_TRUE(mux.SetInfoName(name));
    // The reader is expected to report only 0x34 from this value in the head chunk's flag.
    mux.SetHeaderFlag(0x1234);

    // Video every 400,000, audio every 232,199 with some times equal to a
    // video time; each producer runs in bursts of its own.
    std::vector<Sample> video, audio;
    // Bit 0 is set on every 12th video sample and bit 1 only on the first, so the index gets a
    // video entry every 12 packets.
    for (int i = 0; i < 150; ++i)
        video.push_back({0, i * 400'000LL, uint16_t((i % 12 == 0 ? 1 : 0) | (i == 0 ? 2 : 0)),
                         uint32_t(1000 + (i * 37) % 5000), i});
    int64_t last = -1;
    for (int j = 0; j < 260; ++j) {
        int64_t t = j * 232'199LL;
        // Every 7th audio time is moved down onto a video time when that keeps times increasing.
        // For example, j = 7 gives 1,625,393, which becomes 1,600,000 (above 1,393,194) and ties
        // video 4, so video goes first.
        if (j % 7 == 0 && t / 400'000 * 400'000 > last) t = t / 400'000 * 400'000;
        last = t;
        audio.push_back({1, t, uint16_t(1 | (j == 0 ? 2 : 0)), uint32_t(200 + j % 50), j});
    }
    ASSERT_EQ(mux.Start(), 0);
    auto produce = [&](const std::vector<Sample>& samples, int stream, int burst) {
        return std::async(std::launch::async, [&, stream, burst] {
            for (size_t i = 0; i < samples.size(); ++i) {
                if (int r = DeliverSample(mux, samples[i])) return r;
                // Video yields after every third sample and audio after every seventeenth, so the
                // two producers interleave differently from run to run.
                if (i % size_t(burst) == 0) std::this_thread::yield();
            }
            mux.EndOfStream(stream);
            return 0;
        });
    };
    auto v = produce(video, 0, 3);
    auto a = produce(audio, 1, 17);
    ASSERT_EQ(GetOrDie(v, "video producer"), 0);
    ASSERT_EQ(GetOrDie(a, "audio producer"), 0);
    ASSERT_TRUE(notify.WaitForEnd());
    EXPECT_EQ(notify.Completions(), std::vector<bool>{false});
    EXPECT_TRUE(notify.Errors().empty());

    lumo::jrf::CJRFReader r;
    ReadBack(r);
    EXPECT_EQ(r.Head().chunk.flag, 0x34);
    EXPECT_EQ(r.Head().chunk.nLength, r.FileSize());
    ASSERT_EQ(r.Streams().size(), 2u);
    EXPECT_EQ(r.Streams()[0].kind, 1);
    EXPECT_EQ(r.Streams()[1].kind, 2);
    // Both durations are the last time minus the first plus one frame; for video that is 149 ×
    // 400,000 + 400,000.
    EXPECT_EQ(r.Streams()[0].duration, 149 * 400'000u + 400'000u);
    EXPECT_EQ(r.Streams()[1].duration, uint64_t(audio.back().time - audio.front().time) + 232'199u);
    const std::vector<Sample> expected = Merge(video, audio);
    ExpectPackets(r, expected);

    // Key-frame index: the video sync points, at their packets.
    std::vector<lumo::jrf::IndexEntry> index;
    // Only video packets with bit 0 are indexed. Each entry uses the file position the reader
    // found for that packet and its index in the merged order; audio sync packets get no entry.
    for (size_t i = 0; i < expected.size(); ++i)
        if (expected[i].stream == 0 && (expected[i].flags & 1))
            index.push_back({expected[i].time, 0, expected[i].flags, r.Packets()[i].position, i});
    EXPECT_EQ(r.Index(), index);

    EXPECT_EQ(r.Info().Hash(), "0123456789ABCDEF0123456789ABCDEF01234567");
    EXPECT_EQ(r.Info().Name(), film);
    ASSERT_EQ(r.Tags().size(), 2u);
    for (size_t i = 0; i < 2; ++i) ExpectSameTag(*r.Tags()[i], tags[i]);
}

}  // namespace
