// The plug-in, its class factory and registration, the filter's COM
// interfaces, its pins and their connection rules.
#include <gtest/gtest.h>

#include "MuxFilterTestSupport.h"
#include "platform/Registry.h"

using namespace lumo::test;

namespace {

// Checks DllCanUnloadNow against the module's live objects: S_OK before anything is made, S_FALSE
// while a filter exists, and S_OK again only once every interface on it has been released.
TEST(MuxPlugin, ServesTheFilterByClsidAndUnloadsAfterTheLastRelease) {
    HMODULE m = MuxModule();
    ASSERT_NE(m, nullptr) << lumo::LastModuleError();
    auto canUnload = lumo::GetProc<PFN_DllCanUnloadNow>(m, "DllCanUnloadNow");
    auto get = lumo::GetProc<PFN_DllGetClassObject>(m, "DllGetClassObject");
    ASSERT_TRUE(canUnload && get);
    EXPECT_EQ(canUnload(), S_OK);

    ComPtr<IClassFactory> factory;
    // A class id the module does not serve must be refused at the class-object stage with
    // CLASS_E_CLASSNOTAVAILABLE.
    const GUID other = {0x12345678, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
    EXPECT_EQ(get(other, IID_IClassFactory, factory.PutVoid()), CLASS_E_CLASSNOTAVAILABLE);
    ASSERT_EQ(get(CLSID_JRFMuxFilter, IID_IClassFactory, factory.PutVoid()), S_OK);
    ComPtr<IBaseFilter> filter;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, filter.PutVoid()), S_OK);
    factory.reset();
    // The factory is already released, so the S_FALSE here comes from the filter instance alone.
    EXPECT_EQ(canUnload(), S_FALSE);

    CLSID clsid{};
    EXPECT_EQ(filter->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_JRFMuxFilter);
    auto config = lumo::QueryAs<IJRFMuxFilter>(filter.get());
    auto attach = lumo::QueryAs<IMuxAttachExConfig>(filter.get());
    ASSERT_TRUE(config && attach);
    // Both interfaces lead back to the one object.
    auto unknownOf = [](IUnknown* p) { return lumo::QueryAs<IUnknown>(p).get(); };
    EXPECT_EQ(unknownOf(config.get()), unknownOf(filter.get()));
    EXPECT_EQ(unknownOf(attach.get()), unknownOf(filter.get()));
    EXPECT_TRUE(lumo::QueryAs<IMuxAttachExConfig>(config.get()));
    EXPECT_TRUE(lumo::QueryAs<IBaseFilter>(attach.get()));

    // All three references must go before the module can unload; leaving any one of them held
    // would keep DllCanUnloadNow at S_FALSE.
    filter.reset();
    config.reset();
    attach.reset();
    EXPECT_EQ(canUnload(), S_OK);
}

