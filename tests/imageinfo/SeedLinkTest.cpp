#include <gtest/gtest.h>

#include <cstring>

#include "ImageTaskInfo.h"
#include "TestFiles.h"
#include "imageinfo/SeedLink.h"
#include "imageinfo/TextCodec.h"

using namespace lumo::imageinfo;
using lumo::test::MakeInfo;

namespace {
const char* kHash = "0123456789ABCDEF0123456789ABCDEF01234567";
}

TEST(SeedLink, RecordLayout) {
    // The offsets are asserted at compile time; the record is what the caller zero-fills.
    EXPECT_EQ(sizeof(ImageTaskInfo), 2632u);
    EXPECT_EQ(sizeof(ImageTaskInfo::name), 512u);
    EXPECT_EQ(sizeof(ImageTaskInfo::text), 2048u);
    EXPECT_EQ(IMAGEINFO_FAILED, 100);
    EXPECT_EQ(IMAGEINFO_NO_WATERMARKER, 5);
}

TEST(SeedLink, BuildsTheFourForms) {
    ImageTaskInfo demand = MakeInfo(0, 123456789012ull, kHash, "00AF", u"Film \u4E2D", u"http://x.y/z", 7);
    // A long on-demand link is fileSize|hash|name|time|text|number|; the name is written as UTF-8,
    // and a negative time is kept as "-5".
    EXPECT_EQ(BuildSeedLink(demand, -5),
              std::string("lumo://123456789012|") + kHash + "|Film \xE4\xB8\xAD|-5|http://x.y/z|7|");
    EXPECT_EQ(BuildShortSeedLink(demand), u"lumo://123456789012|" + Utf8ToWide(kHash) + u"|Film \u4E2D|00AF|");

    ImageTaskInfo live = MakeInfo(2, 99, kHash, "00AF", u"Live", u"t", 3);
    // A live (kind 2) link has no fileSize, so its parse leaves fileSize at 0.
    EXPECT_EQ(BuildSeedLink(live, 1700000000), std::string("kelvo://") + kHash + "|Live|1700000000|t|3|");
    EXPECT_EQ(BuildShortSeedLink(live), u"kelvo://" + Utf8ToWide(kHash) + u"|Live|");

    // Kind 1: no long link, but the short on-demand one.
    ImageTaskInfo other = MakeInfo(1, 0, kHash, "0001", u"", u"", 0);
    EXPECT_EQ(BuildSeedLink(other, 1), "");
    EXPECT_EQ(BuildShortSeedLink(other), u"lumo://0|" + Utf8ToWide(kHash) + u"||0001|");
}

TEST(SeedLink, LongLinksReadBack) {
    for (int kind : {0, 2}) {
        SCOPED_TRACE(kind);
        ImageTaskInfo in = MakeInfo(kind, 4242, kHash, "", u"Name", u"http://a/b?c=1|d=2", -9);
        const std::string link = BuildSeedLink(in, 1234);
        ImageTaskInfo out;
        std::memset(&out, 0, sizeof out);
        // Leading spaces and a trailing CR LF are trimmed before parsing.
        ASSERT_TRUE(ParseSeedLink(u"  " + Utf8ToWide(link) + u"\r\n", &out));
        EXPECT_EQ(out.linkKind, kind);
        EXPECT_EQ(out.fileSize, kind == 0 ? 4242u : 0u);
        EXPECT_STREQ(out.filmHash, kHash);
        EXPECT_EQ(std::u16string(out.name), u"Name");
        EXPECT_EQ(out.time, 1234);
        // The text may hold "|", because the number is taken from the final field.
        EXPECT_EQ(std::u16string(out.text), u"http://a/b?c=1|d=2");  // "|" inside the text
        EXPECT_EQ(out.number, -9);
    }
}

TEST(SeedLink, LongLinkFailures) {
    const std::u16string bad[] = {
        u"",
        u"http://x",
        u"lumo:/1|h|n|1|t|2|",
        u"lumo://1|h|n",
        u"kelvo://h|n|5",
        u"lumo://1|h|n|5|",
        u"lumo://1|h|n|5|x",
    };
    for (const std::u16string& link : bad) {
        ImageTaskInfo out;
        std::memset(&out, 0, sizeof out);
        EXPECT_FALSE(ParseSeedLink(link, &out)) << lumo::imageinfo::WideToUtf8(link);
        // A failed parse writes no hash.
        EXPECT_EQ(out.filmHash[0], 0);
    }
}

TEST(SeedLink, FieldLimits) {
    std::u16string longName(300, u'n');
    std::u16string longHash(50, u'H');
    std::u16string link = u"lumo://1|" + longHash + u"|" + longName + u"|2|" + std::u16string(1500, u't') + u"|3|";
    ImageTaskInfo out;
    std::memset(&out, 0, sizeof out);
    ASSERT_TRUE(ParseSeedLink(link, &out));
    // Overlong fields are cut and terminated: hash 50 to 40, name 300 to 255, text 1500 to 1023.
    EXPECT_EQ(std::strlen(out.filmHash), 40u);
    EXPECT_EQ(WideLength(out.name, 256), 255u);
    EXPECT_EQ(WideLength(out.text, 1024), 1023u);
    EXPECT_EQ(out.number, 3);
}

TEST(SeedLink, ShortLinks) {
    ImageTaskInfo out;
    std::memset(&out, 0, sizeof out);
    ASSERT_TRUE(ParseShortSeedLink(u"lumo://77|" + Utf8ToWide(kHash) + u"|My \\|film|0A1B|", &out));
    EXPECT_EQ(out.linkKind, 0);
    EXPECT_EQ(out.fileSize, 77u);
    EXPECT_STREQ(out.filmHash, kHash);
    EXPECT_EQ(std::u16string(out.name), u"My \\|film");  // an escaped "|" stays in its field
    EXPECT_STREQ(out.tagCode, "0A1B");

    // A last field without its "|" loses its final character.
    std::memset(&out, 0, sizeof out);
    // "ABCDX" without a closing "|" becomes "ABCD".
    ASSERT_TRUE(ParseShortSeedLink(u"lumo://0|h|n|ABCDX", &out));
    EXPECT_STREQ(out.tagCode, "ABCD");

    // A live link has two fields: failure, but hash and name are filled.
    std::memset(&out, 0, sizeof out);
    EXPECT_FALSE(ParseShortSeedLink(u"kelvo://" + Utf8ToWide(kHash) + u"|Live|", &out));
    EXPECT_EQ(out.linkKind, 2);
    EXPECT_STREQ(out.filmHash, kHash);
    EXPECT_EQ(std::u16string(out.name), u"Live");

    std::memset(&out, 0, sizeof out);
    EXPECT_FALSE(ParseShortSeedLink(u"lumo://0|h|n", &out));
    EXPECT_FALSE(ParseShortSeedLink(u"Lumo://0|h|n|c|", &out));
}
