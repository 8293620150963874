#pragma once
// What the file source forms (the AV source, the JRF source) share for
// IFileSourceFilter: task-memory texts, the path a name stands for, and the
// current file as GetCurFile gives it.
#include <string>

#include "platform/SplitterFilter.h"

namespace lumo::avsource {

// A task-memory copy of a text (null when out of memory).
LPWSTR TaskString(const std::u16string& text);

// The UTF-8 path of a file name, '\' as '/'.
std::string PathOfFileName(LPCWSTR fileName);

// Whether a source form may load a file now: only while stopped and while
// no output pin is connected (control thread, state lock held).
HRESULT LoadAllowed(const CSplitterFilter& filter);

// GetCurFile of a source that loaded `loaded` (empty: nothing loaded, E_FAIL).
HRESULT CurrentFile(const std::u16string& loaded, LPWSTR* fileName, AM_MEDIA_TYPE* mt);

}  // namespace lumo::avsource
