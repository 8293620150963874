/*
 * Demultiplexes a byte source with AvDemuxer into at most one video, one audio and one subtitle
 * output pin. OpenPins opens the demuxer, on an upstream IAsyncReader or on a source a subclass
 * hands in, and adds a pin per kind the demuxer picked. The demux thread pulls packets through
 * ReadPacket, which queues each stream's header packets ahead of its first packet. IAMStreamSelect
 * lists streams and changes the audio or subtitle pick, directly through Repick when stopped, or
 * as a switch that ReadPacket or SeekTo takes; SkipAfterSwitch then holds the pin back until a key
 * packet at or past where it left off.
 */
#include "AVSplitter.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "media/source/FileSourceForm.h"
#include "platform/DebugOutput.h"
#include "platform/Win32.h"

namespace lumo::avsource {

namespace {

constexpr StreamKind kPinKinds[] = {StreamKind::Video, StreamKind::Audio, StreamKind::Subtitle};

// Index of a kind into the three per-pin arrays (pinOf_, switches_ and the rest); -1 for kinds
// with no pin.
int SlotOf(StreamKind kind) {
    switch (kind) {
    case StreamKind::Video: return 0;
    case StreamKind::Audio: return 1;
    case StreamKind::Subtitle: return 2;
    default: return -1;
    }
}

// Every kind other than video and audio is named Subtitle.
const char16_t* PinName(StreamKind kind) {
    switch (kind) {
    case StreamKind::Video: return u"Video";
    case StreamKind::Audio: return u"Audio";
    default: return u"Subtitle";
    }
}

// Room for one packet of the stream in the pin's buffers.
LONG BufferSizeOf(StreamKind kind, const AVStream* stream) {
    // Non-video pins get 256 KiB. Video gets 1.5 bytes per pixel clamped to 1–64 MiB: 1920×1080
    // gives 3,110,400 bytes, while 640×480 gives 460,800, raised to 1,048,576.
    if (kind != StreamKind::Video) return 256 * 1024;
    const AVCodecParameters* par = stream ? stream->codecpar : nullptr;
    const int64_t pixels = par ? int64_t(par->width) * par->height : 0;
    return LONG(std::clamp<int64_t>(pixels * 3 / 2, 1 << 20, 64 << 20));
}

// The name a stream is listed under: its title, else its language, else its kind.
std::u16string DisplayName(const StreamEntry& e, LCID lcid) {
    if (!e.title.empty()) return lumo::Utf8ToUtf16(e.title);
    // With a locale id, the system's English language name comes before the stream's raw language
    // tag.
    if (lcid) {
        char16_t buffer[128] = {};
        if (GetLocaleInfoW(lcid, LOCALE_SENGLANGUAGE, buffer, int(std::size(buffer))) > 0) return buffer;
    }
    if (!e.language.empty()) return lumo::Utf8ToUtf16(e.language);
    // Last resort, e.g. "Audio 2" for an audio stream of index 2.
    return std::u16string(PinName(e.kind)) + u" " + lumo::Utf8ToUtf16(std::to_string(e.index));
}

}  // namespace

CAVSplitter::CAVSplitter(IUnknown* outer, HRESULT* hr) : CAVSplitter("Lumo AV Splitter", outer, CLSID_LumoAVSplitter) {
    if (hr) *hr = S_OK;
}

CAVSplitter::CAVSplitter(const char* objectName, IUnknown* outer, REFCLSID clsid)
    : CSplitterFilter(objectName, outer, clsid) {}

CAVSplitter::~CAVSplitter() = default;

CUnknown* CAVSplitter::CreateInstance(IUnknown* outer, HRESULT* hr) {
    try {
        return new CAVSplitter(outer, hr);
    } catch (const std::bad_alloc&) {
        if (hr) *hr = E_OUTOFMEMORY;
        return nullptr;
    }
}

HRESULT CAVSplitter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IAMStreamSelect) return lumo::GetInterface(static_cast<IAMStreamSelect*>(this), ppv);
    if (QuerySettings(riid, ppv) == S_OK) return S_OK;
    return CSplitterFilter::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CAVSplitter::CheckInputType(const CMediaType* mt) {
    // Only a byte stream input is accepted.
    return mt && mt->majortype == MEDIATYPE_Stream ? S_OK : S_FALSE;
}

