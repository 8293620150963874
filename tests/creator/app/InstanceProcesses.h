#pragma once
// Starts of a program as real processes, and what they print line by line
// (their standard error goes to the test's).
#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

namespace lumo::test {

class ProgramRun {
public:
    // environment: "NAME=value" entries set, "NAME" entries removed.
    ProgramRun(const QString& program, const QStringList& arguments, const QString& folder,
               const QStringList& environment = {});
    ~ProgramRun();  // kills what still runs

    // Waits for a printed line starting with prefix; the line, or an empty
    // text when none came within limit or the process ended first.
    QString waitForLine(const QString& prefix, std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Every line printed so far.
    QStringList lines();
    // Waits for the end; the exit code, or -1 on a crash or a timeout.
    int waitForExit(std::chrono::milliseconds limit = std::chrono::seconds(30));
    void kill();
    qint64 pid() const { return process_->processId(); }
    bool running() const { return process_->state() != QProcess::NotRunning; }

private:
    void take();

    std::unique_ptr<QProcess> process_;
    QByteArray pending_;
    QStringList lines_;
    int seen_ = 0;
};

}  // namespace lumo::test
