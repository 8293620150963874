#pragma once
// A D-Bus daemon of the test's own with a fake file manager on it, and a
// handler for the folder URLs the launcher opens when nothing answers.
#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace lumo::test {

// The file manager's interface as the launcher calls it.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    QList<QStringList> calls;

public slots:
    void ShowItems(const QStringList& uris, const QString& startupId);
};

class UrlReceiver : public QObject {
    Q_OBJECT

public:
    QList<QUrl> urls;

public slots:
    void open(const QUrl& url) { urls << url; }
};

// A session bus of this test only. The connections made through it are
// closed, and the launch settings reset, when it goes.
class PrivateSessionBus {
public:
    PrivateSessionBus();  // starts dbus-daemon
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    bool isRunning() const { return !address_.isEmpty(); }
    QDBusConnection connect(const QString& name);
    // `fake` as org.freedesktop.FileManager1 on the connection `name`.
    bool serve(FakeFileManager* fake, const QString& name);

private:
    QProcess daemon_;
    QString address_;
    QStringList connections_;
};

}  // namespace lumo::test
