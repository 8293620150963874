#include "muxfilter/JRFStagedByteStream.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/common/MemoryByteStream.h"

namespace {

std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
    std::vector<uint8_t> p(n);
    for (size_t i = 0; i < n; ++i) p[i] = uint8_t(seed + i * 13);
    return p;
}

struct Staged : ::testing::Test {
    MemoryByteStream target;
    CJRFStagedByteStream staged{&target, 64 * 1024};  // writes up to 16 KiB are staged
    void SetUp() override { target.gather = true; }
};

// Sequential small writes reach the target as one write at flush.
TEST_F(Staged, SequentialWritesGoOutTogether) {
    const auto a = Bytes(100, 1), b = Bytes(3000, 2), c = Bytes(16 * 1024, 3);
    ASSERT_EQ(staged.write(50, 100, a.data()), S_OK);
    const JRFByteSpan spans[2] = {{b.data(), 3000}, {c.data(), uint32_t(c.size())}};
    ASSERT_EQ(staged.writev(150, spans, 1), S_OK);
    ASSERT_EQ(staged.writev(3150, spans + 1, 1), S_OK);
    EXPECT_TRUE(target.writes.empty());
    EXPECT_EQ(staged.Staged(), 100u + 3000 + 16 * 1024);
    ASSERT_EQ(staged.flush(), S_OK);
    ASSERT_EQ(target.writes.size(), 1u);
    EXPECT_EQ(target.writes[0].position, 50u);
    EXPECT_EQ(target.writes[0].length, 100u + 3000 + 16 * 1024);
    std::vector<uint8_t> want(50, 0);
    want.insert(want.end(), a.begin(), a.end());
    want.insert(want.end(), b.begin(), b.end());
    want.insert(want.end(), c.begin(), c.end());
    EXPECT_EQ(target.bytes, want);
    EXPECT_EQ(staged.flush(), S_OK);
    EXPECT_EQ(target.writes.size(), 1u);
}

// A write anywhere but after the staged bytes stores them first, so a
// rewrite of earlier bytes lands last.
TEST_F(Staged, RewriteGoesAfterTheStagedBytes) {
    const auto a = Bytes(40, 1), r = Bytes(8, 9);
    ASSERT_EQ(staged.write(0, 40, a.data()), S_OK);
    ASSERT_EQ(staged.write(4, 8, r.data()), S_OK);
    ASSERT_EQ(target.writes.size(), 1u);
    ASSERT_EQ(staged.flush(), S_OK);
    ASSERT_EQ(target.writes.size(), 2u);
    EXPECT_EQ(target.writes[1].position, 4u);
    EXPECT_EQ(target.writes[1].length, 8u);
    std::vector<uint8_t> want = a;
    std::copy(r.begin(), r.end(), want.begin() + 4);
    EXPECT_EQ(target.bytes, want);
}

// A write too large to stage, or one that overflows the buffer, goes out
// with the staged bytes in one write; with nothing staged it goes as it is.
TEST_F(Staged, LargeWriteCarriesTheStagedBytes) {
    const auto small = Bytes(16, 1), large = Bytes(100'000, 2), mid = Bytes(16 * 1024, 3);
    const struct {
        uint32_t first;  // staged before
        uint32_t second;
        const uint8_t* data;
    } cases[] = {{16, 100'000, large.data()}, {0, 100'000, large.data()}, {16 * 1024 * 3 + 16, 16 * 1024, mid.data()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        MemoryByteStream t;
        t.gather = true;
        CJRFStagedByteStream s(&t, 64 * 1024);
        std::vector<uint8_t> want;
        for (uint32_t done = 0; done < c.first;) {
            const uint32_t n = std::min<uint32_t>(16, c.first - done);
            ASSERT_EQ(s.write(done, n, small.data()), S_OK);
            want.insert(want.end(), small.begin(), small.begin() + n);
            done += n;
        }
        ASSERT_EQ(s.write(c.first, c.second, c.data), S_OK);
        want.insert(want.end(), c.data, c.data + c.second);
        ASSERT_EQ(t.writes.size(), 1u);
        EXPECT_EQ(t.writes[0].position, 0u);
        EXPECT_EQ(t.writes[0].length, c.first + c.second);
        EXPECT_EQ(s.Staged(), 0u);
        EXPECT_EQ(t.bytes, want);
    }
}

// A failed write of staged bytes is kept and reported by every later call
// until Reset; a failed write that held no staged bytes is that call's only.
TEST_F(Staged, FailuresAreKeptOnceStagedBytesAreLost) {
    const auto a = Bytes(100'000, 1);
    target.failFrom = 0;
    EXPECT_EQ(staged.write(0, 100'000, a.data()), E_DISK_FULL);  // nothing staged: not kept
    target.failFrom = -1;
    ASSERT_EQ(staged.write(0, 10, a.data()), S_OK);
    target.failFrom = long(target.calls);
    EXPECT_EQ(staged.flush(), E_DISK_FULL);
    target.failFrom = -1;
    EXPECT_EQ(staged.write(10, 10, a.data()), E_DISK_FULL);
    EXPECT_EQ(staged.flush(), E_DISK_FULL);
    EXPECT_EQ(staged.write(10, 100'000, a.data()), E_DISK_FULL);
    EXPECT_TRUE(target.writes.empty());
    staged.Reset();
    EXPECT_EQ(staged.write(0, 10, a.data()), S_OK);
    EXPECT_EQ(staged.flush(), S_OK);
    EXPECT_EQ(target.writes.size(), 1u);

    // The staged bytes fail together with a large write that carries them.
    MemoryByteStream t;
    t.gather = true;
    CJRFStagedByteStream s(&t, 64 * 1024);
    ASSERT_EQ(s.write(0, 10, a.data()), S_OK);
    t.failFrom = 0;
    t.failResult = E_FAIL;
    EXPECT_EQ(s.write(10, 100'000, a.data()), E_FAIL);
    t.failFrom = -1;
    EXPECT_EQ(s.write(100'010, 10, a.data()), E_FAIL);
}

TEST(StagedByteStream, WithoutBufferEveryWriteGoesThrough) {
    MemoryByteStream t;
    CJRFStagedByteStream s(&t, 0);
    const auto a = Bytes(10, 1);
    ASSERT_EQ(s.write(0, 10, a.data()), S_OK);
    ASSERT_EQ(s.write(10, 10, a.data()), S_OK);
    EXPECT_EQ(t.writes.size(), 2u);
    EXPECT_EQ(s.flush(), S_OK);
}

}  // namespace
