#pragma once
// The binding of LumoMediaInfo, the media-information library the core loads
// at run time: looked for in a folder first (the core's own), then by name.
#include <sys/types.h>

#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "Lumo_DetailMediaInfo.h"
#include "platform/Module.h"
#include "platform/WinTypes.h"

namespace lumo::transcodecore {

// Any thread may call every member. mutex_ guards the module handle, the
// entry points and the load count; recentMutex_ the records last read. Both
// are leaves, never held together, and no call into the library is made
// while either is held. Once bound, the binding does not change until
// destruction, which frees the module.
class MediaInfoLibrary {
public:
    // folder: looked in first (may be empty); fileName: the library's file
    // name, in that folder and then through the normal library search.
    MediaInfoLibrary(std::string folder, std::string fileName);
    ~MediaInfoLibrary();
    MediaInfoLibrary(const MediaInfoLibrary&) = delete;
    MediaInfoLibrary& operator=(const MediaInfoLibrary&) = delete;

    // The process-wide binding: "LumoMediaInfo.so" beside LumoTranscodeCore.
    static MediaInfoLibrary& Instance();

    // Loads the library unless bound; a failed load is tried again by the
    // next call. True when bound (also when entry points are missing).
    bool Bind();
    bool IsBound() const;

    // Binds, then fills the record through GetFileDetailMediaInfo and returns
    // its result; 0 when the path or record is null or the entry point is not
    // available (the record is then untouched). After a fill the counts are
    // clamped to 0..8 and every text is terminated.
    int GetFileDetail(const WCHAR* path, Lumo_DetailMediaInfo* record);

    // The JRF-information entry point when bound, else null. Does not bind.
    FARPROC JRFInfoEntry() const;

    // How many times the library was loaded.
    int Loads() const;

    // Which version of a file a record was read from: the file's identity,
    // size and change times.
    struct FileStamp {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        int64_t modified = 0;
        int64_t changed = 0;
        bool operator==(const FileStamp&) const = default;
    };
    // The stamp of the file now, or nothing when it cannot be read.
    static std::optional<FileStamp> StampOf(const WCHAR* path);
    // A record of the last ones GetFileDetail filled for the path, when the
    // file has not changed since; its stamp in `stamp`.
    bool Recall(const WCHAR* path, Lumo_DetailMediaInfo* record, FileStamp* stamp) const;

private:
    using DetailFunc = int (*)(const WCHAR* path, Lumo_DetailMediaInfo* record);

    const std::string folder_;
    const std::string fileName_;
    mutable std::mutex mutex_;
    HMODULE module_ = nullptr;
    FARPROC getFileMediaInfo_ = nullptr;
    FARPROC getStreamMediaInfo_ = nullptr;
    DetailFunc getFileDetailMediaInfo_ = nullptr;
    FARPROC getFileLabel_ = nullptr;
    FARPROC getJRFInfoInterface_ = nullptr;
    int loads_ = 0;

    struct Recent {
        std::u16string path;
        FileStamp stamp;
        Lumo_DetailMediaInfo record;
    };
    // Enough for a task's creation right after its source was read.
    static constexpr size_t kRecentRecords = 16;
    mutable std::mutex recentMutex_;
    std::deque<Recent> recent_;
};

// Makes a record safe to read whatever the library wrote: counts to 0..8,
// every text zero-terminated within its buffer.
void MendDetail(Lumo_DetailMediaInfo& record);

}  // namespace lumo::transcodecore