TEST(MuxPlugin, HasTwoInputsAndOneStreamOutput) {
    auto mux = NewMux();
    ASSERT_TRUE(mux);
    ComPtr<IEnumPins> pins;
    ASSERT_EQ(mux->EnumPins(pins.Put()), S_OK);
    IPin* got[4] = {};
    ULONG n = 0;
    // Four pins are requested so that S_FALSE with n equal to 3 proves there is no fourth pin; the
    // order is fixed: inputs "1" and "2", then the output.
    EXPECT_EQ(pins->Next(4, got, &n), S_FALSE);
    ASSERT_EQ(n, 3u);
    const struct {
        const char16_t* name;
        PIN_DIRECTION dir;
    } expected[] = {{u"1", PINDIR_INPUT}, {u"2", PINDIR_INPUT}, {u"JRF Stream", PINDIR_OUTPUT}};
    for (ULONG i = 0; i < n; ++i) {
        PIN_INFO info{};
        ASSERT_EQ(got[i]->QueryPinInfo(&info), S_OK);
        EXPECT_EQ(std::u16string(info.achName), expected[i].name);
        EXPECT_EQ(info.dir, expected[i].dir);
        EXPECT_EQ(info.pFilter, mux.get());
        // QueryPinInfo adds a reference to the owning filter and Next adds one to each pin; both
        // are released here so the mux is not kept alive.
        info.pFilter->Release();
        // Only the input pins expose IMemInputPin; the output pin must not.
        EXPECT_EQ(bool(lumo::QueryAs<IMemInputPin>(got[i])), expected[i].dir == PINDIR_INPUT);
        got[i]->Release();
    }
    // The output offers one type: a byte stream.
    auto out = FindPin(mux.get(), u"JRF Stream");
    ComPtr<IEnumMediaTypes> types;
    ASSERT_EQ(out->EnumMediaTypes(types.Put()), S_OK);
    AM_MEDIA_TYPE* mt[2] = {};
    ULONG count = 0;
    // Two types are requested so that S_FALSE with a count of 1 proves the output offers exactly
    // one type.
    EXPECT_EQ(types->Next(2, mt, &count), S_FALSE);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(mt[0]->majortype, MEDIATYPE_Stream);
    EXPECT_EQ(mt[0]->subtype, GUID_NULL);
    DeleteMediaType(mt[0]);
    CMediaType video = H264Type();
    // The output accepts nothing but its own stream type, so an H264 video type is answered with
    // S_FALSE.
    EXPECT_EQ(out->QueryAccept(&video), S_FALSE);
    // Flushing an input that is not connected.
    auto in = FindPin(mux.get(), u"1");
    EXPECT_EQ(in->BeginFlush(), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(in->EndFlush(), VFW_E_NOT_CONNECTED);
}

// LUMO_REGISTRY_FILE points the registry at a scratch file, and ReloadRegistry makes that take
// effect, so registration never touches the default store; both steps are undone at the end.
TEST(MuxPlugin, RegistersAndUnregistersInTheUserRegistry) {
    const auto dir = ScratchDir("registry");
    setenv("LUMO_REGISTRY_FILE", (dir / "registry").c_str(), 1);
    lumo::ReloadRegistry();
    auto reg = lumo::GetProc<PFN_DllRegisterServer>(MuxModule(), "DllRegisterServer");
    auto unreg = lumo::GetProc<PFN_DllUnregisterServer>(MuxModule(), "DllUnregisterServer");
    ASSERT_TRUE(reg && unreg);
    ASSERT_EQ(reg(), S_OK);

    auto readString = [](const std::u16string& key, const char16_t* name) {
        HKEY k = nullptr;
        if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k)) return std::u16string(u"<missing>");
        char16_t buffer[1024] = {};
        DWORD size = sizeof buffer, type = 0;
        LONG r = RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
        RegCloseKey(k);
        return r ? std::u16string(u"<none>") : std::u16string(buffer);
    };
    // The same class id is used both under CLSID and under Filter.
    const std::u16string clsid = u"CLSID\\{36B426DE-B820-49C8-94F8-4754C0C6E604}";
    EXPECT_EQ(readString(clsid, nullptr), u"JRF Mux Filter");
    EXPECT_EQ(readString(clsid + u"\\InprocServer32", nullptr),
              lumo::Utf8ToUtf16(std::filesystem::canonical(LUMO_JRFMUXFILTER_MODULE).string()));
    EXPECT_EQ(readString(clsid + u"\\InprocServer32", u"ThreadingModel"), u"Both");
    const std::u16string filter = u"Filter\\{36B426DE-B820-49C8-94F8-4754C0C6E604}";
    EXPECT_EQ(readString(filter, nullptr), u"JRF Mux Filter");
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, filter.c_str(), 0, KEY_READ, &k), 0);
    // Merit is read as a raw 4-byte DWORD rather than as a string.
    DWORD merit = 0, size = 4, type = 0;
    EXPECT_EQ(RegQueryValueExW(k, u"Merit", nullptr, &type, reinterpret_cast<BYTE*>(&merit), &size), 0);
    RegCloseKey(k);
    EXPECT_EQ(merit, 0x200000u);
    // Only the presence of this audio entry in the Pins value is checked, not the value's full
    // layout.
    EXPECT_NE(readString(filter, u"Pins").find(u"Audio/{8A0566AC-42B3-4AD9-ACA3-93B906DDF98A}"), std::u16string::npos);

    // Through the registry, the class is created like any registered server.
    ComPtr<IBaseFilter> viaCom;
    // Creating the filter this way goes through the keys written above instead of loading the
    // module directly.
    EXPECT_EQ(CoCreateInstance(CLSID_JRFMuxFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, viaCom.PutVoid()),
              S_OK);
    viaCom.reset();

    ASSERT_EQ(unreg(), S_OK);
    EXPECT_EQ(readString(clsid, nullptr), u"<missing>");
    EXPECT_EQ(readString(filter, nullptr), u"<missing>");
    // Unregistering a second time, with nothing left to remove, still returns S_OK.
    EXPECT_EQ(unreg(), S_OK);  // nothing left to remove
    unsetenv("LUMO_REGISTRY_FILE");
    lumo::ReloadRegistry();
}

