/*
 * Runs a dbus-daemon of the test's own and exports a FakeFileManager on it, so calls made on the
 * file manager interface land in the fake's call list. The daemon's printed address is read once
 * at start, and every named connection made through it is closed when the bus goes.
 */
#include "FileManagerBus.h"

#include "creator/core/desktop/Launchers.h"
#include "tests/common/QtWait.h"

namespace lumo::test {

void FakeFileManager::ShowItems(const QStringList& uris, const QString& startupId) {
    Q_UNUSED(startupId);
    calls << uris;
}

PrivateSessionBus::PrivateSessionBus() {
    daemon_.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    // --print-address=1 makes the daemon print its address on stdout. If it never starts or never
    // prints a line, address_ stays empty and isRunning() reports false.
    if (!daemon_.waitForStarted() || !PumpUntil([&] { return daemon_.canReadLine(); })) return;
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
}

PrivateSessionBus::~PrivateSessionBus() {
    for (const QString& name : connections_) QDBusConnection::disconnectFromBus(name);
    daemon_.kill();
    daemon_.waitForFinished();
    lumo::SetLaunchSettings({});
}

QDBusConnection PrivateSessionBus::connect(const QString& name) {
    connections_ << name;
    return QDBusConnection::connectToBus(address_, name);
}

bool PrivateSessionBus::serve(FakeFileManager* fake, const QString& name) {
    QDBusConnection service = connect(name);
    return service.isConnected() &&
           service.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), fake,
                                  QDBusConnection::ExportAllSlots) &&
           service.registerService(QStringLiteral("org.freedesktop.FileManager1"));
}

}  // namespace lumo::test
