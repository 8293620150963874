/*
 * Installs handlers for SIGTERM, SIGINT and SIGHUP that write the signal's number as one byte into
 * a non-blocking pipe. A socket notifier reads that pipe on the GUI thread and emits received once
 * for each byte, so two SIGINTs give two emissions. The write end lives in a file-scope atomic
 * because a handler cannot reach the object. The destructor restores the earlier handlers before
 * it closes the pipe.
 */
#include "creator/ui/startup/QuitSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace lumo {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
std::atomic<int> writeEnd{-1};

void OnSignal(int number) {
    // The write may change errno, and the interrupted code may be about to read it.
    const int saved = errno;
    const int fd = writeEnd.load();
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(number);
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = saved;
}

}  // namespace

QuitSignals::QuitSignals() {
    int fds[2] = {-1, -1};
    // O_NONBLOCK keeps the handler from blocking when the pipe is full, at the cost of losing that
    // byte. It also lets readPipe stop when the pipe is empty.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    readEnd_ = fds[0];
    writeEnd.store(fds[1]);
    notifier_ = std::make_unique<QSocketNotifier>(readEnd_, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { readPipe(); });
    struct sigaction action {};
    action.sa_handler = &OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    installed_ = true;
    for (size_t i = 0; i < std::size(kSignals); ++i) {
        // A signal the starter had ignored (nohup, a background job) stays so.
        if (::sigaction(kSignals[i], nullptr, &previous_[i]) != 0 || previous_[i].sa_handler == SIG_IGN) continue;
        if (::sigaction(kSignals[i], &action, nullptr) == 0) taken_[i] = true;
        else installed_ = false;
    }
}

QuitSignals::~QuitSignals() {
    for (size_t i = 0; i < std::size(kSignals); ++i)
        if (taken_[i]) ::sigaction(kSignals[i], &previous_[i], nullptr);
    notifier_.reset();
    // After the exchange, a late signal finds -1 and writes nothing into a closed descriptor.
    const int fd = writeEnd.exchange(-1);
    if (fd >= 0) ::close(fd);
    if (readEnd_ >= 0) ::close(readEnd_);
}

void QuitSignals::readPipe() {
    unsigned char bytes[16];
    for (;;) {
        const ssize_t n = ::read(readEnd_, bytes, sizeof bytes);
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) emit received(int(bytes[i]));
    }
}

}  // namespace lumo
