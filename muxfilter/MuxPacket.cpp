#include "muxfilter/MuxPacket.h"

#include <limits>
#include <new>

#include "JRFFormat.h"

CMuxPacket::CMuxPacket(uint32_t capacity) {
    if (capacity) m_data = std::make_unique_for_overwrite<uint8_t[]>(capacity);
    m_capacity = capacity;
}

int32_t CMuxPacket::Release() {
    const int32_t n = m_refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (n > 0) return n;
    // The local reference keeps the pool alive until Return has left its lock,
    // even when this packet was the last thing holding it.
    std::shared_ptr<CMuxPktPoolRef> pool = std::move(m_pool);
    if (pool) pool->Return(std::unique_ptr<CMuxPacket>(this));
    else delete this;
    return n;
}

bool CMuxPacket::Reserve(uint32_t newSize) {
    if (newSize <= m_capacity) return true;
    try {
        m_data = std::make_unique_for_overwrite<uint8_t[]>(newSize);
    } catch (const std::bad_alloc&) {
        return false;
    }
    m_capacity = newSize;
    return true;
}

int MuxPoolSize(const MUX_STREAM_DESC& desc, uint32_t& count, uint32_t& capacity) {
    count = 0;
    capacity = 0;
    uint64_t bytes = 0;
    if (desc.kind == jrf::kStreamKindVideo) {
        bytes = desc.video.bitRate / 8;
        if (bytes < kMuxVideoMinCapacity) bytes = kMuxVideoMinCapacity;
        if (bytes > kMuxVideoMaxCapacity) bytes = kMuxVideoMaxCapacity;
        count = kMuxVideoPackets;
    } else if (desc.kind == jrf::kStreamKindAudio) {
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
        std::lock_guard lock(m_lock);
        m_count = count;
        m_capacity = capacity;
        m_live -= m_free.size();
        old.swap(m_free);
        for (uint32_t i = 0; i < count; ++i) {
            try {
                m_free.push_back(std::unique_ptr<CMuxPacket>(new CMuxPacket(capacity)));
                ++m_live;
            } catch (const std::bad_alloc&) {
                // A packet that cannot be made is left out.
            }
        }
        if (count && m_free.empty() && m_live == 0) hr = E_OUTOFMEMORY;
        m_retired = false;
    }
    m_available.notify_all();
    return hr;
}

int CMuxPktPoolRef::Acquire(CMuxPacketRef& out) {
    out.reset();
    std::unique_lock lock(m_lock);
    for (;;) {
        if (!m_free.empty()) {
            CMuxPacket* p = m_free.front().release();
            m_free.pop_front();
            p->m_pool = shared_from_this();
            p->AddRef();
            out = CMuxPacketRef::Adopt(p);
            return kAcquired;
        }
        if (m_live == 0) return kNoPackets;
        if (m_closed) return kClosed;
        ++m_waiters;
        m_available.wait(lock);
        --m_waiters;
    }
}

void CMuxPktPoolRef::Return(std::unique_ptr<CMuxPacket> packet) {
    std::unique_ptr<CMuxPacket> doomed;  // destroyed after the lock is left
    bool wakeOne = false, wakeAll = false;
    {
        std::lock_guard lock(m_lock);
        if (m_retired) {
            doomed = std::move(packet);
            --m_live;
            // The last packet gone: waiters must learn that none will come.
            wakeAll = m_waiters > 0 && m_live == 0;
        } else {
            packet->m_refCount.store(0, std::memory_order_relaxed);
            m_free.push_back(std::move(packet));
            wakeOne = m_waiters > 0;
        }
    }
    if (wakeAll) m_available.notify_all();
    else if (wakeOne) m_available.notify_one();
}

void CMuxPktPoolRef::Unblock() {
    {
        std::lock_guard lock(m_lock);
        m_closed = true;
    }
    m_available.notify_all();
}

void CMuxPktPoolRef::Reopen() {
    std::lock_guard lock(m_lock);
    m_closed = false;
}

void CMuxPktPoolRef::Retire() {
    std::deque<std::unique_ptr<CMuxPacket>> old;
    {
        std::lock_guard lock(m_lock);
        m_live -= m_free.size();
        old.swap(m_free);
        m_retired = true;
    }
    // A thread still waiting must see that the pool has nothing left.
    m_available.notify_all();
}

CMuxPktPoolRef::State CMuxPktPoolRef::GetState() const {
    std::lock_guard lock(m_lock);
    State s;
    s.count = m_count;
    s.capacity = m_capacity;
    s.free = m_free.size();
    s.live = m_live;
    s.waiters = m_waiters;
    s.closed = m_closed;
    s.retired = m_retired;
    return s;
}

void CMuxPacketQueue::Push(CMuxPacketRef packet) {
    std::lock_guard lock(m_lock);
    m_packets.push_back(std::move(packet));
}

CMuxPacketQueue::PeekResult CMuxPacketQueue::Peek(int64_t& time) const {
    std::lock_guard lock(m_lock);
    if (m_packets.empty()) return kEmpty;
    const CMuxPacket& p = *m_packets.front();
    time = p.time;
    return p.endMarker ? kEndMarker : kReady;
}

bool CMuxPacketQueue::Pop(CMuxPacketRef& out) {
    std::lock_guard lock(m_lock);
    if (m_packets.empty()) {
        out.reset();
        return false;
    }
    out = std::move(m_packets.front());
    m_packets.pop_front();
    return true;
}

void CMuxPacketQueue::Flush() {
    std::deque<CMuxPacketRef> old;
    {
        std::lock_guard lock(m_lock);
        old.swap(m_packets);
    }
    // The packets go back to their pools here, outside the queue lock.
}

size_t CMuxPacketQueue::Size() const {
    std::lock_guard lock(m_lock);
    return m_packets.size();
}
