// JRP tag files: what the writer puts in them, what the reader takes from
// files of every version, and files that are torn or hostile.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <csignal>
#include <functional>
#include <limits>
#include <random>

#include "creator/core/formats/JrpFile.h"
#include "creator/core/formats/TagScrambler.h"
#include "creator/core/tasks/xTaskItem.h"

namespace {

// One second in XREFTIME ticks, as the cases show: the range from 100 * S to 100 * S + 125'000'000
// is named "12.5 s", and a 10 * S range gets ten one-second records.
constexpr XREFTIME S = 10'000'000;

// Every pixel gets the same colour, so sampling one pixel shows whether the picture survived
// encoding and decoding.
QImage Picture(int width, int height, QRgb colour) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// Builds a clip over [start, end] with the marker records that lumo::NewTagThumbs makes from
// start. For a 12 s to 22 s range, the writer test later finds ten of them.
std::shared_ptr<xClip> Tag(XREFTIME start, XREFTIME end) {
    auto clip = std::make_shared<xClip>(TM_PAIR{start, end}, 5);
    clip->setThumbs(lumo::NewTagThumbs(start));
    return clip;
}

// Holds the result of one readJrpFile call. hash and film start as marker texts, so a test can
// tell whether the reader wrote to them at all. Refused and foreign files must leave both as they
// were.
struct ReadBack {
    bool ok = false;
    std::vector<std::shared_ptr<xClip>> tags;
    QString hash = QStringLiteral("UNCHANGED");
    QString film = QStringLiteral("unchanged");
};

ReadBack Read(const QString& path) {
    ReadBack back;
    back.ok = readJrpFile(path, back.tags, back.hash, back.film);
    return back;
}

// Each test gets a fresh temporary folder and a task whose source lies in it. The entry-list
// checks rely on nothing else living in that folder.
class JrpFile : public testing::Test {
protected:
    QTemporaryDir dir;
    std::shared_ptr<xTaskItem> task = std::make_shared<xTaskItem>(5);

    // The hash is set in lower case so the writer's upper-casing shows. The film name mixes
    // Chinese and Latin text, so the pure-ASCII check has non-ASCII input to encode.
    void SetUp() override {
        task->setSourcePath(dir.filePath(QStringLiteral("film.avi")));
        task->setHash(QStringLiteral("0123456789abcdef0123456789abcdef01234567"));
        task->setFilmName(QString::fromUtf8("电影 film"));
    }
    QString path(const QString& name) const { return dir.filePath(name); }
    // Writes raw bytes under the temporary folder and returns the full path. This lets a test feed
    // the reader any content, valid or not.
    QString put(const QString& name, const QByteArray& content) const {
        QFile file(path(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return file.fileName();
    }
    static QByteArray Contents(const QString& file) {
        QFile f(file);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll();
    }
};

// The children of every element named parent, in document order.
QStringList ChildNames(const QByteArray& document, const QString& parent) {
    // depth counts open elements. inside holds the depth of the open parent element, or -1 when
    // none is open, and only elements exactly one level below it are collected. For
    // "<JRP><Hash/>", JRP opens at depth 1 so inside becomes 1, and Hash at depth 2 is taken. With
    // several parent elements, their children are appended one after another.
    QXmlStreamReader xml(document);
    QStringList names;
    int depth = 0, inside = -1;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            if (inside >= 0 && depth == inside + 1) names << xml.name().toString();
            if (xml.name() == parent) inside = depth;
        } else if (token == QXmlStreamReader::EndElement) {
            // The parent's own end tag closes the window before depth drops, so siblings that
            // follow the parent are not collected.
            if (depth == inside) inside = -1;
            --depth;
        }
    }
    return names;
}

TEST_F(JrpFile, WrittenDocumentHasTheFormatsLayout) {
    auto tag = Tag(12 * S, 22 * S);
    tag->setTitle(QString::fromUtf8("标题 title"));
    tag->setAuthor(QStringLiteral("author"));
    tag->setUrl(QStringLiteral("https://example.org/a?b=c&d"));
    tag->getThumbs()[0]->x = 33.7f;
    tag->getThumbs()[0]->y = 66.2f;
    tag->getThumbs()[1]->hidden = true;
    ASSERT_TRUE(writeJrpFile(task, {tag}, path(QStringLiteral("a.jrp"))));
    const QByteArray document = Contents(path(QStringLiteral("a.jrp")));
    const QList<QByteArray> lines = document.split('\n');
    ASSERT_GE(lines.size(), 5);
    // The first lines are compared byte for byte. This pins the declaration, the three-space
    // indent per level, the upper-cased hash and the encoded film text as part of the format.
    EXPECT_EQ(lines[0], "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    EXPECT_EQ(lines[1], "<JRP version=\"4\">");
    EXPECT_EQ(lines[2], "   <Hash>0123456789ABCDEF0123456789ABCDEF01234567</Hash>");
    EXPECT_EQ(lines[3], "   <Film>" + encodeTagText(task->getFilmName()).toLatin1() + "</Film>");
    // Only the shape of the create stamp is checked: a four-digit year, then five two-digit
    // fields, joined by dashes. Its value depends on the clock.
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^   <VideoTag create=\"\\d{4}-\\d\\d-\\d\\d-\\d\\d-\\d\\d-\\d\\d\">$"))
            .match(QString::fromLatin1(lines[4]))
            .hasMatch())
        << lines[4].toStdString();
    EXPECT_EQ(lines[5], "      <Author>" + encodeTagText(QStringLiteral("author")).toLatin1() + "</Author>");
    // Child order is part of the layout. Each VideoTag lists all eight children, even when
    // Description and Img have nothing to hold.
    EXPECT_EQ(ChildNames(document, QStringLiteral("JRP")), (QStringList{"Hash", "Film", "VideoTag"}));
    EXPECT_EQ(ChildNames(document, QStringLiteral("VideoTag")),
              (QStringList{"Author", "Title", "Description", "URL", "Start", "End", "Positions", "Img"}));
    // The Chinese film name and title may reach the file only in encoded form. Any byte of 0x80 or
    // above would mean raw UTF-8 got through.
    for (char c : document) EXPECT_LT(uint8_t(c), 0x80);  // pure ASCII

    // "pos": start, end, x, y in this order, each scrambled
    const QRegularExpression pos(
        QStringLiteral("<pos start=\"([^\"]*)\" end=\"([^\"]*)\" x=\"([^\"]*)\" y=\"([^\"]*)\"/>"));
    // Captured values are decoded before comparing, so the test checks the values rather than
    // their encoded text.
    auto match = pos.globalMatch(QString::fromLatin1(document));
    std::vector<std::array<QString, 4>> records;
    while (match.hasNext()) {
        const auto m = match.next();
        records.push_back({decodeTagText(m.captured(1)), decodeTagText(m.captured(2)), decodeTagText(m.captured(3)),
                           decodeTagText(m.captured(4))});
    }
    // The 10 s range gives ten records. The first spans 12 * S to 13 * S - 1, so each record ends
    // one tick before the next one starts.
    ASSERT_EQ(records.size(), 10u);
    EXPECT_EQ(records[0][0], QString::number(12 * S));
    EXPECT_EQ(records[0][1], QString::number(13 * S - 1));
    // x 33.7 and y 66.2 are written as 33 and 66: the fraction is dropped, not rounded.
    EXPECT_EQ(records[0][2], QStringLiteral("33"));
    EXPECT_EQ(records[0][3], QStringLiteral("66"));
    EXPECT_EQ(records[1][1], records[1][0]);  // hidden: end = start
    EXPECT_EQ(records[9][0], QString::number(21 * S));
    EXPECT_TRUE(document.contains("<Start>" + encodeTagText(QString::number(12 * S)).toLatin1() + "</Start>"));
    EXPECT_TRUE(document.contains("<End>" + encodeTagText(QString::number(22 * S)).toLatin1() + "</End>"));
    // With no picture set, Img is written empty and without a type attribute.
    EXPECT_TRUE(document.contains("<Img/>"));  // no picture: no type, no text
    EXPECT_FALSE(document.contains("<Img type"));
}

