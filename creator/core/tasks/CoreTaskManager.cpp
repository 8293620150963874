/*
 * An atomic process-wide slot holding the core task manager pointer.
 */
#include "creator/core/tasks/CoreTaskManager.h"

#include <atomic>

namespace {
std::atomic<ITaskManager*> g_core{nullptr};
}

ITaskManager* coreTaskManager() { return g_core.load(); }

void setCoreTaskManager(ITaskManager* core) { g_core.store(core); }
