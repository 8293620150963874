// The task-manager exports of the library.
#include <memory>

#include "transcodecore/LumoTranscodeCore.h"
#include "transcodecore/TaskManager.h"

bool InitLumoTaskManager(ITaskManager** manager) {
    if (!manager) return false;
    *manager = nullptr;
    CoInitialize(nullptr);
    try {
        // The caller owns it until DestroyLumoTaskManager.
        *manager = std::make_unique<lumo::CTaskManager>().release();
        return true;
    } catch (...) { return false; }
}

void DestroyLumoTaskManager(ITaskManager* manager) {
    try {
        std::unique_ptr<lumo::CTaskManager> owned(static_cast<lumo::CTaskManager*>(manager));
    } catch (...) {}
    CoUninitialize();
}