TEST_F(JrpFile, VersionFourRoundTripsFieldByField) {
    std::vector<std::shared_ptr<xClip>> tags;
    auto full = Tag(12 * S, 22 * S);
    full->setTitle(QString::fromUtf8("标题 title ⌘"));
    full->setAuthor(QString::fromUtf8("作者"));
    full->setDescription(QStringLiteral("line one\nline two <&>\""));
    full->setUrl(QStringLiteral("https://example.org/x?a=1&b=2"));
    full->getThumbs()[3]->hidden = true;
    full->getThumbs()[4]->x = 33.7f;
    full->getThumbs()[4]->y = 99.9f;
    full->getThumbs()[5]->x = 0.0f;
    full->getThumbs()[5]->y = 100.0f;
    full->setTagImage(Picture(32, 24, qRgb(0, 200, 0)));
    full->setPictureType(1);
    tags.push_back(full);
    // Built directly rather than through Tag, so it has no marker records and every text field is
    // empty. This checks writer and reader with nothing to write.
    auto bare = std::make_shared<xClip>(TM_PAIR{40 * S, 55 * S}, 5);  // no records, empty texts
    tags.push_back(bare);
    auto shortest = Tag(60 * S, 65 * S);
    tags.push_back(shortest);

    ASSERT_TRUE(writeJrpFile(task, tags, path(QStringLiteral("r.jrp"))));
    const ReadBack back = Read(path(QStringLiteral("r.jrp")));
    ASSERT_TRUE(back.ok);
    EXPECT_EQ(back.hash, QStringLiteral("0123456789ABCDEF0123456789ABCDEF01234567"));
    EXPECT_EQ(back.film, task->getFilmName());
    ASSERT_EQ(back.tags.size(), 3u);
    // Task links are not stored. Every tag read back has task id -1 and no task item, whatever the
    // written one had.
    for (size_t i = 0; i < tags.size(); ++i) {
        const xClip& a = *tags[i];
        const xClip& b = *back.tags[i];
        EXPECT_EQ(b.getTitle(), a.getTitle());
        EXPECT_EQ(b.getAuthor(), a.getAuthor());
        EXPECT_EQ(b.getDescription(), a.getDescription());
        EXPECT_EQ(b.getUrl(), a.getUrl());
        EXPECT_EQ(b.getRange().start, a.getRange().start);
        EXPECT_EQ(b.getRange().end, a.getRange().end);
        EXPECT_EQ(b.getTaskId(), -1);
        EXPECT_FALSE(b.getTaskItem());
        ASSERT_EQ(b.getThumbs().size(), a.getThumbs().size()) << i;
        for (size_t k = 0; k < a.getThumbs().size(); ++k) {
            const xTagThumb& w = *a.getThumbs()[k];
            const xTagThumb& r = *b.getThumbs()[k];
            EXPECT_EQ(r.start, w.start);
            // A hidden record is stored with end equal to start and read back as not hidden. It
            // keeps its start and shows as a zero-length record.
            EXPECT_EQ(r.end, w.hidden ? w.start : w.end) << k;
            // Coordinates come back truncated toward zero: 33.7 reads as 33 and 99.9 as 99. The
            // exact 0 and 100 of record 5 survive unchanged.
            EXPECT_EQ(r.x, float(int(w.x))) << k;
            EXPECT_EQ(r.y, float(int(w.y))) << k;
            EXPECT_FALSE(r.hidden);
            EXPECT_EQ(r.index, -1);
        }
    }
    EXPECT_EQ(back.tags[0]->getThumbs()[4]->x, 33.0f);
    EXPECT_EQ(back.tags[0]->getThumbs()[4]->y, 99.0f);
    EXPECT_EQ(back.tags[0]->getPictureType(), 1);
    EXPECT_EQ(back.tags[0]->getTagImage().size(), QSize(32, 24));
    // Picture type 1 is stored without loss, so the sampled pixel must match exactly rather than
    // within a tolerance.
    EXPECT_EQ(back.tags[0]->getTagImage().pixel(5, 5), qRgb(0, 200, 0));  // PNG: exact
    // The bare tag had no picture, so it reads back with type 0 and a null image.
    EXPECT_EQ(back.tags[1]->getPictureType(), 0);
    EXPECT_TRUE(back.tags[1]->getTagImage().isNull());
    EXPECT_TRUE(back.tags[1]->getTitle().isEmpty());
}

