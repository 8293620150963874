#pragma once
// What the tags of one task may hold. The tag model refuses a tag beyond
// these when it is added, and the JRP writer and reader use the same values,
// so every JRP file the program writes reads back whole.
#include <cstdint>

namespace lumo {

inline constexpr int kMaxTagsPerTask = 10'000;
inline constexpr int kMaxTagPositions = 1'024;     // marker records of one tag
inline constexpr int kMaxTaskPositions = 1 << 18;  // of all tags of a task
inline constexpr int kMaxTagPictureSide = 16'384;  // pixels
// 32-bit pixels within the image reader's allocation limit of 128 MiB.
inline constexpr int64_t kMaxTagPicturePixels = 32'000'000;
inline constexpr int64_t kMaxTaskPicturePixels = 160'000'000;
inline constexpr int64_t kMaxJrpFileBytes = int64_t(64) << 20;
// Of the file's bytes, what is kept for the hash and the film name; the tags
// may take the rest. A film name longer than that takes from the tags.
inline constexpr int64_t kJrpHeadBytes = int64_t(64) << 10;
inline constexpr int64_t kMaxTaskTagBytes = kMaxJrpFileBytes - kJrpHeadBytes;

}  // namespace lumo
