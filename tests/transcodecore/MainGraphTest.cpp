// The graph base: the graph object and its running-object-table entry,
// catalogue paths, loading filters through their plug-ins (and every way
// that fails), the connection helpers and the tear-down order.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "ProgramCatalogue.h"
#include "platform/DebugOutput.h"
#include "platform/Registry.h"
#include "platform/Rot.h"
#include "tests/common/ClipTable.h"
#include "tests/common/DebugCapture.h"
#include "tests/common/FilterHarness.h"
#include "tests/common/ModuleMapping.h"
#include "transcodecore/DebugLog.h"
#include "transcodecore/MainGraph.h"

namespace {

using Capture = lumo::test::DebugCapture;

using lumo::ExpandFilterPath;
using lumo::FilterConfig;
using lumo::xMainGraph;

std::u16string Program() { return lumo::Utf8ToUtf16(lumo::ProgramFolder()); }

const lumo::FilterConfig& RealCatalogue() { return lumo::test::ProgramCatalogue(); }

// Classes of the fake plug-ins (FakeFilterPlugin.cpp).
constexpr char kFakeFilter[] = "{5A1E0001-0000-4000-8000-000000000001}";
constexpr char kFakeWrapper[] = "{5A1E0002-0000-4000-8000-000000000002}";
constexpr char kGoodDmo[] = "{5A1E0003-0000-4000-8000-000000000003}";
// Converts a brace-form class id literal. value() on an empty result throws, so a literal that
// does not parse stops the test instead of yielding some other id.
GUID G(const char* s) { return GuidFromString(s).value(); }

// Built once from inline XML. It has one plain filter that loads and one DMO that loads, both
// served by the same plug-in. It also has one record for each way loading can fail: a missing
// plug-in file, a plug-in without a class factory, a class the factory refuses, and a DMO whose
// initialisation fails.
const FilterConfig& FakeCatalogue() {
    // A function-local static is initialised once, even when first reached from several threads,
    // so every test sees the same records.
    static const FilterConfig catalogue = [] {
        FilterConfig c;
        const std::string xml = std::string(R"(<Filters><LumoFilter>
          <filter name="Fake" path="testing/fake_filter.so" clsid=")") +
                                kFakeFilter + R"(" enable="1"/>
          <filter name="Missing" path="testing/no_such_plugin.so" clsid="{5A1E0010-0000-4000-8000-000000000010}"/>
          <filter name="NoServer" path="testing/fake_not_a_server.so" clsid="{5A1E0011-0000-4000-8000-000000000011}"/>
          <filter name="Refused" path="testing/fake_filter.so" clsid="{5A1E0012-0000-4000-8000-000000000012}"/>
          <filter name="GoodDmo" path="testing/fake_filter.so" dmo="true" wrapperid=")" +
                                kFakeWrapper + R"(" clsid=")" + kGoodDmo + R"("/>
          <filter name="BadDmo" path="testing/fake_filter.so" dmo="true" wrapperid=")" +
                                kFakeWrapper + R"(" clsid="{5A1E0013-0000-4000-8000-000000000013}"/>
        </LumoFilter></Filters>)";
        // ASSERT_* cannot be used inside a lambda that returns a value, so a parse failure is
        // recorded and the catalogue is still returned.
        EXPECT_TRUE(c.Parse(xml.c_str()));
        return c;
    }();
    return catalogue;
}

// Tells whether a plug-in under Codecs/testing is mapped right now. RTLD_NOLOAD returns a handle
// only for an object that is already loaded and never loads one. The extra reference is dropped at
// once so the probe itself does not keep the module mapped.
bool Loaded(const char* file) {
    const std::string path = lumo::ProgramFolder() + "/Codecs/testing/" + file;
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h) dlclose(h);
    return h != nullptr;
}

// Gives the filter's name, or an empty string when QueryFilterInfo fails. The call adds a
// reference to the graph in pGraph, which must be released or the graph would outlive its
// tear-down.
std::u16string NameOf(IBaseFilter* filter) {
    FILTER_INFO info{};
    if (FAILED(filter->QueryFilterInfo(&info))) return {};
    if (info.pGraph) info.pGraph->Release();
    return info.achName;
}

