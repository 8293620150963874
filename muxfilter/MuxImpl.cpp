/*
 * Runs the JRF mux engine. Producers call Deliver on their own threads, which copies each sample
 * into a packet from the stream's pool and queues it. One mux thread, started by Start and joined
 * by StopLocked, keeps picking the queued packet with the lowest time across the run's streams and
 * passes it to the chunk writer; the writer's bytes return through write, writev and flush to the
 * CMuxNotify sink. control_ orders Start, Stop and Finalize. listLock_ guards the stream list, and
 * each stream's lock guards its queue. Wake and Nap let producers cut the mux thread's waits
 * short.
 */
#include "muxfilter/MuxImpl.h"

#include <chrono>
#include <cstring>
#include <new>
#include <thread>

namespace {
constexpr int kRetryMs = 5;   // a Deliver on a closed, empty pool; the mux thread waiting for packets
constexpr int kPausedMs = 1;  // the mux thread while paused
constexpr int kSpins = 64;    // yields before the mux thread naps
}  // namespace

CMuxImpl::Stream::~Stream() {
    queue.Flush();
    if (pool) pool->Retire();
}

CMuxImpl::CMuxImpl() { writer_.SetByteStream(this); }

CMuxImpl::~CMuxImpl() {
    // The sink is cleared before the stop, so the joined thread's OnComplete or OnWriteError
    // reaches no one, and write and writev discard any finalizing bytes.
    notify_.store(nullptr);
    {
        std::lock_guard control(control_);
        StopLocked();
    }
    std::lock_guard lock(listLock_);
    streams_.clear();
}

HRESULT CMuxImpl::write(uint64_t position, uint32_t length, const uint8_t* data) {
    CMuxNotify* notify = notify_.load();
    return notify ? notify->WriteAt(position, length, data) : S_OK;
}

HRESULT CMuxImpl::writev(uint64_t position, const JRFByteSpan* spans, size_t count) {
    CMuxNotify* notify = notify_.load();
    return notify ? notify->WriteAtv(position, spans, count) : S_OK;
}

HRESULT CMuxImpl::flush() {
    CMuxNotify* notify = notify_.load();
    return notify ? notify->Flush() : S_OK;
}

// Returns a shared reference, so the stream stays alive for the caller even if RemoveStream takes
// it out of the list meanwhile.
CMuxImpl::StreamPtr CMuxImpl::Find(int index) {
    std::lock_guard lock(listLock_);
    if (index < 0 || size_t(index) >= streams_.size()) return nullptr;
    return streams_[size_t(index)];
}

std::vector<CMuxImpl::StreamPtr> CMuxImpl::Snapshot() {
    std::lock_guard lock(listLock_);
    return streams_;
}

int CMuxImpl::StreamCount() {
    std::lock_guard lock(listLock_);
    return int(streams_.size());
}

int CMuxImpl::AddStream(const MUX_STREAM_DESC* desc, const int32_t* extra) {
    try {
        auto s = std::make_shared<Stream>();
        s->pool = CMuxPktPoolRef::Create();
        if (desc) s->desc = *desc;
        if (extra) {
            s->extra[0] = extra[0];
            s->extra[1] = extra[1];
        }
        std::lock_guard lock(listLock_);
        streams_.push_back(std::move(s));
        return int(streams_.size()) - 1;
    } catch (const std::bad_alloc&) { return -1; }
}

int CMuxImpl::RemoveStream(int index) {
    StreamPtr s;
    {
        std::lock_guard lock(listLock_);
        if (index < 0 || size_t(index) >= streams_.size()) return 0;
        s = std::move(streams_[size_t(index)]);
        streams_.erase(streams_.begin() + index);
    }
    // The stream is released outside listLock_ because ReleaseStreams takes the stream's own lock;
    // a producer inside Deliver for it then sees stopping and returns 0.
    ReleaseStreams({s});
    return 0;
}

