/*
 * Test filters built on the splitter, codec and clocked-renderer bases, plus helpers that write
 * the packet file the splitter reads. MakePackets lays out interleaved video and audio packets and
 * WritePacketFile stores them. TestSplitter indexes the file when its input connects, hands
 * records out in file order from ReadPacket, and moves back to key frames in SeekTo. DelayDecoder
 * holds and lengthens samples on their way downstream. ClockedTestRenderer records the media
 * position of each frame it presents and lets a test thread hold presents or wait on its condition
 * variable.
 */
#pragma once
// Filters on the splitter, codec and clocked-renderer bases, and the small
// packet file the test splitter reads:
//   "LTP1", then records: stream (u8), flags (u8, 1 = key frame), size (LE32),
//   start (LE64), stop (LE64), payload.
// Payload byte i of a packet is (start / 1000 + i) & 0xFF.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <string>
#include <vector>

#include "platform/ByteOrder.h"
#include "platform/ClockedRenderer.h"
#include "platform/CodecTransform.h"
#include "platform/SplitterFilter.h"
#include "tests/common/FilterHarness.h"

namespace lumo::test {

// Stream 1 + flags 1 + size 4 + start 8 + stop 8 bytes. The writer and the reader both use offsets
// 2, 6 and 14.
constexpr size_t kRecordHead = 22;
constexpr REFERENCE_TIME kFrame = 400000;        // video: 25 frames a second
constexpr REFERENCE_TIME kAudioPacket = 200000;  // audio: 20 ms packets

// Truncated to 8 bits. For start 400000 and i = 3: 400 + 3 = 403, and 403 & 0xFF = 147.
inline uint8_t PacketByte(REFERENCE_TIME start, size_t i) { return uint8_t(start / 1000 + REFERENCE_TIME(i)); }

struct FilePacket {
    uint8_t stream;
    bool key;
    REFERENCE_TIME start, stop;
    uint32_t size;
};

// Video frames (a key frame every keyEvery) and audio packets over
// `duration`; audio is stored `audioLag` after the video of the same time.
inline std::vector<FilePacket> MakePackets(REFERENCE_TIME duration, int keyEvery = 5, REFERENCE_TIME audioLag = 0,
                                           bool audio = true) {
    // Video frame i is a key frame when i % keyEvery is 0, so frame 0 always is. Sizes cycle
    // through 200, 290, ... 740 every seven frames. Audio packets are 64 bytes and all key.
    std::vector<FilePacket> video, sound, all;
    for (int i = 0; REFERENCE_TIME(i) * kFrame < duration; ++i)
        video.push_back({0, i % keyEvery == 0, i * kFrame, (i + 1) * kFrame, uint32_t(200 + (i % 7) * 90)});
    if (audio)
        for (int i = 0; REFERENCE_TIME(i) * kAudioPacket < duration; ++i)
            sound.push_back({1, true, i * kAudioPacket, (i + 1) * kAudioPacket, 64});
    size_t a = 0;
    for (const FilePacket& v : video) {
        while (a < sound.size() && sound[a].start + audioLag <= v.start) all.push_back(sound[a++]);
        all.push_back(v);
    }
    while (a < sound.size()) all.push_back(sound[a++]);
    return all;
}

inline void WritePacketFile(const std::filesystem::path& path, const std::vector<FilePacket>& packets) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write("LTP1", 4);
    for (const FilePacket& p : packets) {
        uint8_t head[kRecordHead];
        head[0] = p.stream;
        head[1] = p.key ? 1 : 0;
        lumo::PutLE32(head + 2, p.size);
        lumo::PutLE64(head + 6, uint64_t(p.start));
        lumo::PutLE64(head + 14, uint64_t(p.stop));
        out.write(reinterpret_cast<const char*>(head), kRecordHead);
        std::string payload(p.size, '\0');
        for (size_t i = 0; i < p.size; ++i) payload[i] = char(PacketByte(p.start, i));
        out.write(payload.data(), std::streamsize(payload.size()));
    }
}

