#pragma once
// SIGTERM, SIGINT and SIGHUP turned into a Qt signal on the GUI thread: the
// handler only writes the signal's number to a pipe (async-signal-safe), a
// socket notifier on the pipe's other end emits received().
//
// Threads: the GUI thread makes, uses and destroys the object; the handler
// runs on whichever thread the kernel picks and touches only the pipe's
// write end. One object at a time; the destructor restores the handlers the
// process had before. A signal ignored when the program started stays
// ignored.
#include <QObject>
#include <QSocketNotifier>

#include <csignal>
#include <memory>

namespace lumo {

class QuitSignals : public QObject {
    Q_OBJECT

public:
    QuitSignals();
    ~QuitSignals() override;
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

    // False when the pipe or a handler could not be set up.
    bool installed() const { return installed_; }

signals:
    void received(int signalNumber);

private:
    void readPipe();

    int readEnd_ = -1;
    bool installed_ = false;
    std::unique_ptr<QSocketNotifier> notifier_;
    struct sigaction previous_[3] = {};
    bool taken_[3] = {};
};

}  // namespace lumo