TEST(MuxPlugin, ConfigurationInterfaceAnswersAsDocumented) {
    auto mux = NewMux();
    auto config = lumo::QueryAs<IJRFMuxFilter>(mux.get());
    auto attach = lumo::QueryAs<IMuxAttachExConfig>(mux.get());
    ASSERT_TRUE(config && attach);

    MuxConfig in{};
    // Each byte gets its own value, i*3+1 truncated to 8 bits (byte 0 is 1, byte 1 is 4, byte 85
    // wraps from 256 to 0), so a field that is not round-tripped shows up in the memcmp.
    for (size_t i = 0; i < sizeof in; ++i) reinterpret_cast<uint8_t*>(&in)[i] = uint8_t(i * 3 + 1);
    MuxConfig out{};
    EXPECT_EQ(config->GetMuxConfig(&out), S_OK);
    // A new filter starts with a zeroed configuration.
    EXPECT_EQ(out.videoCodec[0], 0);  // zeroed at first
    EXPECT_EQ(config->SetMuxConfig(&in), S_OK);
    EXPECT_EQ(config->GetMuxConfig(&out), S_OK);
    EXPECT_EQ(std::memcmp(&in, &out, sizeof in), 0);
    EXPECT_EQ(config->SetMuxConfig(nullptr), E_POINTER);
    EXPECT_EQ(config->GetMuxConfig(nullptr), E_POINTER);

    // Only stream indices 0 and 1 are accepted, with a positive or a negative offset; index 2 and
    // the largest unsigned index both give E_FAIL.
    EXPECT_EQ(config->SetStreamOffset(0, 10), S_OK);
    EXPECT_EQ(config->SetStreamOffset(1, -10), S_OK);
    EXPECT_EQ(config->SetStreamOffset(2, 0), E_FAIL);
    EXPECT_EQ(config->SetStreamOffset(0xFFFFFFFFu, 0), E_FAIL);

    const int64_t start = 0, stop = 100;
    // A null bound returns 1 (S_FALSE) rather than E_POINTER.
    EXPECT_EQ(config->SetTimeRange(nullptr, &stop), 1);
    EXPECT_EQ(config->SetTimeRange(&start, nullptr), 1);
    EXPECT_EQ(config->SetTimeRange(&start, &stop), S_OK);
    int64_t a = 5, b = 6;
    // a and b start as 5 and 6, so the zeros show GetTimeRange overwrote both, even after a range
    // of 0 to 100 was set.
    EXPECT_EQ(config->GetTimeRange(&a, &b), S_OK);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 0);

    CoreRecorder events;
    // A null event sink also returns 1 rather than an error code.
    EXPECT_EQ(config->SetEventSink(nullptr), 1);
    EXPECT_EQ(config->SetEventSink(&events), S_OK);

    // Reset puts the whole configuration back to zero bytes.
    EXPECT_EQ(config->Reset(), S_OK);
    EXPECT_EQ(config->GetMuxConfig(&out), S_OK);
    const MuxConfig zero{};
    EXPECT_EQ(std::memcmp(&out, &zero, sizeof out), 0);

    JRF_VideoTag tag;
    tag.title = u"t";
    tag.reserved = 77;
    EXPECT_EQ(attach->AddAttachment(&tag), S_OK);
    // AddAttachment writes to the caller's tag, clearing its reserved field from 77 to 0.
    EXPECT_EQ(tag.reserved, 0u);
    EXPECT_EQ(attach->AddAttachment(nullptr), E_POINTER);
    // A tag the file cannot hold is refused, not dropped without a word.
    JRF_VideoTag tooLong;
    // One character over kMaxTagTextChars is enough to be refused.
    tooLong.title.assign(lumo::jrf::kMaxTagTextChars + 1, u'x');
    EXPECT_EQ(attach->AddAttachment(&tooLong), E_FAIL);
    // The same tag listed twice is accepted; duplicates are not rejected.
    std::vector<JRF_VideoTag*> list = {&tag, &tag};
    EXPECT_EQ(attach->AddAttachments(&list), S_OK);
    EXPECT_EQ(attach->AddAttachments(nullptr), E_POINTER);
    EXPECT_EQ(attach->ReservedAttachOp(5), S_OK);
    EXPECT_EQ(attach->ClearAttachments(), S_OK);
}