// The splitter's pins offer these types, and the decoder and renderer check their major types.
inline CMediaType TestVideoType() { return VideoType(Subtype(0x7E57), kFrame); }
inline CMediaType TestAudioType() {
    CMediaType mt(&MEDIATYPE_Audio);
    GUID sub = Subtype(0xA0D1);
    mt.SetSubtype(&sub);
    return mt;
}

// Reads the packet file: pin 0 video, pin 1 audio (when the file has any).
class TestSplitter final : public CSplitterFilter {
public:
    TestSplitter() : CSplitterFilter("test splitter", nullptr, GUID_NULL) {}

    void SetQueueBounds(size_t bytes, size_t packets, size_t hardFactor, int stallMs = 2000) {
        queueBytes_ = bytes;
        queuePackets_ = packets;
        hardFactor_ = hardFactor;
        stallTime_ = std::chrono::milliseconds(stallMs);
    }

    // Any stream major type is accepted; the subtype is not checked.
    HRESULT CheckInputType(const CMediaType* mt) override { return mt->majortype == MEDIATYPE_Stream ? S_OK : S_FALSE; }

    // Checks the magic, then walks the records. A record for a stream above 1, or one whose
    // payload runs past the end, rejects the file. Trailing bytes shorter than a header are
    // ignored. `largest` starts at 1, so pin buffers are at least one byte even when every payload
    // is empty.
    HRESULT OnInputConnected(IAsyncReader* reader) override {
        reader_ = reader;
        index_.clear();
        LONGLONG total = 0, available = 0;
        if (FAILED(reader->Length(&total, &available))) return E_FAIL;
        BYTE magic[4];
        if (total < 4 || reader->SyncRead(0, 4, magic) != S_OK || std::memcmp(magic, "LTP1", 4) != 0)
            return VFW_E_INVALID_FILE_FORMAT;
        bool audio = false;
        uint32_t largest = 1;
        for (LONGLONG at = 4; at + LONGLONG(kRecordHead) <= total;) {
            BYTE head[kRecordHead];
            if (reader->SyncRead(at, LONG(kRecordHead), head) != S_OK) return VFW_E_INVALID_FILE_FORMAT;
            Record r{at,
                     head[0],
                     head[1] != 0,
                     REFERENCE_TIME(lumo::GetLE64(head + 6)),
                     REFERENCE_TIME(lumo::GetLE64(head + 14)),
                     lumo::GetLE32(head + 2)};
            if (r.stream > 1 || at + LONGLONG(kRecordHead) + r.size > total) return VFW_E_INVALID_FILE_FORMAT;
            audio = audio || r.stream == 1;
            largest = std::max(largest, r.size);
            duration_ = std::max(duration_, r.stop);
            index_.push_back(r);
            at += LONGLONG(kRecordHead) + r.size;
        }
        // Pins are made on the first connection only; later connections reuse them. Both pins are
        // sized by the largest payload of either stream.
        if (OutputCount() == 0) {
            AddOutputPin(u"Video", {TestVideoType()}, LONG(largest));
            if (audio) AddOutputPin(u"Audio", {TestAudioType()}, LONG(largest));
        }
        return S_OK;
    }
    void OnInputDisconnected() override { reader_ = nullptr; }

    HRESULT ReadPacket(lumo::SplitterPacket& packet) override {
        // S_FALSE marks the end of the index. Empty records skip the read and give an empty
        // packet.
        if (next_ >= index_.size()) return S_FALSE;
        const Record& r = index_[next_++];
        packet.pin = r.stream;
        packet.data.resize(r.size);
        packet.start = r.start;
        packet.stop = r.stop;
        packet.sync = r.key;
        if (r.size && reader_->SyncRead(r.offset + LONGLONG(kRecordHead), LONG(r.size), packet.data.data()) != S_OK)
            return E_FAIL;
        return S_OK;
    }