int CMuxImpl::GetStreamExtra(int index, int32_t* extra) {
    StreamPtr s = Find(index);
    if (!s || !extra) return kNoStream;
    extra[0] = s->extra[0];
    extra[1] = s->extra[1];
    return 0;
}

int CMuxImpl::GetStreamDesc(int index, MUX_STREAM_DESC* desc) {
    StreamPtr s = Find(index);
    if (!s || !desc) return kNoStream;
    try {
        std::lock_guard lock(s->descLock);
        *desc = s->desc;
    } catch (const std::bad_alloc&) { return E_OUTOFMEMORY; }
    return 0;
}

int CMuxImpl::SetStreamDesc(int index, const MUX_STREAM_DESC* desc) {
    StreamPtr s = Find(index);
    if (!s || !desc) return kNoStream;
    try {
        MUX_STREAM_DESC copy = *desc;
        std::lock_guard lock(s->descLock);
        s->desc = std::move(copy);
    } catch (const std::bad_alloc&) { return E_OUTOFMEMORY; }
    return 0;
}

int CMuxImpl::Deliver(int index, const uint8_t* data, uint32_t size, int64_t time, bool sync, bool discontinuity) {
    StreamPtr s = Find(index);
    if (!s) return kNoStream;
    if (size && !data) return E_POINTER;
    CMuxPacketRef packet;
    // Each round first checks for a stopping stream and a failed run, then tries the pool under
    // the stream lock. A pool without a free packet is retried every kRetryMs, and kNoPackets ends
    // the wait with E_OUTOFMEMORY.
    for (;;) {
        if (s->stopping.load()) return 0;  // the run is stopping: the sample is dropped
        const HRESULT failure = failure_.load();
        if (FAILED(failure)) return failure;
        int r;
        {
            std::lock_guard lock(s->lock);
            r = s->pool->Acquire(packet);
            if (r == CMuxPktPoolRef::kAcquired) {
                if (!packet->Reserve(size)) return E_OUTOFMEMORY;
                if (size) std::memcpy(packet->data(), data, size);
                packet->size = size;
                packet->time = time;
                packet->sync = sync ? 1 : 0;
                packet->discontinuity = discontinuity ? 1 : 0;
                packet->endMarker = 0;
                // Queued in the same hold of the stream lock; a Stop that
                // flushed the queue meanwhile keeps it empty.
                if (s->stopping.load()) return 0;
                s->queue.Push(std::move(packet));
            }
        }
        if (r == CMuxPktPoolRef::kAcquired) break;
        if (r == CMuxPktPoolRef::kNoPackets) return E_OUTOFMEMORY;
        std::this_thread::sleep_for(std::chrono::milliseconds(kRetryMs));
    }
    // Called after the stream lock is released, so a napping mux thread picks up the new packet
    // without waiting out its nap.
    Wake();
    return 0;
}

int CMuxImpl::EndOfStream(int index) {
    StreamPtr s = Find(index);
    if (!s) return kNoStream;
    {
        std::lock_guard lock(s->lock);
        // Set under the stream lock, so the flag cannot land between a Deliver's last stopping
        // check and its Push.
        s->ended.store(true, std::memory_order_release);
    }
    Wake();
    return 1;
}

int CMuxImpl::Unblock(int index) {
    StreamPtr s = Find(index);
    if (!s) return kNoStream;
    s->pool->Unblock();
    return 0;
}

int CMuxImpl::FlushStream(int index) {
    StreamPtr s = Find(index);
    if (!s) return kNoStream;
    std::lock_guard lock(s->lock);
    s->queue.Flush();
    return 0;
}

int CMuxImpl::SetEnabled(int index, bool enabled) {
    StreamPtr s = Find(index);
    if (!s) return kNoStream;
    s->enabled.store(enabled);
    return 0;
}