// Connects a source of the given types to the mux's inputs in order.
struct Connection {
    // types[i] is connected to mux input i+1, and expected[i] is the HRESULT that connection must
    // return.
    std::vector<CMediaType> types;
    std::vector<HRESULT> expected;
};

TEST(MuxPlugin, AcceptsOneVideoInputAndAnyAudioInputs) {
    CMediaType shortVih = H264Type();
    shortVih.cbFormat = sizeof(VIDEOINFOHEADER) - 1;
    CMediaType badWave = WaveType(44'100, 2, 16, {1, 2});
    reinterpret_cast<WAVEFORMATEX*>(badWave.pbFormat)->cbSize = 3;  // more than the block holds
    CMediaType zeroRate = WaveType(0, 2, 16);
    CMediaType vorbisNoRate = VorbisType(0);
    // Video and audio are accepted on either input, and two audio inputs are allowed; a second
    // video type after H264 is refused.
    const Connection cases[] = {
        {{H264Type(), VorbisType()}, {S_OK, S_OK}},
        {{VorbisType(), H264Type()}, {S_OK, S_OK}},
        {{H264Type(), VideoInfoType(MEDIASUBTYPE_VP80, 0)}, {S_OK, VFW_E_TYPE_NOT_ACCEPTED}},
        {{VorbisType(), WaveType(48'000, 2, 16)}, {S_OK, S_OK}},
        // Format blocks that do not hold what they claim, and no sample rate.
        {{shortVih, VorbisType()}, {VFW_E_TYPE_NOT_ACCEPTED, S_OK}},
        {{H264Type(), badWave}, {S_OK, VFW_E_TYPE_NOT_ACCEPTED}},
        {{zeroRate, vorbisNoRate}, {VFW_E_TYPE_NOT_ACCEPTED, VFW_E_TYPE_NOT_ACCEPTED}},
    };
    for (size_t c = 0; c < std::size(cases); ++c) {
        SCOPED_TRACE(c);
        auto graph = NewGraph();
        auto mux = NewMux();
        ASSERT_TRUE(graph && mux);
        std::vector<PinPlan> specs;
        // Each source pin carries only its media type and no samples, because these cases only
        // connect and never run.
        for (const CMediaType& t : cases[c].types) specs.push_back({t, {}, 0});
        auto* source = new ScriptSource(std::move(specs));
        ComPtr<IBaseFilter> s(source);
        graph->AddFilter(s.get(), u"source");
        graph->AddFilter(mux.get(), u"mux");
        const char16_t* inputs[] = {u"1", u"2"};
        for (size_t i = 0; i < cases[c].types.size(); ++i) {
            auto in = FindPin(mux.get(), inputs[i]);
            // Each connection passes its type explicitly, so the mux's accept or refuse decision
            // is tested with exactly that type.
            EXPECT_EQ(graph->ConnectDirect(source->pins[i], in.get(), &cases[c].types[i]), cases[c].expected[i]);
        }
    }
}

// A stream sink whose input pin asks for its own allocator properties.
class RequirementSink final : public CBaseFilter {
public:
    class Pin final : public CBaseInputPin {
    public:
        Pin(RequirementSink* f, HRESULT* hr) : CBaseInputPin("requirement pin", f, f->StateLock(), hr, u"In"), f_(f) {}
        // Accepts any type, so any refusal in the connection comes from the mux side.
        HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
        // Hands the test's chosen properties to the mux output during allocator negotiation; it is
        // consulted on each connection.
        HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override {
            *props = f_->wanted;
            return S_OK;
        }
        HRESULT BeginFlush() override { return CBaseInputPin::BeginFlush(); }
        HRESULT EndFlush() override { return CBaseInputPin::EndFlush(); }

    private:
        RequirementSink* f_;
    };
    explicit RequirementSink(ALLOCATOR_PROPERTIES w)
        : CBaseFilter("requirement sink", nullptr, &lock_, GUID_NULL), wanted(w) {
        HRESULT hr = S_OK;
        pin_ = std::make_unique<Pin>(this, &hr);
    }
    // The filter has exactly one pin, index 0; any other index yields null.
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? pin_.get() : nullptr; }
    ALLOCATOR_PROPERTIES wanted;

private:
    CCritSec lock_;
    std::unique_ptr<Pin> pin_;
};

// The mux raises the sink's request to at least 5 buffers of 1,024,000 bytes with an alignment of
// 1, and keeps larger requests: 8 by 2,000,000 stays as it is, while 2 by 4096 becomes 5 by
// 1,024,000.
TEST(MuxPlugin, AsksForAtLeastFiveBuffersOfAtLeast1024000Bytes) {
    const struct {
        ALLOCATOR_PROPERTIES wanted;
        LONG buffers, size;
    } cases[] = {
        {{0, 0, 0, 0}, 5, 1'024'000},
        {{5, 1'024'000, 4, 0}, 5, 1'024'000},
        {{8, 2'000'000, 16, 0}, 8, 2'000'000},
        {{2, 4096, 1, 0}, 5, 1'024'000},
    };
    for (const auto& c : cases) {
        auto graph = NewGraph();
        auto mux = NewMux();
        ComPtr<IBaseFilter> sink(new RequirementSink(c.wanted));
        graph->AddFilter(mux.get(), u"mux");
        graph->AddFilter(sink.get(), u"sink");
        auto out = FindPin(mux.get(), u"JRF Stream");
        auto in = FindPin(sink.get(), u"In");
        ASSERT_EQ(graph->ConnectDirect(out.get(), in.get(), nullptr), S_OK);
        auto memInput = lumo::QueryAs<IMemInputPin>(in.get());
        ComPtr<IMemAllocator> allocator;
        // After connection, the sink's pin reports the allocator the mux settled on, whose
        // properties are checked here.
        ASSERT_EQ(memInput->GetAllocator(allocator.Put()), S_OK);
        ALLOCATOR_PROPERTIES got{};
        ASSERT_EQ(allocator->GetProperties(&got), S_OK);
        EXPECT_EQ(got.cBuffers, c.buffers);
        EXPECT_EQ(got.cbBuffer, c.size);
        // The requested alignment of 4 or 16 still comes back as 1.
        EXPECT_EQ(got.cbAlign, 1);
    }
}

}  // namespace
