/*
 * Implements the pin negotiation of the encoder base by handing every type decision to the
 * subclass's AcceptInput, BuildOutputType and OutputBufferSize, so the output type is rebuilt from
 * the current input type and settings each time rather than stored. Settings pass through
 * StoreSetting, LoadSetting and Setting under settingsLock_. A change that shows in the output
 * type calls RenewOutputType after the lock is released, and that reconnects the output pin with
 * the rebuilt type only while the filter is stopped.
 */
#include "EncoderFilter.h"

#include <algorithm>

namespace lumo::enc {

CEncoderFilter::CEncoderFilter(const char* objectName, IUnknown* outer, REFCLSID clsid)
    : CCodecTransform(objectName, outer, clsid) {}

HRESULT CEncoderFilter::CheckInputType(const CMediaType* mt) {
    if (!mt) return E_POINTER;
    return AcceptInput(*mt);
}

// Only major type, subtype and format type are compared, not the format block, so an output type
// whose block differs from the freshly built one still passes.
HRESULT CEncoderFilter::CheckTransform(const CMediaType* in, const CMediaType* out) {
    if (!in || !out) return E_POINTER;
    CMediaType own;
    if (FAILED(BuildOutputType(*in, own))) return VFW_E_TYPE_NOT_ACCEPTED;
    const bool same =
        own.majortype == out->majortype && own.subtype == out->subtype && own.formattype == out->formattype;
    return same ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

// Exactly one output type is offered, at position 0; the input must be connected because that type
// is built from the input's current type.
HRESULT CEncoderFilter::GetMediaType(int position, CMediaType* mt) {
    if (!mt) return E_POINTER;
    if (position < 0) return E_INVALIDARG;
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    if (!input_->IsConnected()) return VFW_E_NOT_CONNECTED;
    return BuildOutputType(input_->CurrentMediaType(), *mt);
}

HRESULT CEncoderFilter::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
    if (!allocator || !request) return E_POINTER;
    // At least 4 buffers, each at least as large as the subclass asks for the input type; E_FAIL
    // when the allocator settles on zero buffers or zero bytes.
    request->cBuffers = std::max<LONG>(request->cBuffers, 4);
    request->cbBuffer = std::max<LONG>(request->cbBuffer, OutputBufferSize(input_->CurrentMediaType()));
    request->cbAlign = std::max<LONG>(request->cbAlign, 1);
    ALLOCATOR_PROPERTIES actual{};
    HRESULT hr = allocator->SetProperties(request, &actual);
    if (FAILED(hr)) return hr;
    return actual.cBuffers > 0 && actual.cbBuffer > 0 ? S_OK : E_FAIL;
}

HRESULT CEncoderFilter::StoreSetting(int32_t& field, int32_t value, int32_t min, int32_t max, bool inOutputType) {
    // The range check runs before the lock, so a refused value leaves the field untouched; for
    // example min 0, max 51 and value 52 give E_INVALIDARG.
    if (value < min || value > max) return E_INVALIDARG;
    {
        std::lock_guard<std::mutex> lock(settingsLock_);
        // An equal value returns early, so storing an unchanged setting never reconnects the pins.
        if (field == value) return S_OK;
        field = value;
    }
    // Called after the lock scope closes, because settingsLock_ must not be held while calling
    // into the graph.
    if (inOutputType) RenewOutputType();
    return S_OK;
}

HRESULT CEncoderFilter::LoadSetting(const int32_t& field, int32_t* out) {
    if (!out) return E_POINTER;
    *out = Setting(field);
    return S_OK;
}

int32_t CEncoderFilter::Setting(const int32_t& field) {
    std::lock_guard<std::mutex> lock(settingsLock_);
    return field;
}

void CEncoderFilter::RenewOutputType() {
    IFilterGraph* graph = Graph();
    // Returns silently unless the filter is in a graph, stopped and connected on both pins; a
    // setting stored at another time takes effect at the next connection instead.
    if (!graph || !IsStopped() || !input_->IsConnected() || !output_->IsConnected()) return;
    lumo::ComPtr<IPin> peer;
    if (output_->ConnectedTo(peer.Put()) != S_OK || !peer) return;
    CMediaType old = output_->CurrentMediaType();
    CMediaType fresh;
    // A type equal to the current one leaves the connection alone.
    if (FAILED(BuildOutputType(input_->CurrentMediaType(), fresh)) || fresh == old) return;
    if (FAILED(graph->Disconnect(output_.get())) || FAILED(graph->Disconnect(peer.get()))) return;
    // When the peer refuses the fresh type, the old one is tried again so the pins stay connected;
    // the method reports nothing either way.
    if (FAILED(graph->ConnectDirect(output_.get(), peer.get(), &fresh)))
        graph->ConnectDirect(output_.get(), peer.get(), &old);
}

}  // namespace lumo::enc
