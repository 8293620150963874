/*
 * The seek arithmetic of a custom I/O context: AVSEEK_SIZE reports the length, and the other modes
 * compute and store a new position when it is valid.
 */
#include "AvIo.h"

#include <cstdio>
#include <limits>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
}

namespace lumo::media {

int64_t AvioSeek(int64_t& position, int64_t length, int64_t offset, int whence) {
    // AVSEEK_FORCE is ignored; only the mode itself is looked at.
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE) return length >= 0 ? length : AVERROR(ENOSYS);
    int64_t base = 0;
    switch (whence) {
    case SEEK_SET: break;
    case SEEK_CUR: base = position; break;
    case SEEK_END:
        if (length < 0) return AVERROR(ENOSYS);
        base = length;
        break;
    default: return AVERROR(EINVAL);
    }
    // Overflow is tested before adding; base 100 with offset -200 gives -100, which is refused,
    // and position keeps its value.
    if ((offset > 0 && base > std::numeric_limits<int64_t>::max() - offset) || base + offset < 0)
        return AVERROR(EINVAL);
    position = base + offset;
    return position;
}

}  // namespace lumo::media
