#include "muxfilter/MuxPacket.h"

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "MuxTestSupport.h"
#include "tests/common/JRFTestData.h"

using namespace lumo::test;

namespace {

TEST(MuxPoolSize, VideoAndAudioSizes) {
    struct Case {
        int kind;
        uint32_t bitRate, sampleRate, channels;
        int result;
        uint32_t count, capacity;
    } cases[] = {
        {1, 0, 0, 0, 0, 20, 131'072},
        {1, 100'000'000, 0, 0, 0, 20, 2'097'152},
        {1, 1'600'020, 0, 0, 0, 20, 200'008},  // 200,002 rounded up to a multiple of 8
        {1, 1'048'576 * 8, 0, 0, 0, 20, 1'048'576},
        {2, 0, 44'100, 2, 0, 500, 176'400},
        {2, 0, 22'050, 1, 0, 500, 44'104},  // 44,100 rounded up
        {2, 0, 0, 2, -1, 0, 0},             // a sample rate of 0 has no size
        {0, 0, 0, 0, -1, 0, 0},
        {3, 0, 0, 0, -1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " rate " << c.bitRate << " sr " << c.sampleRate);
        MUX_STREAM_DESC d;
        d.kind = c.kind;
        if (c.kind == 1) d.video.bitRate = c.bitRate;
        if (c.kind == 2) {
            d.audio.sampleRate = c.sampleRate;
            d.audio.channels = c.channels;
        }
        uint32_t count = 99, capacity = 99;
        EXPECT_EQ(MuxPoolSize(d, count, capacity), c.result);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(capacity, c.capacity);
    }
}

TEST(MuxPool, AcquireUntilEmptyThenWaitForReturn) {
    auto pool = CMuxPktPoolRef::Create();
    ASSERT_EQ(pool->Fill(3, 64), S_OK);
    std::vector<CMuxPacketRef> out(3);
    for (auto& p : out) {
        ASSERT_EQ(pool->Acquire(p), CMuxPktPoolRef::kAcquired);
        EXPECT_EQ(p->RefCount(), 1);
        EXPECT_EQ(p->capacity(), 64u);
    }
    EXPECT_EQ(pool->GetState().free, 0u);

    auto waiter = std::async(std::launch::async, [&] {
        CMuxPacketRef p;
        return pool->Acquire(p);
    });
    ASSERT_TRUE(WaitUntil([&] { return pool->GetState().waiters == 1; }));
    out[1].reset();  // comes back to the pool and wakes the waiter
    EXPECT_EQ(GetOrDie(waiter, "Acquire"), CMuxPktPoolRef::kAcquired);
    EXPECT_EQ(pool->GetState().waiters, 0);
}

TEST(MuxPool, UnblockWakesEveryWaiter) {
    auto pool = CMuxPktPoolRef::Create();
    ASSERT_EQ(pool->Fill(1, 16), S_OK);
    CMuxPacketRef held;
    ASSERT_EQ(pool->Acquire(held), CMuxPktPoolRef::kAcquired);

    std::vector<std::future<int>> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.push_back(std::async(std::launch::async, [&] {
            CMuxPacketRef p;
            return pool->Acquire(p);
        }));
    ASSERT_TRUE(WaitUntil([&] { return pool->GetState().waiters == 3; }));
    pool->Unblock();
    for (auto& w : waiters) EXPECT_EQ(GetOrDie(w, "Acquire"), CMuxPktPoolRef::kClosed);

    // Closed: an empty pool answers at once; a free packet is still handed out.
    CMuxPacketRef p;
    EXPECT_EQ(pool->Acquire(p), CMuxPktPoolRef::kClosed);
    held.reset();
    EXPECT_EQ(pool->Acquire(p), CMuxPktPoolRef::kAcquired);
    p.reset();
    pool->Reopen();
    EXPECT_FALSE(pool->GetState().closed);
}

TEST(MuxPool, FillTwiceKeepsExactlyCount) {
    auto pool = CMuxPktPoolRef::Create();
    ASSERT_EQ(pool->Fill(20, 128), S_OK);
    ASSERT_EQ(pool->Fill(20, 256), S_OK);
    const auto s = pool->GetState();
    EXPECT_EQ(s.free, 20u);
    EXPECT_EQ(s.live, 20u);
    EXPECT_EQ(s.count, 20u);
    CMuxPacketRef p;
    ASSERT_EQ(pool->Acquire(p), CMuxPktPoolRef::kAcquired);
    EXPECT_EQ(p->capacity(), 256u);
}

TEST(MuxPool, PoolWithoutPacketsNeverWaits) {
    // Never filled, filled with none, or retired with nothing out: waiting
    // could never end, so Acquire says so at once, open or closed.
    auto pool = CMuxPktPoolRef::Create();
    CMuxPacketRef p;
    EXPECT_EQ(pool->Acquire(p), CMuxPktPoolRef::kNoPackets);
    ASSERT_EQ(pool->Fill(0, 64), S_OK);
    EXPECT_EQ(pool->Acquire(p), CMuxPktPoolRef::kNoPackets);
    ASSERT_EQ(pool->Fill(2, 64), S_OK);
    pool->Retire();
    EXPECT_EQ(pool->Acquire(p), CMuxPktPoolRef::kNoPackets);
    pool->Unblock();
    EXPECT_EQ(pool->Acquire(p), CMuxPktPoolRef::kNoPackets);
    EXPECT_FALSE(p);
}

TEST(MuxPool, WaiterLearnsWhenRetiredPoolLosesItsLastPacket) {
    auto pool = CMuxPktPoolRef::Create();
    ASSERT_EQ(pool->Fill(1, 16), S_OK);
    CMuxPacketRef held;
    ASSERT_EQ(pool->Acquire(held), CMuxPktPoolRef::kAcquired);
    auto waiter = std::async(std::launch::async, [&] {
        CMuxPacketRef p;
        return pool->Acquire(p);
    });
    ASSERT_TRUE(WaitUntil([&] { return pool->GetState().waiters == 1; }));
    pool->Retire();
    held.reset();  // deleted, not stored: the pool now owns nothing
    EXPECT_EQ(GetOrDie(waiter, "Acquire"), CMuxPktPoolRef::kNoPackets);
}

TEST(MuxPool, PacketsOutKeepRetiredPoolAlive) {
    std::weak_ptr<CMuxPktPoolRef> watch;
    CMuxPacketRef a, b;
    {
        auto pool = CMuxPktPoolRef::Create();
        watch = pool;
        ASSERT_EQ(pool->Fill(4, 32), S_OK);
        ASSERT_EQ(pool->Acquire(a), CMuxPktPoolRef::kAcquired);
        ASSERT_EQ(pool->Acquire(b), CMuxPktPoolRef::kAcquired);
        pool->Retire();
        EXPECT_EQ(pool->GetState().free, 0u);
        EXPECT_EQ(pool->GetState().live, 2u);
    }  // the stream's reference is gone
    ASSERT_FALSE(watch.expired());
    a.reset();
    ASSERT_FALSE(watch.expired());
    EXPECT_EQ(watch.lock()->GetState().live, 1u);
    b.reset();  // the last packet: deleted, and the pool with it
    EXPECT_TRUE(watch.expired());
}

TEST(MuxPool, PacketsOutKeepADroppedPoolAliveWithoutRetire) {
    std::weak_ptr<CMuxPktPoolRef> watch;
    CMuxPacketRef a;
    {
        auto pool = CMuxPktPoolRef::Create();
        watch = pool;
        ASSERT_EQ(pool->Fill(3, 16), S_OK);
        ASSERT_EQ(pool->Acquire(a), CMuxPktPoolRef::kAcquired);
    }
    ASSERT_FALSE(watch.expired());
    EXPECT_EQ(watch.lock()->GetState().free, 2u);
    // Back in the free list, and then nothing holds the pool: it goes, and
    // its packets with it (a leak shows under the address sanitizer).
    a.reset();
    EXPECT_TRUE(watch.expired());
}

TEST(MuxPool, ReturnedPacketIsReusedAndCountsStayExact) {
    auto pool = CMuxPktPoolRef::Create();
    ASSERT_EQ(pool->Fill(1, 8), S_OK);
    CMuxPacketRef p;
    ASSERT_EQ(pool->Acquire(p), CMuxPktPoolRef::kAcquired);
    CMuxPacket* raw = p.get();
    ASSERT_TRUE(p->Reserve(1000));  // grows; the grown buffer stays with the packet
    EXPECT_EQ(p->capacity(), 1000u);
    {
        CMuxPacketRef second = p;  // as the queue holds it
        EXPECT_EQ(raw->RefCount(), 2);
    }
    p.reset();
    EXPECT_EQ(pool->GetState().free, 1u);
    ASSERT_EQ(pool->Acquire(p), CMuxPktPoolRef::kAcquired);
    EXPECT_EQ(p.get(), raw);
    EXPECT_EQ(p->RefCount(), 1);
    EXPECT_EQ(p->capacity(), 1000u);
}

TEST(MuxPool, PacketWithoutPoolDeletesItself) {
    // Runs clean under the address sanitizer only if Release frees it.
    CMuxPacketRef p(new CMuxPacket(100));
    EXPECT_EQ(p->RefCount(), 1);
    p.reset();
}

TEST(MuxPacketQueue, PushPeekPopFlush) {
    auto pool = CMuxPktPoolRef::Create();
    ASSERT_EQ(pool->Fill(3, 8), S_OK);
    CMuxPacketQueue q;
    CMuxPacketQueue::Head head = q.Peek();
    EXPECT_EQ(head.result, CMuxPacketQueue::kEmpty);
    for (int i = 0; i < 3; ++i) {
        CMuxPacketRef p;
        ASSERT_EQ(pool->Acquire(p), CMuxPktPoolRef::kAcquired);
        p->time = 100 + i;
        p->endMarker = i == 2;
        q.Push(std::move(p));
    }
    EXPECT_EQ(pool->GetState().free, 0u);
    head = q.Peek();
    EXPECT_EQ(head.result, CMuxPacketQueue::kReady);
    EXPECT_EQ(head.time, 100);
    CMuxPacketRef p;
    ASSERT_TRUE(q.Pop(head, p));
    EXPECT_EQ(p->time, 100);
    EXPECT_EQ(p->RefCount(), 1);
    p.reset();
    EXPECT_EQ(pool->GetState().free, 1u);
    ASSERT_TRUE(q.Pop(head, p));
    p.reset();
    EXPECT_EQ(q.Peek().result, CMuxPacketQueue::kEndMarker);
    q.Flush();
    EXPECT_EQ(q.Size(), 0u);
    EXPECT_EQ(pool->GetState().free, 3u);
    head = q.Peek();
    EXPECT_FALSE(q.Pop(head, p));
}

// A packet of the pool with this time, onto the queue.
void PushAt(CMuxPktPoolRef& pool, CMuxPacketQueue& q, int64_t time) {
    CMuxPacketRef p;
    ASSERT_EQ(pool.Acquire(p), CMuxPktPoolRef::kAcquired);
    p->time = time;
    q.Push(std::move(p));
}

// Packets pushed while older ones wait for the mux thread keep their place,
// and a flush takes every packet, however far the consumer has got.
TEST(MuxPacketQueue, OrderAndFlushAcrossPushesAndPops) {
    auto pool = CMuxPktPoolRef::Create();
    ASSERT_EQ(pool->Fill(8, 8), S_OK);
    CMuxPacketQueue q;
    auto push = [&](int64_t time) { PushAt(*pool, q, time); };
    for (int64_t i = 0; i < 3; ++i) push(i);
    CMuxPacketQueue::Head head = q.Peek();
    ASSERT_EQ(head.result, CMuxPacketQueue::kReady);
    EXPECT_EQ(head.time, 0);
    for (int64_t i = 3; i < 6; ++i) push(i);
    EXPECT_EQ(q.Size(), 6u);
    CMuxPacketRef p;
    for (int64_t i = 0; i < 4; ++i) {
        ASSERT_TRUE(q.Pop(head, p));
        EXPECT_EQ(p->time, i);
    }
    push(6);
    EXPECT_EQ(q.Size(), 3u);
    head = q.Peek();
    ASSERT_EQ(head.result, CMuxPacketQueue::kReady);
    EXPECT_EQ(head.time, 4);
    p.reset();
    q.Flush();
    EXPECT_EQ(q.Size(), 0u);
    EXPECT_EQ(q.Peek().result, CMuxPacketQueue::kEmpty);
    EXPECT_EQ(pool->GetState().free, 8u);
}

// The mux thread's view of the first packet holds until it pops or a flush
// comes; a pop on a view from before a flush takes nothing.
TEST(MuxPacketQueue, HeadIsStaleAfterAFlush) {
    auto pool = CMuxPktPoolRef::Create();
    ASSERT_EQ(pool->Fill(4, 8), S_OK);
    CMuxPacketQueue q;
    auto push = [&](int64_t time) { PushAt(*pool, q, time); };
    CMuxPacketQueue::Head head = q.Peek();
    EXPECT_EQ(head.result, CMuxPacketQueue::kEmpty);
    push(10);
    push(20);
    head = q.Peek();
    ASSERT_EQ(head.result, CMuxPacketQueue::kReady);
    EXPECT_EQ(head.time, 10);
    CMuxPacketRef p;
    ASSERT_TRUE(q.Pop(head, p));
    EXPECT_EQ(p->time, 10);
    ASSERT_EQ(head.result, CMuxPacketQueue::kReady);  // the next one, read in the same hold
    EXPECT_EQ(head.time, 20);
    EXPECT_EQ(head.flushes, q.Flushes());

    const uint64_t before = q.Flushes();
    q.Flush();
    EXPECT_NE(q.Flushes(), before);
    push(30);  // after the flush: the old view must not take it
    EXPECT_FALSE(q.Pop(head, p));
    EXPECT_FALSE(p);
    ASSERT_EQ(head.result, CMuxPacketQueue::kReady);  // read again
    EXPECT_EQ(head.time, 30);
    ASSERT_TRUE(q.Pop(head, p));
    EXPECT_EQ(p->time, 30);
    EXPECT_EQ(head.result, CMuxPacketQueue::kEmpty);
    EXPECT_FALSE(q.Pop(head, p));
}

// One thread pushes through a small pool while another pops and a third
// flushes now and then: every packet is either popped in order or given
// back by a flush, and the pool ends whole.
TEST(MuxPacketQueue, ProducerConsumerAndFlusher) {
    constexpr int64_t kPackets = 200'000;
    auto pool = CMuxPktPoolRef::Create();
    ASSERT_EQ(pool->Fill(20, 8), S_OK);
    CMuxPacketQueue q;
    std::atomic<bool> produced{false};
    std::atomic<int64_t> popped{0};
    auto producer = std::async(std::launch::async, [&] {
        for (int64_t i = 0; i < kPackets; ++i) {
            CMuxPacketRef p;
            if (pool->Acquire(p) != CMuxPktPoolRef::kAcquired) {
                produced.store(true);
                return false;
            }
            p->time = i;
            q.Push(std::move(p));
        }
        produced.store(true);
        return true;
    });
    auto flusher = std::async(std::launch::async, [&] {
        while (!produced.load()) {
            q.Flush();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    int64_t last = -1;
    bool ordered = true;
    CMuxPacketQueue::Head head;
    for (;;) {
        const bool done = produced.load();
        CMuxPacketRef p;
        if (q.Pop(head, p)) {
            ordered = ordered && p->time > last;
            last = p->time;
            popped.fetch_add(1);
            continue;
        }
        // A head from before a flush was read again: try once more.
        if (head.result != CMuxPacketQueue::kEmpty) continue;
        if (done) break;
    }
    EXPECT_TRUE(GetOrDie(producer, "producer"));
    GetOrDie(flusher, "flusher");
    EXPECT_TRUE(ordered);
    EXPECT_GT(popped.load(), 0);
    EXPECT_EQ(q.Size(), 0u);
    EXPECT_EQ(pool->GetState().free, 20u);
}

}  // namespace

// The buffer is made for the first sample and grows with larger ones; the
// capacity stays the starting one until a sample exceeds it.
TEST(MuxPacket, BufferGrowsWithTheSamples) {
    CMuxPacketRef p(new CMuxPacket(1000));
    EXPECT_EQ(p->capacity(), 1000u);
    const struct {
        uint32_t size;
        uint32_t capacity;
    } steps[] = {{10, 1000}, {10, 1000}, {300, 1000}, {600, 1000}, {900, 1000}, {1000, 1000}, {1500, 1500}, {5, 1500}};
    for (const auto& s : steps) {
        SCOPED_TRACE(s.size);
        ASSERT_TRUE(p->Reserve(s.size));
        ASSERT_NE(p->data(), nullptr);
        std::memset(p->data(), 0xAB, s.size);
        EXPECT_EQ(p->data()[s.size - 1], 0xAB);
        EXPECT_EQ(p->capacity(), s.capacity);
    }
}

// The first buffers of a pool's packets are slots of one block, sized by the
// first sample and apart from each other; a first sample over the pool's
// capacity, or over the slot, gets a buffer of its own; packets still out
// when the pool is filled again or retired keep their buffers.
TEST(MuxPool, FirstBuffersShareOneBlock) {
    auto pool = CMuxPktPoolRef::Create();
    ASSERT_EQ(pool->Fill(4, 1000), S_OK);
    std::vector<CMuxPacketRef> out(4);
    const uint32_t sizes[] = {300, 200, 300, 321};  // the last is over the 320-byte slot
    for (size_t i = 0; i < out.size(); ++i) {
        ASSERT_EQ(pool->Acquire(out[i]), CMuxPktPoolRef::kAcquired);
        ASSERT_TRUE(out[i]->Reserve(sizes[i]));
        std::memset(out[i]->data(), int(i + 1), sizes[i]);
    }
    const uint8_t* base = out[0]->data();
    for (size_t i = 1; i < 3; ++i) EXPECT_EQ(out[i]->data(), base + i * 320) << i;  // cache-line slots
    EXPECT_TRUE(out[3]->data() < base || out[3]->data() >= base + 4 * 320);
    for (size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(out[i]->data()[0], uint8_t(i + 1));
        EXPECT_EQ(out[i]->data()[sizes[i] - 1], uint8_t(i + 1));
    }

#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer sees the slots as allocations of their own: the bytes
    // past a slot's usable end and the slots not handed out are marked.
    EXPECT_FALSE(__asan_address_is_poisoned(base + 319));
    EXPECT_TRUE(__asan_address_is_poisoned(base + 3 * 320));
#endif
    // Growing past the slot moves the packet to a buffer of its own.
    const uint8_t* oldSlot = out[0]->data();
    ASSERT_TRUE(out[0]->Reserve(900));
    std::memset(out[0]->data(), 9, 900);
    EXPECT_EQ(out[1]->data()[0], 2);
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_TRUE(__asan_address_is_poisoned(oldSlot));  // the slot left behind
#else
    (void)oldSlot;
#endif

    // A new fill while packets are out, then a retire: their buffers stay
    // usable until they come back (the address sanitizer watches this).
    out[2].reset();
    ASSERT_EQ(pool->Fill(2, 64), S_OK);
    CMuxPacketRef fresh;
    ASSERT_EQ(pool->Acquire(fresh), CMuxPktPoolRef::kAcquired);
    ASSERT_TRUE(fresh->Reserve(2000));  // over the new capacity: its own buffer
    std::memset(fresh->data(), 7, 2000);
    CMuxPacketRef small;
    ASSERT_EQ(pool->Acquire(small), CMuxPktPoolRef::kAcquired);
    ASSERT_TRUE(small->Reserve(10));  // the first slot of the new block
    std::memset(small->data(), 8, 10);
    EXPECT_TRUE(small->data() + 10 <= fresh->data() || small->data() >= fresh->data() + 2000);
    EXPECT_EQ(fresh->data()[1999], 7);
    pool->Retire();
    std::memset(out[1]->data(), 5, 200);
    EXPECT_EQ(out[1]->data()[199], 5);
    std::weak_ptr<CMuxPktPoolRef> watch = pool;
    pool.reset();
    out.clear();
    fresh.reset();
    small.reset();
    EXPECT_TRUE(watch.expired());
}

// A slot holds no more than the starting capacity, so a packet in a slot
// grows by the same rule as one with a buffer of its own.
TEST(MuxPool, SlotKeepsTheGrowthRule) {
    auto pool = CMuxPktPoolRef::Create();
    ASSERT_EQ(pool->Fill(2, 1000), S_OK);  // 1,000 bytes: a 1,024-byte slot
    CMuxPacketRef p;
    ASSERT_EQ(pool->Acquire(p), CMuxPktPoolRef::kAcquired);
    ASSERT_TRUE(p->Reserve(1000));
    EXPECT_EQ(p->capacity(), 1000u);
    ASSERT_TRUE(p->Reserve(1010));
    EXPECT_EQ(p->capacity(), 1010u);
    std::memset(p->data(), 1, 1010);
}
