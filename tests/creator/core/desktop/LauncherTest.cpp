// The player and the file-manager launchers for real: a recording player
// script, a fake FileManager1 service on a private bus, and the folder URL
// when nothing answers.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <functional>

#include "creator/core/desktop/Launchers.h"
#include "tests/common/QtWait.h"
#include "tests/creator/support/FileManagerBus.h"

namespace {

using lumo::test::FakeFileManager;
using lumo::test::PrivateSessionBus;
using lumo::test::PumpUntil;
using lumo::test::UrlReceiver;

// A player that writes its arguments, NUL-separated, to "record" beside itself.
void WriteRecordingPlayer(const QString& folder) {
    // The script's file name is the one PlayerProgram is expected to return when the player is
    // found in the program folder.
    const QString path = folder + QStringLiteral("/rodureravu");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The script writes to "record.tmp" and then renames it to "record", so the existence poll in
    // RunPlayer never sees a half-written list. Each argument is ended by a NUL, so spaces, quotes
    // and newlines inside an argument survive.
    file.write(
        "#!/bin/sh\n"
        "out=\"$(dirname \"$0\")/record\"\n"
        ": > \"$out.tmp\"\n"
        "for a in \"$@\"; do printf '%s\\0' \"$a\" >> \"$out.tmp\"; done\n"
        "mv \"$out.tmp\" \"$out\"\n");
    file.close();
    // The owner execute bit is what makes the file count as a player. The PATH test below relies
    // on a file without it being passed over.
    ASSERT_TRUE(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
}

// Any earlier record is removed first, so the poll waits for this launch only. A launch that never
// writes gives "<no run>" and an unopenable record gives "<unreadable>"; either shows up as a
// mismatching list in the caller's EXPECT_EQ. Empty pieces are dropped because the NUL after the
// last argument leaves an empty final piece after split.
QStringList RunPlayer(const QString& recordFolder, const QString& path) {
    const QString record = recordFolder + QStringLiteral("/record");
    QFile::remove(record);
    playOutput(path);
    if (!PumpUntil([&] { return QFile::exists(record); })) return {QStringLiteral("<no run>")};
    QFile file(record);
    if (!file.open(QIODevice::ReadOnly)) return {QStringLiteral("<unreadable>")};
    QStringList args;
    for (const QByteArray& part : file.readAll().split('\0'))
        if (!part.isEmpty()) args << QString::fromUtf8(part);
    return args;
}

// Each path has spaces, quotes, shell substitutions or a leading dash. The player must receive
// each one as exactly one argument after "-localfile", never split, expanded or read as an option.
const char* const kAwkwardPaths[] = {
    "/tmp/a b/c d.jrf", "/tmp/it's \"quoted\".jrf", "/tmp/$(touch pwned) `id`.jrf", "-localfile", "-rf a.jrf",
};

TEST(Launchers, PlayerFromTheProgramFolderGetsTwoArguments) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    WriteRecordingPlayer(folder.path());
    // The second field is empty, which leaves no bus connection name; the PrivateBus cases put a
    // connection name there.
    lumo::SetLaunchSettings({folder.path(), QString()});
    EXPECT_EQ(lumo::PlayerProgram(), folder.path() + QStringLiteral("/rodureravu"));
    for (const char* path : kAwkwardPaths) {
        const QString p = QString::fromUtf8(path);
        EXPECT_EQ(RunPlayer(folder.path(), p), (QStringList{QStringLiteral("-localfile"), p})) << path;
    }
    // Had any path reached a shell, "$(touch pwned)" would have created "pwned" in the working
    // directory.
    EXPECT_FALSE(QFile::exists(QDir::current().filePath(QStringLiteral("pwned"))));
}

TEST(Launchers, PlayerFromPathWhenTheProgramFolderHasNone) {
    QTemporaryDir program, bin;
    ASSERT_TRUE(program.isValid() && bin.isValid());
    WriteRecordingPlayer(bin.path());
    // Present but not executable: not taken.
    QFile stray(program.path() + QStringLiteral("/rodureravu"));
    ASSERT_TRUE(stray.open(QIODevice::WriteOnly));
    stray.close();
    lumo::SetLaunchSettings({program.path(), QString()});
    // With no executable in the program folder, only the bare name is returned, and it is looked
    // up in PATH at launch.
    EXPECT_EQ(lumo::PlayerProgram(), QStringLiteral("rodureravu"));
    const QByteArray oldPath = qgetenv("PATH");
    // The recording player's folder goes first in PATH. The old value is put back at the end so
    // later tests search the usual PATH.
    qputenv("PATH", bin.path().toUtf8() + ":" + oldPath);
    const QString p = QStringLiteral("/videos/out put.jrf");
    EXPECT_EQ(RunPlayer(bin.path(), p), (QStringList{QStringLiteral("-localfile"), p}));
    qputenv("PATH", oldPath);
}

// A session bus of this test only.
class PrivateBus : public testing::Test {
protected:
    // Every case in this fixture fails at once when the private daemon could not be started.
    void SetUp() override { ASSERT_TRUE(bus_.isRunning()) << "dbus-daemon is needed (package dbus-daemon)"; }
    // Opens a named connection on the private bus. The same name, given to SetLaunchSettings, is
    // how the launcher finds that connection.
    QDBusConnection Connect(const QString& name) { return bus_.connect(name); }

    PrivateSessionBus bus_;
};

TEST_F(PrivateBus, ShowItemsReachesTheFileManager) {
    FakeFileManager fake;
    ASSERT_TRUE(bus_.serve(&fake, QStringLiteral("fake-file-manager")));
    ASSERT_TRUE(Connect(QStringLiteral("launcher")).isConnected());
    UrlReceiver receiver;
    // Any fallback that opens a file URL lands in the receiver, so the test can show the fallback
    // was not taken.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &receiver, "open");
    lumo::SetLaunchSettings({QString(), QStringLiteral("launcher")});

    const QString path = QStringLiteral("/videos/my film #1.jrf");
    showInExplorer(path);
    ASSERT_TRUE(PumpUntil([&] { return !fake.calls.isEmpty(); }));
    // The file manager gets a single argument, the file's URL as QUrl::fromLocalFile builds it, so
    // the '#' and the space in the name arrive encoded that way.
    EXPECT_EQ(fake.calls.front(), QStringList{QUrl::fromLocalFile(path).toString()});
    // Lets a queued fallback open arrive, if there is one, before the check that none did.
    QCoreApplication::processEvents();
    EXPECT_TRUE(receiver.urls.isEmpty());
    // The handler is removed before the receiver goes out of scope, so no later URL open reaches a
    // destroyed object.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

TEST_F(PrivateBus, WithoutAFileManagerTheFolderIsOpened) {
    ASSERT_TRUE(Connect(QStringLiteral("launcher")).isConnected());
    UrlReceiver receiver;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &receiver, "open");
    // "launcher" is a live connection on which nothing serves the file manager, and
    // "not-connected" names no connection at all. Both must end in the folder being opened.
    for (const QString& bus : {QStringLiteral("launcher"), QStringLiteral("not-connected")}) {
        receiver.urls.clear();
        lumo::SetLaunchSettings({QString(), bus});
        showInExplorer(QStringLiteral("/videos/sub dir/a.jrf"));
        ASSERT_TRUE(PumpUntil([&] { return !receiver.urls.isEmpty(); })) << bus.toStdString();
        // The URL is the containing directory "/videos/sub dir", not the file itself.
        EXPECT_EQ(receiver.urls.front(), QUrl::fromLocalFile(QStringLiteral("/videos/sub dir")));
    }
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

}  // namespace