// Prepares one enabled stream for a run. Its description is copied under descLock. Then, under the
// stream lock, the queue is emptied, the pool is sized by MuxPoolSize and refilled, and the stream
// chunk is added to the writer under `number`, the stream's position in the whole list.
int CMuxImpl::PrepareStream(Stream& s, uint16_t number) {
    s.pool->Unblock();
    MUX_STREAM_DESC desc;
    try {
        std::lock_guard lock(s.descLock);
        desc = s.desc;
    } catch (const std::bad_alloc&) { return E_OUTOFMEMORY; }
    int result = 0;
    std::lock_guard lock(s.lock);
    s.queue.Flush();
    uint32_t count = 0, capacity = 0;
    if (MuxPoolSize(desc, count, capacity) != 0) {
        result = kBadStream;
    } else {
        const HRESULT hr = s.pool->Fill(count, capacity);
        if (SUCCEEDED(hr)) s.pool->Reopen();
        else result = hr;
    }
    // The run flags, the time offset and the cached head are reset whatever the result, so no
    // stale head from the last run is reused.
    s.ended.store(false);
    s.stopping.store(false);
    s.timeOffset = 0;
    s.head = {};
    if (result == 0) {
        const int r = writer_.AddStreamChunk(desc, number);
        // The writer's kInvalidArgument becomes kBadStream; any other writer failure is reported
        // as E_OUTOFMEMORY.
        if (r != 0) result = r == CJRFChunkWriter::kInvalidArgument ? kBadStream : E_OUTOFMEMORY;
    }
    return result;
}

void CMuxImpl::ReleaseStreams(const std::vector<StreamPtr>& streams) {
    for (const StreamPtr& s : streams) {
        if (!s) continue;
        // Stopping is set first, so a producer's next check drops its sample instead of queueing
        // it. The pool is unblocked before the stream lock is taken, so a producer waiting for a
        // packet is released first.
        s->stopping.store(true);
        s->pool->Unblock();
        std::lock_guard lock(s->lock);
        s->queue.Flush();
        s->pool->Retire();
    }
}

int CMuxImpl::Start() {
    std::lock_guard control(control_);
    // Any mux thread of an earlier run is told to stop and is joined before run_ and failure_ are
    // reset; failure_ back at S_OK lets Deliver accept samples again.
    stop_.store(true);
    Wake();
    JoinThread();
    run_.clear();
    failure_.store(S_OK);
    if (writer_.Begin() != 0) return E_OUTOFMEMORY;

    const std::vector<StreamPtr> streams = Snapshot();
    int result = 0;
    int32_t tracks = 0;
    try {
        for (size_t i = 0; i < streams.size(); ++i) {
            Stream& s = *streams[i];
            // Every stream's track is reset. Enabled streams join run_ even when their preparation
            // fails, so the failure path releases them. Tracks count prepared streams only: with
            // [disabled, enabled, enabled], the tracks are -1, 0, 1 while the chunk numbers are 1
            // and 2.
            s.track = -1;
            if (!s.enabled.load()) continue;
            run_.push_back(streams[i]);
            const int r = PrepareStream(s, uint16_t(i));
            s.track = r == 0 ? tracks++ : -1;
            if (r != 0 && result == 0) result = r;
        }
    } catch (const std::bad_alloc&) { result = E_OUTOFMEMORY; }
    if (result == 0) {
        stop_.store(false);
        const HRESULT hr = StartThread();
        if (FAILED(hr)) {
            stop_.store(true);
            result = hr;
        }
    }
    if (result != 0) {
        // Nothing runs: no Deliver may wait for a mux thread that is not there.
        ReleaseStreams(run_);
        // Disabled streams, never in run_, are marked stopping too, so a Deliver to any stream
        // returns at once.
        for (const StreamPtr& s : streams) s->stopping.store(true);
        run_.clear();
        writer_.Clear();
    }
    return result;
}

int CMuxImpl::SetPaused(bool paused) {
    paused_.store(paused);
    Wake();
    return 0;
}

int CMuxImpl::Stop() {
    std::lock_guard control(control_);
    return StopLocked();
}

