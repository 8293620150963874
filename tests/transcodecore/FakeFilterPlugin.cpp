// Stand-ins for catalogue plug-ins: a filter without pins, a wrapper whose
// Init takes one class only, an accelerated H.264 encoder that keeps its
// 72-byte record, a sound filter and a text subtitle filter that report
// their calls as debug lines, a source of several video and audio pins
// with its decoders, and (built without its exports) a module that is no
// COM server.
#include <algorithm>
#include <cstring>
#include <string>

#include "IHardwareEncoderConfig.h"
#include "ISoundAmplify.h"
#include "ISubtitleControl.h"
#include "LumoClassIds.h"
#include "platform/BaseFilter.h"
#include "platform/DebugOutput.h"
#include "platform/Module.h"
#include "platform/PluginModule.h"
#include "platform/Registry.h"
#include "platform/SourceFilter.h"
#include "platform/TransformFilter.h"

#ifndef FAKE_WITHOUT_EXPORTS

namespace {

// {5A1E0001-0000-4000-8000-000000000001} and the classes around it.
constexpr GUID kFakeFilter = {0x5A1E0001, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 1}};
// Class id of CFakeWrapper in kClasses, distinct from kFakeFilter so the two classes can be
// created separately even though the wrapper reuses the pinless filter.
constexpr GUID kFakeWrapper = {0x5A1E0002, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 2}};
// The one DMO class id CFakeWrapper::Init accepts; no factory in kClasses creates it, so it only
// matters as an argument to Init.
constexpr GUID kGoodDmo = {0x5A1E0003, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 3}};

// Pinless filter: GetPinCount reports 0 and GetPin returns null for every index, so a graph can
// add it but never connect it. The class id comes from the constructor, which lets CFakeWrapper
// reuse the same behaviour under its own id.
class CFakeFilter : public CBaseFilter {
public:
    explicit CFakeFilter(REFCLSID clsid) : CBaseFilter("fake filter", nullptr, &lock_, clsid) {}
    int GetPinCount() override { return 0; }
    CBasePin* GetPin(int) override { return nullptr; }
    // The outer unknown is ignored and hr is always S_OK; the new object is returned through its
    // CUnknown base.
    static CUnknown* Create(IUnknown*, HRESULT* hr) {
        *hr = S_OK;
        return new CFakeFilter(kFakeFilter);
    }

private:
    // Critical section whose address the constructor hands to CBaseFilter; it lives exactly as
    // long as the filter that uses it.
    CCritSec lock_;
};

// Adds IDMOWrapperFilter to the pinless filter, so a caller can tell a wrapper whose Init succeeds
// from one whose Init fails by the DMO class id it passes.
class CFakeWrapper final : public CFakeFilter, public IDMOWrapperFilter {
public:
    CFakeWrapper() : CFakeFilter(kFakeWrapper) {}
    LUMO_DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        // Only IID_IDMOWrapperFilter is answered here; every other id falls through to the base,
        // so IUnknown and the filter interfaces still resolve.
        if (riid == IID_IDMOWrapperFilter) return lumo::GetInterface(static_cast<IDMOWrapperFilter*>(this), ppv);
        return CFakeFilter::NonDelegatingQueryInterface(riid, ppv);
    }
    // The second class id is ignored: Init(kGoodDmo, anything) gives S_OK, while Init(kFakeFilter,
    // kGoodDmo) gives E_FAIL.
    HRESULT Init(REFCLSID dmo, REFCLSID) override { return dmo == kGoodDmo ? S_OK : E_FAIL; }
    static CUnknown* Create(IUnknown*, HRESULT* hr) {
        *hr = S_OK;
        // The cast selects the CFakeFilter base explicitly before conversion to CUnknown*, so the
        // pointer returned is the one that base carries.
        return static_cast<CFakeFilter*>(new CFakeWrapper);
    }
};

// One buffer of 4 KiB at least: the stand-ins deliver nothing.
HRESULT SmallBuffers(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
    // Each field is raised to a floor and larger requests are kept: a request of 0 buffers of 1000
    // bytes with alignment 0 becomes 1, 4096 and 1, while 8 buffers of 65536 bytes stay unchanged.
    request->cBuffers = std::max<LONG>(request->cBuffers, 1);
    request->cbBuffer = std::max<LONG>(request->cbBuffer, 4096);
    request->cbAlign = std::max<LONG>(request->cbAlign, 1);
    // What the allocator actually granted is discarded; only SetProperties' HRESULT reaches the
    // caller.
    ALLOCATOR_PROPERTIES actual{};
    return allocator->SetProperties(request, &actual);
}

