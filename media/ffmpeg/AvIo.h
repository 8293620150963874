#pragma once
// The cursor of a custom I/O context that reads a source by position.
#include <cstdint>

namespace lumo::media {

// A seek callback's arithmetic over a source of `length` bytes (-1 when not
// known): the new position (or the length for AVSEEK_SIZE), or an FFmpeg
// error. `position` moves only on success; targets before 0 or beyond the
// 64-bit range are refused.
int64_t AvioSeek(int64_t& position, int64_t length, int64_t offset, int whence);

}  // namespace lumo::media
