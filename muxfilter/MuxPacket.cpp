#include "muxfilter/MuxPacket.h"

#include <algorithm>
#include <limits>
#include <new>

#include "JRFFormat.h"
#include "muxfilter/SpinWait.h"

namespace {
// How long a thread that finds its pool empty spins for packets coming back
// before it sleeps: while the mux thread keeps up it gives one back every
// few microseconds, and a sleeping producer costs a wake-up per batch.
constexpr std::chrono::microseconds kAcquireSpin{50};
}  // namespace

CMuxPacket::CMuxPacket(uint32_t capacity) : capacity_(capacity) {}

CMuxPacket::~CMuxPacket() {
    if (slab_) lumo::PoisonForSanitizer(buffer_, allocated_);
}

int32_t CMuxPacket::Release() {
    const int32_t n = refCount_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (n > 0) return n;
    // The pool stays alive while one of its packets is out.
    if (CMuxPktPoolRef* pool = std::exchange(pool_, nullptr)) pool->Return(std::unique_ptr<CMuxPacket>(this));
    else delete this;
    return n;
}

bool CMuxPacket::Reserve(uint32_t newSize) {
    if (newSize <= allocated_) return true;
    // The first sample sizes the buffer; a larger one later grows it at
    // least twofold, up to the starting capacity.
    const uint32_t grown = allocated_ > capacity_ / 2 ? capacity_ : allocated_ * 2;
    const uint32_t want = std::max(newSize, allocated_ ? grown : newSize);
    // A first buffer comes from the pool's shared block when it fits there.
    if (allocated_ == 0 && pool_) {
        uint32_t usable = 0;
        if (uint8_t* p = pool_->TakeSlot(want, slab_, usable)) {
            data_.reset();
            buffer_ = p;
            allocated_ = usable;
            return true;
        }
    }
    try {
        data_ = std::make_unique_for_overwrite<uint8_t[]>(want);
    } catch (const std::bad_alloc&) { return false; }
    if (slab_) lumo::PoisonForSanitizer(buffer_, allocated_);  // the slot left behind
    buffer_ = data_.get();
    slab_.reset();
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
    // Both released after the lock is left.
    std::shared_ptr<lumo::PageBlock> oldSlab;
    std::deque<std::unique_ptr<CMuxPacket>> old;
    HRESULT hr = S_OK;
    {
        std::lock_guard lock(lock_);
        count_ = count;
        // The next run's first sample sizes a new block; packets still out
        // keep the old one.
        oldSlab = std::move(slab_);
        slabTried_ = false;
        slotsTaken_ = 0;
        ++fills_;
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
        freeCount_.store(free_.size(), std::memory_order_relaxed);
        if (count && free_.empty() && live_ == 0) hr = E_OUTOFMEMORY;
        retired_ = false;
    }
    available_.notify_all();
    return hr;
}

int CMuxPktPoolRef::Acquire(CMuxPacketRef& out) {
    out.reset();
    bool spun = false;
    std::unique_lock lock(lock_);
    for (;;) {
        if (!free_.empty()) {
            CMuxPacket* p = free_.front().release();
            free_.pop_front();
            freeCount_.store(free_.size(), std::memory_order_relaxed);
            p->pool_ = this;
            if (out_++ == 0) self_ = shared_from_this();
            p->AddRef();
            out = CMuxPacketRef::Adopt(p);
            return kAcquired;
        }
        if (live_ == 0) return kNoPackets;
        if (closed_) return kClosed;
        if (!spun) {
            // Packets due back any moment are waited for awake, outside the
            // lock, until a batch is there: the one-by-one hand-over a
            // spinning taker would cause costs both threads the lock.
            spun = true;
            const size_t batch = WakeBatch();
            lock.unlock();
            lumo::mux::SpinUntil([&] { return freeCount_.load(std::memory_order_relaxed) >= batch; }, kAcquireSpin);
            lock.lock();
            continue;
        }
        ++waiters_;
        available_.wait(lock);
        --waiters_;
    }
}

void CMuxPktPoolRef::Return(std::unique_ptr<CMuxPacket> packet) {
    // Released last of all: the last packet back may be all that kept the
    // pool alive.
    std::shared_ptr<CMuxPktPoolRef> keepAlive;
    std::unique_ptr<CMuxPacket> doomed;  // destroyed after the lock is left
    bool wakeOne = false, wakeAll = false;
    {
        std::lock_guard lock(lock_);
        if (--out_ == 0) keepAlive = std::move(self_);
        if (retired_) {
            doomed = std::move(packet);
            --live_;
            // The last packet gone: waiters must learn that none will come.
            wakeAll = waiters_ > 0 && live_ == 0;
        } else {
            packet->refCount_.store(0, std::memory_order_relaxed);
            free_.push_back(std::move(packet));
            // A spinning taker only asks whether a batch is there: a store
            // for every packet would pull the line over to it each time.
            const bool batch = free_.size() >= WakeBatch();
            if (batch) freeCount_.store(free_.size(), std::memory_order_relaxed);
            wakeOne = waiters_ > 0 && batch;
        }
        // The wake-up below runs outside the lock: the pool must outlive it
        // even when another packet's return lets it go meanwhile.
        if ((wakeOne || wakeAll) && !keepAlive) keepAlive = self_;
    }
    if (wakeAll) available_.notify_all();
    else if (wakeOne) available_.notify_one();
}

