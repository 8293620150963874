/*
 * Starts the external player on an output file and reveals files in the desktop file manager. Both
 * use the process-wide LaunchSettings that SetLaunchSettings replaces. PlayerProgram and Bus read
 * those settings each time they are called. showInExplorer first asks the FileManager1 D-Bus
 * service asynchronously. It falls back to opening the containing folder when there is no bus
 * connection or the call returns an error.
 */
#include "creator/core/desktop/Launchers.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDebug>
#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

namespace lumo {
namespace {

LaunchSettings& Settings() {
    // A function-local static, so it is built on first use; SetLaunchSettings overwrites it whole
    // and takes no lock.
    static LaunchSettings settings;
    return settings;
}

QDBusConnection Bus() {
    const QString& name = Settings().busConnection;
    return name.isEmpty() ? QDBusConnection::sessionBus() : QDBusConnection(name);
}

void OpenFolder(const QString& path) { QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath())); }

}  // namespace

void SetLaunchSettings(const LaunchSettings& settings) { Settings() = settings; }

QString PlayerProgram() {
    QString folder = Settings().programFolder;
    // applicationDirPath needs an application object, so without one and without a configured
    // folder only the bare name is tried.
    if (folder.isEmpty() && QCoreApplication::instance()) folder = QCoreApplication::applicationDirPath();
    if (!folder.isEmpty()) {
        const QFileInfo local(folder + QStringLiteral("/rodureravu"));
        if (local.isFile() && local.isExecutable()) return local.absoluteFilePath();
    }
    // A bare program name is looked up through PATH when the process starts.
    return QStringLiteral("rodureravu");
}

}  // namespace lumo

void playOutput(const QString& path) {
    QProcess::startDetached(lumo::PlayerProgram(), {QStringLiteral("-localfile"), path});
}

void showInExplorer(const QString& path) {
    qDebug().noquote() << path;
    QDBusConnection bus = lumo::Bus();
    if (!bus.isConnected()) {
        // No bus connection: the folder holding the file is opened as a local URL instead.
        lumo::OpenFolder(path);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems takes a list of file URIs and a startup id; the id is passed empty.
    call << QStringList{QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString()} << QString();
    // The watcher deletes itself once the answer or the error arrived, or
    // goes with the application when none came.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), QCoreApplication::instance());
    // path is captured by value because the lambda runs after showInExplorer has returned.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [path](QDBusPendingCallWatcher* w) {
        if (w->isError()) lumo::OpenFolder(path);
        w->deleteLater();
    });
}