HRESULT CAVSplitter::OnInputConnected(IAsyncReader* reader) {
    if (!reader) return E_POINTER;
    // An empty name hint: the reader gives no file name.
    return OpenPins(std::make_shared<AsyncReaderByteSource>(reader), {});
}

// The pins stay until the next file: the graph may hold them while it
// disconnects the input.
void CAVSplitter::OnInputDisconnected() { CloseFile(); }

HRESULT CAVSplitter::OpenPins(std::shared_ptr<ByteSource> source, const std::string& nameHint) {
    // The earlier pins go before the new file's pins are added, and pinOf_ is reset so no slot
    // points at a removed pin.
    CloseFile();
    RemoveOutputPins();
    std::fill(std::begin(pinOf_), std::end(pinOf_), SIZE_MAX);
    std::unique_lock<std::mutex> streams(streamsMutex_);
    Status s = demuxer_.OpenSource(source, nameHint);
    if (!s) {
        s.Report("Lumo AV Splitter");
        // A failure code is passed on unless it is the generic E_FAIL; that or a non-failure code
        // becomes VFW_E_INVALID_FILE_FORMAT.
        return FAILED(s.code()) && s.code() != E_FAIL ? s.code() : VFW_E_INVALID_FILE_FORMAT;
    }
    for (StreamKind kind : kPinKinds) {
        const int picked = demuxer_.Picked(kind);
        if (picked < 0) continue;
        // Only kinds the demuxer picked get a pin, added in video, audio, subtitle order.
        pinOf_[SlotOf(kind)] = AddOutputPin(PinName(kind), PinTypes(kind), BufferSizeOf(kind, demuxer_.Stream(picked)));
    }
    if (OutputCount() == 0) {
        // The lock is released first because CloseFile takes streamsMutex_ itself.
        streams.unlock();
        CloseFile();
        return VFW_E_UNSUPPORTED_STREAM;
    }
    streams.unlock();
    // One flag per stream, so each stream's headers go out before its first packet.
    headersSent_.assign(demuxer_.Streams().size(), false);
    source_ = std::move(source);
    nameHint_ = nameHint;
    atStart_ = true;
    // duration_ is written under its own mutex since Duration may run on any thread.
    std::lock_guard<std::mutex> lock(durationMutex_);
    duration_ = demuxer_.Duration();
    return S_OK;
}

void CAVSplitter::CloseFile() {
    {
        std::lock_guard<std::mutex> streams(streamsMutex_);
        // Only the demuxer closes under streamsMutex_; the pins stay, and the rest is demux-thread
        // state.
        demuxer_.Close();
    }
    source_.reset();
    atStart_ = false;
    headersSent_.clear();
    pending_.clear();
    ResetSwitches();
    std::lock_guard<std::mutex> lock(durationMutex_);
    duration_ = 0;
}

std::vector<CMediaType> CAVSplitter::PinTypes(StreamKind kind) const {
    std::vector<CMediaType> types;
    // The picked stream's type comes first so a connection prefers it; other streams of the kind
    // add only types not yet listed.
    const StreamEntry* picked = demuxer_.Find(demuxer_.Picked(kind));
    if (picked) types.push_back(picked->mediaType);
    for (const StreamEntry* e : demuxer_.StreamsOf(kind))
        if (e != picked && std::find(types.begin(), types.end(), e->mediaType) == types.end())
            types.push_back(e->mediaType);
    return types;
}

lumo::SplitterPacket CAVSplitter::ToSplitterPacket(const DemuxPacket& p, size_t pin) {
    lumo::SplitterPacket out;
    out.pin = pin;
    if (p.Size()) out.data.assign(p.Data(), p.Data() + p.Size());
    out.start = p.start == kNoTime ? lumo::SplitterPacket::kNoTime : p.start;
    // A stop time is kept only with a known start.
    out.stop = p.start == kNoTime || p.stop == kNoTime ? lumo::SplitterPacket::kNoTime : p.stop;
    out.sync = p.key;
    return out;
}

