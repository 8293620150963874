#include "muxfilter/MuxPacket.h"

#include <algorithm>
#include <limits>
#include <new>

#include "JRFFormat.h"

CMuxPacket::CMuxPacket(uint32_t capacity) : capacity_(capacity) {}

int32_t CMuxPacket::Release() {
    const int32_t n = refCount_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (n > 0) return n;
    // The local reference keeps the pool alive until Return has left its lock,
    // even when this packet was the last thing holding it.
    std::shared_ptr<CMuxPktPoolRef> pool = std::move(pool_);
    if (pool) pool->Return(std::unique_ptr<CMuxPacket>(this));
    else delete this;
    return n;
}

bool CMuxPacket::Reserve(uint32_t newSize) {
    if (newSize <= allocated_) return true;
    // The first sample sizes the buffer; a larger one later grows it at
    // least twofold, up to the starting capacity.
    const uint32_t grown = allocated_ > capacity_ / 2 ? capacity_ : allocated_ * 2;
    const uint32_t want = std::max(newSize, allocated_ ? grown : newSize);
    try {
        data_ = std::make_unique_for_overwrite<uint8_t[]>(want);
    } catch (const std::bad_alloc&) { return false; }
    allocated_ = want;
    if (want > capacity_) capacity_ = want;
    return true;
}

int MuxPoolSize(const MUX_STREAM_DESC& desc, uint32_t& count, uint32_t& capacity) {
    count = 0;
    capacity = 0;
    uint64_t bytes = 0;
    if (desc.kind == lumo::jrf::kStreamKindVideo) {
        bytes = desc.video.bitRate / 8;
        if (bytes < kMuxVideoMinCapacity) bytes = kMuxVideoMinCapacity;
        if (bytes > kMuxVideoMaxCapacity) bytes = kMuxVideoMaxCapacity;
        count = kMuxVideoPackets;
    } else if (desc.kind == lumo::jrf::kStreamKindAudio) {
        if (desc.audio.sampleRate == 0) return -1;
        // One second of 16-bit samples.
        bytes = 2ull * desc.audio.channels * desc.audio.sampleRate;
        count = kMuxAudioPackets;
    } else {
        return -1;
    }
    bytes = (bytes + 7) & ~uint64_t(7);
    if (bytes > std::numeric_limits<uint32_t>::max()) {
        count = 0;
        return -1;
    }
    capacity = uint32_t(bytes);
    return 0;
}

std::shared_ptr<CMuxPktPoolRef> CMuxPktPoolRef::Create() {
    return std::shared_ptr<CMuxPktPoolRef>(new CMuxPktPoolRef());
}

CMuxPktPoolRef::~CMuxPktPoolRef() = default;

HRESULT CMuxPktPoolRef::Fill(uint32_t count, uint32_t capacity) {
    std::deque<std::unique_ptr<CMuxPacket>> old;
    HRESULT hr = S_OK;
    {
        std::lock_guard lock(lock_);
        count_ = count;
        capacity_ = capacity;
        live_ -= free_.size();
        old.swap(free_);
        for (uint32_t i = 0; i < count; ++i) {
            try {
                free_.push_back(std::unique_ptr<CMuxPacket>(new CMuxPacket(capacity)));
                ++live_;
            } catch (const std::bad_alloc&) {
                // A packet that cannot be made is left out.
            }
        }
        if (count && free_.empty() && live_ == 0) hr = E_OUTOFMEMORY;
        retired_ = false;
    }
    available_.notify_all();
    return hr;
}

int CMuxPktPoolRef::Acquire(CMuxPacketRef& out) {
    out.reset();
    std::unique_lock lock(lock_);
    for (;;) {
        if (!free_.empty()) {
            CMuxPacket* p = free_.front().release();
            free_.pop_front();
            p->pool_ = shared_from_this();
            p->AddRef();
            out = CMuxPacketRef::Adopt(p);
            return kAcquired;
        }
        if (live_ == 0) return kNoPackets;
        if (closed_) return kClosed;
        ++waiters_;
        available_.wait(lock);
        --waiters_;
    }
}

void CMuxPktPoolRef::Return(std::unique_ptr<CMuxPacket> packet) {
    std::unique_ptr<CMuxPacket> doomed;  // destroyed after the lock is left
    bool wakeOne = false, wakeAll = false;
    {
        std::lock_guard lock(lock_);
        if (retired_) {
            doomed = std::move(packet);
            --live_;
            // The last packet gone: waiters must learn that none will come.
            wakeAll = waiters_ > 0 && live_ == 0;
        } else {
            packet->refCount_.store(0, std::memory_order_relaxed);
            free_.push_back(std::move(packet));
            // A waiter wakes once half of the pool is free again, not
            // for every packet: one wake-up fetches several.
            const size_t batch = std::min<size_t>(std::max<size_t>(count_ / 2, 1), live_);
            wakeOne = waiters_ > 0 && free_.size() >= batch;
        }
    }
    if (wakeAll) available_.notify_all();
    else if (wakeOne) available_.notify_one();
}

void CMuxPktPoolRef::Unblock() {
    {
        std::lock_guard lock(lock_);
        closed_ = true;
    }
    available_.notify_all();
}

void CMuxPktPoolRef::Reopen() {
    std::lock_guard lock(lock_);
    closed_ = false;
}

void CMuxPktPoolRef::Retire() {
    std::deque<std::unique_ptr<CMuxPacket>> old;
    {
        std::lock_guard lock(lock_);
        live_ -= free_.size();
        old.swap(free_);
        retired_ = true;
    }
    // A thread still waiting must see that the pool has nothing left.
    available_.notify_all();
}

CMuxPktPoolRef::State CMuxPktPoolRef::GetState() const {
    std::lock_guard lock(lock_);
    State s;
    s.count = count_;
    s.capacity = capacity_;
    s.free = free_.size();
    s.live = live_;
    s.waiters = waiters_;
    s.closed = closed_;
    s.retired = retired_;
    return s;
}

void CMuxPacketQueue::Push(CMuxPacketRef packet) {
    std::lock_guard lock(lock_);
    packets_.push_back(std::move(packet));
}

CMuxPacketQueue::PeekResult CMuxPacketQueue::Peek(int64_t& time) const {
    std::lock_guard lock(lock_);
    if (packets_.empty()) return kEmpty;
    const CMuxPacket& p = *packets_.front();
    time = p.time;
    return p.endMarker ? kEndMarker : kReady;
}

bool CMuxPacketQueue::Pop(CMuxPacketRef& out) {
    std::lock_guard lock(lock_);
    if (packets_.empty()) {
        out.reset();
        return false;
    }
    out = std::move(packets_.front());
    packets_.pop_front();
    return true;
}

void CMuxPacketQueue::Flush() {
    std::deque<CMuxPacketRef> old;
    {
        std::lock_guard lock(lock_);
        old.swap(packets_);
    }
    // The packets go back to their pools here, outside the queue lock.
}

size_t CMuxPacketQueue::Size() const {
    std::lock_guard lock(lock_);
    return packets_.size();
}
