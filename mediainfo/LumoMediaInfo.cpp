/*
 * Two exported C entry points that describe a media file for a caller across a plain C boundary.
 * Both check their pointer arguments and measure the UTF-16 path with a bounded scan before doing
 * any work. Both catch every exception and turn it into a result code, so none escapes to the
 * caller. GetFileDetailMediaInfo fills the caller's record through ReadDetailMediaInfo.
 * GetJRFInfoInterface opens a CJRFInfo on the UTF-8 form of the path and hands out its
 * demultiplexer and tag-query interfaces.
 */
#include "mediainfo/LumoMediaInfo.h"

#include <algorithm>
#include <exception>
#include <new>
#include <string_view>

#include "mediainfo/DetailReader.h"
#include "mediainfo/JRFInfo.h"
#include "platform/PluginModule.h"

namespace {

// Longest path taken; a longer one has no terminator we are willing to look for.
constexpr size_t kMaxPathChars = 32'768;

// Fails when any pointer in the video, audio or subtitle record lists is null; empty lists pass,
// since all_of is true on an empty range.
bool HasStreamRecords(const Lumo_DetailMediaInfo& r) {
    auto all = [](const auto& records) {
        return std::all_of(records.begin(), records.end(), [](const auto& p) { return p != nullptr; });
    };
    return all(r.videoStreams) && all(r.audioStreams) && all(r.subtitleStreams);
}

// The path's length, or kMaxPathChars when it has no terminator that soon.
size_t PathLength(const WCHAR* path) {
    // The scan stops at kMaxPathChars, so a result equal to it means no terminator was found in
    // time; a path of exactly 32768 characters is also reported this way.
    size_t length = 0;
    while (length < kMaxPathChars && path[length]) ++length;
    return length;
}

}  // namespace

extern "C" LUMO_EXPORT int GetFileDetailMediaInfo(const WCHAR* path, Lumo_DetailMediaInfo* record) {
    if (!path || !record) return lumo::Status::Fail(E_POINTER, "null argument").Report("GetFileDetailMediaInfo");
    if (!HasStreamRecords(*record))
        return lumo::Status::Fail(E_POINTER, "record without its stream records").Report("GetFileDetailMediaInfo");
    const size_t length = PathLength(path);
    if (length == kMaxPathChars) {
        // Reset so that this failure leaves the record reset, as the header promises.
        record->Reset();
        return lumo::Status::Fail(E_INVALIDARG, "path too long").Report("GetFileDetailMediaInfo");
    }
    try {
        const lumo::Status s = lumo::mediainfo::ReadDetailMediaInfo(std::u16string_view(path, length), *record);
        // A successful Status gives kDetailMediaInfoFilled (1); a failed one gives the code that
        // Report returns.
        return s ? kDetailMediaInfoFilled : s.Report("GetFileDetailMediaInfo");
    } catch (const std::bad_alloc&) {
        record->Reset();
        return E_OUTOFMEMORY;
    } catch (...) {
        record->Reset();
        return E_UNEXPECTED;
    }
}

extern "C" LUMO_EXPORT int GetJRFInfoInterface(const WCHAR* path, IJRFDemuxFilter** demux, IVideoTagQuery** query) {
    // Clearing the outputs first means every early return leaves both of them null.
    if (demux) *demux = nullptr;
    if (query) *query = nullptr;
    if (!path) return lumo::Status::Fail(E_POINTER, "null path").Report("GetJRFInfoInterface");
    const size_t length = PathLength(path);
    // An empty path is rejected here but not in GetFileDetailMediaInfo.
    if (length == 0 || length == kMaxPathChars)
        return lumo::Status::Fail(E_INVALIDARG, "empty or unterminated path").Report("GetJRFInfoInterface");
    try {
        lumo::ComPtr<lumo::mediainfo::CJRFInfo> info(new lumo::mediainfo::CJRFInfo);
        const lumo::Status s = info->Open(lumo::Utf16ToUtf8(std::u16string_view(path, length)));
        if (!s) return s.Report("GetJRFInfoInterface");
        // Each interface is requested only when the caller gave a place to store it.
        if (demux) info->NonDelegatingQueryInterface(IID_IJRFDemuxFilter, reinterpret_cast<void**>(demux));
        if (query) info->NonDelegatingQueryInterface(IID_IVideoTagQuery, reinterpret_cast<void**>(query));
        return kJRFInfoReady;
    } catch (const std::bad_alloc&) { return E_OUTOFMEMORY; } catch (...) {
        return E_UNEXPECTED;
    }
}
