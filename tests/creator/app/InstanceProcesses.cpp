/*
 * Runs a program as a child process and splits what it prints on standard output into lines as
 * they arrive. Every read goes through take, which appends raw bytes to pending_ and moves each
 * newline-ended line into lines_, so a partial line waits there until its end comes. waitForLine
 * scans lines_ from seen_, so each line is matched at most once across calls, while lines returns
 * all lines whatever seen_ holds.
 */
#include "tests/creator/app/InstanceProcesses.h"

#include <QDeadlineTimer>
#include <QProcessEnvironment>

namespace lumo::test {

ProgramRun::ProgramRun(const QString& program, const QStringList& arguments, const QString& folder,
                       const QStringList& environment)
    : process_(std::make_unique<QProcess>()) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& entry : environment) {
        const qsizetype eq = entry.indexOf(QLatin1Char('='));
        // The name ends at the first '=': "A=b=c" sets A to "b=c"; an entry with no '=' removes
        // that variable.
        if (eq < 0) env.remove(entry);
        else env.insert(entry.left(eq), entry.mid(eq + 1));
    }
    process_->setProcessEnvironment(env);
    process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_->setWorkingDirectory(folder);
    process_->setProgram(program);
    process_->setArguments(arguments);
    process_->start();
    process_->waitForStarted();
}

ProgramRun::~ProgramRun() { kill(); }

void ProgramRun::take() {
    pending_ += process_->readAllStandardOutput();
    for (qsizetype end = pending_.indexOf('\n'); end >= 0; end = pending_.indexOf('\n')) {
        lines_.push_back(QString::fromUtf8(pending_.left(end)));
        // The newline is dropped with the line; bytes after it stay for the next read.
        pending_.remove(0, end + 1);
    }
}

QString ProgramRun::waitForLine(const QString& prefix, std::chrono::milliseconds limit) {
    const QDeadlineTimer end(limit);
    for (;;) {
        take();
        // seen_ moves past lines that do not match too, so a later call never looks at them again.
        for (; seen_ < lines_.size(); ++seen_)
            if (lines_[seen_].startsWith(prefix)) return lines_[seen_++];
        if (end.hasExpired()) return QString();
        if (process_->state() == QProcess::NotRunning) {
            // The process has ended: one last read picks up output still buffered; if it brought
            // new lines, the loop scans them before giving up.
            take();
            if (seen_ == lines_.size()) return QString();
            continue;
        }
        // At most 100 ms per wait, so the deadline and the end of the process are checked often.
        process_->waitForReadyRead(int(std::min<qint64>(end.remainingTime(), 100)));
    }
}

QStringList ProgramRun::lines() {
    take();
    return lines_;
}

int ProgramRun::waitForExit(std::chrono::milliseconds limit) {
    // A process still running when limit runs out gives -1 and is left running.
    if (process_->state() != QProcess::NotRunning && !process_->waitForFinished(int(limit.count()))) return -1;
    take();
    return process_->exitStatus() == QProcess::NormalExit ? process_->exitCode() : -1;
}

void ProgramRun::kill() {
    if (process_->state() == QProcess::NotRunning) return;
    process_->kill();
    process_->waitForFinished();
}

}  // namespace lumo::test
