#pragma once
// The transcoding core's task manager of this process. Start-up stores it
// right after creating it and clears it before destroying it; parts that
// reach the core without an xTaskManager (the image engine) read it here.
#include "ITaskManager.h"

// The stored pointer, or null before start-up stored one.
ITaskManager* coreTaskManager();
void setCoreTaskManager(ITaskManager* core);