// Each case sets a picture type and gives the type attribute expected in the file, plus the
// leading bytes of the decoded picture. Types 2 and 0 are written as type 4 with the same JPEG
// bytes as 4; types 1 and 3 keep their own type.
TEST_F(JrpFile, PictureKindsAreWrittenAsTheTypeMappingSays) {
    struct Case {
        int type;
        int written;
        QByteArray magic;
    } cases[] = {
        {1, 1, QByteArray("\x89PNG", 4)},      {2, 4, QByteArray("\xFF\xD8\xFF", 3)}, {3, 3, QByteArray("BM")},
        {4, 4, QByteArray("\xFF\xD8\xFF", 3)}, {0, 4, QByteArray("\xFF\xD8\xFF", 3)},
    };
    for (const Case& c : cases) {
        auto tag = Tag(10 * S, 20 * S);
        tag->setTagImage(Picture(40, 30, qRgb(200, 30, 30)));
        tag->setPictureType(c.type);
        const QString file = path(QStringLiteral("p%1.jrp").arg(c.type));
        ASSERT_TRUE(writeJrpFile(task, {tag}, file));
        const QByteArray document = Contents(file);
        // The Img text must be plain base64 and the type a decimal number. A missing type
        // attribute would fail the match.
        const QRegularExpression img(QStringLiteral("<Img type=\"(\\d+)\">([A-Za-z0-9+/=]+)</Img>"));
        const auto m = img.match(QString::fromLatin1(document));
        ASSERT_TRUE(m.hasMatch()) << c.type;
        EXPECT_EQ(m.captured(1).toInt(), c.written) << c.type;
        EXPECT_TRUE(QByteArray::fromBase64(m.captured(2).toLatin1()).startsWith(c.magic)) << c.type;
        const ReadBack back = Read(file);
        ASSERT_TRUE(back.ok);
        ASSERT_EQ(back.tags.size(), 1u);
        EXPECT_EQ(back.tags[0]->getPictureType(), c.written);
        const QImage image = back.tags[0]->getTagImage();
        ASSERT_EQ(image.size(), QSize(40, 30)) << c.type;
        // The tolerance of 8 covers the lossy JPEG cases, where colours shift slightly.
        EXPECT_NEAR(qRed(image.pixel(20, 15)), 200, 8);
        EXPECT_NEAR(qGreen(image.pixel(20, 15)), 30, 8);
    }
}

// With an empty path, the writer takes the task's output path with its suffix swapped for jrp.
// Here out/film.jrf becomes out/film.jrp.
TEST_F(JrpFile, EmptyPathTakesTheOutputPathWithJrpAtTheEnd) {
    task->setOutputPath(path(QStringLiteral("out/film.jrf")));
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("out"))));
    EXPECT_TRUE(writeJrpFile(task, {Tag(10 * S, 20 * S)}, QString()));
    EXPECT_TRUE(QFile::exists(path(QStringLiteral("out/film.jrp"))));
    // Hidden files are listed too, which shows no leftover temporary file sits next to the result.
    EXPECT_EQ(QDir(path(QStringLiteral("out"))).entryList(QDir::Files | QDir::Hidden), QStringList{"film.jrp"});

    // With neither a path nor an output path there is nowhere to write. A null task is refused
    // before any file is touched.
    task->setOutputPath(QString());
    EXPECT_FALSE(writeJrpFile(task, {}, QString()));
    EXPECT_FALSE(writeJrpFile(nullptr, {}, path(QStringLiteral("x.jrp"))));
}

TEST_F(JrpFile, WriteFailuresAreReportedAndLeaveTheOldFile) {
    // Three targets whose folder cannot hold a new file: a missing folder, a regular file used as
    // a folder, and the existing old.jrp used as one.
    put(QStringLiteral("plain"), "not a folder");
    const QString old = put(QStringLiteral("old.jrp"), "old content");
    for (const QString& bad : {path(QStringLiteral("missing/x.jrp")), path(QStringLiteral("plain/x.jrp")),
                               path(QStringLiteral("old.jrp/x.jrp"))})
        EXPECT_FALSE(writeJrpFile(task, {Tag(10 * S, 20 * S)}, bad)) << bad.toStdString();
    // Each failed write must leave old.jrp exactly as it was.
    EXPECT_EQ(Contents(old), "old content");
    // a folder in place of the file: the rename fails, nothing is left behind
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("taken.jrp/inner"))));
    EXPECT_FALSE(writeJrpFile(task, {Tag(10 * S, 20 * S)}, path(QStringLiteral("taken.jrp"))));
    // taken.jrp is a folder, which QDir::Files does not list. So only the two files put there
    // earlier may appear.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), (QStringList{"old.jrp", "plain"}));
}

