#pragma once
// The mux engine: streaming threads deliver timestamped samples of one video
// and one audio stream; the mux thread writes them, smallest time first,
// through the JRF chunk writer to the owner's CMuxNotify.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "muxfilter/JRFByteStream.h"
#include "muxfilter/JRFChunkWriter.h"
#include "muxfilter/Mux.h"
#include "muxfilter/MuxPacket.h"
#include "muxfilter/SysThread.h"

class CMuxImpl : public CMux, protected CSysThread, private CJRFByteStream {
public:
    CMuxImpl();
    // Stops a run that is still going (without notifying) and waits for it.
    ~CMuxImpl() override;

    int StreamCount() override;
    int AddStream(const MUX_STREAM_DESC* desc, const int32_t* extra) override;
    int RemoveStream(int index) override;
    int GetStreamExtra(int index, int32_t* extra) override;
    int GetStreamDesc(int index, MUX_STREAM_DESC* desc) override;
    int SetStreamDesc(int index, const MUX_STREAM_DESC* desc) override;
    int Deliver(int index, const uint8_t* data, uint32_t size, int64_t time, bool sync, bool discontinuity) override;
    int EndOfStream(int index) override;
    int Unblock(int index) override;
    int FlushStream(int index) override;
    int SetEnabled(int index, bool enabled) override;
    int Start() override;
    int SetPaused(bool paused) override;
    int Stop() override;
    bool AddAttachment(const JRF_VideoTag& tag) override;
    bool ClearAttachments() override;
    bool SetInfoBlock(const uint8_t (&filmHash)[lumo::jrf::kInfoHashSize]) override;
    bool SetInfoName(const uint8_t (&filmName)[lumo::jrf::kInfoNameSize]) override;
    int SetByteSink(CMuxNotify* notify) override;
    int SetHeaderFlag(int32_t value) override;
    int Finalize() override;

    // The state of a stream's packet pool and queue, for diagnostics.
    struct StreamState {
        CMuxPktPoolRef::State pool;
        size_t queued = 0;
        bool ended = false;
        bool stopping = false;
    };
    int GetStreamState(int index, StreamState* state);

protected:
    void Run() override;

private:
    struct Stream {
        std::mutex descLock;  // guards desc
        MUX_STREAM_DESC desc;
        int32_t extra[2] = {-1, -1};
        std::shared_ptr<CMuxPktPoolRef> pool;
        std::mutex lock;  // the stream lock: Deliver, EndOfStream and flushes
        CMuxPacketQueue queue;
        std::atomic<bool> enabled{false};
        std::atomic<bool> ended{false};
        std::atomic<bool> stopping{false};
        int32_t timeOffset = 0;      // subtracted from packet times when they are compared
        int32_t track = -1;          // the stream's track in the writer during a run
        CMuxPacketQueue::Head head;  // the mux thread's view of the queue's first packet

        ~Stream();
    };
    using StreamPtr = std::shared_ptr<Stream>;

    HRESULT write(uint64_t position, uint32_t length, const uint8_t* data) override;
    HRESULT writev(uint64_t position, const JRFByteSpan* spans, size_t count) override;
    HRESULT flush() override;

    StreamPtr Find(int index);
    std::vector<StreamPtr> Snapshot();
    // Sizes and fills the pool and adds the stream's chunk under `number`.
    int PrepareStream(Stream& s, uint16_t number);
    void ReleaseStreams(const std::vector<StreamPtr>& streams);
    int StopLocked();  // control_ held
    void Wake();
    // Waits up to `ms` milliseconds or until woken.
    bool Nap(int ms);  // true when woken before `ms`
    int FinalizeFile();
    void EndRun(HRESULT writeError);

    std::mutex listLock_;
    std::vector<StreamPtr> streams_;

    std::mutex control_;          // serialises Start, Stop and Finalize
    std::vector<StreamPtr> run_;  // the streams the current run writes
    std::atomic<bool> stop_{true};
    std::atomic<bool> running_{false};  // the mux thread is inside Run
    std::atomic<bool> paused_{false};
    std::atomic<HRESULT> failure_{S_OK};
    std::atomic<CMuxNotify*> notify_{nullptr};

    // Guards the writer's attachment list and information chunk, which the
    // mux thread reads when it finalizes.
    std::mutex metaLock_;
    CJRFChunkWriter writer_;
    uint8_t filmHash_[lumo::jrf::kInfoHashSize] = {};
    uint8_t filmName_[lumo::jrf::kInfoNameSize] = {};

    // Wake notifies under wakeLock_ only while the mux thread naps.
    std::mutex wakeLock_;
    std::condition_variable wakeCv_;
    std::atomic<bool> wakePending_{false};
    std::atomic<bool> napping_{false};  // the mux thread is in Nap
};
