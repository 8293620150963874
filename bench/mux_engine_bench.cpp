// Ten minutes of synthetic media (video 100 KiB at 25 fps, audio 1 KiB at
// 43 fps) through the mux engine, fed by two producer threads, into a file on
// disk; then the same packets straight through the JRF writer for comparison.
//   mux_engine_bench [folder] [minutes]
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "muxfilter/JRFChunkWriter.h"
#include "muxfilter/MuxImpl.h"

namespace {

constexpr uint32_t kVideoSize = 100 * 1024;
constexpr uint32_t kAudioSize = 1024;
constexpr int64_t kVideoStep = 400'000;           // 25 fps
constexpr int64_t kAudioStep = 10'000'000 / 43;   // 43 packets a second

HRESULT PWriteAll(int fd, uint64_t position, uint32_t length, const uint8_t* data) {
    while (length) {
        const ssize_t r = ::pwrite(fd, data, length, off_t(position));
        if (r <= 0) return errno == ENOSPC ? E_DISK_FULL : E_FAIL;
        data += r;
        position += uint64_t(r);
        length -= uint32_t(r);
    }
    return S_OK;
}

class FileNotify : public CMuxNotify {
public:
    explicit FileNotify(int fd) : m_fd(fd) {}
    HRESULT WriteAt(uint64_t position, uint32_t length, const uint8_t* data) override {
        m_bytes += length;
        return PWriteAll(m_fd, position, length, data);
    }
    void OnComplete(bool useStored) override { Finish(useStored ? 1 : 0); }
    void OnWriteError(HRESULT error) override { Finish(error); }
    int Wait() {
        std::unique_lock lock(m_lock);
        m_cv.wait(lock, [this] { return m_done; });
        return m_result;
    }
    uint64_t Bytes() const { return m_bytes; }

private:
    void Finish(int result) {
        std::lock_guard lock(m_lock);
        m_result = result;
        m_done = true;
        m_cv.notify_all();
    }
    int m_fd;
    uint64_t m_bytes = 0;  // written on the mux thread only
    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_done = false;
    int m_result = 0;
};

class FileByteStream : public CJRFByteStream {
public:
    explicit FileByteStream(int fd) : m_fd(fd) {}
    HRESULT write(uint64_t position, uint32_t length, const uint8_t* data) override {
        return PWriteAll(m_fd, position, length, data);
    }

private:
    int m_fd;
};

MUX_STREAM_DESC Desc(int kind) {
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
        d.audio.frameDuration = uint32_t(kAudioStep);
    }
    return d;
}

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string folder = argc > 1 ? argv[1] : "/var/tmp";
    const int64_t minutes = argc > 2 ? std::stoll(argv[2]) : 10;
    const int64_t videoPackets = minutes * 60 * 25;
    const int64_t audioPackets = minutes * 60 * 43;
    std::vector<uint8_t> video(kVideoSize), audio(kAudioSize);
    for (size_t i = 0; i < video.size(); ++i) video[i] = uint8_t(i * 31);
    for (size_t i = 0; i < audio.size(); ++i) audio[i] = uint8_t(i * 17);

    const std::string engineFile = folder + "/bench-mux-engine.jrf";
    const std::string writerFile = folder + "/bench-mux-writer.jrf";

    // The engine, two producer threads.
    int fd = ::open(engineFile.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    if (fd < 0) { std::perror(engineFile.c_str()); return 1; }
    FileNotify notify(fd);
    double engineSeconds = 0;
    uint64_t engineBytes = 0;
    {
        CMuxImpl mux;
        mux.SetByteSink(&notify);
        const MUX_STREAM_DESC v = Desc(1), a = Desc(2);
        mux.AddStream(&v, nullptr);
        mux.AddStream(&a, nullptr);
        mux.SetEnabled(0, true);
        mux.SetEnabled(1, true);
        const auto t0 = std::chrono::steady_clock::now();
        if (mux.Start() != 0) { std::fprintf(stderr, "start failed\n"); return 1; }
        std::thread vp([&] {
            for (int64_t i = 0; i < videoPackets; ++i)
                if (mux.Deliver(0, video.data(), kVideoSize, i * kVideoStep, i % 25 == 0, false) != 0) break;
            mux.EndOfStream(0);
        });
        std::thread ap([&] {
            for (int64_t i = 0; i < audioPackets; ++i)
                if (mux.Deliver(1, audio.data(), kAudioSize, i * kAudioStep, true, false) != 0) break;
            mux.EndOfStream(1);
        });
        vp.join();
        ap.join();
        const int result = notify.Wait();
        ::fsync(fd);
        const auto t1 = std::chrono::steady_clock::now();
        mux.Stop();
        if (result != 0) { std::fprintf(stderr, "run failed: 0x%08X\n", unsigned(result)); return 1; }
        engineSeconds = Seconds(t0, t1);
        engineBytes = notify.Bytes();
    }
    ::close(fd);

    // The same packets in the same order through the writer alone.
    fd = ::open(writerFile.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    if (fd < 0) { std::perror(writerFile.c_str()); return 1; }
    FileByteStream sink(fd);
    CJRFChunkWriter writer(&sink);
    const auto t2 = std::chrono::steady_clock::now();
    writer.Begin();
    writer.AddStreamChunk(Desc(1), 0);
    writer.AddStreamChunk(Desc(2), 1);
    writer.WriteHeadChunks();
    for (int64_t vi = 0, ai = 0; vi < videoPackets || ai < audioPackets;) {
        const bool takeVideo = ai == audioPackets || (vi < videoPackets && vi * kVideoStep <= ai * kAudioStep);
        const int r = takeVideo
                          ? writer.WritePacket(0, vi % 25 == 0, vi * kVideoStep, video.data(), kVideoSize)
                          : writer.WritePacket(1, 1, ai * kAudioStep, audio.data(), kAudioSize);
        if (r != 0) { std::fprintf(stderr, "write failed\n"); return 1; }
        (takeVideo ? vi : ai) += 1;
    }
    writer.Finalize();
    ::fsync(fd);
    const auto t3 = std::chrono::steady_clock::now();
    ::close(fd);
    const double writerSeconds = Seconds(t2, t3);

    const double mb = double(engineBytes) / 1e6;
    std::printf("media: %lld min, %lld video packets of %u bytes, %lld audio packets of %u bytes (%.0f MB file)\n",
                static_cast<long long>(minutes), static_cast<long long>(videoPackets), kVideoSize,
                static_cast<long long>(audioPackets), kAudioSize, mb);
    std::printf("mux engine : %.3f s  %.1f MB/s\n", engineSeconds, mb / engineSeconds);
    std::printf("writer only: %.3f s  %.1f MB/s\n", writerSeconds, mb / writerSeconds);
    std::printf("engine / writer time: %.2f\n", engineSeconds / writerSeconds);
    std::remove(engineFile.c_str());
    std::remove(writerFile.c_str());
    return 0;
}
