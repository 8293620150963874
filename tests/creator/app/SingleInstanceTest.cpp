// The single instance over real processes: the probe takes the lock, serves
// and hands over as the program does.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>

#include <functional>
#include <thread>
#include <vector>

#include "creator/ui/startup/CommandLine.h"
#include "creator/ui/startup/SingleInstance.h"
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

constexpr uid_t kOtherUser = 65534;

bool Chmod(const QString& path, mode_t mode) { return ::chmod(QFile::encodeName(path).constData(), mode) == 0; }

// A short folder of the test's own directly in /tmp, reachable by every
// user, with a temporary folder open to all in it (as /tmp is): the probes'
// TMPDIR, so that their private folders lie in the test's own place.
class ShortPlace {
public:
    ShortPlace() {
        if (!base_.isValid() || !Chmod(base_.path(), 0711)) return;
        temp_ = base_.path() + QStringLiteral("/t");
        if (!QDir().mkdir(temp_) || !Chmod(temp_, 01777)) temp_.clear();
    }
    bool valid() const { return !temp_.isEmpty(); }
    QString temp() const { return temp_; }
    // A copy of `program` and of the libraries of the build it loads, which
    // every user can run (the checkout may lie where others cannot reach);
    // its command line, empty when it could not be made.
    QStringList reachableCopy(const QString& program) {
        const QString folder = base_.path() + QStringLiteral("/bin");
        if (!QDir().mkdir(folder) || !Chmod(folder, 0755)) return {};
        QProcess ldd;
        ldd.start(QStringLiteral("ldd"), {program});
        if (!ldd.waitForFinished(20000) || ldd.exitCode() != 0) return {};
        // "name => /path (address)" for every library found; the system's stay.
        QStringList files{program};
        for (const QString& line : QString::fromLocal8Bit(ldd.readAllStandardOutput()).split(QLatin1Char('\n'))) {
            const QStringList words = line.simplified().split(QLatin1Char(' '));
            if (words.size() >= 3 && words[1] == QLatin1String("=>") && !words[2].startsWith(QLatin1String("/lib")) &&
                !words[2].startsWith(QLatin1String("/usr/")))
                files.push_back(words[2]);
        }
        for (const QString& file : files) {
            const QString copy = folder + QLatin1Char('/') + QFileInfo(file).fileName();
            if (!QFile::copy(file, copy) || !Chmod(copy, 0755)) return {};
        }
        return {QStringLiteral("env"), QStringLiteral("LD_LIBRARY_PATH=") + folder,
                folder + QLatin1Char('/') + QFileInfo(program).fileName()};
    }
    // A folder of the user's own (mode 0700 unless told) whose path is
    // `bytes` long.
    QString folderOf(int bytes, mode_t mode = 0700) {
        const QString prefix = base_.path() + QStringLiteral("/%1").arg(made_++);
        if (prefix.size() + 1 >= bytes) return QString();
        const QString folder = prefix + QString(bytes - prefix.size(), QLatin1Char('r'));
        return QDir().mkdir(folder) && Chmod(folder, mode) ? folder : QString();
    }

private:
    QTemporaryDir base_{QStringLiteral("/tmp/liXXXXXX")};
    QString temp_;
    int made_ = 0;
};

