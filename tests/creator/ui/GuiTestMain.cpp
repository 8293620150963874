/*
 * Runs a Qt Test object inside the program's application in a throwaway environment. RunGuiTest
 * sets the platform, TMPDIR, HOME and the XDG variables before the application object exists, so
 * the program sees only fresh folders. It then builds the test and hands it to QTest::qExec. Home
 * keeps the home path for TestHome to return during the run.
 */
#include "GuiTestMain.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

#include "creator/ui/frame/LumoApplication.h"

namespace lumo::test {
namespace {

QString& Home() {
    static QString home;
    return home;
}

// Owner-only read, write and search; false when either the folder or its permissions could not be
// made.
bool MakeFolder(const QString& path) {
    return QDir().mkpath(path) && QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

}  // namespace

QString TestHome() { return Home(); }

int RunGuiTest(int argc, char** argv, const std::function<std::unique_ptr<QObject>()>& make) {
    qunsetenv("QT_SCALE_FACTOR");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const QString base =
        qEnvironmentVariableIsEmpty("LUMO_TEST_TMP") ? QDir::tempPath() : qEnvironmentVariable("LUMO_TEST_TMP");
    QDir().mkpath(base);
    // A short temporary folder of the test's own: what the programs it
    // starts keep there (a private hand-over folder among them) goes with it.
    QTemporaryDir temp(QStringLiteral("/tmp/lumo-XXXXXX"));
    // temp lives until RunGuiTest returns, so it is removed only after the test and the
    // application are gone. When it cannot be made, TMPDIR is left alone.
    if (temp.isValid()) qputenv("TMPDIR", QFile::encodeName(temp.path()));
    QTemporaryDir home(base + QStringLiteral("/gui-home-XXXXXX"));
    if (!home.isValid()) {
        std::fprintf(stderr, "cannot make a home folder under %s\n", qPrintable(base));
        return 1;
    }
    Home() = home.path();
    const struct {
        const char* variable;
        const char* folder;
    } folders[] = {
        {"XDG_CONFIG_HOME", "/.config"},     {"XDG_DATA_HOME", "/.local/share"}, {"XDG_CACHE_HOME", "/.cache"},
        {"XDG_STATE_HOME", "/.local/state"}, {"XDG_RUNTIME_DIR", "/runtime"},
    };
    qputenv("HOME", QFile::encodeName(home.path()));
    // Any folder that cannot be made ends the run with 1 before the application starts.
    for (const auto& folder : folders) {
        const QString path = home.path() + QLatin1String(folder.folder);
        if (!MakeFolder(path)) return 1;
        qputenv(folder.variable, QFile::encodeName(path));
    }
    LumoApplication app(argc, argv, 2);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    // Declared after app, so the test object is destroyed before the application.
    const std::unique_ptr<QObject> test = make();
    return QTest::qExec(test.get(), argc, argv);
}

}  // namespace lumo::test