// In the cases, empty stays empty. A %WINDOWS% prefix in any letter case becomes the program
// folder. A bare relative name goes under Codecs. Backslashes turn into slashes while the case of
// the rest is kept.
TEST(ExpandFilterPath, CataloguePathsBecomeFilePaths) {
    const struct {
        std::u16string in, out;
    } cases[] = {
        {u"", u""},
        {u"%WINDOWS%\\system32\\quartz.dll", Program() + u"/system32/quartz.dll"},
        {u"%windows%/LumoQuartz.so", Program() + u"/LumoQuartz.so"},
        {u"mux.ax", Program() + u"/Codecs/mux.ax"},
        {u"Sub\\Dir\\MixedCase.so", Program() + u"/Codecs/Sub/Dir/MixedCase.so"},
    };
    // The input is streamed as UTF-8 so a failing case names its own input.
    for (const auto& c : cases) EXPECT_EQ(ExpandFilterPath(c.in), c.out) << lumo::Utf16ToUtf8(c.in);
}

// The graph is in the table under its address and the process id while it lives.
TEST(xMainGraph, RegistersTheGraphInTheRunningObjectTable) {
    std::u16string item;
    {
        // Scoped so the graph's destructor also runs inside the test, after the re-created graph
        // has registered.
        xMainGraph graph(&RealCatalogue());
        ASSERT_TRUE(graph.Graph());
        EXPECT_NE(graph.RotCookie(), 0u);
        // The expected entry name holds the graph's IUnknown address and the process id, eight hex
        // digits each. The pointer is narrowed to unsigned, so only its low 32 bits appear. For
        // example, address 0x7f0012345678 with pid 4242 gives "FilterGraph 12345678 pid 00001092".
        char name[64];
        std::snprintf(name, sizeof name, "FilterGraph %08x pid %08x",
                      unsigned(reinterpret_cast<uintptr_t>(static_cast<IUnknown*>(graph.Graph()))),
                      unsigned(GetCurrentProcessId()));
        item = lumo::Utf8ToUtf16(name);
        lumo::ComPtr<IRunningObjectTable> rot;
        ASSERT_EQ(GetRunningObjectTable(0, rot.Put()), S_OK);
        lumo::ComPtr<IMoniker> moniker;
        // An item moniker with the "!" delimiter over that name; IsRunning answers S_OK only while
        // such an entry is in the table.
        ASSERT_EQ(CreateItemMoniker(u"!", item.c_str(), moniker.Put()), S_OK);
        EXPECT_EQ(rot->IsRunning(moniker.get()), S_OK);
        // Destroyed and created again: the old entry goes, a new one comes.
        graph.DestroyGraph();
        // After DestroyGraph the graph pointer is null, the cookie is zero and the table no longer
        // holds the entry.
        EXPECT_FALSE(graph.Graph());
        EXPECT_EQ(graph.RotCookie(), 0u);
        EXPECT_NE(rot->IsRunning(moniker.get()), S_OK);
        // The same object can build a new graph, which registers again with a non-zero cookie.
        EXPECT_TRUE(graph.CreateGraph());
        EXPECT_NE(graph.RotCookie(), 0u);
    }
}

