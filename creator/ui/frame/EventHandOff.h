#pragma once
// Events and work posted from another thread to an object of the GUI
// thread. Qt's event queue hands them over under a lock of its own that the
// thread sanitizer does not see; postFromThread with the application
// object's notify (eventTakenOver), and runInThreadOf, tell it of the
// hand-off. Plain posting in other builds.
#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>

#include <memory>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#define LUMO_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define LUMO_THREAD_SANITIZER 1
#endif
#endif
#if defined(LUMO_THREAD_SANITIZER)
#include <sanitizer/tsan_interface.h>
#endif

namespace lumo {

// Posts `event`, which Qt owns from here; any thread.
inline void postFromThread(QObject* receiver, QEvent* event) {
#if defined(LUMO_THREAD_SANITIZER)
    __tsan_release(event);
#endif
    QCoreApplication::postEvent(receiver, event);
}

// Runs `work` in the thread of `receiver` through its event queue; what the
// calling thread did before is seen there. Any thread.
template <typename F>
void runInThreadOf(QObject* receiver, F&& work) {
    auto token = std::make_shared<char>(0);
#if defined(LUMO_THREAD_SANITIZER)
    __tsan_release(token.get());
#endif
    QMetaObject::invokeMethod(
        receiver,
        [token, work = std::forward<F>(work)]() mutable {
#if defined(LUMO_THREAD_SANITIZER)
            __tsan_acquire(token.get());
#endif
            work();
        },
        Qt::QueuedConnection);
}

// The receiving thread, before anything reads the event.
inline void eventTakenOver([[maybe_unused]] QEvent* event) {
#if defined(LUMO_THREAD_SANITIZER)
    __tsan_acquire(event);
#endif
}

}  // namespace lumo
