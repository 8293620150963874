// Picnotes written by the upload engine: names, the JPEG, the seed link.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "ImageTaskInfo.h"
#include "creator/core/engines/Picnote.h"
#include "creator/core/engines/xUploadEngine.h"
#include "tests/creator/support/TagServer.h"
#include "tests/creator/support/UploadFixture.h"
#include "tests/creator/support/UploadTestSupport.h"

namespace lumo::test {
namespace {

// Stores `image` in the tag the way the preview delivers a frame: a
// BITMAPINFOHEADER and 32-bit rows.
void SetFrame(const std::shared_ptr<xClip>& tag, const QImage& picture) {
    // Converting to RGB32 first gives every pixel 4 bytes, so a row is exactly width*4 bytes; for
    // a 640 by 480 picture that is 2560 bytes a row and a buffer of 40 + 2560*480 = 1228840 bytes.
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    const int rowBytes = image.width() * 4;
    const int length = 40 + rowBytes * image.height();
    std::shared_ptr<uint8_t[]> buffer(new uint8_t[size_t(length)]());
    // Writes v little-endian, low byte first; -480, for example, becomes the bytes 20 FE FF FF.
    auto put32 = [&](int at, int32_t v) {
        for (int i = 0; i < 4; ++i) buffer[size_t(at + i)] = uint8_t(uint32_t(v) >> (8 * i));
    };
    put32(0, 40);
    put32(4, image.width());
    // A negative height marks the rows as stored top-down, which matches copying scanline 0 first
    // below.
    put32(8, -image.height());
    // Plane count 1 at offset 12 and bit count 32 at offset 14; the other header fields stay zero
    // from the value-initialised buffer.
    buffer[12] = 1;
    buffer[14] = 32;
    for (int row = 0; row < image.height(); ++row)
        std::memcpy(buffer.get() + 40 + row * rowBytes, image.constScanLine(row), size_t(rowBytes));
    tag->setFrameImage(buffer, length);
}

// The luminance quantisation table of a JPEG in natural order.
std::vector<int> LumaTable(const QString& path) {
    // Entries are stored in the file in zigzag scan order; entry k belongs at natural index
    // zigzag[k].
    static const int zigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                   12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                   35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                   58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.readAll();
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.constData());
    // Starts at byte 2 to step over the start-of-image marker, then walks segment by segment; any
    // byte that is not 0xFF where a marker should be gives an empty result.
    for (qsizetype i = 2; i + 4 < bytes.size();) {
        if (p[i] != 0xFF) return {};
        const int marker = p[i + 1];
        const int length = (p[i + 2] << 8) | p[i + 3];
        // A DQT segment is read only if its first table is 8-bit table 0 and all 64 entries lie
        // inside the file; otherwise its segment is skipped like any other.
        if (marker == 0xDB && i + 4 + 65 <= bytes.size() && p[i + 4] == 0) {
            std::vector<int> table(64);
            for (int k = 0; k < 64; ++k) table[size_t(zigzag[k])] = p[i + 5 + k];
            return table;
        }
        // Reaching the start of scan means no DQT segment came before it, so nothing is returned.
        if (marker == 0xDA) return {};
        // The length field counts its own two bytes but not the marker, hence the extra 2.
        i += 2 + length;
    }
    return {};
}

// libjpeg's luminance table scaled to `quality`, natural order.
std::vector<int> StandardLumaAt(int quality) {
    static const int base[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                 14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                 18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                 49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
    // Quality must be at least 1, since it divides by it below 50; at 90 the scale is 200 - 180 =
    // 20, so a base entry of 16 becomes (320 + 50) / 100 = 3 and 99 becomes 20.
    const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
    std::vector<int> out;
    // Clamping to 1..255 keeps every entry a valid 8-bit quantiser even at very low or very high
    // quality.
    for (int v : base) out.push_back(std::clamp((v * scale + 50) / 100, 1, 255));
    return out;
}

// Entries of `table` equal to the table of `quality`; the watermark may only
// make a few marked entries finer.
int MatchingEntries(const std::vector<int>& table, int quality) {
    const std::vector<int> want = StandardLumaAt(quality);
    // An empty table from a failed LumaTable matches nothing and scores 0.
    if (table.size() != want.size()) return 0;
    int same = 0;
    for (size_t k = 0; k < want.size(); ++k) same += table[k] == want[k];
    return same;
}

class PicnoteTest : public UploadFixture {
protected:
    PicnoteTest() : UploadFixture(true) {}

    std::vector<int> Run(const std::vector<std::shared_ptr<xClip>>& tags) {
        // Stops any earlier run, joining its worker, before the fixture starts the next one.
        engine->stop();
        return UploadFixture::Run(tags);
    }
    // Names are sorted, so comparisons against an expected list do not depend on directory order.
    QStringList Files() const { return QDir(folder.path()).entryList(QDir::Files, QDir::Name); }
};

TEST(PicnoteNames, TagCodes) {
    const std::pair<uint16_t, const char*> cases[] = {
        {0, "0000"}, {10, "000A"}, {175, "00AF"}, {4660, "1234"}, {0xBEEF, "BEEF"}, {65535, "FFFF"},
    };
    // Each id becomes four zero-padded uppercase hex digits; 175 is 0xAF, so it becomes "00AF".
    for (const auto& [id, text] : cases) EXPECT_EQ(tagCodeText(id), QLatin1String(text)) << id;
}

TEST_F(PicnoteTest, NamedAfterTheTitleWithoutReplacingFiles) {
    auto task = HashedTask(1);
    auto a = AddTag(task, 0, QStringLiteral("Goal")), b = AddTag(task, 20, QStringLiteral("Goal"));
    SetFrame(a, Frame(1));
    SetFrame(b, Frame(2));
    EXPECT_EQ(Run({a, b}), (std::vector<int>{1, 3, 9, 9, 12}));
    // The second tag with the same title gets a "_2" suffix rather than overwriting the first
    // file.
    EXPECT_EQ(Files(), (QStringList{QStringLiteral("Goal.jpg"), QStringLiteral("Goal_2.jpg")}));
    EXPECT_EQ(a->getSeedImagePath(), folder.filePath(QStringLiteral("Goal.jpg")));
    EXPECT_EQ(b->getSeedImagePath(), folder.filePath(QStringLiteral("Goal_2.jpg")));

    // With Goal.jpg and Goal_2.jpg taken, the next is Goal_3.jpg and the others stay.
    QTemporaryDir other;
    for (const char* name : {"Goal.jpg", "Goal_2.jpg"}) {
        QFile file(other.filePath(QLatin1String(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("keep");
    }
    // The new folder already holds both names, so the numbering has to skip them.
    engine->setOutputFolder(other.path());
    auto c = AddTag(task, 40, QStringLiteral("Goal"));
    SetFrame(c, Frame(3));
    EXPECT_EQ(Run({c}), (std::vector<int>{1, 3, 9, 12}));
    EXPECT_EQ(c->getSeedImagePath(), other.filePath(QStringLiteral("Goal_3.jpg")));
    for (const char* name : {"Goal.jpg", "Goal_2.jpg"}) {
        QFile file(other.filePath(QLatin1String(name)));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // Both existing files still hold their original bytes, so nothing in the folder was
        // replaced.
        EXPECT_EQ(file.readAll(), QByteArray("keep"));
    }
}

TEST_F(PicnoteTest, JpegOfQuality90CarryingTheSeedInMetadataAndWatermark) {
    auto task = HashedTask(1, QLatin1Char('B'));
    task->setHash(QStringLiteral("0123456789ABCDEF0123456789ABCDEF01234567"));
    auto a = AddTag(task, 0, QStringLiteral("first")), b = AddTag(task, 20, QStringLiteral("second"));
    SetFrame(a, Frame(4));
    SetFrame(b, Frame(5));
    // 4660 is 0x1234, so the tag code written for a is "1234"; 10 for b gives "000A".
    server.setNextTagId(4660);
    ASSERT_EQ(Run({a}), (std::vector<int>{1, 3, 9, 12}));
    server.setNextTagId(10);
    ASSERT_EQ(Run({b}), (std::vector<int>{1, 3, 9, 12}));
    // Past 95 the Picnote step reports 96 and 97 and then 100 once the file is written.
    EXPECT_EQ(ProgressOf(b), (std::vector<int>{95, 96, 97, 100}));

    const std::pair<std::shared_ptr<xClip>, const char*> cases[] = {{a, "1234"}, {b, "000A"}};
    for (const auto& [tag, code] : cases) {
        const QString path = tag->getSeedImagePath();
        ASSERT_FALSE(path.isEmpty());
        EXPECT_EQ(tag->getUploadProgress(), 100);
        QImageReader reader(path);
        EXPECT_EQ(reader.format(), QByteArray("jpeg"));
        EXPECT_EQ(reader.size(), QSize(640, 480));
        const std::vector<int> table = LumaTable(path);
        // At least 60 of the 64 entries must equal the quality-90 table, while every other listed
        // quality must match fewer, so the encoder used quality 90 and the watermark changed at
        // most 4 entries.
        EXPECT_GE(MatchingEntries(table, 90), 60) << code;
        for (int other : {80, 85, 89, 91, 95}) EXPECT_LT(MatchingEntries(table, other), 60) << other;
        const std::vector<int> q90 = StandardLumaAt(90);
        // No entry may exceed its quality-90 value: the watermark only lowers entries.
        for (size_t k = 0; k < table.size(); ++k) EXPECT_LE(table[k], q90[k]) << k;
        // Both modes of the reader must find the same film hash and tag code in the file.
        for (int mode : {0, 1}) {
            ImageTaskInfo info;
            std::memset(&info, 0, sizeof(info));
            const std::u16string wide = path.toStdU16String();
            ASSERT_EQ(GetImageTaskInfo(wide.c_str(), &info, mode), 0) << code << " mode " << mode;
            EXPECT_STREQ(info.filmHash, "0123456789ABCDEF0123456789ABCDEF01234567") << mode;
            EXPECT_STREQ(info.tagCode, code) << mode;
        }
        QProcess exiftool;
        exiftool.start(QStringLiteral("exiftool"),
                       {QStringLiteral("-a"), QStringLiteral("-s3"), QStringLiteral("-Copyright"), path});
        ASSERT_TRUE(exiftool.waitForFinished(20000));
        const QString out = QString::fromUtf8(exiftool.readAllStandardOutput());
        EXPECT_TRUE(out.contains(QLatin1String("lumo://"))) << out.toStdString();
        EXPECT_TRUE(out.contains(QLatin1String("0123456789ABCDEF0123456789ABCDEF01234567"))) << out.toStdString();
    }
}

TEST_F(PicnoteTest, AMissingFrameIsAskedFor) {
    auto task = HashedTask(1);
    auto a = AddTag(task, 0, QStringLiteral("asked")), b = AddTag(task, 20, QStringLiteral("never"));
    std::vector<int> asked;
    // Called for a tag that has no frame; only a gets one here, so b stays without a frame.
    engine->setFrameRequest([&](const std::shared_ptr<xClip>& tag) {
        asked.push_back(tag->getClipId());
        if (tag == a) SetFrame(tag, Frame(6));
    });
    EXPECT_EQ(Run({a, b}), (std::vector<int>{1, 3, 9, 9, 12}));
    // The request is made once for each tag, in run order.
    EXPECT_EQ(asked, (std::vector<int>{a->getClipId(), b->getClipId()}));
    EXPECT_EQ(a->getUploadProgress(), 100);
    // b reaches 96 and then fails with -1, and no file is written for it.
    EXPECT_EQ(ProgressOf(b), (std::vector<int>{95, 96, -1}));
    EXPECT_TRUE(b->getSeedImagePath().isEmpty());
    EXPECT_EQ(Files(), QStringList{QStringLiteral("asked.jpg")});
}

TEST_F(PicnoteTest, UnsafeTitlesStayInTheOutputFolder) {
    QString cjk;
    // 300 characters of three UTF-8 bytes each make 900 bytes, so the name must be cut to fit 255
    // bytes.
    for (int i = 0; i < 300; ++i) cjk.append(QChar(u'\u4e00' + i));
    struct Case {
        QString title;
        QString expected;  // empty: only checked for its length
    };
    // Slashes become underscores and leading dots are dropped: "../../x" becomes ".._.._x" and
    // then "_.._x"; an empty title and ".." (empty once its dots are gone) both fall back to
    // Picnote, the second as Picnote_2.
    const Case cases[] = {
        {QStringLiteral("../../x"), QStringLiteral("_.._x.jpg")},
        {QStringLiteral("a/b"), QStringLiteral("a_b.jpg")},
        {QString(), QStringLiteral("Picnote.jpg")},
        {QStringLiteral(".."), QStringLiteral("Picnote_2.jpg")},
        {QStringLiteral(".x"), QStringLiteral("x.jpg")},
        {cjk, QString()},
        {cjk, QString()},
    };
    auto task = HashedTask(1);
    std::vector<std::shared_ptr<xClip>> tags;
    int start = 0;
    for (const Case& c : cases) {
        tags.push_back(AddTag(task, start, c.title));
        // Each tag gets a different frame, taken from its start time.
        SetFrame(tags.back(), Frame(uint32_t(start)));
        start += 20;
    }
    // The output folder inside a folder of its own, which must stay empty.
    QTemporaryDir root;
    ASSERT_TRUE(QDir(root.path()).mkdir(QStringLiteral("out")));
    const QString out = root.filePath(QStringLiteral("out"));
    // The trailing slash must still put the files directly in out.
    engine->setOutputFolder(out + QStringLiteral("/"));
    Run(tags);
    for (size_t i = 0; i < tags.size(); ++i) {
        const QFileInfo file(tags[i]->getSeedImagePath());
        ASSERT_TRUE(file.exists()) << i;
        EXPECT_EQ(file.absolutePath(), QDir(out).absolutePath()) << i;
        EXPECT_LE(file.fileName().toUtf8().size(), 255) << i;
        if (!cases[i].expected.isEmpty()) { EXPECT_EQ(file.fileName(), cases[i].expected) << i; }
    }
    // The second long title is shortened to the same stem as the first, so it takes the "_2"
    // suffix.
    EXPECT_TRUE(QFileInfo(tags[6]->getSeedImagePath()).fileName().endsWith(QLatin1String("_2.jpg")));
    // Only out exists in root, so no title wrote a file above the output folder.
    EXPECT_EQ(QDir(root.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{QStringLiteral("out")});
    // Counting hidden files shows no title left a leading-dot file; all seven are there.
    EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden).size(), 7);
}

TEST_F(PicnoteTest, NoFolderNoFile) {
    auto task = HashedTask(1);
    auto a = AddTag(task, 0, QStringLiteral("a"));
    SetFrame(a, Frame(7));
    struct Case {
        const char* name;
        QString folder;
    };
    const Case cases[] = {
        {"missing", folder.filePath(QStringLiteral("gone/"))},
        {"empty", QString()},
    };
    for (const Case& c : cases) {
        engine->setOutputFolder(c.folder);
        // Starts each case at 0, so the -1 checked below comes from this case.
        a->setUploadProgress(0);
        EXPECT_EQ(Run({a}), (std::vector<int>{1, 3, 9, 12})) << c.name;
        EXPECT_EQ(a->getUploadProgress(), -1) << c.name;
    }
    // Neither case created the missing folder or any file.
    EXPECT_TRUE(Files().isEmpty());
}

}  // namespace
}  // namespace lumo::test