// Every plug-in the catalogue names loads under its catalogue name.
TEST(xMainGraph, LoadsCatalogueFiltersFromTheirPlugins) {
    xMainGraph graph(&RealCatalogue());
    size_t tried = 0;
    for (const lumo::FilterInfo& record : RealCatalogue().filters()) {
        const std::u16string path = ExpandFilterPath(record.path);
        if (!std::filesystem::exists(lumo::Utf16ToUtf8(path))) continue;  // built by a later step
        SCOPED_TRACE(lumo::Utf16ToUtf8(record.name));
        // A fresh capture per record, so the success line looked for below can only come from this
        // load.
        Capture capture;
        IBaseFilter* filter = graph.LoadFilter(record.clsid);
        ASSERT_TRUE(filter);
        // The success line must contain the expanded path, which proves the file came from the
        // catalogue's location.
        EXPECT_NE(capture.text().find(lumo::Utf16ToUtf8(u"加载dll" + path + u"成功")), std::string::npos)
            << capture.text();
        // Only a prefix is compared: the filter's name has to begin with the catalogue name, and
        // text after it is allowed.
        EXPECT_EQ(NameOf(filter).substr(0, record.name.size()), record.name);
        graph.RemoveGraphFilter(filter);
        ++tried;
    }
    EXPECT_GE(tried, 5u);  // the graph module's filters, the splitter, the mux
    // A class id that no catalogue record names gives null.
    EXPECT_EQ(graph.LoadFilter(G("{5A1E00FF-0000-4000-8000-0000000000FF}")), nullptr);
}

