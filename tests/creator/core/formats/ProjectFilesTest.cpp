// Names of the project's tag files and the file primitives under them.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>

#include "creator/core/formats/ProjectFiles.h"

namespace {

// Each source gets exactly one name, and names are unique, end in ".jrp", fit 220 bytes in the
// file-name encoding, contain no '/', and hold no replacement or half characters.
TEST(JrpFileNames, DistinctStableAndShortEnough) {
    // 120 characters at 3 bytes each make 360 bytes. The emoji name is 60×3 + 10×4 = 220 bytes,
    // 224 with ".jrp". Both exceed 220, so both get a digest.
    const QString longCjk = QString(120, QChar(0x6587)) + QStringLiteral(".mp4");  // 3 bytes a character
    const QString emoji = QString(60, QChar(0x263A)) + QString::fromUtf8("😀😀😀😀😀😀😀😀😀😀");
    struct Case {
        QStringList sources;
        // The cases show that a base name shared by two folders gets a digest in both, names
        // differing only in case stay plain, and a leading dot gets a '_' in front.
        QStringList plain;  // names expected as they are, empty where a digest is added
    } cases[] = {
        {{"/v/a.mp4", "/v/b.mp4"}, {"a.mp4.jrp", "b.mp4.jrp"}},
        {{"/x/film.avi", "/y/film.avi", "/z/other.avi"}, {"", "", "other.avi.jrp"}},
        {{"/x/Film.avi", "/y/film.avi"}, {"Film.avi.jrp", "film.avi.jrp"}},
        {{"/x/.hidden.mp4"}, {"_.hidden.mp4.jrp"}},
        {{"/x/" + longCjk, "/y/" + emoji}, {"", ""}},
    };
    for (const Case& c : cases) {
        const QStringList names = lumo::JrpFileNames(c.sources);
        ASSERT_EQ(names.size(), c.sources.size());
        // A set as large as the list means no two names are equal.
        EXPECT_EQ(QSet<QString>(names.begin(), names.end()).size(), names.size()) << names.join(' ').toStdString();
        for (qsizetype i = 0; i < names.size(); ++i) {
            SCOPED_TRACE(c.sources[i].toStdString());
            EXPECT_TRUE(names[i].endsWith(QStringLiteral(".jrp")));
            EXPECT_LE(QFile::encodeName(names[i]).size(), 220);
            EXPECT_FALSE(names[i].contains('/'));
            EXPECT_FALSE(names[i].contains(QChar(0xFFFD)));
            EXPECT_EQ(QString::fromUtf8(names[i].toUtf8()), names[i]);  // no half character
            if (!c.plain[i].isEmpty()) { EXPECT_EQ(names[i], c.plain[i]); }
        }
    }
    // a clashing name depends on its own path only, not on the order
    const QStringList ab = lumo::JrpFileNames({"/x/film.avi", "/y/film.avi"});
    const QStringList ba = lumo::JrpFileNames({"/y/film.avi", "/x/film.avi"});
    EXPECT_EQ(ab[0], ba[1]);
    EXPECT_EQ(ab[1], ba[0]);
    // A digest name starts with the base name and a '-'.
    EXPECT_TRUE(lumo::JrpFileNames({"/x/film.avi", "/y/film.avi"})[0].startsWith(QStringLiteral("film.avi-")));
}

// A 5000-byte file: a limit of 4999 refuses it with an error naming the file, a limit of 5000
// reads all of it, and a head read of 1024 returns just those bytes.
TEST(ProjectFiles, ReadRefusesFilesOverTheLimitAndReadsHeads) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("f"));
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(QByteArray(5000, 'z'));
    out.close();
    QByteArray bytes;
    QString error;
    EXPECT_FALSE(lumo::ReadRegularFile(file, 4999, &bytes, &error));
    EXPECT_TRUE(error.contains(file));
    ASSERT_TRUE(lumo::ReadRegularFile(file, 5000, &bytes, &error));
    EXPECT_EQ(bytes.size(), 5000);
    ASSERT_TRUE(lumo::ReadRegularFileHead(file, 1024, &bytes, &error));
    EXPECT_EQ(bytes, QByteArray(1024, 'z'));
}

// A failed second stage without commit must leave only "a", still holding its old bytes.
TEST(ProjectFiles, StagedFilesReplaceTogetherOrNotAtAll) {
    QTemporaryDir dir;
    const QString a = dir.filePath(QStringLiteral("a")), b = dir.filePath(QStringLiteral("b"));
    QString error;
    ASSERT_TRUE(lumo::WriteFileReplacing(a, "old a", &error));
    {
        lumo::StagedFiles files;
        ASSERT_TRUE(files.stage(a, "new a", &error));
        EXPECT_FALSE(files.stage(dir.filePath(QStringLiteral("no/such/b")), "x", &error));
        // not committed: the destructor removes the temporary
    }
    // Hidden is included so a dot-named temporary left behind would show up here.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"a"});
    QFile old(a);
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), "old a");
    lumo::StagedFiles files;
    ASSERT_TRUE(files.stage(a, "new a", &error));
    ASSERT_TRUE(files.stage(b, "new b", &error));
    // The commit replaces both files, leaves no temporary, and leaves a readable by its owner.
    ASSERT_TRUE(files.commit(&error));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), (QStringList{"a", "b"}));
    EXPECT_EQ(QFileInfo(a).permissions() & QFile::ReadOwner, QFile::ReadOwner);
}

}  // namespace
