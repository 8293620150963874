/*
 * Tests for the platform's memory allocator and its samples, the media type helpers, the format
 * block layouts and the window targets. Each allocator test builds a committed allocator with
 * Committed, takes samples with GetBuffer and checks how commit, decommit, release and reuse
 * change what GetBuffer and the samples return. The media type tests check that copies own their
 * format blocks and that the format structures keep their packed sizes. The last test posts to a
 * registered window target and checks that nothing reaches it once it is unregistered.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/Allocator.h"
#include "platform/TestWindowTarget.h"

using lumo::ComPtr;

namespace {

// Creates an allocator and commits `buffers` blocks of `size` bytes with alignment 16 and prefix
// 8. It uses EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions that
// return void.
ComPtr<IMemAllocator> Committed(LONG buffers, LONG size) {
    ComPtr<IMemAllocator> a;
    EXPECT_EQ(CMemAllocator::Create(a.Put()), S_OK);
    ALLOCATOR_PROPERTIES want{buffers, size, 16, 8}, got{};
    EXPECT_EQ(a->SetProperties(&want, &got), S_OK);
    EXPECT_EQ(a->Commit(), S_OK);
    return a;
}

// The single buffer is held, so a no-wait GetBuffer times out. Decommit must then wake a waiting
// GetBuffer with VFW_E_NOT_COMMITTED, and later calls must fail at once instead of waiting.
TEST(Allocator, DecommitFailsABlockedAndEveryLaterGetBufferAtOnce) {
    auto a = Committed(1, 100);
    IMediaSample* held = nullptr;
    ASSERT_EQ(a->GetBuffer(&held, nullptr, nullptr, 0), S_OK);
    IMediaSample* none = nullptr;
    EXPECT_EQ(a->GetBuffer(&none, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);

    std::atomic<bool> calling{false};
    HRESULT blocked = S_OK;
    std::thread waiter([&] {
        IMediaSample* s = nullptr;
        // Set just before the call, so Decommit runs no earlier than the waiter's call. Whether
        // Decommit lands before or during the wait, the expected result is the same.
        calling = true;
        blocked = a->GetBuffer(&s, nullptr, nullptr, 0);  // no buffer free: waits
        if (s) s->Release();
    });
    while (!calling) std::this_thread::yield();
    EXPECT_EQ(a->Decommit(), S_OK);
    waiter.join();
    EXPECT_EQ(blocked, VFW_E_NOT_COMMITTED);
    EXPECT_EQ(a->GetBuffer(&none, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);

    // The sample handed out before stays valid and keeps the allocator alive.
    BYTE* p = nullptr;
    // After the decommit and after the test drops its allocator reference, the held sample's 100
    // bytes can still be written. Release returning 0 shows it held the last reference.
    ASSERT_EQ(held->GetPointer(&p), S_OK);
    std::memset(p, 0xAB, 100);
    a.reset();
    EXPECT_EQ(held->Release(), 0u);
}

// A picture attached to a sample fills its buffer at the first GetPointer
// only; the frame is held until the sample goes back to its allocator.
TEST(Allocator, AnAttachedPictureFillsTheBufferOnceAndGoesWithTheSample) {
    auto a = Committed(1, 64);
    auto owner = std::make_shared<int>(0);
    // Aliasing constructor: the pointer shares ownership with `owner` but only points at the int
    // and is never read as a frame. This lets owner.use_count() count how many copies of the frame
    // exist.
    const std::shared_ptr<const AVFrame> frame(owner, reinterpret_cast<const AVFrame*>(owner.get()));
    int fills = 0;
    auto fill = [&fills](BYTE* base) {
        ++fills;
        std::memset(base, 0x5A, 64);
    };
    // Both rounds reuse the one buffer. The first reads the pointer and the second never does, and
    // each must let the frame go when the sample is returned.
    for (const bool read : {true, false}) {
        SCOPED_TRACE(read);
        ComPtr<IMediaSample> s;
        ASSERT_EQ(a->GetBuffer(s.Put(), nullptr, nullptr, 0), S_OK);
        auto picture = lumo::QueryAs<IPictureSample>(s.get());
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->AttachedPicture(), nullptr);
        EXPECT_EQ(picture->AttachPicture(nullptr, fill), E_POINTER);
        ASSERT_EQ(picture->AttachPicture(frame, fill), S_OK);
        EXPECT_EQ(picture->AttachedPicture().get(), frame.get());
        EXPECT_EQ(fills, 0);
        // Three owners: `owner`, `frame` and the copy the sample keeps.
        EXPECT_EQ(owner.use_count(), 3);
        if (read) {
            // A reader's reference outlives the buffer's fill.
            const std::shared_ptr<const AVFrame> reading = picture->AttachedPicture();
            BYTE* p = nullptr;
            ASSERT_EQ(s->GetPointer(&p), S_OK);
            EXPECT_EQ(fills, 1);
            EXPECT_EQ(p[0], 0x5A);
            EXPECT_EQ(p[63], 0x5A);
            p[0] = 1;  // a writer's change stays in the buffer
            ASSERT_EQ(s->GetPointer(&p), S_OK);
            EXPECT_EQ(fills, 1);
            EXPECT_EQ(p[0], 1);
            // The first GetPointer clears the attached picture, yet the count stays 3 because
            // `reading` still holds a copy.
            EXPECT_EQ(picture->AttachedPicture(), nullptr);
            EXPECT_EQ(owner.use_count(), 3);
            EXPECT_EQ(reading.get(), frame.get());
        }
        fills = 0;
        picture.reset();
        s.reset();  // back to the allocator
        // Back to two owners (`owner` and `frame`): returning the sample dropped its copy, and in
        // the read round `reading` has gone out of scope. `fills` staying 0 shows a return never
        // runs the fill.
        EXPECT_EQ(owner.use_count(), 2);
        EXPECT_EQ(fills, 0);
    }
}

// The times given to GetBuffer come back from GetTime. The data length is bounded by the 64-byte
// buffer. A sample taken again has its times, flags and length cleared, and properties cannot
// change while committed.
TEST(Allocator, SamplesCarryTimesFlagsAndAlignment) {
    auto a = Committed(2, 64);
    ComPtr<IMediaSample> s;
    REFERENCE_TIME t0 = 10, t1 = 20;
    ASSERT_EQ(a->GetBuffer(s.Put(), &t0, &t1, 0), S_OK);
    BYTE* p = nullptr;
    s->GetPointer(&p);
    // 16 is the alignment Committed asks for.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    EXPECT_EQ(s->GetSize(), 64);
    REFERENCE_TIME a0 = 0, a1 = 0;
    EXPECT_EQ(s->GetTime(&a0, &a1), S_OK);
    EXPECT_EQ(a0, 10);
    EXPECT_EQ(a1, 20);
    EXPECT_EQ(s->SetActualDataLength(65), VFW_E_BUFFER_OVERFLOW);
    EXPECT_EQ(s->SetActualDataLength(64), S_OK);
    s->SetSyncPoint(TRUE);
    s->SetDiscontinuity(TRUE);
    s.reset();
    // A sample taken again starts clean.
    ASSERT_EQ(a->GetBuffer(s.Put(), nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(s->GetTime(&a0, &a1), VFW_E_SAMPLE_TIME_NOT_SET);
    EXPECT_EQ(s->IsSyncPoint(), S_FALSE);
    EXPECT_EQ(s->IsDiscontinuity(), S_FALSE);
    EXPECT_EQ(s->GetActualDataLength(), 0);
    ALLOCATOR_PROPERTIES want{1, 1, 1, 0}, got{};
    EXPECT_EQ(a->SetProperties(&want, &got), VFW_E_ALREADY_COMMITTED);
}

// Every buffer is zeroed, aligned, writable to its end and apart from the
// others, for small blocks and for blocks large enough for huge pages; a new
// commit after a decommit starts zeroed again.
TEST(Allocator, BuffersAreZeroedAndApart) {
    struct Case {
        LONG buffers, size;
    } cases[] = {{1, 1}, {3, 100}, {5, 1'024'000}, {2, 3 << 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.buffers << " x " << c.size);
        auto a = Committed(c.buffers, c.size);
        for (int round = 0; round < 2; ++round) {
            std::vector<ComPtr<IMediaSample>> samples(size_t(c.buffers));
            for (LONG i = 0; i < c.buffers; ++i) {
                ASSERT_EQ(a->GetBuffer(samples[size_t(i)].Put(), nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
                BYTE* p = nullptr;
                ASSERT_EQ(samples[size_t(i)]->GetPointer(&p), S_OK);
                EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
                bool zero = true;
                // Checks every 509th byte plus the last one, which keeps the megabyte cases cheap.
                // For size 100 that is bytes 0 and 99.
                for (LONG k = 0; k < c.size; k += 509) zero = zero && p[k] == 0;
                EXPECT_TRUE(zero && p[c.size - 1] == 0);
                // A distinct byte per buffer (0x10, 0x11, ...), so any overlap shows up in the
                // loop below.
                std::memset(p, int(0x10 + i), size_t(c.size));
            }
            // No buffer was overwritten by the next one's fill.
            for (LONG i = 0; i < c.buffers; ++i) {
                BYTE* p = nullptr;
                samples[size_t(i)]->GetPointer(&p);
                EXPECT_EQ(p[0], BYTE(0x10 + i));
                EXPECT_EQ(p[c.size - 1], BYTE(0x10 + i));
            }
            // The samples are released and the allocator recommitted, so the second round checks
            // that fresh blocks are zeroed again.
            samples.clear();
            ASSERT_EQ(a->Decommit(), S_OK);
            ASSERT_EQ(a->Commit(), S_OK);
        }
    }
}

TEST(Allocator, CommitNeedsPropertiesAndAPowerOfTwoAlignment) {
    ComPtr<IMemAllocator> a;
    ASSERT_EQ(CMemAllocator::Create(a.Put()), S_OK);
    // Commit before SetProperties fails, and an alignment of 3 is rejected because it is not a
    // power of two.
    EXPECT_EQ(a->Commit(), VFW_E_SIZENOTSET);
    ALLOCATOR_PROPERTIES bad{1, 10, 3, 0}, got{};
    EXPECT_EQ(a->SetProperties(&bad, &got), VFW_E_BADALIGN);
}

TEST(MediaTypes, CopiesOwnTheirFormatBlock) {
    CMediaType mt(&MEDIATYPE_Audio);
    mt.SetSubtype(&MEDIASUBTYPE_PCM);
    mt.SetFormatType(&FORMAT_WaveFormatEx);
    // Two extra bytes after the 18-byte structure, as cbSize says. The copy must get its own block
    // that compares equal byte for byte.
    auto* wfx = reinterpret_cast<WAVEFORMATEX*>(mt.AllocFormatBuffer(sizeof(WAVEFORMATEX) + 2));
    wfx->wFormatTag = WAVE_FORMAT_PCM;
    wfx->nSamplesPerSec = 44100;
    wfx->cbSize = 2;
    mt.Format()[18] = 0x12;  // the extra bytes follow the 18 packed bytes
    mt.Format()[19] = 0x34;

    AM_MEDIA_TYPE* copy = CreateMediaType(&mt);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->pbFormat, mt.pbFormat);
    EXPECT_TRUE(MediaTypesEqual(*copy, mt));
    copy->pbFormat[19] = 0;
    EXPECT_FALSE(MediaTypesEqual(*copy, mt));
    DeleteMediaType(copy);

    CMediaType assigned;
    assigned = mt;
    EXPECT_TRUE(assigned == mt);
    CMediaType partial(&MEDIATYPE_Audio);
    EXPECT_TRUE(partial.IsPartiallySpecified());
    // A type with only the major type set matches `mt` partially, until the subtype it names
    // differs from PCM.
    EXPECT_TRUE(mt.MatchesPartial(&partial));
    partial.SetSubtype(&MEDIASUBTYPE_H264);
    EXPECT_FALSE(mt.MatchesPartial(&partial));
}

TEST(MediaTypes, FormatBlockLayouts) {
    EXPECT_EQ(sizeof(WAVEFORMATEX), 18u);
    EXPECT_EQ(offsetof(WAVEFORMATEX, nSamplesPerSec), 4u);
    EXPECT_EQ(offsetof(WAVEFORMATEX, nAvgBytesPerSec), 8u);
    EXPECT_EQ(offsetof(WAVEFORMATEX, cbSize), 16u);
    EXPECT_EQ(sizeof(BITMAPINFOHEADER), 40u);
    // The MPEG2VIDEOINFO size is the header up to dwSequenceHeader plus the 10 sequence header
    // bytes asked for.
    EXPECT_EQ(SizeOfMpeg2VideoInfo(10), offsetof(MPEG2VIDEOINFO, dwSequenceHeader) + 10);
    EXPECT_EQ(GuidToString(MEDIATYPE_Stream), "{E436EB83-524F-11CE-9F53-0020AF0BA770}");
    EXPECT_EQ(GuidToString(MEDIASUBTYPE_H264), "{34363248-0000-0010-8000-00AA00389B71}");
}

TEST(WindowTarget, PostedMessagesReachTheTargetUntilItIsGone) {
    auto target = std::make_shared<lumo::TestWindowTarget>();
    HWND w = lumo::RegisterWindowTarget(target);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(IsWindow(w));
    // Only this message reaches the target: the post after unregistering fails, so Messages()
    // holds one entry with wParam 1.
    EXPECT_TRUE(PostMessageW(w, 1536, 1, 2));
    RECT r{};
    EXPECT_TRUE(GetClientRect(w, &r));
    EXPECT_EQ(r.right, 640);
    auto frame = std::make_shared<lumo::VideoFrame>();
    frame->width = 2;
    // The presented frame counts once in FrameCount.
    EXPECT_TRUE(lumo::PresentVideoFrame(w, frame));
    lumo::UnregisterWindowTarget(w);
    EXPECT_FALSE(PostMessageW(w, 1536, 0, 0));
    EXPECT_FALSE(IsWindow(w));
    ASSERT_EQ(target->Messages().size(), 1u);
    EXPECT_EQ(target->Messages()[0].wParam, 1u);
    EXPECT_EQ(target->FrameCount(), 1u);
}

}  // namespace
