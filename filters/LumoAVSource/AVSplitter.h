#pragma once
// The splitter on libavformat: reads the upstream IAsyncReader through an
// AvDemuxer and delivers one video, one audio and one subtitle pin at most.
// IAMStreamSelect lists every stream that has a media type and chooses the
// audio and subtitle stream the pins carry.
//
// Threads and locks:
// - The control thread (state lock held by the base) opens and closes the
//   demuxer (OnInputConnected, OnInputDisconnected) and seeks it (SeekTo,
//   no streaming thread runs then).
// - The demux thread calls ReadPacket: it reads the demuxer, headersSent_,
//   pending_ and atStart_.
// - IAMStreamSelect calls take the state lock; Enable changes the pick only
//   while stopped, so it never overlaps the demux thread.
// - durationMutex_ guards duration_ (Duration is called from any thread).
// Lock order: state lock -> durationMutex_.
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "filters/LumoAVSource/AvDemuxer.h"
#include "platform/SplitterFilter.h"

inline constexpr GUID CLSID_LumoAVSplitter = {
    0x62F1BFB2, 0x2336, 0x4352, {0x81, 0x58, 0xF5, 0xAF, 0xB1, 0x46, 0x47, 0x04}};

namespace lumo::avsource {

// A task-memory copy of a text (null when out of memory).
LPWSTR TaskString(const std::u16string& text);

class CAVSplitter : public CSplitterFilter, public IAMStreamSelect {
public:
    CAVSplitter(IUnknown* outer, HRESULT* hr);
    ~CAVSplitter() override;
    static CUnknown* CreateInstance(IUnknown* outer, HRESULT* hr);

    LUMO_DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // CSplitterFilter
    HRESULT CheckInputType(const CMediaType* mt) override;
    HRESULT OnInputConnected(IAsyncReader* reader) override;
    void OnInputDisconnected() override;
    HRESULT ReadPacket(lumo::SplitterPacket& packet) override;
    HRESULT SeekTo(REFERENCE_TIME position) override;
    REFERENCE_TIME Duration() override;

    // IAMStreamSelect: the streams with a media type, in file order.
    HRESULT Count(DWORD* streams) override;
    HRESULT Info(LONG index, AM_MEDIA_TYPE** mt, DWORD* flags, LCID* lcid, DWORD* group, LPWSTR* name,
                 IUnknown** object, IUnknown** unk) override;
    HRESULT Enable(LONG index, DWORD flags) override;

protected:
    CAVSplitter(const char* objectName, IUnknown* outer, REFCLSID clsid);
    // Opens the demuxer over `source` and adds the pins (those of an earlier
    // file go).
    HRESULT OpenPins(std::shared_ptr<ByteSource> source, const std::string& nameHint);
    void CloseFile();

private:
    // The streams IAMStreamSelect lists.
    std::vector<const StreamEntry*> Selectable() const;
    // The media types a pin of `kind` offers: the picked stream's first.
    std::vector<CMediaType> PinTypes(StreamKind kind) const;
    // Re-offers the pin's types after a new pick; reconnects a connected pin
    // whose connection type no longer fits.
    HRESULT Repick(StreamKind kind, int index);
    // Back to the first packet of the file.
    HRESULT Rewind();

    static lumo::SplitterPacket ToSplitterPacket(const DemuxPacket& p, size_t pin);

    AvDemuxer demuxer_;
    std::shared_ptr<ByteSource> source_;  // what demuxer_ reads; kept to open it again
    std::string nameHint_;
    bool atStart_ = false;                              // nothing read since the file was opened
    size_t pinOf_[3] = {SIZE_MAX, SIZE_MAX, SIZE_MAX};  // output pin per kind
    std::vector<bool> headersSent_;                     // per stream; demux thread
    std::deque<lumo::SplitterPacket> pending_;          // header packets and the packet after them
    mutable std::mutex durationMutex_;
    REFERENCE_TIME duration_ = 0;
};

}  // namespace lumo::avsource
