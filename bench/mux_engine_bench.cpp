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

#include "bench/BenchSupport.h"
#include "muxfilter/MuxImpl.h"

namespace {

using namespace lumo::bench;

class FileNotify : public CMuxNotify {
public:
    explicit FileNotify(int fd) : fd_(fd) {}
    HRESULT WriteAt(uint64_t position, uint32_t length, const uint8_t* data) override {
        bytes_ += length;
        return PWriteAll(fd_, position, length, data);
    }
    void OnComplete(bool useStored) override { Finish(useStored ? 1 : 0); }
    void OnWriteError(HRESULT error) override { Finish(error); }
    int Wait() {
        std::unique_lock lock(lock_);
        cv_.wait(lock, [this] { return done_; });
        return result_;
    }
    uint64_t Bytes() const { return bytes_; }

private:
    void Finish(int result) {
        std::lock_guard lock(lock_);
        result_ = result;
        done_ = true;
        cv_.notify_all();
    }
    int fd_;
    uint64_t bytes_ = 0;  // written on the mux thread only
    std::mutex lock_;
    std::condition_variable cv_;
    bool done_ = false;
    int result_ = 0;
};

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
        const MUX_STREAM_DESC v = SyntheticDesc(1, uint32_t(kAudioStep)), a = SyntheticDesc(2, uint32_t(kAudioStep));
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
    const double writerSeconds =
        WriterOnlyPass(writerFile, videoPackets, audioPackets, video, audio, uint32_t(kAudioStep));
    if (writerSeconds < 0) return 1;
    PrintComparison("mux engine", engineSeconds, writerSeconds, engineBytes, minutes, videoPackets, audioPackets);
    std::remove(engineFile.c_str());
    std::remove(writerFile.c_str());
    return 0;
}
