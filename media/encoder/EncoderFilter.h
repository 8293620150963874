#pragma once
// Base of the encoder plug-ins: one raw input, one compressed output whose
// type the subclass builds from the input type and its settings, and the
// output type renewed when a setting changes while the filter is stopped.
//
// Threads and locks: as CCodecTransform. Process, Drain and Flush run on the
// upstream streaming thread under the codec lock (Flush also on the control
// thread at Stop, after the streaming thread left). Control interfaces run on
// the control thread; they keep their values under settingsLock_, which is
// never held while calling into the graph or a pin. The codec state of a
// subclass is touched only under the codec lock.
// Lock order: input stream lock -> codec lock -> settingsLock_.
#include <cstdint>
#include <mutex>

#include "platform/CodecTransform.h"

namespace lumo::enc {

class CEncoderFilter : public CCodecTransform {
public:
    CEncoderFilter(const char* objectName, IUnknown* outer, REFCLSID clsid);

    HRESULT CheckInputType(const CMediaType* mt) final;
    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) final;
    HRESULT GetMediaType(int position, CMediaType* mt) final;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) final;

protected:
    // S_OK when the encoder takes the raw type.
    virtual HRESULT AcceptInput(const CMediaType& mt) = 0;
    // The output type for the input type with the current settings.
    virtual HRESULT BuildOutputType(const CMediaType& in, CMediaType& out) = 0;
    // The size of the output buffers for the connected input.
    virtual LONG OutputBufferSize(const CMediaType& in) = 0;

    // After a setting that shows in the output type changed: while stopped
    // with both pins connected, connects the output again with a new type
    // (the old one when the new one is refused). Control thread, no lock held.
    void RenewOutputType();

    // A setting guarded by settingsLock_: stored when within [min, max]
    // (else E_INVALIDARG), then, when it changed and shows in the output
    // type, the output type renewed.
    HRESULT StoreSetting(int32_t& field, int32_t value, int32_t min, int32_t max, bool inOutputType);
    HRESULT LoadSetting(const int32_t& field, int32_t* out);
    int32_t Setting(const int32_t& field);

    std::mutex settingsLock_;
};

// An encoder with its one control interface.
template <class Control>
class CEncoderWithControl : public CEncoderFilter, public Control {
public:
    using CEncoderFilter::CEncoderFilter;

    LUMO_DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == lumo::InterfaceId<Control>::value) return lumo::GetInterface(static_cast<Control*>(this), ppv);
        return CEncoderFilter::NonDelegatingQueryInterface(riid, ppv);
    }
};

}  // namespace lumo::enc
