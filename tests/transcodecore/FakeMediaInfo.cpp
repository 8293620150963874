// Stand-ins for LumoMediaInfo. The plain one fills a record with fixed
// values; FAKE_MEDIAINFO_NO_DETAIL leaves GetFileDetailMediaInfo out;
// FAKE_MEDIAINFO_WILD writes counts out of range and texts without a
// terminator.
#include "Lumo_DetailMediaInfo.h"

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

FAKE_EXPORT int GetFileMediaInfo() { return 0; }
FAKE_EXPORT int GetFileLabel() { return 0; }

#ifndef FAKE_MEDIAINFO_NO_DETAIL

namespace {
template <size_t N>
void Fill(WCHAR (&text)[N]) {
    for (auto& c : text) c = u'x';
}
}  // namespace

FAKE_EXPORT int GetFileDetailMediaInfo(const WCHAR* path, Lumo_DetailMediaInfo* record) {
    if (path == nullptr || record == nullptr) return -1;
#ifdef FAKE_MEDIAINFO_WILD
    record->videoCount = 12;
    record->audioCount = -3;
    record->subtitleCount = 9;
    Fill(record->containerName);
    for (auto& s : record->videoStreams) Fill(s->codecName);
    for (auto& s : record->audioStreams) {
        Fill(s->codecName);
        Fill(s->name);
    }
    for (auto& s : record->subtitleStreams) {
        Fill(s->codecName);
        Fill(s->name);
    }
    return 1;
#else
    record->videoCount = 1;
    record->audioCount = 2;
    record->duration = 4242;
    record->containerName[0] = u'F';
    record->containerName[1] = 0;
    return 7;
#endif
}

#endif