TEST(xMainGraph, EveryLoaderFailureGivesNullAndFreesThePlugin) {
    xMainGraph graph(&FakeCatalogue());
    const struct {
        const char* name;
        GUID clsid;
        bool loadMessage;  // the failure line of a plug-in that cannot be loaded
    } cases[] = {
        {"missing plug-in", G("{5A1E0010-0000-4000-8000-000000000010}"), true},
        {"no DllGetClassObject", G("{5A1E0011-0000-4000-8000-000000000011}"), false},
        {"class the factory refuses", G("{5A1E0012-0000-4000-8000-000000000012}"), false},
        {"DMO whose Init fails", G("{5A1E0013-0000-4000-8000-000000000013}"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Capture capture;
        // Every failure gives null. Only the missing file writes the failure line; the other three
        // fail after the plug-in was opened.
        EXPECT_EQ(graph.LoadFilter(c.clsid), nullptr);
        const bool failedLine = capture.text().find("dll 加载失败：") != std::string::npos;
        EXPECT_EQ(failedLine, c.loadMessage) << capture.text();
        if (c.loadMessage) {
            // The line names the plug-in's path and the error; a long path
            // cuts it at the line's limit.
            const std::string& text = capture.text();
            const size_t from = text.find("dll 加载失败：");
            // From the failure line to the end of the capture, turned back into UTF-16 so its
            // length counts the same units as the line limit.
            const std::u16string line =
                from == std::string::npos ? std::u16string() : lumo::Utf8ToUtf16(text.substr(from));
            // Either the whole line is there, with the path, the error code and the newline, or it
            // was cut and is exactly kDebugLineUnits - 1 units long.
            EXPECT_TRUE(line.find(u"no_such_plugin.so, error code:126\n") != std::u16string::npos ||
                        line.size() == lumo::kDebugLineUnits - 1)
                << text;
        }
        // Where modules stay mapped after being freed, Loaded cannot show the release, so the
        // plug-in checks run only otherwise.
        if (!lumo::test::kModulesStayMapped) {
            EXPECT_FALSE(Loaded("fake_filter.so"));
            EXPECT_FALSE(Loaded("fake_not_a_server.so"));
        }
    }
    // No failed load leaves anything counted among the graph's loaded filters.
    EXPECT_EQ(graph.LoadedFilterCount(), 0u);
}

// Plug-in modules stay until the graph and every filter are gone.
TEST(xMainGraph, ModulesAreFreedAfterTheGraphAndItsFilters) {
    xMainGraph graph(&FakeCatalogue());
    IBaseFilter* plain = graph.LoadFilter(G(kFakeFilter));
    IBaseFilter* dmo = graph.LoadFilter(G(kGoodDmo));
    ASSERT_TRUE(plain && dmo);
    // The DMO comes back wrapped, yet its name is exactly the catalogue name.
    EXPECT_EQ(NameOf(dmo), u"GoodDmo");
    // Only the caller's references are dropped here; the graph still holds both filters, so both
    // stay counted and the plug-in stays mapped.
    plain->Release();
    dmo->Release();
    EXPECT_EQ(graph.LoadedFilterCount(), 2u);
    EXPECT_TRUE(Loaded("fake_filter.so"));
    // The capture starts only now, so the log holds just the tear-down lines.
    Capture capture;
    graph.DestroyGraph();
    EXPECT_EQ(Loaded("fake_filter.so"), lumo::test::kModulesStayMapped);
    EXPECT_EQ(graph.LoadedFilterCount(), 0u);
    const std::string& log = capture.text();
    // The graph builder has to be released before the plug-in module is freed. npos is the largest
    // size_t, so the chained comparison fails if any of the three lines is absent.
    const size_t before = log.find("before Release IGraphBuilder\n");
    const size_t after = log.find("after Release IGraphBuilder\n");
    const size_t dll = log.find("after Release dll\n");
    EXPECT_TRUE(before < after && after < dll && dll != std::string::npos) << log;
}

// More filters than one batch: all of them go with the graph.
TEST(xMainGraph, DestroysAGraphWithMoreThanTwentyFilters) {
    xMainGraph graph(&FakeCatalogue());
    // Twenty-five filters exceed the batch of twenty, so tear-down must take more than one pass to
    // release them all.
    for (int i = 0; i < 25; ++i) {
        IBaseFilter* f = graph.LoadFilter(G(kFakeFilter));
        ASSERT_TRUE(f);
        // Released at once; the graph's own reference keeps each filter alive until DestroyGraph.
        f->Release();
    }
    graph.DestroyGraph();
    EXPECT_EQ(Loaded("fake_filter.so"), lumo::test::kModulesStayMapped);
}

// Components: loaded beside the filter, except registered ones whose server
// file exists; a registration that names a deleted file is made again.
TEST(xMainGraph, ComponentsAreLoadedOrFoundRegistered) {
    // The platform registry is pointed at a scratch file before any registration is made.
    const std::filesystem::path registry = lumo::test::ScratchPath("registry");
    setenv("LUMO_REGISTRY_FILE", registry.c_str(), 1);
    const std::string fake = kFakeFilter;
    const std::u16string server = lumo::Utf8ToUtf16(lumo::ProgramFolder() + "/Codecs/testing/fake_filter.so");
    // The class is registered with a server file that does not exist, so loading must find the
    // registration stale and make it again.
    ASSERT_EQ(lumo::RegisterComServer(G(kFakeFilter), u"Fake", u"/deleted/fake_filter.so"), S_OK);
    FilterConfig c;
    // One filter with two components: a plain file loaded beside the filter, and a registered
    // component whose class is the filter's own.
    const std::string xml = R"(<Filters><LumoFilter>
      <filter name="WithParts" path="testing/fake_filter.so" clsid=")" +
                            fake + R"(">
        <components path="testing/fake_not_a_server.so"/>
        <components path="testing/fake_filter.so" reg="true" clsid=")" +
                            fake + R"("/>
      </filter></LumoFilter></Filters>)";
    ASSERT_TRUE(c.Parse(xml.c_str()));
    xMainGraph graph(&c);
    IBaseFilter* f = graph.LoadFilter(G(kFakeFilter));
    ASSERT_TRUE(f);
    f->Release();
    // The plain component is loaded even though it is no COM server.
    EXPECT_TRUE(Loaded("fake_not_a_server.so"));
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, lumo::Utf8ToUtf16("CLSID\\" + fake + "\\InprocServer32").c_str(), 0,
                            KEY_READ, &key),
              ERROR_SUCCESS);
    // 512 UTF-16 units; size is given in bytes, as RegQueryValueExW takes it.
    char16_t value[512] = {};
    DWORD size = sizeof value;
    EXPECT_EQ(RegQueryValueExW(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(std::u16string(value), server);  // registered again by DllRegisterServer
    graph.DestroyGraph();
    EXPECT_EQ(Loaded("fake_not_a_server.so"), lumo::test::kModulesStayMapped);

    // Registered with another existing file: the component is neither loaded
    // nor registered again.
    const std::u16string other = lumo::Utf8ToUtf16(std::filesystem::read_symlink("/proc/self/exe").string());
    ASSERT_EQ(lumo::RegisterComServer(G(kFakeFilter), u"Fake", other), S_OK);
    // A second graph over the same catalogue sees the registration that now names an existing
    // file.
    xMainGraph again(&c);
    f = again.LoadFilter(G(kFakeFilter));
    ASSERT_TRUE(f);
    f->Release();
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, lumo::Utf8ToUtf16("CLSID\\" + fake + "\\InprocServer32").c_str(), 0,
                            KEY_READ, &key),
              ERROR_SUCCESS);
    size = sizeof value;
    EXPECT_EQ(RegQueryValueExW(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size), ERROR_SUCCESS);
    RegCloseKey(key);
    // Unchanged: the registration still names the other file.
    EXPECT_EQ(std::u16string(value), other);
}

