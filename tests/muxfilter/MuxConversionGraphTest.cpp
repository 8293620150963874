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

// Runs a graph in which the codec stage, a DelayTransform(3, 20), fails part-way through the
// stream. The failure must arrive at the event callback as EC_ERRORABORT carrying E_FAIL, with no
// EC_COMPLETE, and a later Stop must still return.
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
    ASSERT_EQ(
        graph->ConnectDirect(FindPin(mux.get(), u"JRF Stream").get(), FindPin(writer.get(), u"in").get(), nullptr),
        S_OK);

    // The callback is registered before Run, so an error raised early in the run is not missed.
    CallbackLog hooked;
    auto hook = lumo::QueryAs<IGraphEventHook>(graph.get());
    ASSERT_TRUE(hook);
    ASSERT_EQ(hook->SetEventCallback(&CallbackLog::Callback, &hooked), S_OK);
    auto control = lumo::QueryAs<IMediaControl>(graph.get());
    ASSERT_EQ(control->Run(), S_OK);
    LONG_PTR error = 0;
    // WaitForCode waits for the code and hands back its parameter; if it never comes, Hang reports
    // the missing event so the test does not block forever.
    if (!hooked.WaitForCode(EC_ERRORABORT, &error)) Hang("error event");
    EXPECT_EQ(HRESULT(error), E_FAIL);
    EXPECT_FALSE(hooked.Saw(EC_COMPLETE));
    // Stop runs on its own thread, so a Stop that hangs after the error is caught by the
    // kHangGuard wait instead of blocking the test.
    auto stopped = std::async(std::launch::async, [&] { return control->Stop(); });
    if (stopped.wait_for(kHangGuard) != std::future_status::ready) Hang("stop after the error");
    EXPECT_EQ(stopped.get(), S_OK);
    // The callback is cleared before the graph is released, so no event is delivered to `hooked`
    // after its scope ends.
    EXPECT_EQ(hook->SetEventCallback(nullptr, nullptr), S_OK);
    graph.reset();
}

}  // namespace
