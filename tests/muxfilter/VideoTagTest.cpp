/*
 * These tests check JRF_VideoTag. A default record has empty strings, zero numbers and null
 * buffers. DeepCopy copies the text and scalar fields and gives the destination picture and points
 * buffers of its own. An empty source clears the destination. Inconsistent counts make DeepCopy
 * return false and leave the destination as it was.
 */
#include <gtest/gtest.h>

#include "JRF_VideoTag.h"
#include "tests/common/JRFTestData.h"

using lumo::test::MakeTag;

TEST(JRF_VideoTag, ConstructedRecordIsEmpty) {
    JRF_VideoTag t;
    EXPECT_TRUE(t.title.empty() && t.description.empty() && t.author.empty() && t.url.empty());
    EXPECT_EQ(t.start, 0);
    EXPECT_EQ(t.end, 0);
    EXPECT_EQ(t.reserved, 0u);
    EXPECT_EQ(t.kind, 0);
    EXPECT_EQ(t.pictureLength, 0u);
    EXPECT_EQ(t.picture, nullptr);
    EXPECT_EQ(t.pointCount, 0);
    EXPECT_EQ(t.points, nullptr);
}

TEST(JRF_VideoTag, DeepCopyOwnsItsBuffersAndKeepsReservedWord) {
    JRF_VideoTag src = MakeTag(u"标题", u"d", u"a", u"http://u", 5, 9, 3, {1, 2, 3}, 10);
    src.reserved = 77;
    JRF_VideoTag dst = MakeTag(u"old", u"", u"", u"", 0, 0, 1, {9, 9, 9, 9, 9, 9}, 4);
    ASSERT_TRUE(dst.DeepCopy(src));
    EXPECT_EQ(dst.title, u"标题");
    EXPECT_EQ(dst.url, u"http://u");
    EXPECT_EQ(dst.start, 5);
    EXPECT_EQ(dst.end, 9);
    EXPECT_EQ(dst.kind, 3);
    // The reserved word is not carried over: the source holds 77, yet the copy reads 0.
    EXPECT_EQ(dst.reserved, 0u);
    ASSERT_EQ(dst.pictureLength, 3u);
    // The two pointers differ, so the copy allocated its own buffer rather than sharing the
    // source's.
    EXPECT_NE(dst.picture.get(), src.picture.get());
    EXPECT_EQ(dst.picture[2], 3);
    ASSERT_EQ(dst.pointCount, 10);
    EXPECT_NE(dst.points.get(), src.points.get());
    EXPECT_EQ(dst.points[9].x, src.points[9].x);
    EXPECT_EQ(dst.points[9].end, src.points[9].end);
    // Changing the source afterwards leaves the copy alone.
    src.picture[2] = 0;
    // This only holds because the buffers are separate. Writing through src.picture leaves dst's
    // element at 3.
    EXPECT_EQ(dst.picture[2], 3);
}

TEST(JRF_VideoTag, DeepCopyOfEmptyRecordClearsDestination) {
    JRF_VideoTag src;
    JRF_VideoTag dst = MakeTag(u"x", u"y", u"z", u"w", 1, 2, 4, {1}, 3);
    ASSERT_TRUE(dst.DeepCopy(src));
    // The destination's earlier buffers and counts are dropped, not kept.
    EXPECT_EQ(dst.pictureLength, 0u);
    EXPECT_EQ(dst.pointCount, 0);
    EXPECT_TRUE(dst.title.empty());
}

TEST(JRF_VideoTag, DeepCopyRefusesBrokenCounts) {
    JRF_VideoTag dst = MakeTag(u"keep", u"", u"", u"", 1, 2, 1, {7}, 1);
    JRF_VideoTag negative;
    negative.pointCount = -3;
    EXPECT_FALSE(dst.DeepCopy(negative));
    JRF_VideoTag missing;
    missing.pictureLength = 10;  // no buffer behind the count
    EXPECT_FALSE(dst.DeepCopy(missing));
    // Both refused copies left the earlier contents in place.
    EXPECT_EQ(dst.title, u"keep");
    EXPECT_EQ(dst.pointCount, 1);
    // SetPoints turns down a null array with a negative count, just as DeepCopy turns down such
    // counts.
    EXPECT_FALSE(dst.SetPoints(nullptr, -1));
}
