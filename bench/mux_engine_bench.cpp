// A synthetic film (video packets of the chosen size, small audio packets)
// through the mux engine, fed by two producer threads, into a file; against
// the same packets through the writer alone.
//   mux_engine_bench [folder] [packet KiB] [MiB] [rounds]
#include <condition_variable>
#include <mutex>
#include <thread>

#include "bench/BenchSupport.h"
#include "muxfilter/MuxImpl.h"

namespace {

using namespace lumo::bench;

// Takes the mux engine's output: writes go to the staged file, and the end of the run comes
// through OnComplete or OnWriteError, which wake Wait.
class FileNotify : public CMuxNotify {
public:
    explicit FileNotify(int fd) : file_(fd) {}
    HRESULT WriteAt(uint64_t position, uint32_t length, const uint8_t* data) override {
        return file_.Stream().write(position, length, data);
    }
    HRESULT WriteAtv(uint64_t position, const JRFByteSpan* spans, size_t count) override {
        return file_.Stream().writev(position, spans, count);
    }
    HRESULT Flush() override { return file_.Stream().flush(); }
    void OnComplete(bool useStored) override { Finish(useStored ? 1 : 0); }
    void OnWriteError(HRESULT error) override { Finish(error); }
    int Wait() {
        std::unique_lock lock(lock_);
        cv_.wait(lock, [this] { return done_; });
        return result_;
    }

private:
    // Stores the result and sets done_ under the lock, so Wait's predicate sees both together and
    // cannot miss the wakeup.
    void Finish(int result) {
        std::lock_guard lock(lock_);
        result_ = result;
        done_ = true;
        cv_.notify_all();
    }
    StagedFile file_;  // the mux thread only
    std::mutex lock_;
    std::condition_variable cv_;
    bool done_ = false;
    int result_ = 0;
};

// Streams 0 and 1 are the video and audio streams, in the order they were added. The time counts
// from before Start until FinishFile; on failure the pass returns -1.
double EnginePass(const Args& a) {
    const std::string path = PassFile(a, "engine");
    const int fd = CreateFile(path);
    if (fd < 0) return -1;
    const std::vector<uint8_t> video = Payload(0, a.packetSize), audio = Payload(1, kAudioSize);
    const Film film = FilmOf(a);
    FileNotify notify(fd);
    CMuxImpl mux;
    mux.SetByteSink(&notify);
    const MUX_STREAM_DESC v = SyntheticDesc(1, a.packetSize), au = SyntheticDesc(2, a.packetSize);
    mux.AddStream(&v, nullptr);
    mux.AddStream(&au, nullptr);
    mux.SetEnabled(0, true);
    mux.SetEnabled(1, true);
    const auto t0 = std::chrono::steady_clock::now();
    if (mux.Start() != 0) {
        std::fprintf(stderr, "start failed\n");
        return -1;
    }
    // Each producer stops at the first nonzero Deliver but still calls EndOfStream, so the engine
    // can end the run and Wait returns.
    std::thread vp([&] {
        for (int64_t i = 0; i < film.videoPackets; ++i)
            if (mux.Deliver(0, video.data(), a.packetSize, VideoTime(i), VideoKey(i), false) != 0) break;
        mux.EndOfStream(0);
    });
    std::thread ap([&] {
        for (int64_t i = 0; i < film.audioPackets; ++i)
            if (mux.Deliver(1, audio.data(), kAudioSize, AudioTime(i), true, false) != 0) break;
        mux.EndOfStream(1);
    });
    vp.join();
    ap.join();
    // Called only after both producers have joined; it blocks until the sink reports completion or
    // a write error.
    const int result = notify.Wait();
    mux.Stop();
    if (result != 0) std::fprintf(stderr, "run failed: 0x%08X\n", unsigned(result));
    // FinishFile gets the run's outcome along with the start time.
    return FinishFile(fd, path, t0, result == 0);
}

}  // namespace

// Runs the writer-alone pass and the engine pass under the shared bench driver.
int main(int argc, char** argv) {
    return Main(argc, argv, "mux engine", {{"writer", WriterPass}, {"engine", EnginePass}});
}
