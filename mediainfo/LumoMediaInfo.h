#pragma once
// The entry point of the media-information library, which the transcoding
// core loads at run time by name.
#include "IVideoTagQuery.h"
#include "Lumo_DetailMediaInfo.h"
#include "platform/WinTypes.h"

// Result of GetFileDetailMediaInfo when the record was filled. A failure is
// a negative result code (the reason goes to the debug output) and leaves
// the record reset. 0 is never returned: the core uses it for "library or
// entry point not available".
constexpr int kDetailMediaInfoFilled = 1;

extern "C" {
// path: zero-terminated UTF-16. Safe to call from several threads at once.
int GetFileDetailMediaInfo(const WCHAR* path, Lumo_DetailMediaInfo* record);
// The demultiplexer and tag query of a JRF file: kJRFInfoReady, or a
// negative result code with both out pointers null.
int GetJRFInfoInterface(const WCHAR* path, IJRFDemuxFilter** demux, IVideoTagQuery** query);
}
using PFN_GetFileDetailMediaInfo = int (*)(const WCHAR* path, Lumo_DetailMediaInfo* record);
