#pragma once
// Events posted from another thread to an object of the GUI thread. Qt's
// event queue hands them over under a lock of its own that the thread
// sanitizer does not see; postFromThread with the application object's
// notify (eventTakenOver) tells it of the hand-off. Plain posting in other
// builds.
#include <QCoreApplication>
#include <QEvent>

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

// The receiving thread, before anything reads the event.
inline void eventTakenOver([[maybe_unused]] QEvent* event) {
#if defined(LUMO_THREAD_SANITIZER)
    __tsan_acquire(event);
#endif
}

}  // namespace lumo
