// The single instance over real processes: the probe takes the lock, serves
// and hands over as the program does.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QTemporaryDir>

#include <thread>

#include "creator/ui/CommandLine.h"
#include "creator/ui/SingleInstance.h"
#include "tests/creator/app/InstanceProcesses.h"
#include "tests/creator/app/QtPrinters.h"

namespace {

using lumo::test::ProgramRun;
using namespace std::chrono_literals;

QString TemporaryTemplate() {
    const QString base =
        qEnvironmentVariableIsEmpty("LUMO_TEST_TMP") ? QDir::tempPath() : qEnvironmentVariable("LUMO_TEST_TMP");
    return base + QStringLiteral("/instance-XXXXXX");
}

class SingleInstance : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(runtime_.isValid());
        ASSERT_TRUE(work_.isValid());
    }
    QString runtime() const { return runtime_.path(); }
    QString work() const { return work_.path(); }

    std::unique_ptr<ProgramRun> start(QStringList arguments, const QString& folder = QString()) {
        arguments.prepend(runtime());
        return std::make_unique<ProgramRun>(QStringLiteral(LUMO_INSTANCE_PROBE), arguments,
                                            folder.isEmpty() ? work() : folder);
    }
    std::unique_ptr<ProgramRun> startFirst(QStringList arguments = {}) {
        auto first = start(std::move(arguments));
        EXPECT_EQ(first->waitForLine(QStringLiteral("first")), QStringLiteral("first"));
        EXPECT_EQ(first->waitForLine(QStringLiteral("listening")), QStringLiteral("listening"));
        return first;
    }
    // A later start: it hands over and ends with code 0.
    void handOver(const QStringList& arguments, const QString& folder = QString()) {
        auto second = start(arguments, folder);
        EXPECT_EQ(second->waitForLine(QStringLiteral("second")), QStringLiteral("second delivered"));
        EXPECT_EQ(second->waitForExit(), 0);
    }
    // What the first instance printed for one line handed over.
    static QStringList received(ProgramRun& first) {
        QStringList got{first.waitForLine(QStringLiteral("line"))};
        for (QString line = first.waitForLine(QString()); !line.isEmpty(); line = first.waitForLine(QString())) {
            got.push_back(line);
            if (line.startsWith(QLatin1String("language"))) break;
        }
        return got;
    }

    QTemporaryDir runtime_{TemporaryTemplate()};
    QTemporaryDir work_{TemporaryTemplate()};
};

TEST_F(SingleInstance, LaterStartsHandTheirLinesToTheFirst) {
    auto first = startFirst();
    const QString work = QDir(this->work()).canonicalPath();
    const QString longPath = QStringLiteral("/v/") + QString(4990, QLatin1Char('x'));
    const QString longLine = QStringLiteral("-localfile \"") + longPath + QLatin1Char('"');
    struct Case {
        QStringList arguments;
        QStringList expected;  // line, paths, language
    } cases[] = {
        {{"-localfile", "a.mp4", "sub/b.mp4", "-en"},
         {"line -localfile \"" + work + "/a.mp4|" + work + "/sub/b.mp4\" -en", "path " + work + "/a.mp4",
          "path " + work + "/sub/b.mp4", "language 2"}},
        {{}, {"line ", "language 0"}},
        {{"-tw"}, {"line -tw", "language 1"}},
        {{"-platform", "offscreen", "-localfile", "/v/a.mp4"},
         {"line -localfile \"/v/a.mp4\"", "path /v/a.mp4", "language 0"}},
        // Only the first 2047 characters of a long line arrive.
        {{"-localfile", longPath, "-en"},
         {"line " + longLine.left(2047), "path " + longLine.mid(12, 2047 - 12), "language 0"}},
    };
    for (const Case& c : cases) {
        handOver(c.arguments);
        EXPECT_EQ(received(*first), c.expected) << c.arguments.join(' ').toStdString();
    }
}

TEST_F(SingleInstance, AStartAfterTheFirstWasKilledIsTheFirst) {
    auto first = startFirst();
    const lumo::InstanceNames names = lumo::InstanceNamesIn(runtime());
    ASSERT_EQ(::kill(pid_t(first->pid()), SIGKILL), 0);
    EXPECT_EQ(first->waitForExit(), -1);
    // The dead instance's lock and socket are still there.
    EXPECT_TRUE(QFile::exists(names.lockFile));
    EXPECT_TRUE(QFile::exists(names.serverName));

    auto next = startFirst();
    handOver({"-localfile", "/v/c.mp4"});
    EXPECT_EQ(received(*next), (QStringList{"line -localfile \"/v/c.mp4\"", "path /v/c.mp4", "language 0"}));
}

