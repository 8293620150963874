/*
 * Opens a JRF file through the reader and creates one output pin for each stream whose description
 * maps to a media type. The demux thread gets packets in file order, starting from cursor_. After
 * a seek, ReadPacket first hands out pending_, which holds a Vorbis stream's header packets when
 * the resume point lies past them, and only then continues from cursor_. Open and CloseFile set or
 * reset the reader, tracks_, cursor_, pending_, the film information and duration_ together. Load
 * wraps Open under the state lock and records the file name only when Open succeeds.
 */
#include "JRFSource.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <new>

#include "media/source/FileSourceForm.h"
#include "media/source/MediaTypes.h"
#include "platform/ByteOrder.h"
#include "platform/DebugOutput.h"

namespace lumo::jrfsource {

namespace {

using lumo::jrf::PacketInfo;
using lumo::jrf::ReadError;

constexpr char kName[] = "Lumo JRF Source";

// A Vorbis header packet: an odd packet type followed by "vorbis".
bool IsVorbisHeader(const std::vector<uint8_t>& data) {
    // The size check of at least 7 keeps the 6-byte compare from offset 1 inside the data. An odd
    // first byte is a header type, for example 1, 3 or 5.
    return data.size() >= 7 && (data[0] & 1) && std::memcmp(data.data() + 1, "vorbis", 6) == 0;
}

HRESULT FromReadError(ReadError e, const std::string& path) {
    if (e == ReadError::None) return S_OK;
    // The error_code overload of is_regular_file never throws. A path whose status cannot be read
    // counts as not a regular file.
    std::error_code ec;
    if (e == ReadError::OpenFailed && !std::filesystem::is_regular_file(path, ec))
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    // Any other OpenFailed gives E_FAIL. Every other reader error means the file's contents were
    // rejected.
    return e == ReadError::OpenFailed ? E_FAIL : VFW_E_INVALID_FILE_FORMAT;
}

}  // namespace

CJRFSource::CJRFSource(IUnknown* outer, HRESULT* hr) : CSplitterFilter(kName, outer, CLSID_LumoJRFSource) {
    if (hr) *hr = S_OK;
}

CJRFSource::~CJRFSource() = default;

CUnknown* CJRFSource::CreateInstance(IUnknown* outer, HRESULT* hr) {
    // Allocation failure here comes as bad_alloc and is turned into E_OUTOFMEMORY with a null
    // result.
    try {
        return new CJRFSource(outer, hr);
    } catch (const std::bad_alloc&) {
        if (hr) *hr = E_OUTOFMEMORY;
        return nullptr;
    }
}

HRESULT CJRFSource::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IFileSourceFilter) return lumo::GetInterface(static_cast<IFileSourceFilter*>(this), ppv);
    // The settings interfaces are offered before the splitter base's interfaces.
    if (QuerySettings(riid, ppv) == S_OK) return S_OK;
    return CSplitterFilter::NonDelegatingQueryInterface(riid, ppv);
}

int CJRFSource::GetPinCount() { return int(OutputCount()); }

CBasePin* CJRFSource::GetPin(int n) { return n < 0 ? nullptr : OutputPin(size_t(n)); }

HRESULT CJRFSource::Load(LPCWSTR fileName, const AM_MEDIA_TYPE*) {
    if (!fileName) return E_POINTER;
    CAutoLock lock(*StateLock());
    // A refusal from LoadAllowed is returned before any state changes.
    if (HRESULT hr = lumo::avsource::LoadAllowed(*this); FAILED(hr)) return hr;
    const std::string path = lumo::avsource::PathOfFileName(fileName);
    // Open closes the previous file even when it fails. Clearing the name first keeps HasInput
    // false after a failed load.
    fileName_.clear();
    const HRESULT hr = Open(path);
    if (SUCCEEDED(hr)) fileName_ = fileName;
    // Positions are reset after both success and failure.
    ResetPositions();
    return hr;
}

HRESULT CJRFSource::GetCurFile(LPWSTR* fileName, AM_MEDIA_TYPE* mt) {
    CAutoLock lock(*StateLock());
    return lumo::avsource::CurrentFile(fileName_, fileName, mt);
}