HRESULT CAVSplitter::ReadPacket(lumo::SplitterPacket& packet) {
    // Queued packets go out before anything new is read.
    if (!pending_.empty()) {
        packet = std::move(pending_.front());
        pending_.pop_front();
        return S_OK;
    }
    // Cleared once the demuxer is read, so Rewind must reopen the file.
    atStart_ = false;
    // The atomic flag avoids taking the switch lock on packets when no switch was asked.
    if (switchAsked_.load()) TakeSwitches();
    for (;;) {
        DemuxPacket p;
        Status s = demuxer_.ReadPacket(p);
        if (!s) return s.Report("Lumo AV Splitter");
        if (!p.packet) {
            const Status& last = demuxer_.LastError();
            // A null packet ends the stream: S_FALSE when the last error is a success, else that
            // error reported.
            return last ? S_FALSE : last.Report("Lumo AV Splitter");
        }
        const int slot = SlotOf(demuxer_.PinOf(p.stream));
        // Packets of streams no pin carries are read and dropped.
        if (slot < 0 || pinOf_[slot] == SIZE_MAX) continue;
        if (SkipAfterSwitch(slot, p)) continue;
        const size_t pin = pinOf_[slot];
        const StreamEntry* e = demuxer_.Find(p.stream);
        const size_t stream = size_t(p.stream);
        // Only the first packet of a stream with header data takes this branch; the size check
        // keeps an index beyond the vector from being flagged.
        if (e && !e->headers.empty() && stream < headersSent_.size() && !headersSent_[stream]) {
            // The header packets go ahead of the stream's first packet.
            headersSent_[stream] = true;
            for (const auto& header : e->headers) {
                lumo::SplitterPacket h;
                h.pin = pin;
                h.data = header;
                h.sync = true;
                pending_.push_back(std::move(h));
            }
            pending_.push_back(ToSplitterPacket(p, pin));
            // The first queued packet, a header, is returned now and the rest follow from pending_
            // on later calls; a switch's new type rides on that header.
            packet = std::move(pending_.front());
            pending_.pop_front();
            Announce(slot, packet);
            return S_OK;
        }
        packet = ToSplitterPacket(p, pin);
        Announce(slot, packet);
        return S_OK;
    }
}

HRESULT CAVSplitter::SeekTo(REFERENCE_TIME position) {
    pending_.clear();
    TakeSwitches();
    // Runs after TakeSwitches, so a switch taken here starts at the seek point without waiting for
    // a key packet or a position.
    for (int slot = 0; slot < 3; ++slot) {
        lastEnd_[slot] = switchFrom_[slot] = kNoTime;
        awaitKey_[slot] = false;
    }
    // Every stream sends its headers again after a seek.
    std::fill(headersSent_.begin(), headersSent_.end(), false);
    // Zero or a negative position rewinds instead of seeking.
    if (position > 0) {
        Status s = demuxer_.Seek(position);
        return s ? S_OK : s.Report("Lumo AV Splitter");
    }
    return Rewind();
}

// A seek drops what lies before its key frame in every stream; the start of
// the file keeps every packet, so it opens the file again instead.
HRESULT CAVSplitter::Rewind() {
    // Nothing read since opening: already at the start.
    if (atStart_) return S_OK;
    if (!source_) return VFW_E_NOT_CONNECTED;
    // Audio and subtitle picks survive the reopen; video is never switched, so the demuxer's own
    // choice stands.
    const int audio = demuxer_.Picked(StreamKind::Audio);
    const int subtitle = demuxer_.Picked(StreamKind::Subtitle);
    Status s;
    {
        // Both locks, streamsMutex_ before switchMutex_, since the stream list and the picks both
        // change.
        std::lock_guard<std::mutex> streams(streamsMutex_);
        std::lock_guard<std::mutex> switching(switchMutex_);
        demuxer_.Close();
        s = demuxer_.OpenSource(source_, nameHint_);
        if (s && audio >= 0) s = demuxer_.Pick(StreamKind::Audio, audio);
        if (s && subtitle >= 0) s = demuxer_.Pick(StreamKind::Subtitle, subtitle);
    }
    if (!s) return s.Report("Lumo AV Splitter");
    headersSent_.assign(demuxer_.Streams().size(), false);
    atStart_ = true;
    return S_OK;
}

REFERENCE_TIME CAVSplitter::Duration() {
    std::lock_guard<std::mutex> lock(durationMutex_);
    return duration_;
}

std::vector<const StreamEntry*> CAVSplitter::Selectable() const {
    std::vector<const StreamEntry*> out;
    // Only streams with a media type and a pin kind are listed; IAMStreamSelect indexes count in
    // this filtered order, not the demuxer's.
    for (const StreamEntry& e : demuxer_.Streams())
        if (e.hasMediaType && SlotOf(e.kind) >= 0) out.push_back(&e);
    return out;
}

