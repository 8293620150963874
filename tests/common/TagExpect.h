#pragma once
// Compares a tag read back from a JRF file with the tag that was written.
#include <gtest/gtest.h>

#include <cstring>

#include "JRF_VideoTag.h"

namespace lumo::test {

// The file keeps the low 16 bits of the reserved word.
inline void ExpectSameTag(const JRF_VideoTag& got, const JRF_VideoTag& want) {
    EXPECT_EQ(got.title, want.title);
    EXPECT_EQ(got.description, want.description);
    EXPECT_EQ(got.author, want.author);
    EXPECT_EQ(got.url, want.url);
    EXPECT_EQ(got.start, want.start);
    EXPECT_EQ(got.end, want.end);
    EXPECT_EQ(got.reserved, want.reserved & 0xFFFFu);
    EXPECT_EQ(got.kind, want.kind);
    ASSERT_EQ(got.pictureLength, want.pictureLength);
    if (want.pictureLength) { EXPECT_EQ(0, std::memcmp(got.picture.get(), want.picture.get(), want.pictureLength)); }
    ASSERT_EQ(got.pointCount, want.pointCount);
    for (int32_t i = 0; i < want.pointCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got.points[i].start, want.points[i].start);
        EXPECT_EQ(got.points[i].end, want.points[i].end);
        EXPECT_EQ(got.points[i].x, want.points[i].x);
        EXPECT_EQ(got.points[i].y, want.points[i].y);
    }
}

}  // namespace lumo::test
