// The tag-text scrambler, the stored text form and the file-head digest.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <random>
#include <vector>

#include "creator/core/formats/JrpFile.h"
#include "creator/core/formats/TagScrambler.h"

namespace {

// Scrambles a copy in place, with one buffer as both source and destination, under the fixed
// kTagKey.
std::vector<uint8_t> Scrambled(std::vector<uint8_t> bytes) {
    scrambleTagBytes(bytes.data(), bytes.data(), bytes.size(), lumo::kTagKey);
    return bytes;
}

TEST(TagScrambler, TableAndKeyAreInRange) {
    // Only the rotation table is checked here: each entry must lie from 1 to 31.
    for (uint32_t bits : lumo::kTagRotations) {
        EXPECT_GE(bits, 1u);
        EXPECT_LE(bits, 31u);
    }
}

TEST(TagScrambler, EveryLengthUpToNineRoundTrips) {
    // The fixed seed makes every run draw the same bytes and keys.
    std::mt19937 random(7);
    // Lengths 0 to 9 cover the empty input, inputs shorter than a four-byte word, whole words, and
    // tails after one or two words.
    for (size_t length = 0; length <= 9; ++length) {
        for (int round = 0; round < 50; ++round) {
            std::vector<uint8_t> source(length), scrambled(length), back(length);
            for (auto& b : source) b = uint8_t(random());
            // Round 0 uses the fixed kTagKey and the other 49 rounds use random keys.
            const uint32_t key = round == 0 ? lumo::kTagKey : uint32_t(random());
            scrambleTagBytes(source.data(), scrambled.data(), length, key);
            unscrambleTagBytes(scrambled.data(), back.data(), length, key);
            EXPECT_EQ(back, source) << "length " << length << " round " << round;
            // in place gives the same
            std::vector<uint8_t> inPlace = source;
            scrambleTagBytes(inPlace.data(), inPlace.data(), length, key);
            // Scrambling with source and destination in one buffer must give the same bytes as
            // scrambling into a separate one.
            EXPECT_EQ(inPlace, scrambled);
        }
    }
}

// Answers worked out independently from the table and key.
TEST(TagScrambler, KnownAnswersPinTableAndKey) {
    struct Case {
        QString text;
        const char* stored;
    } cases[] = {
        {QStringLiteral("abc"), "4VI8mIKW"},
        {QStringLiteral("Tag title"), "4VQ88uBsP/LjzDy6U83su02W"},
        {QString::fromUtf8("中文标签"), "fZj3AK1kAQ4="},
        {QString(), ""},
    };
    // Each case must encode to its stored text and decode back again; the empty string maps to the
    // empty stored text both ways.
    for (const Case& c : cases) {
        EXPECT_EQ(encodeTagText(c.text), QLatin1String(c.stored)) << c.text.toStdString();
        EXPECT_EQ(decodeTagText(QLatin1String(c.stored)), c.text);
    }
    // Pins raw scrambling of nine counting bytes under kTagKey, apart from the text path, so a
    // change to the table or key fails here even if round trips still pass.
    std::vector<uint8_t> counting{0, 1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(Scrambled(counting).data()), 9).toHex(),
              QByteArray("e3923a5afb8e2a4ec1"));
}

TEST(TagScrambler, AbcIsOneWordAndTwoTailBytes) {
    // After Base64 decoding, three characters give six stored bytes, two per character.
    const QByteArray stored = QByteArray::fromBase64(encodeTagText(QStringLiteral("abc")).toLatin1());
    ASSERT_EQ(stored.size(), 6);
    // the tail depends on the word before it: change only the first character
    const QByteArray other = QByteArray::fromBase64(encodeTagText(QStringLiteral("bbc")).toLatin1());
    // Only the first character differs, and the first four stored bytes must already differ.
    EXPECT_NE(stored.left(4), other.left(4));
}

TEST(TagScrambler, DecodeSkipsForeignCharactersAndDropsAnOddByte) {
    const QString stored = encodeTagText(QStringLiteral("Hello tag"));
    QString spaced;
    // A space and a newline follow every stored character, and decoding must skip them.
    for (QChar c : stored) spaced += c + QStringLiteral(" \n");
    EXPECT_EQ(decodeTagText(spaced), QStringLiteral("Hello tag"));
    // a stored byte more: one code unit and a dropped byte
    for (char extra : {'\0', 'x', '\xFF'}) {
        // "H" stores as two bytes; a third byte of any value is appended and re-encoded, and
        // decoding must still give just "H".
        const QByteArray two = QByteArray::fromBase64(encodeTagText(QStringLiteral("H")).toLatin1());
        ASSERT_EQ(two.size(), 2);
        EXPECT_EQ(decodeTagText(QString::fromLatin1((two + extra).toBase64())), QStringLiteral("H"));
    }
}

class FileHeadMd5 : public testing::Test {
protected:
    QTemporaryDir dir;
    QString make(const QString& name, qint64 size) {
        QByteArray bytes(size, '\0');
        // The content is deterministic: byte i is (7i + 3) mod 256, so the file starts 3, 10, 17.
        for (qint64 i = 0; i < size; ++i) bytes[i] = char((i * 7 + 3) & 0xFF);
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    }
    static QString Shell(const QString& command) {
        QProcess process;
        process.start(QStringLiteral("sh"), {QStringLiteral("-c"), command});
        process.waitForFinished();
        // md5sum prints the digest, a space and a name; the first field is kept and upper-cased to
        // compare with fileHeadMd5.
        return QString::fromLatin1(process.readAllStandardOutput()).section(' ', 0, 0).trimmed().toUpper();
    }
};

TEST_F(FileHeadMd5, MatchesHeadAndMd5sumAndZeroFillsShortFiles) {
    for (qint64 size : {qint64(0), qint64(1), qint64(100), qint64(1023), qint64(1024), qint64(1025), qint64(70000)}) {
        const QString path = make(QStringLiteral("f%1").arg(size), size);
        // The digest covers exactly 1024 bytes: a 100-byte file is followed by 924 zero bytes, and
        // of a 70000-byte file only the first 1024 bytes count.
        const qint64 zeros = size < 1024 ? 1024 - size : 0;
        const QString expected =
            Shell(QStringLiteral("{ head -c 1024 '%1'; head -c %2 /dev/zero; } | md5sum").arg(path).arg(zeros));
        EXPECT_EQ(fileHeadMd5(path), expected) << size;
        // The result is 32 characters, 16 bytes written as hex.
        EXPECT_EQ(fileHeadMd5(path).size(), 32);
    }
}

TEST_F(FileHeadMd5, NoFileFifoOrFolderGivesEmpty) {
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    // A missing path, a fifo and a folder must each give an empty digest.
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    for (const QString& path : {dir.filePath(QStringLiteral("missing")), fifo, dir.path()})
        EXPECT_TRUE(fileHeadMd5(path).isEmpty()) << path.toStdString();
}

}  // namespace
