#pragma once
// The film name and film hash a JRF source carries, read through its preview
// player and stored in its task.
#include "ITaskManager.h"
#include "creator/core/tasks/xTaskItem.h"

namespace lumo {

// Fills a zeroed 296-byte record through IPreview::GetFilterInfo; on success
// the task takes the film name (UTF-16 from offset 40, up to its NUL) and
// the embedded hash (the first 40 bytes, Latin-1) and true is returned. Any
// other result leaves the task as it was.
bool ReadFilmInfo(IPreview& preview, xTaskItem& task);

}  // namespace lumo
