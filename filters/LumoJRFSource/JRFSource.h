#pragma once
// The JRF source: opens a JRF file of its own (IFileSourceFilter) through the
// JRF reader and delivers its streams as the mux described them, one pin per
// stream, with the packets' times and sync flags. Seeks go to the key frame
// at or before the position through the file's key-frame index. The film hash,
// film name and embedded tags answer the film information interface.
//
// Threads and locks:
// - Load, GetCurFile and SeekTo run on the control thread under the state
//   lock (SeekTo while no streaming thread runs); Load only while stopped.
// - The demux thread calls ReadPacket: it reads reader_ (unchanged while a
//   file is open), cursor_ and pending_.
// - durationMutex_ guards duration_; the setting interfaces have their own
//   leaf lock (SplitterSettings).
// Lock order: state lock -> durationMutex_.
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "LumoClassIds.h"
#include "media/source/SplitterSettings.h"
#include "mediainfo/JRFReader.h"
#include "platform/SplitterFilter.h"

namespace lumo::jrfsource {

class CJRFSource final : public CSplitterFilter, public IFileSourceFilter, public lumo::avsource::SplitterSettings {
public:
    CJRFSource(IUnknown* outer, HRESULT* hr);
    ~CJRFSource() override;
    static CUnknown* CreateInstance(IUnknown* outer, HRESULT* hr);

    LUMO_DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    int GetPinCount() override;
    CBasePin* GetPin(int n) override;

    // CSplitterFilter: no input pin.
    HRESULT CheckInputType(const CMediaType*) override { return S_FALSE; }
    HRESULT OnInputConnected(IAsyncReader*) override { return E_UNEXPECTED; }
    HRESULT ReadPacket(lumo::SplitterPacket& packet) override;
    HRESULT SeekTo(REFERENCE_TIME position) override;
    REFERENCE_TIME Duration() override;

    // IFileSourceFilter: the type is ignored; a file loads while stopped and
    // while no pin is connected.
    HRESULT Load(LPCWSTR fileName, const AM_MEDIA_TYPE* mt) override;
    HRESULT GetCurFile(LPWSTR* fileName, AM_MEDIA_TYPE* mt) override;

protected:
    bool HasInput() const override { return !fileName_.empty(); }

private:
    struct Track {
        uint16_t number = 0;        // the stream number of its packets
        size_t pin = SIZE_MAX;      // output pin
        std::vector<size_t> heads;  // Vorbis header packets, sent again after a seek
    };
    HRESULT Open(const std::string& path);
    void CloseFile();
    const Track* TrackOf(uint16_t number) const;
    lumo::SplitterPacket MakePacket(size_t index, const Track& track, HRESULT* hr) const;

    lumo::jrf::CJRFReader reader_;
    std::vector<Track> tracks_;
    size_t cursor_ = 0;                         // next packet of the file
    std::deque<lumo::SplitterPacket> pending_;  // header packets after a seek
    std::u16string fileName_;                   // empty until a file loaded
    mutable std::mutex durationMutex_;
    REFERENCE_TIME duration_ = 0;
};

}  // namespace lumo::jrfsource
