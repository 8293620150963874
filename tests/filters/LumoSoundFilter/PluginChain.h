#pragma once
// A graph of a scripted source (each pin's samples made by a function of the
// test, PinPlan::fill), the plug-in under test with several inputs and a
// recording sink.
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/common/FilterHarness.h"

namespace lumo::test {

// Source -> filter under test -> one recording sink per output (the filter's
// inputs are taken in order for the source's pins).
class PluginChain {
public:
    PluginChain(IBaseFilter* filter, std::vector<PinPlan> plans, SinkOptions sink = {}) : filter_(filter) {
        graph_ = NewGraph();
        source_ = new ScriptSource(std::move(plans));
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
    ComPtr<IPin> FreeInput() { return FilterHarness::PinOf(filter_.get(), PINDIR_INPUT, true); }
    bool RunToEnd() {
        if (FAILED(lumo::QueryAs<IMediaControl>(graph_.get())->Run())) return false;
        return WaitForEvent(graph_.get(), EC_COMPLETE);
    }
    HRESULT Run() { return lumo::QueryAs<IMediaControl>(graph_.get())->Run(); }
    HRESULT Stop() { return lumo::QueryAs<IMediaControl>(graph_.get())->Stop(); }

    IGraphBuilder* Graph() const { return graph_.get(); }
    ScriptSource* Source() const { return source_; }
    RecordingSink* Sink() const { return sink_; }

private:
    ComPtr<IGraphBuilder> graph_;
    ComPtr<IBaseFilter> filter_;
    ScriptSource* source_ = nullptr;
    ComPtr<IBaseFilter> sourceRef_;
    RecordingSink* sink_ = nullptr;
    ComPtr<IBaseFilter> sinkRef_;
};

}  // namespace lumo::test