    // From the latest key frame at or before the position of each stream.
    HRESULT SeekTo(REFERENCE_TIME position) override {
        // Each stream's start is first set to its first record, then moved to every later key
        // record starting at or before the position, so it ends on the last one. Taking the
        // earlier of the two starts means neither stream misses its key frame. With keyEvery 5 and
        // position 1,000,000, video starts at frame 0 and audio at the packet at 1,000,000, so
        // reading starts at frame 0. A file without audio leaves from[1] at kNone, and min picks
        // video.
        constexpr size_t kNone = SIZE_MAX;
        size_t from[2] = {kNone, kNone};
        for (size_t i = 0; i < index_.size(); ++i) {
            size_t& f = from[index_[i].stream];
            if (f == kNone || (index_[i].key && index_[i].start <= position)) f = i;
        }
        next_ = std::min(from[0], from[1]);
        // Only when the index is empty.
        if (next_ == kNone) next_ = index_.size();
        seeks.push_back(position);
        return S_OK;
    }
    REFERENCE_TIME Duration() override { return duration_; }

    std::vector<REFERENCE_TIME> seeks;  // control thread

private:
    struct Record {
        LONGLONG offset;
        uint8_t stream;
        bool key;
        REFERENCE_TIME start, stop;
        uint32_t size;
    };
    IAsyncReader* reader_ = nullptr;
    std::vector<Record> index_;
    size_t next_ = 0;
    REFERENCE_TIME duration_ = 0;
};

// A "decoder" that holds `delay` samples before it gives each out, with
// output `growth` bytes longer than its input (so outputs vary in size and
// some exceed the allocator's buffers). Optionally fails at a sample or
// waits at one until released.
// A codec whose output type is its input type.
class PassThroughCodec : public CCodecTransform {
public:
    using CCodecTransform::CCodecTransform;
    // Only identical input and output types pass. The one output type offered is the input's
    // current type.
    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override {
        return *in == *out ? S_OK : S_FALSE;
    }
    HRESULT GetMediaType(int position, CMediaType* mt) override {
        if (position != 0) return VFW_S_NO_MORE_ITEMS;
        *mt = InputPin()->CurrentMediaType();
        return S_OK;
    }
};

class DelayDecoder final : public PassThroughCodec {
public:
    explicit DelayDecoder(size_t delay, LONG growth = 0, LONG bufferSize = 4096)
        : PassThroughCodec("delay decoder", nullptr, GUID_NULL), delay_(delay), growth_(growth),
          bufferSize_(bufferSize) {}

    HRESULT CheckInputType(const CMediaType* mt) override {
        return mt->majortype == MEDIATYPE_Video || mt->majortype == MEDIATYPE_Audio ? S_OK : S_FALSE;
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
        // At least three buffers of at least bufferSize_ bytes each.
        request->cBuffers = std::max<LONG>(request->cBuffers, 3);
        request->cbBuffer = std::max<LONG>(request->cbBuffer, bufferSize_);
        ALLOCATOR_PROPERTIES actual{};
        return allocator->SetProperties(request, &actual);
    }

    HRESULT Process(IMediaSample* input) override {
        // n is this call's zero-based count, so failAt and waitAt name a sample by order, and -1
        // never matches. The waiting sample is already counted while it waits.
        const long n = processed.fetch_add(1);
        if (n == failAt) return E_FAIL;
        if (n == waitAt) {
            std::unique_lock<std::mutex> lock(gateMutex_);
            // Lets a test see that Process is blocked. It is never cleared.
            inGate = true;
            gate_.wait(lock, [&] { return gateOpen_; });
        }
        Frame f;
        f.timed = input->GetTime(&f.start, &f.stop) == S_OK;
        f.preroll = input->IsPreroll() == S_OK;
        BYTE* p = nullptr;
        input->GetPointer(&p);
        f.data.assign(p, p + input->GetActualDataLength());
        f.data.resize(f.data.size() + size_t(growth_), 0xEE);
        held_.push_back(std::move(f));
        // The first `delay` inputs are only held; after that each input sends out the oldest. With
        // delay 2, inputs 0 and 1 are held and input 2 sends out 0.
        if (held_.size() <= delay_) return S_OK;
        return Emit();
    }
    // Sends out everything held, in order, and stops at the first failure, leaving the rest held.
    HRESULT Drain() override {
        drains.fetch_add(1);
        while (!held_.empty()) {
            HRESULT hr = Emit();
            if (FAILED(hr)) return hr;
        }
        return S_OK;
    }
    void Flush() override {
        flushes.fetch_add(1);
        // Held frames are discarded without delivery.
        held_.clear();
    }
    void OpenGate() {
        std::lock_guard<std::mutex> lock(gateMutex_);
        // Set under the lock so a waiter cannot miss it. The gate stays open for any later waitAt.
        gateOpen_ = true;
        gate_.notify_all();
    }