// File reader -> splitter -> null renderers with the three connection helpers.
TEST(xMainGraph, ConnectionHelpers) {
    const auto clips = lumo::test::Clips();
    // The first clip of the table is made on disk; an empty path means it could not be made.
    const std::filesystem::path clip = lumo::test::MakeClip(clips[0].name, clips[0].args);
    ASSERT_FALSE(clip.empty());
    xMainGraph graph(&RealCatalogue());
    lumo::ComPtr<IBaseFilter> reader, splitter, nullVideo, nullAudio, extra;
    // Attach adopts the reference LoadFilter returns without adding one, so each ComPtr releases
    // exactly what it was given.
    reader.Attach(graph.LoadFilter(CLSID_AsyncReader));
    splitter.Attach(graph.LoadFilter(G("{62F1BFB2-2336-4352-8158-F5AFB1464704}")));
    nullVideo.Attach(graph.LoadFilter(CLSID_NullRenderer));
    // Three null renderers: two to take the splitter's outputs, the third to show that nothing is
    // left.
    nullAudio.Attach(graph.LoadFilter(CLSID_NullRenderer));
    extra.Attach(graph.LoadFilter(CLSID_NullRenderer));
    ASSERT_TRUE(reader && splitter && nullVideo && nullAudio && extra);
    // The reader is opened on the clip before any connection, so the splitter can read the stream
    // when its input connects.
    ASSERT_EQ(reader.As<IFileSourceFilter>()->Load(lumo::Utf8ToUtf16(clip.string()).c_str(), nullptr), S_OK);

    // A null pin is rejected with E_POINTER before anything is tried.
    EXPECT_EQ(graph.ConnectPinToFilter(nullptr, splitter.get()), E_POINTER);
    lumo::ComPtr<IPin> readerOut = lumo::test::FilterHarness::PinOf(reader.get(), PINDIR_OUTPUT);
    EXPECT_EQ(graph.ConnectPinToFilter(readerOut.get(), splitter.get()), S_OK);
    // The one input of the splitter is taken now.
    EXPECT_EQ(graph.ConnectOutputToFilter(reader.get(), splitter.get()), E_FAIL);

    // ConnectFilterDirect answers with a bool, while the other two helpers give an HRESULT.
    EXPECT_TRUE(graph.ConnectFilterDirect(splitter.get(), nullVideo.get()));
    EXPECT_EQ(graph.ConnectOutputToFilter(splitter.get(), nullAudio.get()), S_OK);
    // Both splitter outputs are connected: nothing is left for a third renderer.
    EXPECT_EQ(graph.ConnectOutputToFilter(splitter.get(), extra.get()), E_FAIL);
    EXPECT_FALSE(graph.ConnectFilterDirect(splitter.get(), extra.get()));
    EXPECT_TRUE(lumo::test::IsConnected(lumo::test::FilterHarness::PinOf(nullVideo.get(), PINDIR_INPUT).get()));
    EXPECT_TRUE(lumo::test::IsConnected(lumo::test::FilterHarness::PinOf(nullAudio.get(), PINDIR_INPUT).get()));
}

}  // namespace
