#include <gtest/gtest.h>

#include "BaseTestFilters.h"

using lumo::ComPtr;
using namespace lumo::test;

namespace {

std::vector<SampleSpec> Frames(int count, REFERENCE_TIME first = 0, uint32_t size = 100) {
    return Samples(count, first, kFrame, size, 1);
}

// Every input comes out once, in order, with its bytes (and the codec's
// growth), also when outputs are larger than the allocator's buffers; the
// held ones come out at end of stream, before it.
TEST(CodecTransform, DelayedOutputsComeOutInOrderBeforeEndOfStream) {
    struct Case {
        size_t delay;
        LONG growth;
        LONG buffer;
    } cases[] = {{0, 0, 4096}, {1, 10, 4096}, {3, 0, 4096}, {2, 5000, 4096}, {4, 300, 256}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "delay " << c.delay << " growth " << c.growth);
        auto* codec = new DelayDecoder(c.delay, c.growth, c.buffer);
        SinkOptions opts;
        opts.keepBytes = true;
        FilterHarness h(codec, opts);
        ASSERT_EQ(h.SetInput(TestVideoType(), Frames(12)), S_OK);
        ASSERT_TRUE(h.RunToEnd());
        auto out = h.Outputs();
        ASSERT_EQ(out.size(), 12u);
        for (size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(out[i].start, REFERENCE_TIME(i) * kFrame);
            const size_t size = 100 + (i % 5) * 3;
            ASSERT_EQ(out[i].bytes.size(), size + size_t(c.growth));
            for (size_t b = 0; b < size; ++b) ASSERT_EQ(out[i].bytes[b], PayloadByte(0, i, b));
            for (size_t b = size; b < out[i].bytes.size(); ++b) ASSERT_EQ(out[i].bytes[b], 0xEE);
        }
        EXPECT_EQ(codec->drains.load(), 1);
        EXPECT_EQ(h.Stop(), S_OK);
    }
}

// Outputs of frames before the seek position (ending at or before 0) are
// decoded but not delivered.
TEST(CodecTransform, PrerollOutputsAreNotDelivered) {
    auto* codec = new DelayDecoder(2);
    FilterHarness h(codec);
    ASSERT_EQ(h.SetInput(TestVideoType(), Frames(8, -3 * kFrame)), S_OK);
    ASSERT_TRUE(h.RunToEnd());
    auto out = h.Outputs();
    ASSERT_EQ(out.size(), 5u);
    EXPECT_EQ(out.front().start, 0);
    EXPECT_EQ(codec->PrerollDropped(), 3);
    EXPECT_EQ(codec->processed.load(), 8);
}

// A failing sample is reported; the codec takes no more samples and no end
// of stream (the graph never completes), and the graph still stops.
TEST(CodecTransform, FailureIsReportedOnceAndStopsTheStream) {
    auto* codec = new DelayDecoder(1);
    codec->failAt = 4;
    FilterHarness h(codec);
    ASSERT_EQ(h.SetInput(TestVideoType(), Frames(20)), S_OK);
    ASSERT_EQ(h.Run(), S_OK);
    LONG_PTR error = 0;
    ASSERT_TRUE(h.WaitForEvent(EC_ERRORABORT, &error));
    EXPECT_EQ(HRESULT(error), E_FAIL);
    EXPECT_EQ(h.Stop(), S_OK);
    EXPECT_EQ(h.Outputs().size(), 3u);
    EXPECT_EQ(codec->processed.load(), 5);
    EXPECT_EQ(codec->drains.load(), 0);
    auto later = DrainEvents(h.Graph());
    EXPECT_EQ(std::count(later.begin(), later.end(), EC_COMPLETE), 0);
}

// A seek flushes: the codec forgets what it held and nothing from before
// the seek comes out after it.
TEST(CodecTransform, FlushForgetsHeldFrames) {
    auto* codec = new DelayDecoder(3);
    FilterHarness h(codec);
    PinPlan plan = FramePlan({TestVideoType()}, 50, kFrame);
    ASSERT_EQ(h.SetInput(std::move(plan)), S_OK);
    ASSERT_EQ(h.Pause(), S_OK);
    h.Sink()->WaitForCount(1);
    auto seeking = lumo::QueryAs<IMediaSeeking>(h.Graph());
    REFERENCE_TIME position = 30 * kFrame;
    ASSERT_EQ(seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning),
              S_OK);
    ASSERT_EQ(h.Run(), S_OK);
    ASSERT_TRUE(h.WaitForEvent(EC_COMPLETE));
    EXPECT_GE(codec->flushes.load(), 1);
    std::vector<REFERENCE_TIME> after;
    for (const SinkSample& s : h.Outputs())
        if (s.flushes > 0) after.push_back(s.start);
    ASSERT_EQ(after.size(), 20u);
    EXPECT_EQ(after.front(), 0);  // relative to the seek position
    EXPECT_EQ(after.back(), 19 * kFrame);
}

// Stop during a drain: the codec is not torn down (StopStreaming) before
// the drain returned. The drain waits until Stop wakes it.
class DrainWatcher final : public PassThroughCodec {
public:
    DrainWatcher() : PassThroughCodec("drain watcher", nullptr, GUID_NULL) {}
    HRESULT CheckInputType(const CMediaType*) override { return S_OK; }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
        request->cBuffers = 2;
        request->cbBuffer = 4096;
        ALLOCATOR_PROPERTIES actual{};
        return allocator->SetProperties(request, &actual);
    }
    HRESULT Process(IMediaSample*) override { return S_OK; }
    HRESULT Drain() override {
        std::unique_lock<std::mutex> lock(mutex_);
        inDrain = true;
        woken_.wait(lock, [&] { return unblocked_; });
        inDrain = false;
        // The codec's state is still there while it drains.
        drainSawStreaming = streaming.load();
        return S_OK;
    }
    void Unblock() override {
        std::lock_guard<std::mutex> lock(mutex_);
        unblocked_ = true;
        woken_.notify_all();
    }
    HRESULT StartStreaming() override {
        streaming = true;
        return S_OK;
    }
    HRESULT StopStreaming() override {
        stoppedDuringDrain = inDrain.load();
        streaming = false;
        return S_OK;
    }
    std::atomic<bool> inDrain{false};
    std::atomic<bool> streaming{false};
    std::atomic<bool> drainSawStreaming{false};
    std::atomic<bool> stoppedDuringDrain{false};

private:
    std::mutex mutex_;
    std::condition_variable woken_;
    bool unblocked_ = false;
};

TEST(CodecTransform, StopWaitsForTheDrainInWork) {
    auto* codec = new DrainWatcher;
    FilterHarness h(codec);
    ASSERT_EQ(h.SetInput(TestVideoType(), Frames(3)), S_OK);
    ASSERT_EQ(h.Run(), S_OK);
    WaitUntil([&] { return codec->inDrain.load(); }, "drain");
    EXPECT_EQ(h.Stop(), S_OK);
    EXPECT_TRUE(codec->drainSawStreaming.load());
    EXPECT_FALSE(codec->stoppedDuringDrain.load());
    EXPECT_FALSE(codec->streaming.load());
}

}  // namespace