TEST_F(SingleInstance, AStartWhileTheFirstIsStartingDeliversItsFiles) {
    auto first = start({"--listen-after", "1500"});
    ASSERT_EQ(first->waitForLine(QStringLiteral("first")), QStringLiteral("first"));
    QElapsedTimer clock;
    clock.start();
    handOver({"-localfile", "/v/d.mp4", "-en"});
    EXPECT_GT(clock.elapsed(), 1000);  // it waited for the first to listen
    EXPECT_EQ(received(*first), (QStringList{"line -localfile \"/v/d.mp4\" -en", "path /v/d.mp4", "language 2"}));
}

QByteArray Utf16(const QString& text, bool bigEndian = false) {
    QByteArray bytes;
    for (const QChar c : text) {
        const char lo = char(c.unicode() & 0xff), hi = char(c.unicode() >> 8);
        bytes.append(bigEndian ? hi : lo).append(bigEndian ? lo : hi);
    }
    return bytes;
}

QByteArray Padded(QByteArray bytes) {
    bytes.resize(lumo::kFrameBytes, '\0');
    return bytes;
}

TEST_F(SingleInstance, BadFramesAreReadWithinTheirBytesAndChangeNothing) {
    auto first = startFirst({"--frame-timeout", "500"});
    const QString good = QStringLiteral("-localfile \"/v/a.mp4\" -en");
    QByteArray unterminated;
    while (unterminated.size() < lumo::kFrameBytes) unterminated += Utf16(QStringLiteral("-en"));
    unterminated.resize(lumo::kFrameBytes);
    struct Case {
        const char* name;
        QByteArray bytes;
        bool keepOpen;
        QStringList expected;  // what the first prints; empty: dropped unanswered
    } cases[] = {
        {"short, then closed", Utf16(good), false, {}},
        {"short, then stalled", Utf16(good), true, {}},
        {"unterminated", unterminated, false, {}},
        {"unpaired surrogate", Padded(Utf16(QString(QChar(0xD800)) + good)), false, {}},
        {"a low surrogate first", Padded(Utf16(QString(QChar(0xDC00)) + good)), false, {}},
        // Read as little-endian it is text without a switch.
        {"big-endian",
         Padded(Utf16(good, true)),
         false,
         {"line " +
              QString::fromUtf16(reinterpret_cast<const char16_t*>(Padded(Utf16(good, true)).constData()), good.size()),
          "language 0"}},
        // Bytes after the frame stay unread.
        {"frame and more",
         Padded(Utf16(QStringLiteral("-tw"))) + Utf16(QStringLiteral("-en")),
         false,
         {"line -tw", "language 1"}},
    };
    for (const Case& c : cases) {
        QLocalSocket socket;
        socket.connectToServer(lumo::InstanceNamesIn(runtime()).serverName);
        ASSERT_TRUE(socket.waitForConnected(5000)) << c.name;
        socket.write(c.bytes);
        ASSERT_TRUE(socket.waitForBytesWritten(5000)) << c.name;
        if (!c.keepOpen && c.expected.isEmpty()) socket.disconnectFromServer();
        QByteArray answer;
        while (socket.state() == QLocalSocket::ConnectedState && socket.waitForReadyRead(3000))
            answer += socket.readAll();
        answer += socket.readAll();
        if (c.expected.isEmpty()) {
            EXPECT_TRUE(answer.isEmpty()) << c.name;
        } else {
            EXPECT_EQ(answer, QByteArray("\x01\x00\x00\x00", 4)) << c.name;
            EXPECT_EQ(received(*first), c.expected) << c.name;
        }
        EXPECT_NE(socket.state(), QLocalSocket::ConnectedState) << c.name;
    }
    // Still serving, and nothing of the dropped frames was taken.
    handOver({"-localfile", "/v/e.mp4"});
    EXPECT_EQ(received(*first), (QStringList{"line -localfile \"/v/e.mp4\"", "path /v/e.mp4", "language 0"}));
}

TEST(Frame, EncodesTheLineInLittleEndianWithinItsBytes) {
    const QByteArray frame = lumo::EncodeFrame(QStringLiteral("-en\u4e2d"));
    ASSERT_EQ(frame.size(), lumo::kFrameBytes);
    EXPECT_EQ(frame.left(10), QByteArray("-\0e\0n\0\x2d\x4e\0\0", 10));
    EXPECT_EQ(frame.count('\0'), lumo::kFrameBytes - 5);
    const QString longest(3000, QLatin1Char('a'));
    const QByteArray full = lumo::EncodeFrame(longest);
    EXPECT_EQ(full.size(), lumo::kFrameBytes);
    EXPECT_EQ(full.right(2), QByteArray(2, '\0'));
    EXPECT_EQ(lumo::DecodeFrame(full), longest.left(2047));
    EXPECT_EQ(lumo::DecodeFrame(lumo::EncodeFrame(QStringLiteral("a\U0001F600b"))), QStringLiteral("a\U0001F600b"));
    EXPECT_FALSE(lumo::DecodeFrame(full.left(4095)));
    EXPECT_FALSE(lumo::DecodeFrame(full + '\0'));
}

}  // namespace
