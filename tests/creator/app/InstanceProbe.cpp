// A start of a program that takes part in the single instance as the
// program does, without windows:
//   lumo_instance_probe <runtime folder> [--listen-after ms]
//                       [--frame-timeout ms] [arguments...]
// It joins its arguments into a command line as the program does. A later
// start hands the line over and prints "second <result>"; the first prints
// "first", waits (a slow start-up), serves and prints "listening", then for
// each line handed over "line <text>", "path <p>" for each path and
// "language <n>", and answers. It runs until it is killed.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>

#include <cstdio>

#include "creator/ui/CommandLine.h"
#include "creator/ui/SingleInstance.h"

namespace {

void Print(const QString& line) {
    QString text = line;
    text.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('\n'), QLatin1String("\\n"));
    std::printf("%s\n", text.toUtf8().constData());
    std::fflush(stdout);
}

const char* ResultName(lumo::HandOverResult result) {
    switch (result) {
    case lumo::HandOverResult::Delivered: return "delivered";
    case lumo::HandOverResult::NoAnswer: return "no-answer";
    case lumo::HandOverResult::NoServer: return "no-server";
    case lumo::HandOverResult::LockFree: return "lock-free";
    }
    return "?";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: lumo_instance_probe <runtime folder> [options] [arguments...]\n");
        return 2;
    }
    const lumo::InstanceNames names = lumo::InstanceNamesIn(QFile::decodeName(argv[1]));
    int listenAfter = 0;
    int frameTimeout = 5000;
    QStringList arguments{QFile::decodeName(argv[0])};
    for (int i = 2; i < argc; ++i) {
        const QByteArray word(argv[i]);
        if (word == "--listen-after" && i + 1 < argc) listenAfter = std::atoi(argv[++i]);
        else if (word == "--frame-timeout" && i + 1 < argc) frameTimeout = std::atoi(argv[++i]);
        else arguments.push_back(QFile::decodeName(argv[i]));
    }
    const QString commandLine = lumo::JoinCommandLine(lumo::ProgramArguments(arguments), QDir::currentPath());

    lumo::xInstanceLock lock(names.lockFile);
    std::optional<lumo::HandOverResult> handOver;
    const bool first = lumo::BecomeFirst(names, lock, commandLine, {}, &handOver);
    if (handOver) Print(QStringLiteral("second ") + QLatin1String(ResultName(*handOver)));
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
    if (!server.listen()) {
        Print(QStringLiteral("listen failed ") + server.errorString());
        return 1;
    }
    Print(QStringLiteral("listening"));
    return app.exec();
}
