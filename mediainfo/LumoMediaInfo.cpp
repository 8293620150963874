#include "mediainfo/LumoMediaInfo.h"

#include <algorithm>
#include <exception>
#include <new>
#include <string_view>

#include "mediainfo/DetailReader.h"
#include "platform/PluginModule.h"

namespace {

// Longest path taken; a longer one has no terminator we are willing to look for.
constexpr size_t kMaxPathChars = 32'768;

bool HasStreamRecords(const Lumo_DetailMediaInfo& r) {
    auto all = [](const auto& records) {
        return std::all_of(records.begin(), records.end(), [](const auto& p) { return p != nullptr; });
    };
    return all(r.videoStreams) && all(r.audioStreams) && all(r.subtitleStreams);
}

}  // namespace

extern "C" LUMO_EXPORT int GetFileDetailMediaInfo(const WCHAR* path, Lumo_DetailMediaInfo* record) {
    if (!path || !record) return lumo::Status::Fail(E_POINTER, "null argument").Report("GetFileDetailMediaInfo");
    if (!HasStreamRecords(*record))
        return lumo::Status::Fail(E_POINTER, "record without its stream records").Report("GetFileDetailMediaInfo");
    size_t length = 0;
    while (length < kMaxPathChars && path[length]) ++length;
    if (length == kMaxPathChars) {
        record->Reset();
        return lumo::Status::Fail(E_INVALIDARG, "path too long").Report("GetFileDetailMediaInfo");
    }
    try {
        const lumo::Status s = lumo::mediainfo::ReadDetailMediaInfo(std::u16string_view(path, length), *record);
        return s ? kDetailMediaInfoFilled : s.Report("GetFileDetailMediaInfo");
    } catch (const std::bad_alloc&) {
        record->Reset();
        return E_OUTOFMEMORY;
    } catch (...) {
        record->Reset();
        return E_UNEXPECTED;
    }
}
