// Pushes 1 GiB of 16 KiB packets of two streams through the JRF writer into a
// file on disk and compares it with the same bytes written with one plain
// write per packet.
//   jrf_writer_bench [folder] [MiB]
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"

namespace {

using lumo::bench::FileByteStream;
using lumo::bench::Seconds;

MUX_STREAM_DESC Desc(int kind) {
    MUX_STREAM_DESC d;
    d.kind = kind;
    d.formatCode = kind == 1 ? 1 : 6;
    if (kind == 1) d.video.avgTimePerFrame = 400'000;
    else d.audio.frameDuration = 232'199;
    return d;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string folder = argc > 1 ? argv[1] : "/tmp";
    const uint64_t mib = argc > 2 ? std::stoull(argv[2]) : 1024;
    const uint32_t packetSize = 16 * 1024;
    const uint64_t packets = mib * 1024 * 1024 / packetSize;
    std::vector<uint8_t> payload(packetSize);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = uint8_t(i * 31);

    const std::string jrfPath = folder + "/bench-writer.jrf";
    const std::string rawPath = folder + "/bench-plain.bin";

    int fd = ::open(jrfPath.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    if (fd < 0) { std::perror(jrfPath.c_str()); return 1; }
    FileByteStream sink(fd);
    CJRFChunkWriter writer(&sink);
    auto t0 = std::chrono::steady_clock::now();
    writer.Begin();
    writer.AddStreamChunk(Desc(1), 0);
    writer.AddStreamChunk(Desc(2), 1);
    writer.WriteHeadChunks();
    for (uint64_t i = 0; i < packets; ++i) {
        const int stream = int(i & 1);
        if (writer.WritePacket(stream, stream == 0 && i % 50 == 0 ? 1 : 0, int64_t(i) * 200'000, payload.data(),
                               packetSize) != 0) {
            std::fprintf(stderr, "write failed\n");
            return 1;
        }
    }
    writer.Finalize();
    ::fsync(fd);
    auto t1 = std::chrono::steady_clock::now();
    ::close(fd);

    fd = ::open(rawPath.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    if (fd < 0) { std::perror(rawPath.c_str()); return 1; }
    std::vector<uint8_t> record(packetSize + 16);
    std::memcpy(record.data() + 16, payload.data(), packetSize);
    auto t2 = std::chrono::steady_clock::now();
    for (uint64_t i = 0; i < packets; ++i) {
        if (::write(fd, record.data(), record.size()) != ssize_t(record.size())) {
            std::perror("write");
            return 1;
        }
    }
    ::fsync(fd);
    auto t3 = std::chrono::steady_clock::now();
    ::close(fd);

    const double mb = double(packets) * packetSize / 1e6;
    std::printf("packets: %llu of %u bytes (%.0f MB), 2 streams\n", static_cast<unsigned long long>(packets),
                packetSize, mb);
    std::printf("JRF writer : %.3f s  %.1f MB/s\n", Seconds(t0, t1), mb / Seconds(t0, t1));
    std::printf("plain write: %.3f s  %.1f MB/s\n", Seconds(t2, t3), mb / Seconds(t2, t3));
    std::remove(jrfPath.c_str());
    std::remove(rawPath.c_str());
    return 0;
}
