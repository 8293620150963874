/*
 * Binds the media-information library lazily and shares one binding per process. Bind loads the
 * library under mutex_, first from the given folder and then by bare name, and caches its entry
 * points. GetFileDetail copies the detail entry point out under that lock and calls it unlocked.
 * It then mends the record and, if the file's stamp did not change during the read, keeps a copy
 * in a short list keyed by path. Recall hands such a copy back only while the file's stamp still
 * matches. The two free functions at the end wrap the process-wide instance and turn any exception
 * into a result of 0.
 */
#include "transcodecore/MediaInfoLibrary.h"

#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "platform/DebugOutput.h"

#include "transcodecore/LumoTranscodeCore.h"

namespace lumo::transcodecore {

namespace {

constexpr const char* kLibraryFile = "LumoMediaInfo.so";

// Forcing the last element to zero ends the text inside the buffer even when the library filled
// every element; a name that uses the whole buffer loses its last character.
void Terminate(WCHAR (&text)[kDetailNameChars]) { text[kDetailNameChars - 1] = 0; }

// For example, -3 becomes 0 and 12 becomes kDetailMaxStreams.
int32_t ClampCount(int32_t count) { return std::clamp<int32_t>(count, 0, kDetailMaxStreams); }

}  // namespace

MediaInfoLibrary::MediaInfoLibrary(std::string folder, std::string fileName)
    : folder_(std::move(folder)), fileName_(std::move(fileName)) {}

MediaInfoLibrary::~MediaInfoLibrary() {
    if (module_ != nullptr) FreeLibrary(module_);
}

MediaInfoLibrary& MediaInfoLibrary::Instance() {
    // The folder is the one holding the module that contains MendDetail, so the library is looked
    // for beside this code first. A function-local static is constructed once, on first use, even
    // when several threads call at once.
    static MediaInfoLibrary library(ModuleFolderOf(reinterpret_cast<const void*>(&MendDetail)), kLibraryFile);
    return library;
}

bool MediaInfoLibrary::Bind() {
    std::lock_guard<std::mutex> lock(mutex_);
    // A failed load leaves module_ null, so the next call tries again; loads_ counts only
    // successful loads.
    if (module_ != nullptr) return true;
    HMODULE module = nullptr;
    if (!folder_.empty()) module = LoadLibraryA((folder_ + "/" + fileName_).c_str());
    if (module == nullptr) module = LoadLibraryA(fileName_.c_str());
    if (module == nullptr) return false;
    module_ = module;
    ++loads_;
    // A missing export stays null without failing the bind; each caller checks the pointer it
    // needs.
    getFileMediaInfo_ = GetProcAddress(module, "GetFileMediaInfo");
    getStreamMediaInfo_ = GetProcAddress(module, "GetStreamMediaInfo");
    getFileDetailMediaInfo_ = GetProc<DetailFunc>(module, "GetFileDetailMediaInfo");
    getFileLabel_ = GetProcAddress(module, "GetFileLabel");
    getJRFInfoInterface_ = GetProcAddress(module, "GetJRFInfoInterface");
    return true;
}

bool MediaInfoLibrary::IsBound() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return module_ != nullptr;
}

int MediaInfoLibrary::GetFileDetail(const WCHAR* path, Lumo_DetailMediaInfo* record) {
    if (path == nullptr || record == nullptr) return 0;
    if (!Bind()) return 0;
    DetailFunc detail = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        detail = getFileDetailMediaInfo_;
    }
    if (detail == nullptr) return 0;
    // The stamp is taken before the read, so a change made while the library was reading makes the
    // stamps differ, and the record is then not kept.
    const std::optional<FileStamp> before = StampOf(path);
    const int result = detail(path, record);
    // Mended even when the library reported failure, so the caller can always read the record
    // without overrunning a buffer.
    MendDetail(*record);
    // Kept when the file stayed the same while it was read.
    if (result != 0 && before && StampOf(path) == before) {
        std::lock_guard<std::mutex> lock(recentMutex_);
        const std::u16string key(path);
        // At most one record per path: an older copy is dropped before the new one goes to the
        // back. When 16 are held, the oldest is evicted.
        std::erase_if(recent_, [&](const Recent& r) { return r.path == key; });
        if (recent_.size() == kRecentRecords) recent_.pop_front();
        recent_.push_back({key, *before, *record});
    }
    return result;
}

std::optional<MediaInfoLibrary::FileStamp> MediaInfoLibrary::StampOf(const WCHAR* path) {
    if (path == nullptr) return std::nullopt;
    struct stat st {};
    if (::stat(Utf16ToUtf8(path).c_str(), &st) != 0) return std::nullopt;
    FileStamp stamp;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.size = st.st_size;
    // Nanoseconds since the epoch; for example, 2 s and 5 ns give 2000000005.
    stamp.modified = int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    stamp.changed = int64_t(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
    return stamp;
}

bool MediaInfoLibrary::Recall(const WCHAR* path, Lumo_DetailMediaInfo* record, FileStamp* stamp) const {
    if (path == nullptr || record == nullptr) return false;
    const std::optional<FileStamp> now = StampOf(path);
    if (!now) return false;
    const std::u16string key(path);
    std::lock_guard<std::mutex> lock(recentMutex_);
    for (const Recent& r : recent_) {
        // A hit needs every stamp field to match, so a file rewritten in place or replaced under
        // the same path is read again.
        if (r.path != key || r.stamp != *now) continue;
        *record = r.record;
        if (stamp) *stamp = r.stamp;
        return true;
    }
    return false;
}

FARPROC MediaInfoLibrary::JRFInfoEntry() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return getJRFInfoInterface_;
}

int MediaInfoLibrary::Loads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return loads_;
}

void MendDetail(Lumo_DetailMediaInfo& record) {
    record.videoCount = ClampCount(record.videoCount);
    record.audioCount = ClampCount(record.audioCount);
    record.subtitleCount = ClampCount(record.subtitleCount);
    Terminate(record.containerName);
    // Every stream slot is mended, not only the first count of them.
    for (auto& s : record.videoStreams) Terminate(s->codecName);
    for (auto& s : record.audioStreams) {
        Terminate(s->codecName);
        Terminate(s->name);
    }
    for (auto& s : record.subtitleStreams) {
        Terminate(s->codecName);
        Terminate(s->name);
    }
}

}  // namespace lumo::transcodecore

// Does not bind: until something else has bound the library, the entry point is null and 0 is
// returned.
int GetJRFVideoTagInterface(const WCHAR* path, IJRFDemuxFilter** demux, IVideoTagQuery** query) {
    try {
        const auto entry =
            reinterpret_cast<PFN_GetJRFInfoInterface>(lumo::transcodecore::MediaInfoLibrary::Instance().JRFInfoEntry());
        return entry ? entry(path, demux, query) : 0;
    } catch (...) { return 0; }
}

// The caller's shared record must already exist; it is filled in place, and an empty pointer gives
// 0.
int GetMediaInfo(const WCHAR* path, std::shared_ptr<Lumo_DetailMediaInfo>& info) {
    if (path == nullptr || !info) return 0;
    try {
        return lumo::transcodecore::MediaInfoLibrary::Instance().GetFileDetail(path, info.get());
    } catch (...) { return 0; }
}
