#pragma once
// File helpers of the image seed library: whole-file reads and file
// replacement through a temporary file in the same folder.
#include <unistd.h>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/FileDescriptor.h"

namespace lumo::imageinfo {

using lumo::FileDescriptor;

// Largest image file the carriers load.
constexpr uint64_t kMaxImageFileBytes = 1ull << 30;

bool PathExists(const std::string& path);
// Reads the whole file; false when it cannot be opened or read, or is larger
// than kMaxImageFileBytes.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes);

// Writes `bytes` to a new temporary file beside `path` (same folder, same
// permissions) and renames it over `path`. On any failure the target is left
// as it was and the temporary file is removed.
bool ReplaceFileContents(const std::string& path, const uint8_t* data, size_t size);

// Writes `bytes` into an existing scratch file, truncating it; no sync (the
// file is an intermediate step).
bool WriteScratchFile(const std::string& path, const uint8_t* data, size_t size);

// A byte vector lent from the calling thread's store and given back, with
// its capacity, when the holder goes: a batch of stamps reuses the memory of
// the picture before instead of faulting in fresh pages for every one.
class ThreadBuffer {
public:
    ThreadBuffer();
    ~ThreadBuffer();
    ThreadBuffer(const ThreadBuffer&) = delete;
    ThreadBuffer& operator=(const ThreadBuffer&) = delete;
    std::vector<uint8_t>& get() { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

// Folder part of a path ("." when there is none) and the file name part.
std::string FolderOf(const std::string& path);
std::string FileNameOf(const std::string& path);

// Steps of ReplaceFileContents, for tests that make one of them fail.
enum class ReplaceStep { Create, Write, Sync, Close, Rename };
using ReplaceFaultHook = bool (*)(ReplaceStep step);  // true: fail this step
void SetReplaceFaultHookForTest(ReplaceFaultHook hook);

}  // namespace lumo::imageinfo
