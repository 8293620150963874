/*
 * Describes one source file as counts, sizes and a container name, plus eight fixed-layout records
 * per stream kind. The aggregate owns all 24 records on the heap and creates them in its
 * constructor, so every pointer is non-null from then on. Copying and Reset write into those same
 * records instead of replacing them, so a record's address stays the same for the aggregate's
 * lifetime.
 */
#pragma once
// Media information of one source file, filled by the media-information
// library. The stream records are plain byte layouts that library writes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/WinTypes.h"

constexpr int kDetailMaxStreams = 8;
constexpr int kDetailNameChars = 100;

struct DetailVideoStream {
    int32_t value0;
    WCHAR codecName[kDetailNameChars];  // zero-terminated
    int32_t bitRate;
    float frameRate;
    int32_t value212;
    int32_t width;
    int32_t height;
    uint8_t library[16];
};
// The offsets confirm a 2-byte WCHAR: 4 bytes of value0 plus 200 bytes of codecName put bitRate at
// 204.
static_assert(sizeof(DetailVideoStream) == 240);
static_assert(offsetof(DetailVideoStream, bitRate) == 204 && offsetof(DetailVideoStream, frameRate) == 208 &&
              offsetof(DetailVideoStream, width) == 216 && offsetof(DetailVideoStream, height) == 220);

struct DetailAudioStream {
    int32_t value0;
    WCHAR codecName[kDetailNameChars];  // zero-terminated
    uint8_t library[16];
    WCHAR name[kDetailNameChars];  // stream name, zero-terminated
};
// 4 + 200 + 16 bytes put name at 220; its 200 bytes bring the total to 420.
static_assert(sizeof(DetailAudioStream) == 420 && offsetof(DetailAudioStream, name) == 220);

struct DetailSubtitleStream {
    int32_t value0;
    WCHAR codecName[kDetailNameChars];
    WCHAR name[kDetailNameChars];  // stream name, zero-terminated
};
static_assert(sizeof(DetailSubtitleStream) == 404 && offsetof(DetailSubtitleStream, name) == 204);

// Owns its 24 stream records; copies copy their contents into the
// destination's own records.
struct Lumo_DetailMediaInfo {
    int32_t value0 = 0;
    int32_t videoCount = 0;
    int32_t audioCount = 0;
    int32_t subtitleCount = 0;
    int64_t duration = 0;  // milliseconds
    int32_t value24 = 0;
    int64_t fileSize = 0;  // bytes
    WCHAR containerName[kDetailNameChars] = {};
    std::array<std::unique_ptr<DetailVideoStream>, kDetailMaxStreams> videoStreams;
    std::array<std::unique_ptr<DetailAudioStream>, kDetailMaxStreams> audioStreams;
    std::array<std::unique_ptr<DetailSubtitleStream>, kDetailMaxStreams> subtitleStreams;

    // make_unique value-initializes, so each record starts fully zeroed, strings included.
    Lumo_DetailMediaInfo() {
        for (auto& s : videoStreams) s = std::make_unique<DetailVideoStream>();
        for (auto& s : audioStreams) s = std::make_unique<DetailAudioStream>();
        for (auto& s : subtitleStreams) s = std::make_unique<DetailSubtitleStream>();
    }
    // Delegates to the default constructor first, so CopyFrom has allocated records to write into.
    Lumo_DetailMediaInfo(const Lumo_DetailMediaInfo& other) : Lumo_DetailMediaInfo() { CopyFrom(other); }
    Lumo_DetailMediaInfo& operator=(const Lumo_DetailMediaInfo& other) {
        if (this != &other) CopyFrom(other);
        return *this;
    }

    // Zeroes the existing records in place and allocates nothing.
    void Reset() {
        value0 = videoCount = audioCount = subtitleCount = 0;
        duration = 0;
        value24 = 0;
        fileSize = 0;
        for (auto& c : containerName) c = 0;
        for (auto& s : videoStreams) *s = DetailVideoStream{};
        for (auto& s : audioStreams) *s = DetailAudioStream{};
        for (auto& s : subtitleStreams) *s = DetailSubtitleStream{};
    }

private:
    void CopyFrom(const Lumo_DetailMediaInfo& o) {
        value0 = o.value0;
        videoCount = o.videoCount;
        audioCount = o.audioCount;
        subtitleCount = o.subtitleCount;
        duration = o.duration;
        value24 = o.value24;
        fileSize = o.fileSize;
        // The name as a zero-terminated string; the rest of the buffer is zero.
        int i = 0;
        // Stops at 99 characters, so index 99 is always zero. A source with 100 non-zero
        // characters keeps 99 of them plus the terminator.
        for (; i < kDetailNameChars - 1 && o.containerName[i]; ++i) containerName[i] = o.containerName[i];
        for (; i < kDetailNameChars; ++i) containerName[i] = 0;
        // All eight slots of each kind are copied, whatever the counts say.
        for (int k = 0; k < kDetailMaxStreams; ++k) {
            *videoStreams[k] = *o.videoStreams[k];
            *audioStreams[k] = *o.audioStreams[k];
            *subtitleStreams[k] = *o.subtitleStreams[k];
        }
    }
};
