// A start of a program that takes part in the single instance as the
// program does, without windows:
//   lumo_instance_probe <runtime folder | -> [--listen-after ms]
//                       [--frame-timeout ms] [--open-socket] [arguments...]
//   lumo_instance_probe --raw-send <socket> <line>
// The second form sends one frame to a socket as it stands, without the
// checks of a later start, and prints "ack", "no-ack" or "no-connect".
// "-" takes the runtime folder from XDG_RUNTIME_DIR as the program does.
// It reads its arguments into a command line as the program does. A later
// start hands the line over in frames and prints "refused <name>" for each
// name it could not carry and "second <result>"; the first prints "first",
// waits (a slow start-up), serves (to every user with --open-socket) and
// prints "listening", then for each line handed over "line <text>", "path
// <p>" for each path and "language <n>", and answers. It runs until it is
// killed.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QThread>

#include <cstdio>

#include "creator/ui/startup/CommandLine.h"
#include "creator/ui/startup/SingleInstance.h"

namespace {

void Print(const QString& line) {
    QString text = line;
    text.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('\n'), QLatin1String("\\n"));
    std::printf("%s\n", text.toUtf8().constData());
    std::fflush(stdout);
}

int RawSend(const QString& socketPath, const QString& line) {
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(5000)) {
        Print(QStringLiteral("no-connect"));
        return 0;
    }
    socket.write(lumo::EncodeFrame(line));
    socket.waitForBytesWritten(5000);
    QByteArray answer;
    while (answer.size() < lumo::kAckBytes && socket.waitForReadyRead(3000)) answer += socket.readAll();
    Print(answer.isEmpty() ? QStringLiteral("no-ack") : QStringLiteral("ack"));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && QByteArray(argv[1]) == "--raw-send")
        return RawSend(QFile::decodeName(argv[2]), QString::fromUtf8(argv[3]));
    if (argc < 2) {
        std::fprintf(stderr, "usage: lumo_instance_probe <runtime folder> [options] [arguments...]\n");
        return 2;
    }
    const QByteArray folder(argv[1]);
    const lumo::InstanceNames names =
        folder == "-" ? lumo::DefaultInstanceNames() : lumo::InstanceNamesIn(QFile::decodeName(folder));
    int listenAfter = 0;
    int frameTimeout = 5000;
    bool openSocket = false;
    QStringList arguments{QFile::decodeName(argv[0])};
    for (int i = 2; i < argc; ++i) {
        const QByteArray word(argv[i]);
        if (word == "--listen-after" && i + 1 < argc) listenAfter = std::atoi(argv[++i]);
        else if (word == "--frame-timeout" && i + 1 < argc) frameTimeout = std::atoi(argv[++i]);
        else if (word == "--open-socket") openSocket = true;
        else arguments.push_back(QFile::decodeName(argv[i]));
    }
    const lumo::CommandArguments read =
        lumo::ReadCommandArguments(lumo::ProgramArguments(arguments), QDir::currentPath());
    QStringList refused = read.refused;
    const QStringList frames = lumo::CommandLineFrames(read, lumo::kFrameTextUnits, &refused);

    lumo::xInstanceLock lock(names);
    std::optional<lumo::HandOverResult> handOver;
    const bool first = lumo::BecomeFirst(names, lock, frames, {}, &handOver);
    if (handOver) {
        for (const QString& name : refused) Print(QStringLiteral("refused ") + name);
        Print(QStringLiteral("second ") + QLatin1String(lumo::HandOverResultName(*handOver)));
    }
    if (!first) return 0;
    Print(QStringLiteral("first"));
    QThread::msleep(listenAfter);

    QCoreApplication app(argc, argv);
    lumo::xInstanceServer server(names.serverName, [](const QString& line) {
        Print(QStringLiteral("line ") + line);
        QStringList paths;
        int language = 0;
        parseCommandLine(line, paths, language);
        for (const QString& path : paths) Print(QStringLiteral("path ") + path);
        Print(QStringLiteral("language %1").arg(language));
    });
    server.setFrameTimeout(std::chrono::milliseconds(frameTimeout));
    if (!server.listen(openSocket)) {
        Print(QStringLiteral("listen failed ") + server.errorString());
        return 1;
    }
    Print(QStringLiteral("listening"));
    return app.exec();
}