HRESULT CJRFSource::Open(const std::string& path) {
    // Closing the file and removing the pins first means that a failed open leaves no file and no
    // pins.
    CloseFile();
    RemoveOutputPins();
    const ReadError e = reader_.Open(path);
    if (e != ReadError::None) {
        lumo::Status::Fail(FromReadError(e, path), path + ": " + reader_.ErrorText()).Report(kName);
        const HRESULT hr = FromReadError(e, path);
        reader_.Close();
        return hr;
    }
    // Each stream's largest packet sizes its pin's buffers.
    std::vector<uint32_t> largest(reader_.Streams().size(), 1);
    const auto& packets = reader_.Packets();
    for (const PacketInfo& p : packets)
        for (size_t s = 0; s < reader_.Streams().size(); ++s)
            if (reader_.Streams()[s].number == p.stream) largest[s] = std::max(largest[s], p.payloadSize);
    int videos = 0, audios = 0;
    for (size_t s = 0; s < reader_.Streams().size(); ++s) {
        const lumo::jrf::StreamInfo& info = reader_.Streams()[s];
        CMediaType mt;
        lumo::Status st = lumo::avsource::MediaTypeFromStreamDesc(info.desc, mt);
        // A stream without a media type is reported and skipped. It gets no pin and no track, so
        // ReadPacket drops its packets through TrackOf.
        if (!st) {
            st.Report(kName);
            continue;
        }
        const bool video = info.kind == lumo::jrf::kStreamKindVideo;
        // Counts only streams that got pins. This gives the names "Video", "Video 2" and "Audio".
        const int nth = video ? ++videos : ++audios;
        std::u16string name = video ? u"Video" : u"Audio";
        if (nth > 1) name += u" " + lumo::Utf8ToUtf16(std::to_string(nth));
        Track track;
        track.number = info.number;
        // The size is clamped to the largest value that fits in a LONG.
        track.pin = AddOutputPin(name.c_str(), {mt}, LONG(std::min<uint32_t>(largest[s], 0x7FFFFFFF)));
        if (info.desc.formatCode == lumo::jrf::kFormatVorbis) {
            // The header packets lead the stream.
            std::vector<uint8_t> data;
            // Takes at most three packets of this stream, starting at the top of the file. It
            // stops at the first one that cannot be read or is not a header, so heads holds only
            // the leading run.
            for (size_t i = 0; i < packets.size() && track.heads.size() < 3; ++i) {
                if (packets[i].stream != info.number) continue;
                if (!reader_.ReadPayload(packets[i], data) || !IsVorbisHeader(data)) break;
                track.heads.push_back(i);
            }
        }
        tracks_.push_back(std::move(track));
    }
    // No usable stream: the file is closed and no pins exist.
    if (OutputCount() == 0) {
        CloseFile();
        return VFW_E_UNSUPPORTED_STREAM;
    }
    LumoFilmInfo film{};
    const lumo::jrf::InfoChunk& info = reader_.Info();
    std::memcpy(film.filmHash, info.hash, sizeof film.filmHash);
    // Reads the name as little-endian 16-bit units. The loop stops one short of the end, so the
    // zeroed last element ends the string.
    for (size_t i = 0; i + 1 < std::size(film.filmName); ++i)
        film.filmName[i] = char16_t(lumo::GetLE16(info.name + 2 * i));
    HRESULT hr = SetFilm(film, reader_.Tags());
    // A failure here also removes the pins that were just added.
    if (FAILED(hr)) {
        CloseFile();
        RemoveOutputPins();
        return hr;
    }
    cursor_ = 0;
    // Taken inside the state lock, which follows the documented lock order.
    std::lock_guard<std::mutex> lock(durationMutex_);
    // The value is clamped before the multiply, so the product cannot overflow. Example: 5000
    // becomes 50,000,000.
    duration_ = REFERENCE_TIME(std::min<uint64_t>(reader_.Head().duration, INT64_MAX / 10'000)) * 10'000;
    return S_OK;
}

void CJRFSource::CloseFile() {
    reader_.Close();
    tracks_.clear();
    // Header packets queued for the old file must not reach the new file's pins.
    pending_.clear();
    cursor_ = 0;
    ClearFilm();
    std::lock_guard<std::mutex> lock(durationMutex_);
    duration_ = 0;
}

// Linear search that returns the first track with this number, or null if none matches.
const CJRFSource::Track* CJRFSource::TrackOf(uint16_t number) const {
    for (const Track& t : tracks_)
        if (t.number == number) return &t;
    return nullptr;
}

lumo::SplitterPacket CJRFSource::MakePacket(size_t index, const Track& track, HRESULT* hr) const {
    const PacketInfo& p = reader_.Packets()[index];
    lumo::SplitterPacket out;
    out.pin = track.pin;
    out.start = p.time;
    out.sync = (p.flags & lumo::jrf::kPacketFlagSync) != 0;
    *hr = reader_.ReadPayload(p, out.data) ? S_OK : HRESULT_FROM_WIN32(ERROR_READ_FAULT);
    return out;
}

HRESULT CJRFSource::ReadPacket(lumo::SplitterPacket& packet) {
    // Header packets queued by a seek go out before any file packet.
    if (!pending_.empty()) {
        packet = std::move(pending_.front());
        pending_.pop_front();
        return S_OK;
    }
    const auto& packets = reader_.Packets();
    while (cursor_ < packets.size()) {
        // The cursor moves before the read, so the next call skips a packet that failed to read.
        const size_t index = cursor_++;
        const Track* track = TrackOf(packets[index].stream);
        // Packets of streams without a pin are skipped.
        if (!track) continue;
        HRESULT hr = S_OK;
        packet = MakePacket(index, *track, &hr);
        if (FAILED(hr)) return lumo::Status::Fail(hr, "cannot read a packet").Report(kName);
        return S_OK;
    }
    // S_FALSE: every packet has been delivered.
    return S_FALSE;
}

HRESULT CJRFSource::SeekTo(REFERENCE_TIME position) {
    pending_.clear();
    cursor_ = 0;
    const auto& packets = reader_.Packets();
    const auto& index = reader_.Index();
    // A position at or before zero, or a file with no index, starts from the first packet. There
    // the headers come in their normal order.
    if (position <= 0 || index.empty()) return S_OK;
    // The last key frame at or before the position (the first one for a
    // position before it).
    auto after = std::upper_bound(index.begin(), index.end(), position,
                                  [](REFERENCE_TIME t, const lumo::jrf::IndexEntry& e) { return t < e.time; });
    const lumo::jrf::IndexEntry& key = after == index.begin() ? index.front() : *(after - 1);
    // Clamped so that a packet number past the end gives an empty read.
    size_t from = size_t(std::min<uint64_t>(key.packetNumber, packets.size()));
    // Packets of the other streams just ahead of the key frame that lie at or
    // after it in time belong to the same span.
    while (from > 0 && packets[from - 1].stream != key.stream && packets[from - 1].time >= key.time) --from;
    cursor_ = from;
    for (const Track& t : tracks_) {
        // Headers are queued again only when the resume point lies past the last one. Otherwise
        // reading from `from` delivers them anyway.
        if (t.heads.empty() || t.heads.back() >= from) continue;
        for (size_t h : t.heads) {
            HRESULT hr = S_OK;
            pending_.push_back(MakePacket(h, t, &hr));
            // The start is cleared so the header carries no time from the old position.
            pending_.back().start = lumo::SplitterPacket::kNoTime;  // not a part of the segment
            if (FAILED(hr)) return lumo::Status::Fail(hr, "cannot read a header packet").Report(kName);
        }
    }
    return S_OK;
}

REFERENCE_TIME CJRFSource::Duration() {
    // Lets Duration run on any thread while Open or CloseFile rewrite duration_.
    std::lock_guard<std::mutex> lock(durationMutex_);
    return duration_;
}

}  // namespace lumo::jrfsource