class SingleInstance : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(runtime_.isValid());
        ASSERT_TRUE(work_.isValid());
        ASSERT_TRUE(place_.valid());
        // The test's own names are worked out as the probes do.
        previousTemp_ = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(place_.temp()));
    }
    void TearDown() override {
        if (previousTemp_.isNull()) qunsetenv("TMPDIR");
        else qputenv("TMPDIR", previousTemp_);
    }
    QString runtime() const { return runtime_.path(); }
    QString work() const { return work_.path(); }

    // A start of the probe for a runtime folder ("-": from XDG_RUNTIME_DIR),
    // as another user when asked.
    std::unique_ptr<ProgramRun> startIn(const QString& runtimeFolder, QStringList arguments,
                                        const QStringList& environment = {}, bool otherUser = false) {
        arguments.prepend(runtimeFolder);
        QString program = QStringLiteral(LUMO_INSTANCE_PROBE);
        if (otherUser) {
            arguments = OtherUser() + otherProbe_ + arguments;
            program = QStringLiteral("setpriv");
        }
        return std::make_unique<ProgramRun>(program, arguments, QDir::rootPath(), environment);
    }
    std::unique_ptr<ProgramRun> start(QStringList arguments, const QString& folder = QString()) {
        arguments.prepend(runtime());
        return std::make_unique<ProgramRun>(QStringLiteral(LUMO_INSTANCE_PROBE), arguments,
                                            folder.isEmpty() ? work() : folder);
    }
    // A first start that decided at once, without trying a hand-over.
    static bool becameFirst(ProgramRun& run) {
        const QString line = run.waitForLine(QString());
        return line == QStringLiteral("first") &&
               run.waitForLine(QStringLiteral("listening")) == QStringLiteral("listening");
    }
    std::unique_ptr<ProgramRun> startFirst(QStringList arguments = {}) {
        auto first = start(std::move(arguments));
        EXPECT_TRUE(becameFirst(*first));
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
    // The paths of `lines` lines handed over.
    static QStringList receivedPaths(ProgramRun& first, int lines) {
        QStringList paths;
        for (int i = 0; i < lines; ++i)
            for (const QString& line : received(first))
                if (line.startsWith(QLatin1String("path "))) paths.push_back(line.mid(5));
        return paths;
    }

    // setpriv's arguments that run a program as the other user.
    static QStringList OtherUser() {
        return {QStringLiteral("--reuid=%1").arg(kOtherUser), QStringLiteral("--regid=%1").arg(kOtherUser),
                QStringLiteral("--clear-groups")};
    }
    // Why a case of another user cannot run here; empty when it can, with
    // the probe the other user runs made.
    QString noOtherUser() {
        if (::geteuid() != 0) return QStringLiteral("needs root to act as a second user");
        otherProbe_ = place_.reachableCopy(QStringLiteral(LUMO_INSTANCE_PROBE));
        if (otherProbe_.isEmpty())
            return QStringLiteral("the probe cannot be copied where user %1 can run it").arg(kOtherUser);
        QProcess probe;
        probe.start(QStringLiteral("setpriv"), OtherUser() + otherProbe_);
        if (!probe.waitForFinished(20000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 2)
            return QStringLiteral("the probe cannot run as user %1").arg(kOtherUser);
        return QString();
    }
    // Runs a command as the other user; true when it ended with 0.
    static bool asOtherUser(const QStringList& command) {
        QProcess run;
        run.start(QStringLiteral("setpriv"), OtherUser() + command);
        return run.waitForFinished(20000) && run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0;
    }

    QTemporaryDir runtime_{TemporaryTemplate()};
    QTemporaryDir work_{TemporaryTemplate()};
    ShortPlace place_;
    QStringList otherProbe_;  // the command line of the other user's probe
    QByteArray previousTemp_;
};

TEST_F(SingleInstance, LaterStartsHandTheirLinesToTheFirst) {
    auto first = startFirst();
    const QString work = QDir(this->work()).canonicalPath();
    const QString longPath = QStringLiteral("/v/") + QString(4990, QLatin1Char('x'));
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
        // A file too long for a frame cannot be handed over; the language
        // still arrives.
        {{"-localfile", longPath, "-en"}, {"line -en", "language 2"}},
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

// Where a start meets the first: each place gives a working hand-over
// between two starts of the same user, decided at once.
TEST_F(SingleInstance, EveryRuntimeFolderGivesOneMeetingPlace) {
    const QString temp = place_.temp();
    struct Case {
        const char* name;
        QString runtime;  // "-": from the environment
        QStringList environment;
        bool inRuntimeFolder;  // else in a private folder
        std::function<bool(const QString& runtime)> before;
    };
    const auto lockHolding = [](QByteArray bytes) {
        return [bytes](const QString& runtime) {
            QFile lock(lumo::InstanceNamesIn(runtime).lockFile);
            return lock.open(QIODevice::WriteOnly) && lock.write(bytes) == bytes.size();
        };
    };
    const auto openCandidate = [](const QString& runtime) {
        // A private folder of this user's, left open to others.
        const QString first = lumo::PrivateFolderName(runtime);
        return QDir().mkdir(first) && Chmod(first, 0755);
    };
    std::vector<Case> cases{
        {"20 bytes", place_.folderOf(20), {}, true, {}},
        {"100 bytes", place_.folderOf(100), {}, false, {}},
        {"107 bytes", place_.folderOf(107), {}, false, {}},
        {"200 bytes", place_.folderOf(200), {}, false, {}},
        {"unset", "-", {QStringLiteral("XDG_RUNTIME_DIR")}, false, {}},
        {"from the environment", "-", {}, true, {}},
        {"open to others", place_.folderOf(20, 0755), {}, false, {}},
        {"an open private folder", place_.folderOf(200), {}, false, openCandidate},
        {"an empty lock", place_.folderOf(20), {}, true, lockHolding({})},
        {"a garbage lock", place_.folderOf(20), {}, true, lockHolding(QByteArray("\x01\xff garbage\n\n\n", 13))},
        {"a dead process's lock", place_.folderOf(20), {}, true, lockHolding("999999999\nJRFCreator\n\n")},
    };
    // "from the environment" takes a short runtime folder there.
    const QString environmentFolder = place_.folderOf(30);
    cases[5].environment = {QStringLiteral("XDG_RUNTIME_DIR=") + environmentFolder};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.runtime.isEmpty());
        const QString runtime = c.runtime == QLatin1String("-")
                                    ? (c.environment.front().contains('=') ? environmentFolder : QString())
                                    : c.runtime;
        if (c.before) { ASSERT_TRUE(c.before(runtime)); }
        QElapsedTimer clock;
        clock.start();
        auto first = startIn(c.runtime, {}, c.environment);
        ASSERT_TRUE(becameFirst(*first));
        std::printf("%s: first in %lld ms\n", c.name, static_cast<long long>(clock.elapsed()));
        const lumo::InstanceNames names = lumo::InstanceNamesIn(runtime);
        ASSERT_TRUE(names.error.isEmpty()) << names.error.toStdString();
        EXPECT_EQ(names.privateFolder.isEmpty(), c.inRuntimeFolder);
        EXPECT_TRUE(QFileInfo(names.serverName).exists());
        if (!c.inRuntimeFolder) { EXPECT_TRUE(names.serverName.startsWith(temp)) << names.serverName.toStdString(); }
        auto second = startIn(c.runtime, {"-localfile", "/v/a.mp4", "-en"}, c.environment);
        EXPECT_EQ(second->waitForLine(QStringLiteral("second")), QStringLiteral("second delivered"));
        EXPECT_EQ(second->waitForExit(), 0);
        EXPECT_EQ(received(*first), (QStringList{"line -localfile \"/v/a.mp4\" -en", "path /v/a.mp4", "language 2"}));
    }
}