    std::atomic<long> processed{0};
    std::atomic<int> drains{0};
    std::atomic<int> flushes{0};
    long failAt = -1;
    long waitAt = -1;
    std::atomic<bool> inGate{false};

private:
    struct Frame {
        REFERENCE_TIME start = 0, stop = 0;
        bool timed = false, preroll = false;
        std::vector<uint8_t> data;
    };
    HRESULT Emit() {
        // The frame is removed before a sample is requested, so a failure from NewOutputSample
        // drops it.
        Frame f = std::move(held_.front());
        held_.pop_front();
        IMediaSample* raw = nullptr;
        HRESULT hr = NewOutputSample(LONG(f.data.size()), &raw);
        if (FAILED(hr)) return hr;
        auto out = ComPtr<IMediaSample>::Adopt(raw);
        BYTE* p = nullptr;
        out->GetPointer(&p);
        std::copy(f.data.begin(), f.data.end(), p);
        out->SetActualDataLength(LONG(f.data.size()));
        // Times are copied only when the input had them. Every output is marked a sync point.
        if (f.timed) out->SetTime(&f.start, &f.stop);
        out->SetPreroll(f.preroll);
        out->SetSyncPoint(TRUE);
        hr = DeliverSample(out.get());
        // Any success code from downstream, S_FALSE included, becomes S_OK.
        return FAILED(hr) ? hr : S_OK;
    }

    size_t delay_;
    LONG growth_;
    LONG bufferSize_;
    std::deque<Frame> held_;  // codec lock
    std::mutex gateMutex_;
    std::condition_variable gate_;
    bool gateOpen_ = false;
};

// A clocked renderer that records each frame it presents as the media
// position it shows (segment start + sample start).
class ClockedTestRenderer final : public CClockedRenderer {
public:
    explicit ClockedTestRenderer(GUID major = MEDIATYPE_Video)
        : CClockedRenderer("clocked test renderer", nullptr, GUID_NULL, &hr_), major_(major) {}
    HRESULT CheckMediaType(const CMediaType* mt) override { return mt->majortype == major_ ? S_OK : S_FALSE; }
    // Records segment start + sample start (the stop time is unused) and wakes waiters, then
    // blocks while holdPresents is set.
    HRESULT Present(IMediaSample* sample) override {
        REFERENCE_TIME start = 0, stop = 0;
        sample->GetTime(&start, &stop);
        std::unique_lock<std::mutex> lock(mutex);
        shown.push_back(InputPin()->SegmentStart() + start);
        changed.notify_all();
        changed.wait(lock, [&] { return !holdPresents; });
        return S_OK;
    }
    void OnBeginFlush() override {
        CClockedRenderer::OnBeginFlush();
        std::lock_guard<std::mutex> lock(mutex);
        ++flushes;
        // A flush wakes waiters but does not release a held Present; only HoldPresents(false)
        // does.
        changed.notify_all();
    }
    // While set, Present returns only once it is cleared.
    void HoldPresents(bool hold) {
        std::lock_guard<std::mutex> lock(mutex);
        holdPresents = hold;
        changed.notify_all();
    }
    std::vector<REFERENCE_TIME> Shown() {
        std::lock_guard<std::mutex> lock(mutex);
        // Returns a copy taken under the lock, so a test can read it while frames keep arriving.
        return shown;
    }
    size_t ShownCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return shown.size();
    }

    // Guards shown, holdPresents and flushes. Tests can wait on `changed` for those to change.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<REFERENCE_TIME> shown;
    bool holdPresents = false;
    int flushes = 0;

private:
    HRESULT hr_ = S_OK;
    GUID major_;
};

}  // namespace lumo::test