void CMuxPktPoolRef::WakeWaiters() {
    {
        std::lock_guard lock(lock_);
        if (waiters_ == 0 || free_.empty()) return;
    }
    available_.notify_all();
}

uint8_t* CMuxPktPoolRef::TakeSlot(uint32_t size, std::shared_ptr<lumo::PageBlock>& holder, uint32_t& usable) {
    std::shared_ptr<lumo::PageBlock> made;  // released outside the lock when not used
    std::unique_lock lock(lock_);
    if (size == 0 || size > capacity_ || count_ == 0) return nullptr;
    if (!slab_) {
        if (slabTried_) return nullptr;
        slabTried_ = true;
        // Cache-line slots, so that neighbours written and read by two
        // threads share no line.
        const size_t slot = (size_t(size) + 63) & ~size_t(63);
        const size_t bytes = slot * count_;
        const uint64_t fill = fills_;
        // The mapping is made outside the lock the mux thread returns
        // packets under.
        lock.unlock();
        try {
            made = std::make_shared<lumo::PageBlock>(bytes);
        } catch (const std::bad_alloc&) {}
        if (!made || made->empty()) return nullptr;
        // Every byte is unusable until a slot is handed out.
        lumo::PoisonForSanitizer(made->data(), made->size());
        lock.lock();
        if (fills_ != fill || slab_) return nullptr;  // a new fill came meanwhile
        slab_ = std::move(made);
        slotSize_ = uint32_t(slot);
        slotsTaken_ = 0;
    }
    if (size > slotSize_ || slotsTaken_ == count_) return nullptr;
    holder = slab_;
    // No more than the starting capacity, so that capacity() and the
    // growth rule stay those of a buffer of its own.
    usable = std::min(slotSize_, capacity_);
    uint8_t* p = slab_->data() + size_t(slotsTaken_++) * slotSize_;
    lumo::UnpoisonForSanitizer(p, usable);
    return p;
}

size_t CMuxPktPoolRef::WakeBatch() const {
    // Half of the pool, not every packet: one wake-up fetches several.
    return std::min<size_t>(std::max<size_t>(count_ / 2, 1), live_);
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
        freeCount_.store(0, std::memory_order_relaxed);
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
    std::lock_guard lock(pushLock_);
    incoming_.push_back(std::move(packet));
}

bool CMuxPacketQueue::Refill() const {
    if (!taken_.empty()) return true;
    std::lock_guard lock(pushLock_);
    taken_.swap(incoming_);
    return !taken_.empty();
}

CMuxPacketQueue::Head CMuxPacketQueue::HeadLocked() const {
    Head head;
    head.flushes = flushes_.load(std::memory_order_relaxed);
    if (!Refill()) return head;
    const CMuxPacket& p = *taken_.front();
    head.time = p.time;
    head.result = p.endMarker ? kEndMarker : kReady;
    return head;
}

CMuxPacketQueue::Head CMuxPacketQueue::Peek() const {
    std::lock_guard lock(takeLock_);
    return HeadLocked();
}

bool CMuxPacketQueue::Pop(Head& head, CMuxPacketRef& out) {
    out.reset();
    std::lock_guard lock(takeLock_);
    if (head.result == kEmpty || head.flushes != flushes_.load(std::memory_order_relaxed) || !Refill()) {
        head = HeadLocked();
        return false;
    }
    out = std::move(taken_.front());
    taken_.pop_front();
    head = HeadLocked();
    return true;
}

void CMuxPacketQueue::Flush() {
    std::deque<CMuxPacketRef> taken, incoming;
    {
        std::lock_guard take(takeLock_);
        std::lock_guard push(pushLock_);
        taken.swap(taken_);
        incoming.swap(incoming_);
        flushes_.fetch_add(1, std::memory_order_release);
    }
    // The packets go back to their pools here, outside the queue locks.
}

size_t CMuxPacketQueue::Size() const {
    std::lock_guard take(takeLock_);
    std::lock_guard push(pushLock_);
    return taken_.size() + incoming_.size();
}