TEST_F(SingleInstance, TwoRuntimeFoldersNeverMeet) {
    const QString a = place_.folderOf(200), b = place_.folderOf(200);
    auto firstA = startIn(a, {});
    auto firstB = startIn(b, {});
    ASSERT_TRUE(becameFirst(*firstA));
    ASSERT_TRUE(becameFirst(*firstB));
    EXPECT_NE(lumo::InstanceNamesIn(a).serverName, lumo::InstanceNamesIn(b).serverName);
    for (const auto& [folder, file] :
         {std::pair{a, QStringLiteral("/v/a.mp4")}, std::pair{b, QStringLiteral("/v/b.mp4")}}) {
        auto second = startIn(folder, {"-localfile", file});
        EXPECT_EQ(second->waitForLine(QStringLiteral("second")), QStringLiteral("second delivered"));
    }
    EXPECT_EQ(receivedPaths(*firstA, 1), QStringList{"/v/a.mp4"});
    EXPECT_EQ(receivedPaths(*firstB, 1), QStringList{"/v/b.mp4"});
}

// Another user's folder, lock and socket where this user's private folder
// would lie are passed over; no line crosses between two users.
TEST_F(SingleInstance, AnotherUserNeverTakesTheHandOver) {
    if (const QString why = noOtherUser(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();

    // The other user made this user's first private folder, and serves and
    // holds a lock in it, open to all.
    const QString runtime = place_.folderOf(200);
    const QString taken = lumo::PrivateFolderName(runtime);
    ASSERT_TRUE(asOtherUser({QStringLiteral("mkdir"), QStringLiteral("-m"), QStringLiteral("700"), taken}));
    auto intruder = startIn(taken, {QStringLiteral("--open-socket")}, {}, true);
    ASSERT_TRUE(becameFirst(*intruder));
    auto first = startIn(runtime, {});
    ASSERT_TRUE(becameFirst(*first));
    EXPECT_EQ(lumo::InstanceNamesIn(runtime).privateFolder, taken + QStringLiteral("-1"));
    auto second = startIn(runtime, {"-localfile", "/v/mine.mp4"});
    EXPECT_EQ(second->waitForLine(QStringLiteral("second")), QStringLiteral("second delivered"));
    EXPECT_EQ(receivedPaths(*first, 1), QStringList{"/v/mine.mp4"});

    // A later start that met the other user's server sends nothing.
    lumo::InstanceNames foreign = lumo::InstanceNamesIn(taken);
    foreign.serverName = taken + QStringLiteral("/JRFPlusEdit_cmd");
    lumo::xInstanceLock free(work() + QStringLiteral("/lock"));
    EXPECT_EQ(lumo::HandOver(foreign, free, {QStringLiteral("-localfile \"/v/mine.mp4\"")}),
              lumo::HandOverResult::ForeignServer);

    // A client of the other user is not read: this user's socket opened to
    // all, its folder made reachable.
    const QString open = place_.folderOf(20);
    auto server = startIn(open, {QStringLiteral("--open-socket")});
    ASSERT_TRUE(becameFirst(*server));
    ASSERT_TRUE(Chmod(open, 0711));
    auto client = std::make_unique<ProgramRun>(
        QStringLiteral("setpriv"),
        OtherUser() + otherProbe_ +
            QStringList{QStringLiteral("--raw-send"), open + QStringLiteral("/JRFPlusEdit_cmd"),
                        QStringLiteral("-localfile \"/v/theirs.mp4\"")},
        QDir::rootPath());
    EXPECT_EQ(client->waitForLine(QString()), QStringLiteral("no-ack"));

    // The other user starting with the same runtime folder is a first
    // instance of its own.
    auto theirs = startIn(runtime, {}, {}, true);
    EXPECT_TRUE(becameFirst(*theirs));

    // Nothing reached the intruder or this user's open server but this
    // user's own line.
    ASSERT_TRUE(Chmod(open, 0700));
    auto mine = startIn(open, {"-localfile", "/v/own.mp4"});
    EXPECT_EQ(mine->waitForLine(QStringLiteral("second")), QStringLiteral("second delivered"));
    EXPECT_EQ(receivedPaths(*server, 1), QStringList{"/v/own.mp4"});
    for (const QString& line : intruder->lines())
        EXPECT_FALSE(line.startsWith(QLatin1String("line"))) << line.toStdString();
    for (const QString& line : server->lines())
        EXPECT_FALSE(line.contains(QLatin1String("theirs"))) << line.toStdString();
    intruder->kill();
    theirs->kill();
    // The other user's folders, left by the killed starts.
    QDir(taken).removeRecursively();
    QDir(
        lumo::PrivateFolderName(runtime).replace(QString::number(::geteuid()) + '-', QString::number(kOtherUser) + '-'))
        .removeRecursively();
}

// Every file a later start names reaches the first in whole frames; names
// the line cannot carry are named once on the later start's error output.
TEST_F(SingleInstance, EveryFileThatCanBeHandedOverArrives) {
    auto first = startFirst();
    const QString emoji = QString::fromUtf8("\U0001F600");
    const auto numbered = [](int count, const QString& stem) {
        QStringList files;
        for (int i = 0; i < count; ++i)
            files.push_back(QStringLiteral("/v/%1%2.mp4").arg(stem).arg(i, 4, 10, QLatin1Char('0')));
        return files;
    };
    struct Case {
        const char* name;
        QStringList arguments;
        QStringList arrives;
        QStringList refused;
        int language;
    };
    const QStringList thousand = numbered(1000, QStringLiteral("clip "));
    // The pair of the 20th name stands at units 2046/2047 of one line.
    const QStringList twenty = numbered(20, emoji.repeated(47) + QStringLiteral("xx"));
    const Case cases[] = {
        {"a thousand files", QStringList{"-localfile"} + thousand + QStringList{"-tw"}, thousand, {}, 1},
        {"emoji around the cut", QStringList{"-localfile"} + twenty + QStringList{"-en"}, twenty, {}, 2},
        {"spaces, quotes and bars",
         {"-localfile", "/v/a b.mp4", "/v/say \"hi\".mp4", "/v/c|d.mp4", "/v/e.mp4", "-en"},
         {"/v/a b.mp4", "/v/e.mp4"},
         {"/v/say \"hi\".mp4", "/v/c|d.mp4"},
         2},
        {"a word with a space after the switch", {"-localfile", "/a.mp4", "-en", "x y"}, {"/a.mp4"}, {}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto second = start(c.arguments);
        QStringList refused;
        QString result;
        for (QString line = second->waitForLine(QString(), std::chrono::seconds(60)); !line.isEmpty();
             line = second->waitForLine(QString())) {
            if (line.startsWith(QLatin1String("refused "))) refused.push_back(line.mid(8));
            if (line.startsWith(QLatin1String("second"))) {
                result = line;
                break;
            }
        }
        EXPECT_EQ(result, QStringLiteral("second delivered"));
        EXPECT_EQ(refused, c.refused);
        QStringList paths;
        int language = -1;
        while (paths.size() < c.arrives.size()) {
            const QStringList got = received(*first);
            if (got.front().isEmpty()) break;
            for (const QString& line : got) {
                if (line.startsWith(QLatin1String("path "))) paths.push_back(line.mid(5));
                if (line.startsWith(QLatin1String("language "))) language = line.mid(9).toInt();
            }
        }
        EXPECT_EQ(paths, c.arrives);
        EXPECT_EQ(language, c.language);
        EXPECT_EQ(second->waitForExit(), 0);
    }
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
    // A pair at units 2046/2047 is left out whole, never cut in two.
    const QString cut = QString(2046, QLatin1Char('a')) + QString::fromUtf8("😀");
    EXPECT_EQ(lumo::DecodeFrame(lumo::EncodeFrame(cut)), cut.left(2046));
    EXPECT_FALSE(lumo::DecodeFrame(full + '\0'));
}

}  // namespace