// Takes one major type and offers the input type again (with another
// subtype when given); samples are dropped. Enough to stand in a chain
// that is built but not run.
class CFakeTransform : public CTransformFilter {
public:
    // major_ is the only major type accepted on input. outSubtype may be null to keep the input
    // subtype; the pointer is stored, not copied, and every caller passes a global GUID or null.
    CFakeTransform(REFCLSID clsid, const GUID& major, const GUID* outSubtype)
        : CTransformFilter("fake transform", nullptr, clsid), major_(major), outSubtype_(outSubtype) {}
    HRESULT Transform(IMediaSample*, IMediaSample*) override { return S_FALSE; }
    HRESULT CheckInputType(const CMediaType* mt) override {
        // Only the major type is compared, so subtype and format never matter; with GUID_NULL as
        // major_ no real type passes, which is how the refusing decoders and refusers are built.
        return mt && mt->majortype == major_ ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    // Every pair is accepted because the output type is always derived from the input type in
    // GetMediaType.
    HRESULT CheckTransform(const CMediaType*, const CMediaType*) override { return S_OK; }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
        return SmallBuffers(allocator, request);
    }
    HRESULT GetMediaType(int position, CMediaType* mt) override {
        if (position < 0) return E_INVALIDARG;
        // Only position 0 exists, and only once the input is connected, since the offered type is
        // a copy of the input's current type.
        if (position > 0 || !InputPin()->IsConnected()) return VFW_S_NO_MORE_ITEMS;
        *mt = InputPin()->CurrentMediaType();
        // For the accelerated encoder an input of any video subtype is offered back with
        // MEDIASUBTYPE_H264_Encoder; filters built with null offer the input type unchanged.
        if (outSubtype_) mt->SetSubtype(outSubtype_);
        return S_OK;
    }

private:
    GUID major_;
    const GUID* outSubtype_;
};

// A stand-in answering one control interface; Create makes a Self.
template <class Self, class Interface>
class CFakeWith : public CFakeTransform, public Interface {
public:
    using CFakeTransform::CFakeTransform;
    LUMO_DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        // InterfaceId supplies the id for the template's Interface, so each instantiation answers
        // exactly one extra interface and passes the rest to CFakeTransform.
        if (riid == lumo::InterfaceId<Interface>::value) return lumo::GetInterface(static_cast<Interface*>(this), ppv);
        return CFakeTransform::NonDelegatingQueryInterface(riid, ppv);
    }
    static CUnknown* Create(IUnknown*, HRESULT* hr) {
        *hr = S_OK;
        // Builds the most-derived Self, which therefore needs a default constructor; going through
        // CTransformFilter picks a single base path to CUnknown.
        return static_cast<CTransformFilter*>(new Self);
    }
};

// Writes one debug line per call, for the tests to read.
void Record(const std::string& line) { OutputDebugStringA(("fake " + line + "\n").c_str()); }

// The accelerated encoder's record starts as bytes 0x80 + offset so that the
// fields a caller leaves alone can be told apart.
class CFakeAccelEncoder final : public CFakeWith<CFakeAccelEncoder, IHardwareEncoderConfig> {
public:
    // Registered under the real accelerated encoder class id, so a graph asking for that class
    // gets this object, which takes video and outputs MEDIASUBTYPE_H264_Encoder.
    CFakeAccelEncoder() : CFakeWith(CLSID_HardwareH264Encoder, MEDIATYPE_Video, &MEDIASUBTYPE_H264_Encoder) {
        // Byte i starts as 0x80 + i, so byte 0 is 0x80 and byte 71 is 0xC7; no value wraps within
        // the record.
        for (size_t i = 0; i < kHardwareEncoderRecordSize; ++i) record_[i] = uint8_t(0x80 + i);
    }
    // The pointer-to-array parameter fixes the length in the type; a null pointer gives E_POINTER
    // and leaves the record as it was, otherwise all bytes are replaced.
    HRESULT SetEncoderRecord(const uint8_t (*record)[kHardwareEncoderRecordSize]) override {
        if (!record) return E_POINTER;
        std::memcpy(record_, *record, kHardwareEncoderRecordSize);
        return S_OK;
    }
    // Copies out the whole record, including bytes still holding their initial pattern.
    HRESULT GetEncoderRecord(uint8_t (*record)[kHardwareEncoderRecordSize]) override {
        if (!record) return E_POINTER;
        std::memcpy(*record, record_, kHardwareEncoderRecordSize);
        return S_OK;
    }

private:
    uint8_t record_[kHardwareEncoderRecordSize];
};

