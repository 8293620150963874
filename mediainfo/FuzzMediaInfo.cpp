// libFuzzer target: hostile bytes as a file, read by GetFileDetailMediaInfo.
// Each input is written to a private file and read through the exported
// entry point; the record must come back filled or reset, never half-written
// garbage. Build and run: see mediainfo/CMakeLists.txt.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "mediainfo/LumoMediaInfo.h"
#include "platform/DebugOutput.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

// Path shared by initialisation and each run; the process id in it gives parallel fuzzing
// processes separate files.
std::string& InputPath() {
    static std::string path;
    return path;
}

// True when a zero unit occurs within the first kDetailNameChars units.
bool Terminated(const WCHAR* text) {
    for (int i = 0; i < kDetailNameChars; ++i)
        if (!text[i]) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Silences libavformat logging and the library's debug output, which would otherwise print for
    // every input.
    av_log_set_level(AV_LOG_QUIET);
    lumo::SetDebugOutputHook([](std::string_view) {});
    const char* dir = std::getenv("TMPDIR");
    InputPath() = std::string(dir && *dir ? dir : "/tmp") + "/fuzz_mediainfo." + std::to_string(getpid());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The same file is truncated and rewritten for each input, readable and writable by its owner
    // only.
    const int fd = ::open(InputPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) std::abort();
    // write may be partial, so it loops; a failure aborts rather than testing an incomplete file.
    for (size_t done = 0; done < size;) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0) std::abort();
        done += size_t(n);
    }
    ::close(fd);

    Lumo_DetailMediaInfo record;
    const std::u16string path = lumo::Utf8ToUtf16(InputPath());
    const int result = GetFileDetailMediaInfo(path.c_str(), &record);
    // The entry point must never return 0.
    if (result == 0) std::abort();
    // A filled record needs counts in 0..kDetailMaxStreams, a non-negative duration, the exact
    // input size and zero-terminated names.
    if (result == kDetailMediaInfoFilled) {
        if (record.videoCount < 0 || record.videoCount > kDetailMaxStreams || record.audioCount < 0 ||
            record.audioCount > kDetailMaxStreams || record.subtitleCount < 0 ||
            record.subtitleCount > kDetailMaxStreams || record.duration < 0 || record.fileSize != int64_t(size) ||
            !Terminated(record.containerName))
            std::abort();
        for (int i = 0; i < kDetailMaxStreams; ++i) {
            if (!Terminated(record.videoStreams[size_t(i)]->codecName) ||
                !Terminated(record.audioStreams[size_t(i)]->codecName) ||
                !Terminated(record.audioStreams[size_t(i)]->name) ||
                !Terminated(record.subtitleStreams[size_t(i)]->codecName) ||
                !Terminated(record.subtitleStreams[size_t(i)]->name))
                std::abort();
        }
    } else if (result > 0 || record.videoCount || record.audioCount || record.containerName[0]) {
        // A failure must leave the record reset, with zero counts and an empty container name; any
        // positive result other than kDetailMediaInfoFilled also aborts.
        std::abort();
    }
    return 0;
}