int CMuxImpl::StopLocked() {
    stop_.store(true);
    Wake();
    JoinThread();
    std::vector<StreamPtr> streams = Snapshot();
    // The list snapshot plus run_ reaches every listed stream and also run streams that
    // RemoveStream already took out of the list.
    streams.insert(streams.end(), run_.begin(), run_.end());
    ReleaseStreams(streams);
    run_.clear();
    writer_.Clear();
    return 0;
}

bool CMuxImpl::AddAttachment(const JRF_VideoTag& tag) {
    std::lock_guard lock(metaLock_);
    return writer_.AddAttachment(tag) == 0;
}

bool CMuxImpl::ClearAttachments() {
    std::lock_guard lock(metaLock_);
    writer_.ClearAttachments();
    return true;
}

bool CMuxImpl::SetInfoBlock(const uint8_t (&filmHash)[lumo::jrf::kInfoHashSize]) {
    std::lock_guard lock(metaLock_);
    std::memcpy(filmHash_, filmHash, sizeof(filmHash_));
    return true;
}

bool CMuxImpl::SetInfoName(const uint8_t (&filmName)[lumo::jrf::kInfoNameSize]) {
    std::lock_guard lock(metaLock_);
    std::memcpy(filmName_, filmName, sizeof(filmName_));
    return true;
}

int CMuxImpl::SetByteSink(CMuxNotify* notify) {
    notify_.store(notify);
    return 0;
}

int CMuxImpl::SetHeaderFlag(int32_t value) {
    std::lock_guard lock(metaLock_);
    writer_.SetHeaderFlag(value);
    return 0;
}

int CMuxImpl::Finalize() {
    std::lock_guard control(control_);
    // A mux thread that ended by itself is joined before the file is finalized here, on the
    // caller's thread.
    if (running_.load()) return E_UNEXPECTED;
    JoinThread();
    return FinalizeFile();
}

int CMuxImpl::FinalizeFile() {
    std::lock_guard lock(metaLock_);
    // The film hash and name are copied in under metaLock_ only now, so values set during the run
    // still reach the file.
    writer_.SetInfoHash(filmHash_);
    writer_.SetInfoName(filmName_);
    return writer_.Finalize();
}

int CMuxImpl::GetStreamState(int index, StreamState* state) {
    StreamPtr s = Find(index);
    if (!s || !state) return kNoStream;
    state->pool = s->pool->GetState();
    state->queued = s->queue.Size();
    state->ended = s->ended.load();
    state->stopping = s->stopping.load();
    return 0;
}

void CMuxImpl::Wake() {
    // The pending flag before the napping flag, and the other way round in
    // Nap: one of the two threads sees the other's store.
    wakePending_.store(true);
    // The condition variable is touched only while the mux thread naps, which keeps wakeLock_ off
    // the Deliver path. The notify runs under wakeLock_ so it cannot fall between Nap's predicate
    // check and its wait.
    if (!napping_.load()) return;
    std::lock_guard lock(wakeLock_);
    wakeCv_.notify_one();
}

// Returns whether a Wake cut the nap short. A Wake that came before the nap ends it at once,
// because wait_for checks the predicate first; the pending flag is cleared on the way out.
bool CMuxImpl::Nap(int ms) {
    napping_.store(true);
    std::unique_lock lock(wakeLock_);
    const bool woken = wakeCv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return wakePending_.load(); });
    napping_.store(false);
    wakePending_.store(false);
    return woken;
}

void CMuxImpl::EndRun(HRESULT writeError) {
    // The failure is stored before the pools are unblocked, so a woken producer returns it on its
    // next round instead of retrying.
    failure_.store(writeError);
    // Producers waiting for a packet wake up and get the error.
    for (const StreamPtr& s : run_) s->pool->Unblock();
    if (CMuxNotify* notify = notify_.load()) notify->OnWriteError(writeError);
}