// Audio filter that keeps the input subtype; each ISoundAmplify call writes one debug line and
// succeeds.
class CFakeSoundFilter final : public CFakeWith<CFakeSoundFilter, ISoundAmplify> {
public:
    CFakeSoundFilter() : CFakeWith(CLSID_LumoSoundFilter, MEDIATYPE_Audio, nullptr) {}
    HRESULT SetAmplification(LONG tenths) override {
        // SetAmplification(15) writes the line "fake SetAmplification 15".
        Record("SetAmplification " + std::to_string(tenths));
        return S_OK;
    }
    HRESULT SetTranscodeMode() override {
        Record("SetTranscodeMode");
        return S_OK;
    }
};

class CFakeTextSubtitle final : public CFakeWith<CFakeTextSubtitle, ISubtitleControl> {
public:
    CFakeTextSubtitle() : CFakeWith(CLSID_LumoTextSubtitle, MEDIATYPE_Video, nullptr) {}
    HRESULT LoadSubtitle(const WCHAR* path, int32_t flags) override {
        // A null path is logged as empty text, so LoadSubtitle(nullptr, 3) writes "fake
        // LoadSubtitle  3" with two spaces.
        Record("LoadSubtitle " + lumo::Utf16ToUtf8(path ? path : u"") + " " + std::to_string(flags));
        return S_OK;
    }
    HRESULT SetFont(LOGFONTW font) override {
        // Only the height and the face name reach the line; the face name is read up to its
        // terminator.
        Record("SetFont " + std::to_string(font.lfHeight) + " " + lumo::Utf16ToUtf8(font.lfFaceName));
        return S_OK;
    }
    HRESULT SetTextColor(uint32_t color) override {
        // The colour is written as an unsigned decimal, so 0xFFFFFF appears as 16777215.
        Record("SetTextColor " + std::to_string(color));
        return S_OK;
    }
    HRESULT SetOutlineColor(uint32_t color) override {
        Record("SetOutlineColor " + std::to_string(color));
        return S_OK;
    }
    HRESULT SetAlignment(int32_t alignment, int32_t x, int32_t y) override {
        Record("SetAlignment " + std::to_string(alignment) + " " + std::to_string(x) + " " + std::to_string(y));
        return S_OK;
    }
};

// A source of three video and two audio pins whose types nothing but the
// stand-in decoders take: video of subtype kFakeVideo (formats VideoInfo
// and VideoInfo2 with different bit rates and sizes), audio of subtype
// kFakeAudio with a PCM format block. Delivers nothing.
constexpr GUID kFakeSource = {0x5A1E0004, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 4}};
// The subtypes the source's pins carry; CFakeStream compares major type and subtype against these,
// while CFakeTransform looks only at the major type.
constexpr GUID kFakeVideo = {0x5A1E00A0, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0xA0}};
constexpr GUID kFakeAudio = {0x5A1E00A1, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0xA1}};

// One output pin offering a single fixed type, copied into type_ when the pin is built.
class CFakeStream final : public CSourceStream {
public:
    CFakeStream(CSource* filter, LPCWSTR name, const CMediaType& mt, HRESULT* hr)
        : CSourceStream("fake stream", hr, filter, name), type_(mt) {}
    HRESULT CheckMediaType(const CMediaType* mt) override {
        // The format block is not compared, so a VideoInfo type and a VideoInfo2 type of the same
        // subtype both pass; any mismatch gives S_FALSE rather than an error code.
        return mt && mt->majortype == type_.majortype && mt->subtype == type_.subtype ? S_OK : S_FALSE;
    }
    HRESULT GetMediaType(int position, CMediaType* mt) override {
        if (position < 0) return E_INVALIDARG;
        if (position > 0) return VFW_S_NO_MORE_ITEMS;
        *mt = type_;
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
        return SmallBuffers(allocator, request);
    }
    HRESULT FillBuffer(IMediaSample*) override { return S_FALSE; }

private:
    CMediaType type_;
};