// A write in a child whose files may not grow past `limit` bytes: its exit
// code is the writer's answer (0 true, 1 false).
int WriteUnderFileSizeLimit(const std::shared_ptr<xTaskItem>& task, const std::vector<std::shared_ptr<xClip>>& tags,
                            const QString& file, rlim_t limit) {
    // Forking makes the file size limit bind only the child. The parent's own writes, including
    // later test files, stay unlimited.
    const pid_t child = fork();
    if (child == 0) {
        // With SIGXFSZ ignored, a write past the limit returns an error instead of killing the
        // child. That way the writer's own failure handling is what gets tested.
        signal(SIGXFSZ, SIG_IGN);
        rlimit rl{limit, limit};
        setrlimit(RLIMIT_FSIZE, &rl);
        // _exit skips the child's copy of the exit handlers, so only the exit code reaches the
        // parent.
        _exit(writeJrpFile(task, tags, file) ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // 100 marks a child that did not exit normally, such as one killed by a signal. It can never
    // pass for 0 or 1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST_F(JrpFile, AShortWriteIsAFailureAndKeepsTheOldFile) {
    std::vector<std::shared_ptr<xClip>> tags;
    // Three 64 x 64 BMP pictures, each about 12 KiB raw and a third more in base64, make a file of
    // roughly 49 KB. That is well past the largest limit tried, 30000 bytes.
    for (int k = 0; k < 3; ++k) {
        auto tag = Tag((10 + 20 * k) * S, (20 + 20 * k) * S);
        tag->setTagImage(Picture(64, 64, qRgb(k, 2 * k, 3 * k)));
        tag->setPictureType(3);  // BMP: 12 KiB a picture
        tags.push_back(tag);
    }
    const QString file = put(QStringLiteral("k.jrp"), "previous");
    // The limits range from nothing writable at all to most of the file. Under every one, the
    // writer must report failure rather than leave a cut file.
    for (rlim_t limit : {rlim_t(0), rlim_t(1), rlim_t(4096), rlim_t(30000)}) {
        EXPECT_EQ(WriteUnderFileSizeLimit(task, tags, file, limit), 1) << limit;
        EXPECT_EQ(Contents(file), "previous") << limit;
        // Only k.jrp is listed, so any partly written temporary file is gone after each failure.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"k.jrp"}) << limit;
    }
    // Without a limit the same write succeeds and all three tags read back. So the earlier
    // failures came from the limit alone.
    EXPECT_EQ(WriteUnderFileSizeLimit(task, tags, file, RLIM_INFINITY), 0);
    EXPECT_EQ(Read(file).tags.size(), 3u);
}

// Wraps a body in the XML declaration, the given root start tag and a closing </JRP>, each on its
// own line. Version tests can then vary just the root.
QByteArray Doc(const QByteArray& root, const QByteArray& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + root + "\n" + body + "\n</JRP>\n";
}

// Encodes a text the way the writer does, for files that must look like version 3 or later.
QByteArray S4(const QString& text) { return encodeTagText(text).toLatin1(); }

TEST_F(JrpFile, VersionOneMakesWholeSecondsAndKeepsTheFirstTen) {
    struct Case {
        const char* name;
        XREFTIME start, end;
        QByteArray list;
        std::vector<std::pair<float, float>> expected;  // per record
        bool rangeKept;
    };
    // Pads a list of expected pairs with copies of its last pair, up to total records.
    auto repeat = [](std::vector<std::pair<float, float>> head, size_t total) {
        while (head.size() < total) head.push_back(head.back());
        return head;
    };
    // Worked cases: in "three pairs" the empty field is skipped and fractions drop toward zero,
    // giving (10,11), (20,21) and (30,-31). "odd last number" ignores the unpaired 12. "no pair"
    // falls back to (50,50). Under one second gives no record, and a 20 s range is refused yet
    // still yields ten records.
    const Case cases[] = {
        // 12.5 s: 12 records, the two from 10 s on are dropped
        {"12.5 s", 100 * S, 100 * S + 125'000'000, "1,2", repeat({{1, 2}}, 10), true},
        {"ten pairs",
         30 * S,
         40 * S,
         "0,9,1,8,2,7,3,6,4,5,5,4,6,3,7,2,8,1,9,0",
         {{0, 9}, {1, 8}, {2, 7}, {3, 6}, {4, 5}, {5, 4}, {6, 3}, {7, 2}, {8, 1}, {9, 0}},
         true},
        {"three pairs", 30 * S, 40 * S, "10,11,,20.9,21.9,30,-31.7", repeat({{10, 11}, {20, 21}, {30, -31}}, 10), true},
        {"odd last number", 30 * S, 36 * S, "10,11,12", repeat({{10, 11}}, 6), true},
        {"no pair", 30 * S, 35 * S, "", repeat({{50, 50}}, 5), true},
        {"under a second", 30 * S, 30 * S + 9'999'999, "1,2", {}, false},
        {"20 s range", 30 * S, 50 * S, "1,2", repeat({{1, 2}}, 10), false},
    };
    // Version 1 keeps plain text and a comma list of x,y pairs, one pair per whole second. The
    // reader makes one record per second of the range, at most ten.
    for (const Case& c : cases) {
        const QByteArray body = "<Film>plain name</Film><VideoTag><Title>plain title</Title><Start>" +
                                QByteArray::number(c.start) + "</Start><End>" + QByteArray::number(c.end) +
                                "</End><Positions>" + c.list + "</Positions></VideoTag>";
        const ReadBack back = Read(put(QStringLiteral("v1.jrp"), Doc("<JRP version=\"1\">", body)));
        ASSERT_TRUE(back.ok) << c.name;
        ASSERT_EQ(back.tags.size(), 1u);
        const xClip& tag = *back.tags[0];
        EXPECT_EQ(back.film, QStringLiteral("plain name"));
        EXPECT_EQ(tag.getTitle(), QStringLiteral("plain title"));
        // A refused range reads back as start and end 0. The records are still built from the
        // written start, as the loop below checks.
        EXPECT_EQ(tag.getRange().start, c.rangeKept ? c.start : 0) << c.name;
        EXPECT_EQ(tag.getRange().end, c.rangeKept ? c.end : 0) << c.name;
        ASSERT_EQ(tag.getThumbs().size(), c.expected.size()) << c.name;
        for (size_t k = 0; k < c.expected.size(); ++k) {
            const xTagThumb& r = *tag.getThumbs()[k];
            // Record k starts k whole seconds after the tag start and lasts exactly one second, so
            // the records tile the range with no gap.
            EXPECT_EQ(r.start, c.start + XREFTIME(k) * S) << c.name << " " << k;
            EXPECT_EQ(r.end, r.start + S);
            EXPECT_EQ(r.x, c.expected[k].first) << c.name << " " << k;
            EXPECT_EQ(r.y, c.expected[k].second) << c.name << " " << k;
            EXPECT_FALSE(r.hidden);
            EXPECT_EQ(r.index, -1);
        }
    }
}

TEST_F(JrpFile, VersionOneWithAHugeRangeMakesOnlyTheKeptRecords) {
    // Three ranges the reader must not turn into one record per second. They are 0 to the largest
    // qint64, a seven-tick range at the very top, and a start that does not fit in qint64 with an
    // end of 1.
    const QByteArray body = "<VideoTag><Start>0</Start><End>" + QByteArray::number(std::numeric_limits<qint64>::max()) +
                            "</End><Positions>1,2</Positions></VideoTag>"
                            "<VideoTag><Start>9223372036854775800</Start><End>9223372036854775807</End>"
                            "<Positions>1,2</Positions></VideoTag>"
                            "<VideoTag><Start>18446744073709551615</Start><End>1</End></VideoTag>";
    QElapsedTimer timer;
    timer.start();
    const ReadBack back = Read(put(QStringLiteral("huge.jrp"), Doc("<JRP version=\"1\">", body)));
    // The time bound shows the reader stops at ten records instead of walking about 9.2e11
    // seconds.
    EXPECT_LT(timer.elapsed(), 2000);
    ASSERT_TRUE(back.ok);
    ASSERT_EQ(back.tags.size(), 3u);
    EXPECT_EQ(back.tags[0]->getThumbs().size(), 10u);
    EXPECT_EQ(back.tags[0]->getRange().end, 0);  // refused range
    // Seven ticks are less than a second, so no record is made. The start that does not fit in
    // qint64 gives none either.
    EXPECT_TRUE(back.tags[1]->getThumbs().empty());
    EXPECT_TRUE(back.tags[2]->getThumbs().empty());
}

TEST_F(JrpFile, VersionsTwoToFourReadPositionElements) {
    struct Case {
        const char* name;
        QByteArray root;
        bool scrambled;
        float missingX;
    } cases[] = {
        {"v2", "<JRP version=\"2\">", false, -1.0f},
        {"v3", "<JRP version=\"3\">", true, 0.0f},
        {"v4", "<JRP version=\"4\">", true, 0.0f},
        {"no version", "<JRP>", true, 0.0f},
    };
    for (const Case& c : cases) {
        // Version 2 stores plain UTF-8 text. Versions 3 and 4, and a root without a version, are
        // encoded like the writer's output.
        auto v = [&](const QString& text) { return c.scrambled ? S4(text) : text.toUtf8(); };
        const XREFTIME start = 20 * S;
        QByteArray positions;
        for (int k = 0; k < 12; ++k) {  // records 10 and 11 lie 10 s and more after the start
            const XREFTIME at = start + k * S;
            // Record 2 is written with end equal to start, the stored form of a hidden record.
            positions += "<pos start=\"" + v(QString::number(at)) + "\" end=\"" +
                         v(QString::number(k == 2 ? at : at + S - 1)) + "\" x=\"" + v(QString::number(k * 5)) +
                         "\" y=\"" + v(QString::number(90 - k)) + "\"/>";
        }
        // A thirteenth element with another name and only start and y. It shows that any child of
        // Positions becomes a record, and what fills in for missing attributes.
        positions += "<anyname start=\"" + v(QString::number(start)) + "\" y=\"" + v(QStringLiteral("7")) + "\"/>";
        const QByteArray body = "<Film>" + v(QStringLiteral("名字")) + "</Film><VideoTag><Title>" +
                                v(QStringLiteral("t")) + "</Title><Start>" + v(QString::number(start)) +
                                "</Start><End>" + v(QString::number(start + 15 * S)) + "</End><Positions>" + positions +
                                "</Positions></VideoTag>";
        const ReadBack back = Read(put(QStringLiteral("v.jrp"), Doc(c.root, body)));
        ASSERT_TRUE(back.ok) << c.name;
        ASSERT_EQ(back.tags.size(), 1u);
        EXPECT_EQ(back.film, QString::fromUtf8("名字")) << c.name;
        const xClip& tag = *back.tags[0];
        EXPECT_EQ(tag.getTitle(), QStringLiteral("t"));
        EXPECT_EQ(tag.getRange().end, start + 15 * S);
        // version 2 drops the records from 10 s on; later versions keep all
        const size_t count = QByteArray(c.name) == "v2" ? 11u : 13u;
        ASSERT_EQ(tag.getThumbs().size(), count) << c.name;
        EXPECT_EQ(tag.getThumbs()[2]->end, tag.getThumbs()[2]->start);  // hidden form kept
        // Record 3 was written with x = 3 * 5 and y = 90 - 3.
        EXPECT_EQ(tag.getThumbs()[3]->x, 15.0f);
        EXPECT_EQ(tag.getThumbs()[3]->y, 87.0f);
        const xTagThumb& missing = *tag.getThumbs().back();
        // A missing x reads as -1 in version 2 and as 0 otherwise. A missing end likewise reads as
        // -1 or 0.
        EXPECT_EQ(missing.x, c.missingX) << c.name;
        EXPECT_EQ(missing.end, c.scrambled ? 0 : -1) << c.name;
        EXPECT_EQ(missing.y, 7.0f);
    }
}

TEST_F(JrpFile, RootsHashesAndPicturesAsTheReaderTakesThem) {
    // another root: success, nothing read, nothing changed
    ReadBack other = Read(put(QStringLiteral("o.jrp"),
                              "<?xml version=\"1.0\"?><NOTJRP><Hash>ab</Hash>"
                              "<VideoTag/></NOTJRP>"));
    // The Hash inside the foreign root is ignored as well.
    EXPECT_TRUE(other.ok);
    EXPECT_TRUE(other.tags.empty());
    EXPECT_EQ(other.hash, QStringLiteral("UNCHANGED"));
    EXPECT_EQ(other.film, QStringLiteral("unchanged"));
    // no Hash and no Film: both untouched
    ReadBack none = Read(put(QStringLiteral("n.jrp"), Doc("<JRP>", "<VideoTag/>")));
    // A VideoTag with no children still makes one tag.
    EXPECT_TRUE(none.ok);
    EXPECT_EQ(none.tags.size(), 1u);
    EXPECT_EQ(none.hash, QStringLiteral("UNCHANGED"));
    EXPECT_EQ(none.film, QStringLiteral("unchanged"));
    // a lower-case hash is upper-cased; a type-0 picture becomes a JPEG
    QByteArray png;
    // Encodes a real 16 x 16 PNG in memory, so the untyped Img can be checked for loading.
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    Picture(16, 16, qRgb(0, 0, 255)).save(&buffer, "png");
    ReadBack typed = Read(
        put(QStringLiteral("t.jrp"), Doc("<JRP>", "<Hash>abcdef</Hash><VideoTag><Img>" + png.toBase64() +
                                                      "</Img></VideoTag><VideoTag><Img type=\"1\">" + png.toBase64() +
                                                      "</Img></VideoTag><VideoTag><Img type=\"3\">bm90IGEgcGljdHVyZQ=="
                                                      "</Img></VideoTag>")));
    ASSERT_TRUE(typed.ok);
    EXPECT_EQ(typed.hash, QStringLiteral("ABCDEF"));
    ASSERT_EQ(typed.tags.size(), 3u);
    // An Img without a type reads as type 4 even when its bytes are PNG, and the picture still
    // loads at 16 x 16.
    EXPECT_EQ(typed.tags[0]->getPictureType(), 4);
    EXPECT_EQ(typed.tags[0]->getTagImage().size(), QSize(16, 16));
    EXPECT_NEAR(qBlue(typed.tags[0]->getTagImage().pixel(8, 8)), 255, 8);
    EXPECT_EQ(typed.tags[1]->getPictureType(), 1);
    EXPECT_EQ(typed.tags[2]->getPictureType(), 3);  // the type stays, the picture does not load
    EXPECT_TRUE(typed.tags[2]->getTagImage().isNull());
}

// A PNG whose header claims width x height; no pixel data follows.
QByteArray PngHeader(uint32_t width, uint32_t height) {
    // Builds the IHDR chunk: its type, then width and height as big-endian 32-bit numbers, then
    // five fixed bytes for the remaining header fields.
    QByteArray ihdr("IHDR", 4);
    for (uint32_t v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8) ihdr += char((v >> shift) & 0xFF);
    ihdr += QByteArray("\x08\x02\x00\x00\x00", 5);
    // CRC-32 of the chunk type and data
    uint32_t crc = 0xFFFFFFFFu;
    for (char ch : ihdr) {
        crc ^= uint8_t(ch);
        // The mask 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the
        // polynomial is applied without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    crc ^= 0xFFFFFFFFu;
    // The PNG signature, followed by the chunk length 13, the size of the IHDR data.
    QByteArray png("\x89PNG\r\n\x1a\n\x00\x00\x00\x0d", 12);
    png += ihdr;
    for (int shift = 24; shift >= 0; shift -= 8) png += char((crc >> shift) & 0xFF);
    return png;
}

// Builds a 54-byte BMP file and info header, with little-endian fields, claiming width x height at
// 24 bits per pixel.
QByteArray BmpHeader(int32_t width, int32_t height) {
    QByteArray bmp(54, '\0');
    auto put32 = [&](int at, uint32_t v) {
        for (int k = 0; k < 4; ++k) bmp[at + k] = char((v >> (8 * k)) & 0xFF);
    };
    bmp[0] = 'B';
    bmp[1] = 'M';
    // File size and pixel data offset are both 54, the header length, because no pixel data
    // follows.
    put32(2, 54);
    put32(10, 54);
    put32(14, 40);
    put32(18, uint32_t(width));
    put32(22, uint32_t(height));
    bmp[26] = 1;
    bmp[28] = 24;
    return bmp;
}

TEST_F(JrpFile, HostileFilesAreRefusedOrReadWithoutAHugeAllocation) {
    // A chain of internal entities in which each of b to j expands to ten copies of the one
    // before. &j; would grow to 10^9 copies of a's 36 characters, about 36 GB.
    QByteArray laughs =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE JRP [\n<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">\n";
    for (int level = 1; level <= 9; ++level) {
        QByteArray value;
        for (int k = 0; k < 10; ++k) value += "&" + QByteArray(1, char('a' + level - 1)) + ";";
        laughs += "<!ENTITY " + QByteArray(1, char('a' + level)) + " \"" + value + "\">\n";
    }
    laughs += "]>\n<JRP version=\"2\"><VideoTag><Title>&j;</Title></VideoTag></JRP>";
    QByteArray deep = "<JRP><VideoTag>";
    for (int k = 0; k < 100; ++k) deep += "<a>";
    for (int k = 0; k < 100; ++k) deep += "</a>";
    deep += "</VideoTag></JRP>";
    QByteArray manyTags = "<JRP>";
    // One VideoTag more than kMaxJrpTags allows. The positions list below likewise holds one
    // element more than kMaxJrpPositionsPerTag.
    for (int k = 0; k <= lumo::kMaxJrpTags; ++k) manyTags += "<VideoTag/>";
    manyTags += "</JRP>";
    QByteArray manyPositions = "<JRP version=\"2\"><VideoTag><Positions>";
    for (int k = 0; k <= lumo::kMaxJrpPositionsPerTag; ++k) manyPositions += "<p/>";
    manyPositions += "</Positions></VideoTag></JRP>";
    struct Case {
        const char* name;
        QByteArray content;
    } refused[] = {
        {"entity expansion", laughs},          {"deep nesting", deep}, {"too many tags", manyTags},
        {"too many positions", manyPositions}, {"empty", ""},          {"not xml", "\x89PNG garbage"},
        {"two roots", "<JRP/><JRP/>"},
    };
    for (const Case& c : refused) {
        ReadBack back;
        // A tag placed before the call must remain the only one. This shows a refused file appends
        // nothing, not even part of its tags.
        back.tags.push_back(Tag(10 * S, 20 * S));
        back.ok = readJrpFile(put(QStringLiteral("h.jrp"), c.content), back.tags, back.hash, back.film);
        EXPECT_FALSE(back.ok) << c.name;
        EXPECT_EQ(back.tags.size(), 1u) << c.name;  // nothing appended
        EXPECT_EQ(back.hash, QStringLiteral("UNCHANGED")) << c.name;
    }
    // an external entity is never fetched
    const ReadBack external = Read(put(QStringLiteral("e.jrp"),
                                       "<!DOCTYPE JRP [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
                                       "<JRP version=\"2\"><Film>&x;</Film></JRP>"));
    // Passes unless the read succeeds and the film text contains "root". Both refusing the
    // document and leaving the entity unexpanded are accepted.
    EXPECT_FALSE(external.ok && external.film.contains(QStringLiteral("root")));
    // pictures that claim more pixels than the reader takes: no picture, quickly
    QElapsedTimer timer;
    timer.start();
    // Headers only: a 100000 x 100000 PNG, a BMP 100000 wide with height -100000, and a 16384 x
    // 16384 PNG.
    const ReadBack pictures = Read(
        put(QStringLiteral("p.jrp"),
            Doc("<JRP>", "<VideoTag><Img type=\"1\">" + PngHeader(100000, 100000).toBase64() +
                             "</Img></VideoTag><VideoTag><Img type=\"3\">" + BmpHeader(100000, -100000).toBase64() +
                             "</Img></VideoTag><VideoTag><Img type=\"1\">" + PngHeader(16384, 16384).toBase64() +
                             "</Img></VideoTag>")));
    EXPECT_LT(timer.elapsed(), 2000);
    ASSERT_TRUE(pictures.ok);
    ASSERT_EQ(pictures.tags.size(), 3u);
    // The pictures do not load, but their tags are still read with the written type kept.
    for (const auto& tag : pictures.tags) EXPECT_TRUE(tag->getTagImage().isNull());
    EXPECT_EQ(pictures.tags[0]->getPictureType(), 1);
}

TEST_F(JrpFile, TornFilesAreRefusedWhole) {
    std::vector<std::shared_ptr<xClip>> tags;
    for (int k = 0; k < 4; ++k) {
        auto tag = Tag((10 + 20 * k) * S, (20 + 20 * k) * S);
        tag->setTitle(QStringLiteral("title %1").arg(k));
        tag->setTagImage(Picture(8, 8, qRgb(10 * k, 0, 0)));
        tag->setPictureType(1);
        tags.push_back(tag);
    }
    ASSERT_TRUE(writeJrpFile(task, tags, path(QStringLiteral("whole.jrp"))));
    const QByteArray whole = Contents(path(QStringLiteral("whole.jrp")));
    // Marks the offset just past the closing root tag; only the trailing newline lies beyond it.
    const qsizetype rootEnd = whole.lastIndexOf("</JRP>") + 6;
    int refused = 0;
    // Makes about 300 cuts spread over the whole file, stepping at least one byte even for a file
    // under 300 bytes.
    for (qsizetype cut = 0; cut < whole.size(); cut += std::max<qsizetype>(1, whole.size() / 300)) {
        ReadBack back;
        back.tags.push_back(Tag(100 * S, 110 * S));
        back.ok = readJrpFile(put(QStringLiteral("torn.jrp"), whole.left(cut)), back.tags, back.hash, back.film);
        // Any prefix that stops before the root closes is refused whole. The placed tag stays
        // alone and the film marker stays untouched, even when complete VideoTags came before the
        // cut.
        if (cut < rootEnd) {
            EXPECT_FALSE(back.ok) << cut;
            EXPECT_EQ(back.tags.size(), 1u) << cut;
            EXPECT_EQ(back.film, QStringLiteral("unchanged"));
            ++refused;
        } else {
            // A cut that keeps the closing tag reads all four written tags after the one placed
            // first, giving 5.
            EXPECT_TRUE(back.ok);
            EXPECT_EQ(back.tags.size(), 5u);
        }
    }
    // Nearly every cut falls before rootEnd, so at least 250 refusals shows that many torn
    // prefixes were really tried.
    EXPECT_GE(refused, 250);
}

TEST_F(JrpFile, ReaderNeverBlocksOnAFifoOrDevice) {
    const QString fifo = path(QStringLiteral("fifo.jrp"));
    // A FIFO with no writer would block an ordinary open for reading, yet the read must still
    // return.
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // A FIFO, an endless device, an empty device, a folder and a missing path: each must fail and
    // append no tag.
    for (const QString& special : {fifo, QStringLiteral("/dev/zero"), QStringLiteral("/dev/null"), dir.path(),
                                   path(QStringLiteral("missing.jrp"))}) {
        const ReadBack back = Read(special);
        EXPECT_FALSE(back.ok) << special.toStdString();
        EXPECT_TRUE(back.tags.empty());
    }
}

// What the tag limits let a task take is written and read back whole; the
// tag beyond each limit is refused when it is added, with its reason.
TEST_F(JrpFile, WhatTheTagLimitsAcceptReadsBackWholeAndTheNextIsRefused) {
    // A fixed seed makes the noise picture, and so every file size below, the same on each run.
    std::mt19937 random(5);
    // One megapixel of random RGB makes each BMP about 3 MiB raw, about 4 MiB as base64 text in
    // the file.
    QImage noise(1024, 1024, QImage::Format_RGB32);
    for (int y = 0; y < noise.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(noise.scanLine(y));
        for (int x = 0; x < noise.width(); ++x) line[x] = 0xFF000000u | (random() & 0xFFFFFFu);
    }
    // Tag k spans 10 s starting at k * 20 s, so pictured tags never overlap. It takes the given
    // picture and type.
    const auto pictured = [](int k, const QImage& picture, int type = 1) {
        auto clip = Tag(k * 20 * S, (k * 20 + 10) * S);
        clip->setTitle(QStringLiteral("tag %1").arg(k));
        clip->setTagImage(picture);
        clip->setPictureType(type);
        return clip;
    };
    struct Case {
        const char* what;
        std::function<std::shared_ptr<xClip>(int k)> make;  // tag k, or null when the case ends
        int accepted;                                       // -1: until one is refused
        const char* reason;
        int checkFrom = 0;  // tags before it are inserted unchecked
    } cases[] = {
        {"tags", [](int k) { return k <= lumo::kMaxTagsPerTask ? Tag(k * 10 * S, (k * 10 + 5) * S) : nullptr; },
         lumo::kMaxTagsPerTask, "at most 10000 tags", lumo::kMaxTagsPerTask - 1},
        {"the widest picture",
         [&](int k) {
             // Tag 0 is exactly kMaxTagPictureSide wide and is accepted; tag 1 is one pixel wider
             // and must be refused.
             return k > 1 ? nullptr : pictured(k, Picture(lumo::kMaxTagPictureSide + k, 1, qRgb(9, 99, 199)));
         },
         1, "larger than"},
        {"the largest picture",
         [&](int k) { return k > 1 ? nullptr : pictured(k, Picture(8000, 4000 + k, qRgb(200, 10, 10))); }, 1,
         "larger than"},
        {"marker records",
         [](int k) {
             // Only two tags: one with kMaxTagPositions records, then one with a record more.
             if (k > 1) return std::shared_ptr<xClip>();
             auto clip = Tag(0, 10 * S);
             std::vector<std::shared_ptr<xTagThumb>> thumbs;
             for (int i = 0; i < lumo::kMaxTagPositions + k; ++i) {
                 thumbs.push_back(std::make_shared<xTagThumb>());
                 thumbs.back()->start = i;
                 thumbs.back()->end = i + 1;
             }
             clip->setThumbs(thumbs);
             return clip;
         },
         1, "at most 1024 marker records"},
        {"file bytes", [&](int k) { return pictured(k, noise.copy(), 3); }, -1, "MiB in its JRP file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh task per case, with the fixture's hash, so tags kept by one case do not count
        // against the next.
        auto owner = std::make_shared<xTaskItem>(5);
        owner->setSourcePath(dir.filePath(QStringLiteral("film.avi")));
        owner->setHash(task->getHash());
        std::vector<std::shared_ptr<xClip>> kept;
        QString refusal;
        // Tags are checked and inserted until make returns null or one is refused. refusal keeps
        // the last check's answer, which the reason check below reads.
        for (int k = 0;; ++k) {
            auto clip = c.make(k);
            if (!clip) break;
            // Before checkFrom the check is skipped and refusal stays empty. In the tags case,
            // only the last accepted tag and the one after it are checked.
            if (k >= c.checkFrom) refusal = lumo::TagLimitRefusal(*owner, *clip);
            if (!refusal.isEmpty()) break;
            ASSERT_TRUE(owner->insertClip(clip)) << k;
            kept.push_back(clip);
        }
        if (c.accepted >= 0) { EXPECT_EQ(int(kept.size()), c.accepted); }
        EXPECT_TRUE(refusal.contains(QString::fromLatin1(c.reason))) << refusal.toStdString();
        const QString file = path(QStringLiteral("limit.jrp"));
        // Whatever the checks let in must also pass the writer and the file size limit. It must
        // read back through ReadJrp with the same count, starts, record counts and picture sizes.
        ASSERT_TRUE(writeJrpFile(owner, kept, file));
        EXPECT_LE(QFileInfo(file).size(), lumo::kMaxJrpFileBytes);
        lumo::JrpContent content;
        QString error;
        ASSERT_TRUE(lumo::ReadJrp(file, 5, &content, &error)) << error.toStdString();
        ASSERT_EQ(content.tags.size(), kept.size());
        for (size_t i = 0; i < kept.size(); ++i) {
            EXPECT_EQ(content.tags[i]->getRange().start, kept[i]->getRange().start);
            EXPECT_EQ(content.tags[i]->getThumbs().size(), kept[i]->getThumbs().size());
            EXPECT_EQ(content.tags[i]->getTagImage().size(), kept[i]->getTagImage().size());
        }
        // The open-ended byte case must keep more than ten tags and fill over nine tenths of the
        // file limit. Its last BMP picture must come back pixel for pixel.
        if (c.accepted < 0) {
            EXPECT_GT(kept.size(), 10u);
            EXPECT_GT(QFileInfo(file).size(), lumo::kMaxJrpFileBytes * 9 / 10);
            EXPECT_EQ(content.tags.back()->getTagImage().convertToFormat(QImage::Format_RGB32),
                      kept.back()->getTagImage());
        }
    }
}

// The writer refuses what the reader would not read back whole, whichever
// limit it meets, and leaves the file it would have replaced.
TEST_F(JrpFile, TheWriterRefusesADocumentTheReaderWouldNotReadWhole) {
    // At one bit per pixel, 8000 x 4000 is 32,000,000 pixels in about 4 MB. Pixel limits can then
    // be reached without large memory.
    const QImage mono(8000, 4000, QImage::Format_Mono);  // many pixels, few bytes
    // Makes count tags, each with thumbs default marker records and the same picture.
    const auto records = [](int count, int thumbs, const QImage& picture) {
        std::vector<lumo::JrpTagRecord> tags;
        tags.resize(size_t(count));
        for (auto& tag : tags) {
            tag.thumbs.resize(size_t(thumbs));
            tag.picture = picture;
        }
        return tags;
    };
    struct Case {
        const char* what;
        std::vector<lumo::JrpTagRecord> tags;
        qint64 bytes;
        const char* reason;  // empty: accepted
    } cases[] = {
        {"at every limit", records(lumo::kMaxJrpTags, 0, QImage()), lumo::kMaxJrpBytes, ""},
        {"one tag more", records(lumo::kMaxJrpTags + 1, 0, QImage()), 1000, "at most 10000 tags"},
        {"one byte more", records(1, 0, QImage()), lumo::kMaxJrpBytes + 1, "more than the 64 MiB"},
        {"records of a tag", records(1, lumo::kMaxJrpPositionsPerTag, QImage()), 1000, ""},
        {"one record more", records(1, lumo::kMaxJrpPositionsPerTag + 1, QImage()), 1000, "at most 1024 marker"},
        {"records of a task", records(256, lumo::kMaxJrpPositionsPerTag, QImage()), 1000, ""},
        {"one record more in the task",
         [&] {
             auto tags = records(256, lumo::kMaxJrpPositionsPerTag, QImage());
             tags.push_back(records(1, 1, QImage()).front());
             return tags;
         }(),
         1000, "at most 262144 marker"},
        {"the largest picture", records(1, 0, mono), 1000, ""},
        {"a picture one row larger", records(1, 0, QImage(8000, 4001, QImage::Format_Mono)), 1000, "larger than"},
        {"a picture one column wider", records(1, 0, QImage(lumo::kMaxJrpPictureSide + 1, 1, QImage::Format_Mono)),
         1000, "larger than"},
        {"pictures of a task", records(5, 0, mono), 1000, ""},
        {"one picture more", records(6, 0, mono), 1000, "at most 160000000 pixels"},
    };
    // Task totals: 256 tags of kMaxJrpPositionsPerTag records pass, and one record more is refused
    // against 262144, which is 256 x 1024. Five 32,000,000-pixel pictures make exactly
    // 160,000,000, and a sixth is refused.
    for (const Case& c : cases) {
        // JrpLimitRefusal takes the tags and the document's byte size. An empty result means the
        // document is accepted.
        const QString why = lumo::JrpLimitRefusal(c.tags, c.bytes);
        if (*c.reason == 0) {
            EXPECT_TRUE(why.isEmpty()) << c.what << ": " << why.toStdString();
        } else {
            EXPECT_TRUE(why.contains(QString::fromLatin1(c.reason))) << c.what << ": " << why.toStdString();
        }
    }

    // A film name grown after the tag was taken: the file is not written,
    // and the tag the task holds is now refused when it is checked again.
    auto big = Tag(10 * S, 20 * S);
    big->setTagImage(Picture(64, 36, qRgb(1, 2, 3)));
    big->setPictureType(1);
    // The small tag passes before insertion and again after it. The second check shows a held tag
    // is not counted twice against the limits.
    EXPECT_EQ(lumo::TagLimitRefusal(*task, *big), QString());
    ASSERT_TRUE(task->insertClip(big));
    EXPECT_EQ(lumo::TagLimitRefusal(*task, *big), QString()) << "a held tag counts once";
    const QString file = path(QStringLiteral("grown.jrp"));
    ASSERT_TRUE(writeJrpFile(task, {big}, file));
    const QByteArray before = Contents(file);
    // The tag itself is unchanged; only the task's film name grows. Yet the same tag now fails the
    // file size check, because that check counts the whole file the task would write.
    task->setFilmName(QString(26'000'000, QLatin1Char('f')));  // 69 MB in the file
    EXPECT_TRUE(lumo::TagLimitRefusal(*task, *big).contains(QStringLiteral("MiB in its JRP file")));
    // The refused write leaves the earlier file byte for byte, with no temporary file beside it.
    EXPECT_FALSE(writeJrpFile(task, {big}, file));
    EXPECT_EQ(Contents(file), before);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("grown.jrp")});
}

// A tag the task holds is checked as it stands: at the tag count limit an
// edit of a held tag passes, a new tag does not.
TEST_F(JrpFile, AHeldTagAtTheCountLimitIsCheckedOnce) {
    std::vector<std::shared_ptr<xClip>> held;
    // Fills the task to exactly kMaxTagsPerTask tags.
    for (int k = 0; k < lumo::kMaxTagsPerTask; ++k) {
        held.push_back(Tag(k * 10 * S, (k * 10 + 5) * S));
        ASSERT_TRUE(task->insertClip(held.back()));
    }
    // Rechecking a held tag, here number 17, passes even at the limit.
    EXPECT_EQ(lumo::TagLimitRefusal(*task, *held[17]), QString());
    // A tag at negative times is new to the task, so it would exceed the count and is refused.
    EXPECT_TRUE(lumo::TagLimitRefusal(*task, *Tag(-20 * S, -10 * S)).contains(QStringLiteral("at most 10000 tags")));
}

}  // namespace
