#pragma once
// Reference-counted packets, the blocking per-stream packet pool and the
// per-stream packet queue of the mux engine.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "MuxStreamDesc.h"
#include "muxfilter/SpinWait.h"
#include "platform/PageMemory.h"
#include "platform/WinTypes.h"

// Base of the intrusively counted objects here. The count changes only
// atomically; the object deletes itself when it reaches 0 or less.
class CRefObj {
public:
    CRefObj() = default;
    CRefObj(const CRefObj&) = delete;
    CRefObj& operator=(const CRefObj&) = delete;

    virtual int32_t AddRef() { return refCount_.fetch_add(1, std::memory_order_relaxed) + 1; }
    virtual int32_t Release() {
        const int32_t n = refCount_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (n <= 0) delete this;
        return n;
    }
    int32_t RefCount() const { return refCount_.load(std::memory_order_acquire); }

protected:
    virtual ~CRefObj() = default;
    std::atomic<int32_t> refCount_{0};
};

// Holds one reference on a CRefObj-derived object.
template <class T>
class CRefPtr {
public:
    CRefPtr() = default;
    // Takes over a reference the caller already holds.
    static CRefPtr Adopt(T* p) {
        CRefPtr r;
        r.p_ = p;
        return r;
    }
    explicit CRefPtr(T* p) : p_(p) {
        if (p_) p_->AddRef();
    }
    CRefPtr(const CRefPtr& o) : p_(o.p_) {
        if (p_) p_->AddRef();
    }
    CRefPtr(CRefPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    CRefPtr& operator=(CRefPtr o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~CRefPtr() { reset(); }

    void reset() {
        if (T* p = std::exchange(p_, nullptr)) p->Release();
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    T& operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

class CMuxPktPoolRef;

// One encoded sample on its way from a streaming thread to the mux thread.
class CMuxPacket : public CRefObj {
public:
    // A packet for samples of up to `capacity` bytes; its buffer is made by
    // the first Reserve, as large as that sample needs.
    explicit CMuxPacket(uint32_t capacity);

    // At 0 a packet taken from a pool goes back to it; any other deletes itself.
    int32_t Release() override;

    // Makes room for `size` bytes; false when the buffer cannot grow.
    bool Reserve(uint32_t size);

    uint8_t* data() { return buffer_; }
    const uint8_t* data() const { return buffer_; }
    uint32_t capacity() const { return capacity_; }

    uint32_t size = 0;
    int64_t time = 0;
    uint8_t sync = 0;
    uint8_t discontinuity = 0;
    uint8_t endMarker = 0;  // a queued packet with this set ends its stream

private:
    friend class CMuxPktPoolRef;
    friend struct std::default_delete<CMuxPacket>;
    ~CMuxPacket() override;

    uint8_t* buffer_ = nullptr;              // in data_ or in slab_
    std::unique_ptr<uint8_t[]> data_;        // a buffer of its own
    std::shared_ptr<lumo::PageBlock> slab_;  // or a slot of its pool's block
    uint32_t capacity_ = 0;                  // the starting capacity, or the grown buffer's size
    uint32_t allocated_ = 0;                 // bytes of the buffer
    // Set while the packet is out of its pool. The pool keeps itself alive
    // while any of its packets is out, so a late return never finds it gone.
    CMuxPktPoolRef* pool_ = nullptr;
};

using CMuxPacketRef = CRefPtr<CMuxPacket>;

// Packet count and buffer size of a stream's pool. 0, or -1 for a description
// that has no pool size (a kind other than video and audio, an audio sample
// rate of 0, a buffer size out of range).
int MuxPoolSize(const MUX_STREAM_DESC& desc, uint32_t& count, uint32_t& capacity);

constexpr uint32_t kMuxVideoPackets = 20;
constexpr uint32_t kMuxAudioPackets = 500;
constexpr uint32_t kMuxVideoMinCapacity = 131'072;
constexpr uint32_t kMuxVideoMaxCapacity = 2'097'152;

// A fixed set of packets for one stream. A thread that finds no free packet
// waits until half the pool has come back (one packet for a pool of one to
// three) or the pool is unblocked; it spins for up to 50 us before it
// sleeps. Streaming threads call Acquire, the mux thread returns packets, the
// control thread fills, reopens and retires. lock_ guards every field but
// freeCount_; it is taken after the engine's stream lock and a queue's lock.
// Always owned through std::shared_ptr (see Create).
class CMuxPktPoolRef : public std::enable_shared_from_this<CMuxPktPoolRef> {
public:
    enum AcquireResult : int {
        kAcquired = 0,
        kClosed = 1,     // closed and no free packet
        kNoPackets = 2,  // the pool owns no packet at all: waiting would never end
    };

    static std::shared_ptr<CMuxPktPoolRef> Create();
    ~CMuxPktPoolRef();
    CMuxPktPoolRef(const CMuxPktPoolRef&) = delete;
    CMuxPktPoolRef& operator=(const CMuxPktPoolRef&) = delete;

    // Replaces the free packets with `count` new ones of `capacity` bytes and
    // clears the retired state. 0; E_OUTOFMEMORY when not one packet could be
    // made (the pool then has none and Acquire says so at once).
    HRESULT Fill(uint32_t count, uint32_t capacity);
    int Acquire(CMuxPacketRef& out);
    void Unblock();
    // Wakes threads waiting in Acquire when any packet is free, short of a
    // batch: the mux thread calls it when it has nothing to write, since a
    // producer waiting for a batch may be the one that must deliver next.
    void WakeWaiters();
    void Reopen();
    void Retire();

    struct State {
        uint32_t count = 0;     // packets of the last Fill
        uint32_t capacity = 0;  // their starting buffer size
        size_t free = 0;        // packets in the free list
        size_t live = 0;        // packets that exist, free or out
        int32_t waiters = 0;    // threads waiting in Acquire
        bool closed = false;
        bool retired = false;
    };
    State GetState() const;

private:
    friend class CMuxPacket;
    CMuxPktPoolRef() = default;
    void Return(std::unique_ptr<CMuxPacket> packet);
    // The free packets a waiting taker is woken for (lock_ held).
    size_t WakeBatch() const;
    // A first buffer for a packet of this pool: a slot of one block shared
    // by the pool's packets, made for `count` slots of the first size asked
    // for (at most the pool's capacity), so that a run's buffers take few
    // page faults. nullptr when the size does not fit; the packet then
    // makes its own.
    uint8_t* TakeSlot(uint32_t size, std::shared_ptr<lumo::PageBlock>& holder, uint32_t& usable);

    mutable lumo::mux::CSpinningMutex lock_;
    std::condition_variable_any available_;
    std::deque<std::unique_ptr<CMuxPacket>> free_;
    // free_.size(), stored under lock_ (by Return only once a wake batch is
    // free), read by a spinning Acquire without the lock.
    alignas(64) std::atomic<size_t> freeCount_{0};
    char freeCountLine_[64 - sizeof(std::atomic<size_t>)] = {};  // nothing else on its line
    std::shared_ptr<lumo::PageBlock> slab_;                      // slots for the packets of the last Fill
    uint32_t slotSize_ = 0;
    uint32_t slotsTaken_ = 0;
    bool slabTried_ = false;
    uint64_t fills_ = 0;                    // Fill calls: a block made for an earlier fill is dropped
    size_t out_ = 0;                        // packets taken and not back yet
    std::shared_ptr<CMuxPktPoolRef> self_;  // set while out_ > 0
    uint32_t count_ = 0;
    uint32_t capacity_ = 0;
    size_t live_ = 0;
    int32_t waiters_ = 0;
    bool closed_ = false;
    bool retired_ = false;
};

// The packets of one stream waiting for the mux thread, oldest first. A
// streaming thread pushes, the mux thread peeks and pops, any thread may
// flush. The list is kept in two parts so that the two threads seldom take
// the same lock: pushes go to incoming_ (pushLock_), peeks and pops work on
// taken_ (takeLock_), which takes over all of incoming_ at once when it runs
// empty. Lock order: takeLock_, then pushLock_, then a pool's lock.
class CMuxPacketQueue {
public:
    enum PeekResult { kEmpty, kReady, kEndMarker };

    // What the mux thread saw first in the queue, and the flush count then:
    // it stays true until the mux thread pops or a flush comes.
    struct Head {
        PeekResult result = kEmpty;
        int64_t time = 0;
        uint64_t flushes = 0;
    };

    void Push(CMuxPacketRef packet);
    // Looks at the first packet.
    Head Peek() const;
    // Takes the first packet when no flush came since `head` was read, and
    // reads the next one into `head`; false when the head is stale or empty.
    bool Pop(Head& head, CMuxPacketRef& out);
    // Gives every queued packet back to its pool.
    void Flush();
    // How many flushes there were: a Head of another count is stale.
    uint64_t Flushes() const { return flushes_.load(std::memory_order_acquire); }
    size_t Size() const;

private:
    Head HeadLocked() const;  // takeLock_ held

    // Moves incoming_ into an empty taken_; false when both are empty.
    // takeLock_ held.
    bool Refill() const;

    mutable lumo::mux::CSpinningMutex takeLock_;
    mutable lumo::mux::CSpinningMutex pushLock_;
    mutable std::deque<CMuxPacketRef> taken_;     // older packets
    mutable std::deque<CMuxPacketRef> incoming_;  // newer packets
    std::atomic<uint64_t> flushes_{0};            // written under both locks
};
