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
// - IAMStreamSelect's Count and Info may come from any thread, a streaming
//   thread too: they take streamsMutex_ only, never the state lock. Enable is
//   a control call (it may reconnect a pin): it takes the state lock. It
//   changes the pick itself while stopped; while running it asks the
//   downstream pin to accept the new type and leaves a switch in switches_,
//   which the demux thread takes at its next packet (SeekTo takes it while
//   no thread runs).
// - streamsMutex_ guards the demuxer's stream list against the opening and
//   closing of the demuxer (control thread, state lock held).
// - switchMutex_ guards switches_ and the demuxer's picks while the demux
//   thread runs (it changes them under it; other threads read them under it).
// - The demux thread alone uses lastEnd_, awaitKey_, switchFrom_ and
//   announce_ while it runs; SeekTo and OpenPins while it does not.
// - durationMutex_ guards duration_ (Duration is called from any thread).
// Lock order: state lock -> streamsMutex_ -> switchMutex_; state lock ->
// durationMutex_.
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "LumoClassIds.h"
#include "media/source/AvDemuxer.h"
#include "media/source/SplitterSettings.h"
#include "platform/SplitterFilter.h"

namespace lumo::avsource {

class CAVSplitter : public CSplitterFilter, public IAMStreamSelect, public SplitterSettings {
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
    // The stream a pin of `kind` carries or is switching to.
    int Chosen(StreamKind kind);
    // Enable while running: the switch the demux thread takes.
    HRESULT AskSwitch(StreamKind kind, int index);
    // Demux thread (or the control thread while it does not run): makes the
    // asked switches the picks.
    void TakeSwitches();
    void ResetSwitches();
    // Demux thread: the first packets read for a pin since a switch, and the
    // new type on the first packet it delivers.
    bool SkipAfterSwitch(int slot, const DemuxPacket& p);
    void Announce(int slot, lumo::SplitterPacket& packet);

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

    struct Switch {
        int stream = -1;                         // -1: none asked
        std::shared_ptr<const CMediaType> type;  // null: the type stays
    };
    mutable std::mutex streamsMutex_;
    std::mutex switchMutex_;
    Switch switches_[3];
    std::atomic<bool> switchAsked_{false};
    REFERENCE_TIME lastEnd_[3] = {kNoTime, kNoTime, kNoTime};     // where the pin's last packet ended
    REFERENCE_TIME switchFrom_[3] = {kNoTime, kNoTime, kNoTime};  // the position a switch takes effect at
    bool awaitKey_[3] = {false, false, false};
    std::shared_ptr<const CMediaType> announce_[3];
};

}  // namespace lumo::avsource
