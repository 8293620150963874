/*
 * Tests the GIF and BMP seed-link carriers directly, without the exports. A GIF carries the link
 * as a comment extension placed right after the global colour table, with its bytes split into
 * sub-blocks; a second write replaces the comment, and kind 1 removes it. A BMP carries the link
 * as bytes appended to the end of the file, which are found by searching a window at the file's
 * tail. The helper Comments parses the GIF on its own, so the tests can check the byte layout the
 * writer produced, and not only what the matching reader returns.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "TestFiles.h"
#include "imageinfo/Carriers.h"
#include "imageinfo/SeedLink.h"

using namespace lumo::imageinfo;
using namespace lumo::test;

namespace {

const char* kHash = "FEDCBA9876543210FEDCBA9876543210FEDCBA98";

// Comment extensions of a GIF: each as the joined bytes of its sub-blocks,
// with the sub-block lengths.
struct Comment {
    // The comment's data with every sub-block joined, so a 300-byte link reads as one string of
    // 300 bytes.
    std::string text;
    // The length byte of each sub-block in order; for example {254, 46} for a 300-byte comment.
    std::vector<int> blocks;
};
// Walks the blocks after the 13-byte header (6 signature bytes and the 7-byte logical screen
// descriptor). If bit 7 of the packed byte at offset 10 is set, it skips a global colour table of
// 3 << (size bits + 1) bytes; with size bits 0 that is 6 bytes, so the first block starts at 19.
// Comment extensions (label 0xFE) are collected, other extensions and images are skipped, and any
// other byte, such as the trailer, ends the walk.
std::vector<Comment> Comments(const std::vector<uint8_t>& g) {
    std::vector<Comment> out;
    size_t p = 13;
    if (g[10] & 0x80) p += 3u << ((g[10] & 7) + 1);
    while (p < g.size()) {
        uint8_t b = g[p++];
        if (b == 0x21) {
            uint8_t label = g[p++];
            Comment c;
            // Sub-blocks are a length byte followed by that many bytes, and a zero length ends the
            // chain; the ++p after the loop steps over that zero.
            while (g[p] != 0) {
                c.blocks.push_back(g[p]);
                c.text.append(reinterpret_cast<const char*>(&g[p + 1]), g[p]);
                p += 1 + g[p];
            }
            ++p;
            if (label == 0xFE) out.push_back(c);
        } else if (b == 0x2C) {
            // Skips the rest of the image descriptor; the following ++p steps over the LZW minimum
            // code size byte that comes before the image data sub-blocks.
            p += 9;
            ++p;  // no local table in the test pictures
            while (g[p] != 0) p += 1 + g[p];
            ++p;
        } else {
            break;
        }
    }
    return out;
}

}  // namespace

TEST(GifCarrier, LongLinkInSubBlocksReadsBackWhole) {
    const std::string folder = MakeScratchFolder("gif_long");
    const std::string path = folder + "/a.gif";
    WriteBytes(path, MakeGif(true, true));
    ImageTaskInfo info = MakeInfo(0, 12, kHash, "", u"Name", u"", 4);
    const size_t base = BuildSeedLink(info, NowSeconds()).size();
    ASSERT_LT(base, 300u);
    const std::u16string text = u"http://" + std::u16string(300 - base - 7, u'x');
    info = MakeInfo(0, 12, kHash, "", u"Name", text, 4);
    ASSERT_EQ(WriteGifSeed(path, info), 0);

    const std::vector<uint8_t> g = ReadBytes(path);
    // The new comment comes right after the global colour table.
    EXPECT_EQ(g[19], 0x21);
    EXPECT_EQ(g[20], 0xFE);
    const std::vector<Comment> comments = Comments(g);
    ASSERT_EQ(comments.size(), 1u);
    // The 300 bytes are written as a 254-byte sub-block followed by a 46-byte one.
    EXPECT_EQ(comments[0].blocks, (std::vector<int>{254, 46}));
    EXPECT_EQ(comments[0].text.size(), 300u);

    ImageTaskInfo out = Empty();
    ASSERT_EQ(ReadGifSeed(path, &out), 0);
    EXPECT_EQ(out.fileSize, 12u);
    EXPECT_STREQ(out.filmHash, kHash);
    EXPECT_EQ(std::u16string(out.name), u"Name");
    EXPECT_EQ(std::u16string(out.text), text);
    EXPECT_EQ(out.number, 4);
}

TEST(GifCarrier, SecondWriteLeavesOneCommentAndOtherBlocksStay) {
    const std::string folder = MakeScratchFolder("gif_twice");
    const std::string path = folder + "/b.gif";
    const std::vector<uint8_t> original = MakeGif(true, true);
    WriteBytes(path, original);
    ASSERT_EQ(WriteGifSeed(path, MakeInfo(2, 0, kHash, "", u"First", u"t1", 1)), 0);
    ASSERT_EQ(WriteGifSeed(path, MakeInfo(2, 0, kHash, "", u"Second \u4E2D", u"t2", 2)), 0);
    const std::vector<uint8_t> g = ReadBytes(path);
    const std::vector<Comment> comments = Comments(g);
    ASSERT_EQ(comments.size(), 1u);
    EXPECT_EQ(comments[0].text.rfind("kelvo://", 0), 0u);

    ImageTaskInfo out = Empty();
    ASSERT_EQ(ReadGifSeed(path, &out), 0);
    EXPECT_EQ(out.linkKind, 2);
    EXPECT_EQ(std::u16string(out.name), u"Second \u4E2D");
    EXPECT_EQ(out.number, 2);

    // Kind 1 writes no link: the comments go and nothing else changes.
    ASSERT_EQ(WriteGifSeed(path, MakeInfo(1, 0, kHash, "", u"", u"", 0)), 0);
    const std::vector<uint8_t> bare = ReadBytes(path);
    EXPECT_TRUE(Comments(bare).empty());
    const std::vector<uint8_t> noComment = MakeGif(true, false);
    EXPECT_EQ(bare, noComment);
    out = Empty();
    EXPECT_EQ(ReadGifSeed(path, &out), 4);
}

TEST(GifCarrier, Gif87aIsRefused) {
    const std::string folder = MakeScratchFolder("gif_87a");
    const std::string path = folder + "/c.gif";
    std::vector<uint8_t> g = MakeGif(true, false);
    std::string link = BuildSeedLink(MakeInfo(0, 1, kHash, "", u"n", u"t", 1), 5);
    // Hand-builds a comment at offset 19: the introducer, the label and one sub-block length, then
    // the link bytes and a zero terminator. A link this short fits in a single sub-block.
    g.insert(g.begin() + 19, {0x21, 0xFE, uint8_t(link.size())});
    g.insert(g.begin() + 22, link.begin(), link.end());
    g.insert(g.begin() + 22 + long(link.size()), 0);
    WriteBytes(path, g);
    ImageTaskInfo out = Empty();
    ASSERT_EQ(ReadGifSeed(path, &out), 0);  // as GIF89a it reads

    // Byte 4 is the '9' of "GIF89a"; replacing it gives GIF87a, which both carriers refuse: the
    // read gives 4, the write gives 100 and the file is left as it was.
    g[4] = '7';
    WriteBytes(path, g);
    out = Empty();
    EXPECT_EQ(ReadGifSeed(path, &out), 4);
    EXPECT_EQ(WriteGifSeed(path, MakeInfo(0, 1, kHash, "", u"n", u"t", 1)), 100);
    EXPECT_EQ(ReadBytes(path), g);
}

TEST(BmpCarrier, TailLinks) {
    const std::string folder = MakeScratchFolder("bmp");
    const std::string path = folder + "/p.bmp";
    const std::vector<uint8_t> original = MakeBmp(16, 16);
    WriteBytes(path, original);

    ImageTaskInfo first = MakeInfo(0, 321, kHash, "", u"One", u"http://one", 1);
    ASSERT_EQ(WriteBmpSeed(path, first), 0);
    std::vector<uint8_t> b = ReadBytes(path);
    // The original bytes stay as a prefix, and the link follows them as plain text that starts
    // with the file size (321) and ends with '|', with no length and no terminator after it.
    ASSERT_GT(b.size(), original.size());
    EXPECT_TRUE(std::equal(original.begin(), original.end(), b.begin()));
    const std::string tail(b.begin() + long(original.size()), b.end());
    EXPECT_EQ(tail.rfind("lumo://321|", 0), 0u);
    EXPECT_EQ(tail.back(), '|');  // no terminator, no length

    // A second link is appended; the first one in the window is read.
    ASSERT_EQ(WriteBmpSeed(path, MakeInfo(2, 0, kHash, "", u"Two", u"http://two", 2)), 0);
    ImageTaskInfo out = Empty();
    ASSERT_EQ(ReadBmpSeed(path, &out), 0);
    EXPECT_EQ(out.linkKind, 0);
    EXPECT_EQ(out.fileSize, 321u);
    EXPECT_EQ(std::u16string(out.name), u"One");

    // Kind 1 appends nothing.
    const size_t size = ReadBytes(path).size();
    EXPECT_EQ(WriteBmpSeed(path, MakeInfo(1, 0, kHash, "", u"", u"", 0)), 0);
    EXPECT_EQ(ReadBytes(path).size(), size);

    // A link starting more than 511 bytes before the end is not found.
    WriteBytes(path, original);
    ASSERT_EQ(WriteBmpSeed(path, MakeInfo(0, 1, kHash, "", u"n", std::u16string(600, u'x'), 1)), 0);
    out = Empty();
    EXPECT_EQ(ReadBmpSeed(path, &out), 4);

    // A file shorter than the window is searched from its first byte.
    const std::string small = folder + "/s.bmp";
    // An empty file still takes a link; the window is then the whole file.
    WriteBytes(small, {});
    ASSERT_EQ(WriteBmpSeed(small, first), 0);
    out = Empty();
    ASSERT_EQ(ReadBmpSeed(small, &out), 0);
    EXPECT_EQ(std::u16string(out.text), u"http://one");

    // Longer than the link buffer: refused, nothing appended.
    WriteBytes(path, original);
    // A 1000-character text does not fit the link buffer, so the write returns 100 and leaves the
    // original bytes unchanged.
    EXPECT_EQ(WriteBmpSeed(path, MakeInfo(0, 1, kHash, "", u"n", std::u16string(1000, u'y'), 1)), 100);
    EXPECT_EQ(ReadBytes(path), original);

    // "lumo" in the tail that is no link is not reported as found.
    WriteBytes(path, {'x', 'l', 'u', 'm', 'o', 'n', 'o', 't', 'a', 'l', 'i', 'n', 'k'});
    out = Empty();
    EXPECT_EQ(ReadBmpSeed(path, &out), 4);
}
