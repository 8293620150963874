#pragma once
// The wait of the Qt tests: the event loop runs while it waits, so queued
// signals, timers and posted events reach the test's objects.
#include <QCoreApplication>

#include <chrono>
#include <functional>
#include <thread>

#include "tests/common/Wait.h"

namespace lumo::test {

// Runs the event loop until done() holds; false when it still does not at
// the end of `limit` (the hang guard unless a conversion needs longer).
inline bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = kHangGuard) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Runs the event loop for `time`: only where nothing observable marks the
// state awaited (the caller says why).
inline void PumpFor(std::chrono::milliseconds time) {
    PumpUntil([] { return false; }, time);
}

}  // namespace lumo::test
