/*
 * Copies the film name and hash that the preview player reports into a task.
 */
#include "creator/core/tasks/FilmInfo.h"

#include <algorithm>
#include <iterator>

#include "ILumoSplitterSettings.h"

namespace lumo {

bool ReadFilmInfo(IPreview& preview, xTaskItem& task) {
    LumoFilmInfo info{};
    if (preview.GetFilterInfo(&info) != 0) return false;
    const char16_t* name = info.filmName;
    // The name ends at the first NUL or at the array's end, whichever comes first.
    const char16_t* end = std::find(name, name + std::size(info.filmName), u'\0');
    task.setFilmName(QString::fromUtf16(name, end - name));
    // The hash takes every byte of its field, NULs included.
    task.setEmbeddedHash(QString::fromLatin1(info.filmHash, sizeof info.filmHash));
    return true;
}

}  // namespace lumo