void CMuxImpl::Run() {
    running_.store(true);
    int err = writer_.WriteHeadChunks();
    // The head reaches the file before the first packet.
    if (err == 0) err = writer_.Flush();
    bool finished = false;
    int spins = 0;
    while (err == 0 && !stop_.load()) {
        if (paused_.load()) {
            // Whatever the sink holds back reaches the file before a wait.
            if ((err = writer_.Flush()) != 0) break;
            Nap(kPausedMs);
            continue;
        }
        Stream* candidate = nullptr;
        int64_t candidateTime = 0;
        bool waiting = false;
        bool live = false;
        for (const StreamPtr& sp : run_) {
            Stream& s = *sp;
            if (!s.enabled.load()) continue;
            // The ended flag first: a stream that has ended has all its
            // packets queued, so an empty queue then really is the end.
            const bool ended = s.ended.load(std::memory_order_acquire);
            // A head seen before stays true until this thread pops or a
            // flush comes; an empty queue is looked at again.
            CMuxPacketQueue::Head& head = s.head;
            if (head.result == CMuxPacketQueue::kEmpty || head.flushes != s.queue.Flushes()) head = s.queue.Peek();
            switch (head.result) {
            case CMuxPacketQueue::kReady: {
                // Heads compete on their time minus the stream's offset, which PrepareStream sets
                // to 0. With heads at 40 and 33, the stream at 33 becomes the candidate; on a tie,
                // the earlier stream in run_ stays the candidate.
                const int64_t time = head.time - s.timeOffset;
                if (!candidate || time < candidateTime) {
                    candidate = &s;
                    candidateTime = time;
                }
                break;
            }
            case CMuxPacketQueue::kEndMarker: {
                CMuxPacketRef marker;
                s.queue.Pop(head, marker);
                s.ended.store(true, std::memory_order_release);
                continue;
            }
            case CMuxPacketQueue::kEmpty:
                if (!ended) waiting = true;
                break;
            }
            if (!ended) live = true;
        }
        // A packet goes out only when no unended stream has an empty queue, so a stream that may
        // still send an earlier time is waited for and the file stays in time order.
        if (!waiting && candidate) {
            CMuxPacketRef packet;
            if (candidate->queue.Pop(candidate->head, packet)) {
                const uint16_t flags = uint16_t((packet->sync ? lumo::jrf::kPacketFlagSync : 0) |
                                                (packet->discontinuity ? lumo::jrf::kPacketFlagDiscontinuity : 0));
                err = writer_.WritePacket(candidate->track, flags, packet->time, packet->data(), packet->size);
                spins = 0;
                packet.reset();  // back to its pool: a waiting producer wakes
            }
            // A flush since the pass: the next pass looks again.
            continue;
        }
        if (!live) {
            // With no candidate and no unended stream, the streams ended by themselves; finished
            // makes OnComplete report false.
            finished = true;
            break;
        }
        // A packet due any moment is waited for without sleeping.
        if (spins < kSpins) {
            ++spins;
            std::this_thread::yield();
            continue;
        }
        spins = 0;
        // Nothing to write for a while: a producer waiting for half its pool
        // to come back gets the packets that are free now, in case it is the
        // one that feeds the stream waited for.
        for (const StreamPtr& sp : run_) sp->pool->WakeWaiters();
        // A nap that nobody cut short: the bytes held back reach the file.
        if (!Nap(kRetryMs)) err = writer_.Flush();
    }

    // A write error outside a stop ends the run at once without finalizing; during a stop, the
    // file is still finalized.
    if (err != 0 && !stop_.load()) {
        running_.store(false);
        EndRun(err);
        return;
    }
    const int fr = FinalizeFile();
    const bool stopped = stop_.load();
    running_.store(false);
    if (fr != 0 && !stopped) {
        EndRun(fr);
        return;
    }
    // useStored is true when finalizing failed during a stop, or when the loop ended for a stop
    // rather than because every stream ended.
    if (CMuxNotify* notify = notify_.load()) notify->OnComplete(fr != 0 || !finished);
}
