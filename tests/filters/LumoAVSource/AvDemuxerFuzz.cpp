// libFuzzer target: the splitter's probe-and-read path over arbitrary bytes:
// open, read every packet, seek to the middle and read on.
#include <cstdint>
#include <memory>
#include <string>

#include "MemorySource.h"

extern "C" {
#include <libavutil/log.h>
}

using namespace lumo::avsource;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    av_log_set_level(AV_LOG_QUIET);
    AvDemuxer demuxer;
    auto source = std::make_shared<lumo::test::MemorySource>(std::string(reinterpret_cast<const char*>(data), size));
    if (!demuxer.OpenSource(source)) return 0;
    for (const StreamEntry& e : demuxer.Streams()) {
        if (e.hasMediaType && e.mediaType.cbFormat && !e.mediaType.pbFormat) __builtin_trap();
    }
    auto readSome = [&](int count) {
        for (int i = 0; i < count; ++i) {
            DemuxPacket p;
            if (!demuxer.ReadPacket(p) || !p.packet) break;
        }
    };
    readSome(5000);
    if (demuxer.Seek(demuxer.Duration() / 2)) readSome(200);
    return 0;
}