// Builds a video type whose header describes 12-bit I420 frames; info2 chooses VIDEOINFOHEADER2
// and its 16:9 picture aspect, otherwise VIDEOINFOHEADER.
CMediaType FakeVideoType(bool info2, LONG width, LONG height, DWORD bitRate) {
    CMediaType mt(&MEDIATYPE_Video);
    mt.SetSubtype(&kFakeVideo);
    BITMAPINFOHEADER* bmi = nullptr;
    if (info2) {
        mt.SetFormatType(&FORMAT_VideoInfo2);
        auto* vih = reinterpret_cast<VIDEOINFOHEADER2*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER2)));
        vih->dwBitRate = bitRate;
        vih->dwPictAspectRatioX = 16;
        vih->dwPictAspectRatioY = 9;
        // AvgTimePerFrame is in 100-nanosecond units: 400000 of them are 40 ms, which is 25 frames
        // per second.
        vih->AvgTimePerFrame = 400'000;
        bmi = &vih->bmiHeader;
    } else {
        mt.SetFormatType(&FORMAT_VideoInfo);
        auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
        vih->dwBitRate = bitRate;
        vih->AvgTimePerFrame = 400'000;
        bmi = &vih->bmiHeader;
    }
    bmi->biSize = sizeof(BITMAPINFOHEADER);
    bmi->biWidth = width;
    bmi->biHeight = height;
    bmi->biPlanes = 1;
    bmi->biBitCount = 12;
    bmi->biCompression = 0x30323449;  // I420
    // Three bytes for every two pixels: 160x120 gives 28800, 320x240 gives 115200 and 640x480
    // gives 460800, and the same value becomes the sample size.
    bmi->biSizeImage = DWORD(width * height * 3 / 2);
    mt.SetSampleSize(bmi->biSizeImage);
    return mt;
}

// PCM audio at 44100 Hz, 2 channels, 16 bits: a block of 2 x 2 = 4 bytes, 176400 bytes per second,
// and a sample size of one block.
CMediaType FakeAudioType() {
    CMediaType mt(&MEDIATYPE_Audio);
    mt.SetSubtype(&kFakeAudio);
    mt.SetFormatType(&FORMAT_WaveFormatEx);
    auto* wf = reinterpret_cast<WAVEFORMATEX*>(mt.AllocFormatBuffer(sizeof(WAVEFORMATEX)));
    wf->wFormatTag = 1;
    wf->nChannels = 2;
    wf->nSamplesPerSec = 44100;
    wf->wBitsPerSample = 16;
    wf->nBlockAlign = 4;
    wf->nAvgBytesPerSec = 44100 * 4;
    mt.SetSampleSize(4);
    return mt;
}

// Source with five pins built from the table below; IFileSourceFilter is exposed so a graph can
// load it by file name.
class CFakeSource final : public CSource, public IFileSourceFilter {
public:
    CFakeSource() : CSource("fake source", nullptr, kFakeSource) {
        const struct {
            const char16_t* name;
            CMediaType type;
        } pins[] = {
            {u"Video 1", FakeVideoType(false, 160, 120, 1'000'000)},
            {u"Video 2", FakeVideoType(true, 320, 240, 8'000'000)},
            {u"Video 3", FakeVideoType(false, 640, 480, 4'000'000)},
            {u"Audio 1", FakeAudioType()},
            {u"Audio 2", FakeAudioType()},
        };
        // Pins are added in table order, three video pins and then two audio pins; each pin keeps
        // its own copy of its type.
        for (const auto& p : pins) {
            HRESULT hr = S_OK;
            AddPin(std::make_unique<CFakeStream>(this, p.name, p.type, &hr));
        }
    }
    LUMO_DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IFileSourceFilter) return lumo::GetInterface(static_cast<IFileSourceFilter*>(this), ppv);
        return CSource::NonDelegatingQueryInterface(riid, ppv);
    }
    // Any non-null name succeeds and no file is opened; the media type argument is ignored.
    HRESULT Load(LPCWSTR fileName, const AM_MEDIA_TYPE*) override { return fileName ? S_OK : E_POINTER; }
    HRESULT GetCurFile(LPWSTR*, AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    static CUnknown* Create(IUnknown*, HRESULT* hr) {
        *hr = S_OK;
        return static_cast<CSource*>(new CFakeSource);
    }
};

// Decoders for the fake source's types, each reporting its creation: one
// per kind that takes nothing, one that decodes (to I420 or PCM).
template <int Kind>
CUnknown* CreateDecoder(IUnknown*, HRESULT* hr) {
    *hr = S_OK;
    // The template argument indexes this table, so CreateDecoder<N> in kClasses and the constants
    // below must follow its order. Refusers use GUID_NULL as major type and accept nothing.
    static const struct {
        const char* name;
        GUID clsid;
        const GUID* major;
        const GUID* out;
    } kinds[] = {
        {"video decoder", {0x5A1E0008, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 8}}, &MEDIATYPE_Video, &MEDIASUBTYPE_I420},
        {"video refuser", {0x5A1E0009, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 9}}, &GUID_NULL, nullptr},
        {"audio decoder", {0x5A1E0006, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 6}}, &MEDIATYPE_Audio, &MEDIASUBTYPE_PCM},
        {"audio refuser", {0x5A1E0007, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 7}}, &GUID_NULL, nullptr},
        {"audio spare", {0x5A1E0005, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 5}}, &MEDIATYPE_Audio, &MEDIASUBTYPE_PCM},
    };
    // The creation line is written before the object exists, so CreateDecoder<2> writes "fake
    // created audio decoder".
    Record(std::string("created ") + kinds[Kind].name);
    return new CFakeTransform(kinds[Kind].clsid, *kinds[Kind].major, kinds[Kind].out);
}

