/*
 * Fixtures for the widget tests. Scopes change the current folder, and for ProgramLook also the
 * application style sheet, and put both back in their destructors. Other helpers answer the next
 * modal dialog from a zero-delay timer, rerun this test program in a child under unshare, and
 * drive the real pointer through xdotool.
 */
#include "WidgetFixtures.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace lumo::test {

bool WritePicture(const QString& file, QSize size, const QColor& colour) {
    // RGB32 is always opaque; QImage::save picks the format from the file's suffix.
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image.save(file);
}

FolderScope::FolderScope() : previous_(QDir::currentPath()) {
    // The previous folder is taken before the switch. The scope is valid only if the temporary
    // folder exists and was entered. The destructor puts the folder back even when it is not
    // valid, and before folder_ removes its directory.
    valid_ = folder_.isValid() && QDir::setCurrent(folder_.path());
}

FolderScope::~FolderScope() { QDir::setCurrent(previous_); }

ProgramLook::ProgramLook(const QString& programFolder)
    : previousFolder_(QDir::currentPath()), previousSheet_(qApp->styleSheet()) {
    // Any failure leaves valid_ false. main.qss is opened relative to the folder just entered, and
    // the destructor restores both the folder and the sheet either way.
    if (!QDir::setCurrent(programFolder)) return;
    QFile sheet(QStringLiteral("main.qss"));
    if (!sheet.open(QIODevice::ReadOnly)) return;
    qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
    valid_ = true;
}

ProgramLook::~ProgramLook() {
    qApp->setStyleSheet(previousSheet_);
    QDir::setCurrent(previousFolder_);
}

QPushButton* Button(QWidget* parent, const char* name) { return parent->findChild<QPushButton*>(QLatin1String(name)); }

void AnswerNextModal(std::function<void(QWidget*)> answer) {
    // A zero-delay timer runs only once an event loop spins, so the answer sees the modal widget
    // of the exec() that follows; it gets null if none is up.
    QTimer::singleShot(0, qApp, [answer = std::move(answer)] { answer(QApplication::activeModalWidget()); });
}

bool Boxes::tipsWithOkOnly() const {
    // With no boxes asked at all, this is true.
    for (const auto& q : asked)
        if (q.title != QLatin1String("Tips") || q.buttons != QStringList{QStringLiteral("btnOK")}) return false;
    return true;
}

ChildRun RunInOwnNamespace(const QStringList& functions, const std::map<QString, QString>& variables, int ms) {
    // Reruns this very test binary, resolved through /proc/self/exe.
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, value] : variables) environment.insert(name, value);
    // Set after the caller's variables, so offscreen always wins.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(environment);
    child.start(QStringLiteral("unshare"), QStringList{QStringLiteral("-rm"), self} + functions);
    ChildRun run;
    // Output is read only after the wait, with errors merged into it.
    run.finished = child.waitForFinished(ms);
    run.normalExit = child.exitStatus() == QProcess::NormalExit;
    run.exitCode = child.exitCode();
    run.output = QString::fromLocal8Bit(child.readAll());
    return run;
}

bool XdoTool(const QStringList& args) {
    // A crash or a failed start does not return 0, so it counts as failure. Processing events
    // afterwards lets Qt see what xdotool did.
    const bool done = QProcess::execute(QStringLiteral("xdotool"), args) == 0;
    QCoreApplication::processEvents();
    return done;
}

void RealPointerTo(QPoint global) {
    XdoTool({QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y())});
    // Waits up to 5 s for Qt's cursor position; a miss only warns.
    if (!QTest::qWaitFor([&] { return QCursor::pos() == global; }, 5'000))
        qWarning("the pointer did not reach %d,%d", global.x(), global.y());
}

}  // namespace lumo::test