HRESULT CAVSplitter::Count(DWORD* streams) {
    if (!streams) return E_POINTER;
    std::lock_guard<std::mutex> lock(streamsMutex_);
    *streams = DWORD(Selectable().size());
    return S_OK;
}

HRESULT CAVSplitter::Info(LONG index, AM_MEDIA_TYPE** mt, DWORD* flags, LCID* lcid, DWORD* group, LPWSTR* name,
                          IUnknown** object, IUnknown** unk) {
    // Outputs are nulled first so a failure leaves no stale pointers.
    if (mt) *mt = nullptr;
    if (name) *name = nullptr;
    if (object) *object = nullptr;
    if (unk) *unk = nullptr;
    std::lock_guard<std::mutex> lock(streamsMutex_);
    const auto list = Selectable();
    if (index < 0 || size_t(index) >= list.size()) return S_FALSE;
    const StreamEntry& e = *list[size_t(index)];
    const LCID language = lumo::LcidFromIso639(e.language);
    // A stream counts as enabled when it is picked or a pending switch targets it, through Chosen.
    if (flags) *flags = Chosen(e.kind) == e.index ? AMSTREAMSELECTINFO_ENABLED : 0;
    if (lcid) *lcid = language;
    // The group is the pin slot: 0 video, 1 audio, 2 subtitle.
    if (group) *group = DWORD(SlotOf(e.kind));
    if (mt && !(*mt = CreateMediaType(&e.mediaType))) return E_OUTOFMEMORY;
    // If the name cannot be allocated, the media type already handed out is freed again.
    if (name && !(*name = TaskString(DisplayName(e, language)))) {
        if (mt) {
            DeleteMediaType(*mt);
            *mt = nullptr;
        }
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT CAVSplitter::Enable(LONG index, DWORD flags) {
    CAutoLock lock(*StateLock());
    const auto list = Selectable();
    if (index < 0 || size_t(index) >= list.size()) return E_INVALIDARG;
    if (!(flags & AMSTREAMSELECTENABLE_ENABLE)) return E_NOTIMPL;  // a pin always carries one stream
    const StreamEntry& e = *list[size_t(index)];
    if (Chosen(e.kind) == e.index) return S_OK;
    // Video cannot change once the file is open; only audio and subtitle switch.
    if (e.kind == StreamKind::Video) return E_NOTIMPL;
    // While running the change is only asked; the demux thread makes it.
    if (!IsStopped()) return AskSwitch(e.kind, e.index);
    // A switch the last run did not deliver gives way to this pick.
    {
        std::lock_guard<std::mutex> switching(switchMutex_);
        const int slot = SlotOf(e.kind);
        switches_[slot] = {};
        announce_[slot].reset();
    }
    // Stopped: the pick changes now and the pin may reconnect.
    return Repick(e.kind, e.index);
}

int CAVSplitter::Chosen(StreamKind kind) {
    std::lock_guard<std::mutex> lock(switchMutex_);
    const int slot = SlotOf(kind);
    // A pending switch counts before the demuxer's current pick.
    if (slot >= 0 && switches_[slot].stream >= 0) return switches_[slot].stream;
    return demuxer_.Picked(kind);
}

// The downstream pin takes the new type through QueryAccept first, else the
// pin stays on its stream.
HRESULT CAVSplitter::AskSwitch(StreamKind kind, int index) {
    const int slot = SlotOf(kind);
    CSplitterOutputPin* pin = OutputPin(pinOf_[slot]);
    const StreamEntry* e = demuxer_.Find(index);
    if (!pin || !e) return E_UNEXPECTED;
    std::shared_ptr<const CMediaType> type;
    try {
        type = std::make_shared<const CMediaType>(e->mediaType);
    } catch (const std::bad_alloc&) { return E_OUTOFMEMORY; }
    lumo::ComPtr<IPin> peer(pin->GetConnected());
    // An unconnected pin switches without asking; a connected peer must accept the new stream's
    // type with S_OK.
    if (peer && peer->QueryAccept(type.get()) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
    std::lock_guard<std::mutex> lock(switchMutex_);
    const StreamEntry* now = demuxer_.Find(demuxer_.Picked(kind));
    // Same type as the current stream: no type is announced, the pin just changes source.
    if (now && now->mediaType == e->mediaType) type.reset();
    // A later Enable overwrites an untaken switch of the same slot.
    switches_[slot] = {index, std::move(type)};
    switchAsked_.store(true);
    return S_OK;
}

void CAVSplitter::TakeSwitches() {
    std::lock_guard<std::mutex> lock(switchMutex_);
    // Cleared under the lock, so a switch asked after this point sets it again for the next
    // packet.
    switchAsked_.store(false);
    for (StreamKind kind : {StreamKind::Audio, StreamKind::Subtitle}) {
        const int slot = SlotOf(kind);
        Switch& s = switches_[slot];
        if (s.stream < 0) continue;
        // A failed pick drops the switch and keeps the old stream.
        if (demuxer_.Pick(kind, s.stream)) {
            // From the end of the last packet the pin delivered, on a key packet.
            switchFrom_[slot] = lastEnd_[slot];
            awaitKey_[slot] = true;
            // The new stream sends its headers again before its first packet.
            if (size_t(s.stream) < headersSent_.size()) headersSent_[size_t(s.stream)] = false;
            if (s.type) announce_[slot] = std::move(s.type);
        }
        s = {};
    }
}

void CAVSplitter::ResetSwitches() {
    std::lock_guard<std::mutex> lock(switchMutex_);
    switchAsked_.store(false);
    for (int slot = 0; slot < 3; ++slot) {
        switches_[slot] = {};
        announce_[slot].reset();
        lastEnd_[slot] = switchFrom_[slot] = kNoTime;
        awaitKey_[slot] = false;
    }
}

bool CAVSplitter::SkipAfterSwitch(int slot, const DemuxPacket& p) {
    if (awaitKey_[slot]) {
        // Example: the old audio ended at 50,000,000 units (5 s); a new-stream packet starting at
        // 49,600,000 is skipped, and the first key packet at or after 50,000,000 is delivered. A
        // packet with no start is never early.
        const bool early = switchFrom_[slot] != kNoTime && p.start != kNoTime && p.start < switchFrom_[slot];
        // Subtitle packets need no key flag to start a stream.
        const bool point = p.key || slot == SlotOf(StreamKind::Subtitle);
        if (!point || early) return true;
        awaitKey_[slot] = false;
    }
    // Each delivered packet with a start records its end, or its start when it has no stop, for
    // the next switch.
    if (p.start != kNoTime) lastEnd_[slot] = p.stop != kNoTime ? p.stop : p.start;
    return false;
}

void CAVSplitter::Announce(int slot, lumo::SplitterPacket& packet) {
    // Moving empties announce_, so only the first delivered packet carries the type.
    if (announce_[slot]) packet.mediaType = std::move(announce_[slot]);
}

HRESULT CAVSplitter::Repick(StreamKind kind, int index) {
    const size_t pinIndex = pinOf_[SlotOf(kind)];
    CSplitterOutputPin* pin = OutputPin(pinIndex);
    if (!pin) return E_UNEXPECTED;
    // Kept to restore the old pick if the reconnection fails.
    const int before = demuxer_.Picked(kind);
    Status s;
    {
        std::lock_guard<std::mutex> switching(switchMutex_);
        s = demuxer_.Pick(kind, index);
    }
    if (!s) return s.Report("Lumo AV Splitter");
    // The offered types change before reconnecting, so the pin offers the new stream's type first.
    SetOutputTypes(pinIndex, PinTypes(kind));
    lumo::ComPtr<IPin> peer(pin->GetConnected());
    if (!peer) return S_OK;
    const CMediaType& wanted = demuxer_.Find(index)->mediaType;
    // A connection already on the wanted type needs no reconnection.
    if (pin->CurrentMediaType() == wanted) return S_OK;
    // The connection carries the old stream's type: connect again with the new one.
    peer->Disconnect();
    pin->Disconnect();
    HRESULT hr = pin->Connect(peer.get(), &wanted);
    if (SUCCEEDED(hr)) return S_OK;
    {
        std::lock_guard<std::mutex> switching(switchMutex_);
        (void)demuxer_.Pick(kind, before);
    }
    SetOutputTypes(pinIndex, PinTypes(kind));
    pin->Connect(peer.get(), &demuxer_.Find(before)->mediaType);
    return hr;
}

}  // namespace lumo::avsource