// The same class ids as in the kinds table; both places must be changed together.
constexpr GUID kFakeVideoDecoder = {0x5A1E0008, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 8}};
constexpr GUID kFakeVideoRefuser = {0x5A1E0009, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 9}};
constexpr GUID kFakeAudioDecoder = {0x5A1E0006, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 6}};
constexpr GUID kFakeAudioRefuser = {0x5A1E0007, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 7}};
constexpr GUID kFakeAudioSpare = {0x5A1E0005, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 5}};

#ifndef FAKE_REFUSING
// Maps each class id to its creator; each id appears once, and DllGetClassObject searches this
// table.
const lumo::FactoryTemplate kClasses[] = {
    {&kFakeFilter, &CFakeFilter::Create},
    {&kFakeWrapper, &CFakeWrapper::Create},
    {&CLSID_HardwareH264Encoder, &CFakeAccelEncoder::Create},
    {&CLSID_LumoSoundFilter, &CFakeSoundFilter::Create},
    {&CLSID_LumoTextSubtitle, &CFakeTextSubtitle::Create},
    {&kFakeSource, &CFakeSource::Create},
    {&kFakeVideoDecoder, &CreateDecoder<0>},
    {&kFakeVideoRefuser, &CreateDecoder<1>},
    {&kFakeAudioDecoder, &CreateDecoder<2>},
    {&kFakeAudioRefuser, &CreateDecoder<3>},
    {&kFakeAudioSpare, &CreateDecoder<4>},
};
#else
// Built as the refusing plug-in: the graph steps' classes, none of which
// takes a connection.
template <int Index>
CUnknown* CreateRefuser(IUnknown*, HRESULT* hr);

// Nine class ids of graph steps; CreateRefuser<Index> reads by position, and kClasses below lists
// indexes 0 to 8.
constexpr GUID kRefusedClasses[] = {
    CLSID_LumoSoundFilter, CLSID_LumoTextSubtitle,    CLSID_LumoColorSpace, CLSID_Colour,     CLSID_LumoPostVideo,
    CLSID_LumoVobSub,      CLSID_HardwareH264Encoder, CLSID_JRFMuxFilter,   CLSID_FileWriter,
};

template <int Index>
CUnknown* CreateRefuser(IUnknown*, HRESULT* hr) {
    *hr = S_OK;
    // GUID_NULL as the major type makes CheckInputType refuse every input, while the real class id
    // still lets the graph create the object.
    return new CFakeTransform(kRefusedClasses[Index], GUID_NULL, nullptr);
}

const lumo::FactoryTemplate kClasses[] = {
    {&kRefusedClasses[0], &CreateRefuser<0>}, {&kRefusedClasses[1], &CreateRefuser<1>},
    {&kRefusedClasses[2], &CreateRefuser<2>}, {&kRefusedClasses[3], &CreateRefuser<3>},
    {&kRefusedClasses[4], &CreateRefuser<4>}, {&kRefusedClasses[5], &CreateRefuser<5>},
    {&kRefusedClasses[6], &CreateRefuser<6>}, {&kRefusedClasses[7], &CreateRefuser<7>},
    {&kRefusedClasses[8], &CreateRefuser<8>},
};
#endif

}  // namespace

extern "C" LUMO_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    // Searches whichever kClasses this build defines, so the same export serves both the normal
    // build and the refusing build.
    return lumo::GetClassObjectFromTable(kClasses, clsid, riid, ppv);
}
extern "C" LUMO_EXPORT HRESULT DllCanUnloadNow() { return lumo::PluginCanUnloadNow(); }
// Registers the plain filter class with this module's path.
extern "C" LUMO_EXPORT HRESULT DllRegisterServer() {
    // The path is found from the address of this function, so it names this plug-in file and not
    // the host program.
    const std::string path = lumo::ModulePathOf(reinterpret_cast<const void*>(&DllRegisterServer));
    // Only kFakeFilter is registered; the other classes are reached solely through
    // DllGetClassObject.
    return lumo::RegisterComServer(kFakeFilter, u"Fake", lumo::Utf8ToUtf16(path));
}

#else

// The only export in this build, so the module loads but offers none of the class-object entry
// points.
extern "C" LUMO_EXPORT int FakeNotAServer() { return 1; }

#endif
