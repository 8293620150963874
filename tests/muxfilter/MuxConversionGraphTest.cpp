// A conversion-shaped graph: source -> codec with delayed output -> JRF mux
// -> File Writer, where the codec fails part-way.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "MuxFilterTestSupport.h"
#include "platform/GraphControl.h"
#include "tests/platform/StreamingFilters.h"

using namespace lumo::test;

namespace {

struct Hooked {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<LONG, LONG_PTR>> events;
    static void Callback(void* context, LONG code, LONG_PTR p1, LONG_PTR) {
        auto* self = static_cast<Hooked*>(context);
        std::lock_guard lock(self->mutex);
        self->events.emplace_back(code, p1);
        self->changed.notify_all();
    }
};

TEST(MuxConversion, ACodecFailingMidStreamReachesTheEventCallbackAndStopReturns) {
    const auto dir = ScratchDir("conversion");
    const std::string path = (dir / "out.jrf").string();
    auto graph = NewGraph();
    auto mux = NewMux();
    auto writer = NewFileWriter(path);
    ASSERT_TRUE(graph && mux && writer) << lumo::LastModuleError();
    auto* source = new ScriptSource({PinPlan{H264Type(), Samples(200, 0, 400'000, 100), 1}});
    auto* codec = new DelayTransform(3, 20);
    ComPtr<IBaseFilter> s(source), c(codec);
    graph->AddFilter(s.get(), u"source");
    graph->AddFilter(c.get(), u"codec");
    graph->AddFilter(mux.get(), u"JRF Mux Filter");
    graph->AddFilter(writer.get(), u"File Writer");
    ASSERT_EQ(graph->ConnectDirect(source->pins[0], codec->InputPin(), nullptr), S_OK);
    ASSERT_EQ(graph->ConnectDirect(codec->OutputPin(), FindPin(mux.get(), u"1").get(), nullptr), S_OK);
    ASSERT_EQ(graph->ConnectDirect(FindPin(mux.get(), u"JRF Stream").get(), FindPin(writer.get(), u"in").get(), nullptr),
              S_OK);

    Hooked hooked;
    auto hook = lumo::QueryAs<IGraphEventHook>(graph.get());
    ASSERT_TRUE(hook);
    ASSERT_EQ(hook->SetEventCallback(&Hooked::Callback, &hooked), S_OK);
    auto control = lumo::QueryAs<IMediaControl>(graph.get());
    ASSERT_EQ(control->Run(), S_OK);
    {
        std::unique_lock lock(hooked.mutex);
        if (!hooked.changed.wait_for(lock, kHangGuard, [&] {
                return std::any_of(hooked.events.begin(), hooked.events.end(),
                                   [](auto& e) { return e.first == EC_ERRORABORT; });
            }))
            Hang("error event");
        auto e = std::find_if(hooked.events.begin(), hooked.events.end(),
                              [](auto& e) { return e.first == EC_ERRORABORT; });
        EXPECT_EQ(HRESULT(e->second), E_FAIL);
        for (auto& ev : hooked.events) EXPECT_NE(ev.first, EC_COMPLETE);
    }
    auto stopped = std::async(std::launch::async, [&] { return control->Stop(); });
    if (stopped.wait_for(kHangGuard) != std::future_status::ready) Hang("stop after the error");
    EXPECT_EQ(stopped.get(), S_OK);
    EXPECT_EQ(hook->SetEventCallback(nullptr, nullptr), S_OK);
    graph.reset();
}

}  // namespace
