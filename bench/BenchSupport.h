#pragma once
// Pieces shared by the benchmark programs: a file sink with positioned
// writes, timing, and the writer-only pass the mux benchmarks compare with.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "muxfilter/JRFChunkWriter.h"

namespace lumo::bench {

// Ten minutes of synthetic media: video 100 KiB at 25 fps, audio 1 KiB at 43 fps.
constexpr uint32_t kVideoSize = 100 * 1024;
constexpr uint32_t kAudioSize = 1024;
constexpr int64_t kVideoStep = 400'000;          // 25 fps
constexpr int64_t kAudioStep = 10'000'000 / 43;  // 43 packets a second

inline HRESULT PWriteAll(int fd, uint64_t position, uint32_t length, const uint8_t* data) {
    while (length) {
        const ssize_t r = ::pwrite(fd, data, length, off_t(position));
        if (r <= 0) return errno == ENOSPC ? E_DISK_FULL : E_FAIL;
        data += r;
        position += uint64_t(r);
        length -= uint32_t(r);
    }
    return S_OK;
}

class FileByteStream : public CJRFByteStream {
public:
    explicit FileByteStream(int fd) : fd_(fd) {}
    HRESULT write(uint64_t position, uint32_t length, const uint8_t* data) override {
        return PWriteAll(fd_, position, length, data);
    }

private:
    int fd_;
};

inline double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// Descriptions of the synthetic streams; kind 1 video, 2 audio.
inline MUX_STREAM_DESC SyntheticDesc(int kind, uint32_t audioFrameDuration) {
    MUX_STREAM_DESC d;
    d.kind = kind;
    if (kind == 1) {
        d.formatCode = 1;
        d.video.avgTimePerFrame = uint32_t(kVideoStep);
        d.video.bitRate = kVideoSize * 8 * 25;
    } else {
        d.formatCode = 7;
        d.audio.sampleRate = 44'100;
        d.audio.channels = 2;
        d.audio.bitsPerSample = 16;
        d.audio.frameDuration = audioFrameDuration;
    }
    return d;
}

// Writes the synthetic packets, interleaved by time, straight through the JRF
// writer into `path`; returns the seconds taken (fsync included), or -1.
inline double WriterOnlyPass(const std::string& path, int64_t videoPackets, int64_t audioPackets,
                             const std::vector<uint8_t>& video, const std::vector<uint8_t>& audio,
                             uint32_t audioFrameDuration) {
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    if (fd < 0) {
        std::perror(path.c_str());
        return -1;
    }
    FileByteStream sink(fd);
    CJRFChunkWriter writer(&sink);
    const auto t0 = std::chrono::steady_clock::now();
    writer.Begin();
    writer.AddStreamChunk(SyntheticDesc(1, audioFrameDuration), 0);
    writer.AddStreamChunk(SyntheticDesc(2, audioFrameDuration), 1);
    bool ok = writer.WriteHeadChunks() == 0;
    for (int64_t vi = 0, ai = 0; ok && (vi < videoPackets || ai < audioPackets);) {
        const bool takeVideo = ai == audioPackets || (vi < videoPackets && vi * kVideoStep <= ai * kAudioStep);
        const int r = takeVideo ? writer.WritePacket(0, vi % 25 == 0, vi * kVideoStep, video.data(), kVideoSize)
                                : writer.WritePacket(1, 1, ai * kAudioStep, audio.data(), kAudioSize);
        ok = r == 0;
        (takeVideo ? vi : ai) += 1;
    }
    ok = ok && writer.Finalize() == 0;
    ::fsync(fd);
    const auto t1 = std::chrono::steady_clock::now();
    ::close(fd);
    if (!ok) {
        std::fprintf(stderr, "write failed\n");
        return -1;
    }
    return Seconds(t0, t1);
}

// Prints the run's figures next to the writer-only pass.
inline void PrintComparison(const char* label, double seconds, double writerSeconds, uint64_t bytes,
                            int64_t minutes, int64_t videoPackets, int64_t audioPackets) {
    const double mb = double(bytes) / 1e6;
    std::printf("media: %lld min, %lld video packets of %u bytes, %lld audio packets of %u bytes (%.0f MB file)\n",
                static_cast<long long>(minutes), static_cast<long long>(videoPackets), kVideoSize,
                static_cast<long long>(audioPackets), kAudioSize, mb);
    std::printf("%-22s: %.3f s  %.1f MB/s\n", label, seconds, mb / seconds);
    std::printf("%-22s: %.3f s  %.1f MB/s\n", "writer only", writerSeconds, mb / writerSeconds);
    std::printf("%-22s: %.2f (limit 1.5)\n", "time against writer", seconds / writerSeconds);
}

}  // namespace lumo::bench
