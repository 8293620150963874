#pragma once
// A push source whose pins fill each sample through a function of the test
// (its bytes, length and times), each pin on its own streaming thread, and a
// graph of that source, the plug-in under test and recording sinks.
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/common/FilterHarness.h"

namespace lumo::test {

// Fills sample n (bytes, length, times); false ends the stream.
using FillFn = std::function<bool(int n, IMediaSample* sample)>;

struct GeneratedPlan {
    CMediaType type;
    LONG bufferSize = 64 * 1024;
    FillFn fill;
};

class GeneratedPin final : public CSourceStream {
public:
    GeneratedPin(CSource* filter, HRESULT* hr, GeneratedPlan plan, const char16_t* name)
        : CSourceStream("generated pin", hr, filter, name), plan_(std::move(plan)) {}

    HRESULT CheckMediaType(const CMediaType* mt) override { return *mt == plan_.type ? S_OK : S_FALSE; }
    HRESULT GetMediaType(int position, CMediaType* mt) override {
        if (position != 0) return VFW_S_NO_MORE_ITEMS;
        *mt = plan_.type;
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
        request->cBuffers = std::max<LONG>(request->cBuffers, 3);
        request->cbBuffer = std::max<LONG>(request->cbBuffer, plan_.bufferSize);
        ALLOCATOR_PROPERTIES actual{};
        return allocator->SetProperties(request, &actual);
    }
    HRESULT OnThreadStartPlay() override {
        next_ = 0;
        return DeliverNewSegment(0, 0x7FFFFFFFFFFFFFFFLL, 1.0);
    }
    HRESULT FillBuffer(IMediaSample* sample) override {
        if (StopRequested()) return S_FALSE;
        return plan_.fill(next_++, sample) ? S_OK : S_FALSE;
    }

private:
    GeneratedPlan plan_;
    int next_ = 0;  // the streaming thread
};

class GeneratedSource final : public CSource {
public:
    explicit GeneratedSource(std::vector<GeneratedPlan> plans) : CSource("generated source", nullptr, GUID_NULL) {
        static const char16_t* const kNames[] = {u"Out1", u"Out2", u"Out3", u"Out4"};
        size_t i = 0;
        for (GeneratedPlan& plan : plans) {
            HRESULT hr = S_OK;
            AddPin(std::make_unique<GeneratedPin>(this, &hr, std::move(plan), kNames[i++ % 4]));
        }
    }
};

// Source -> filter under test -> one recording sink per output (the filter's
// inputs are taken in order for the source's pins).
class PluginChain {
public:
    PluginChain(IBaseFilter* filter, std::vector<GeneratedPlan> plans, SinkOptions sink = {}) : filter_(filter) {
        graph_ = NewGraph();
        source_ = new GeneratedSource(std::move(plans));
        sourceRef_ = source_;
        sink_ = new RecordingSink(std::move(sink));
        sinkRef_ = sink_;
        graph_->AddFilter(sourceRef_.get(), u"source");
        graph_->AddFilter(filter_.get(), u"under test");
        graph_->AddFilter(sinkRef_.get(), u"sink");
    }
    ~PluginChain() {
        if (graph_) lumo::QueryAs<IMediaControl>(graph_.get())->Stop();
    }
    // Connects every source pin to the next free input of the filter, then
    // the filter's output to the sink.
    HRESULT Connect() {
        HRESULT hr = ConnectInputs();
        return FAILED(hr) ? hr : ConnectOutput();
    }
    HRESULT ConnectInputs() {
        for (int i = 0; i < source_->GetPinCount(); ++i) {
            auto in = FreeInput();
            if (!in) return VFW_E_NOT_FOUND;
            HRESULT hr = graph_->ConnectDirect(source_->GetPin(i), in.get(), nullptr);
            if (FAILED(hr)) return hr;
        }
        return S_OK;
    }
    HRESULT ConnectOutput() {
        return graph_->ConnectDirect(FilterHarness::PinOf(filter_.get(), PINDIR_OUTPUT).get(), sink_->InputPin(),
                                     nullptr);
    }
    ComPtr<IPin> FreeInput() {
        ComPtr<IEnumPins> pins;
        filter_->EnumPins(pins.Put());
        for (;;) {
            ComPtr<IPin> pin;
            ULONG n = 0;
            if (!pins || pins->Next(1, pin.Put(), &n) != S_OK) return {};
            PIN_DIRECTION d;
            pin->QueryDirection(&d);
            if (d == PINDIR_INPUT && !IsConnected(pin.get())) return pin;
        }
    }
    bool RunToEnd() {
        if (FAILED(lumo::QueryAs<IMediaControl>(graph_.get())->Run())) return false;
        return WaitForEvent(graph_.get(), EC_COMPLETE);
    }
    HRESULT Run() { return lumo::QueryAs<IMediaControl>(graph_.get())->Run(); }
    HRESULT Stop() { return lumo::QueryAs<IMediaControl>(graph_.get())->Stop(); }

    IGraphBuilder* Graph() const { return graph_.get(); }
    GeneratedSource* Source() const { return source_; }
    RecordingSink* Sink() const { return sink_; }

private:
    ComPtr<IGraphBuilder> graph_;
    ComPtr<IBaseFilter> filter_;
    GeneratedSource* source_ = nullptr;
    ComPtr<IBaseFilter> sourceRef_;
    RecordingSink* sink_ = nullptr;
    ComPtr<IBaseFilter> sinkRef_;
};

}  // namespace lumo::test
