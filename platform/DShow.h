/*
 * Declares the DirectShow interface set used across the system as pure-virtual structs, with the
 * media-type and format-block layouts, allocator and pin records, event codes, seeking flags and
 * interface IDs. Times are REFERENCE_TIME values in 100-ns units, so UNITS is one second. Media
 * types keep their format block in task memory and are copied, freed and compared through the
 * helpers declared here. Each interface gets its IID through LUMO_DECLARE_IID at the end, which
 * ComPtr::As and QueryAs look up.
 */
#pragma once
// The DirectShow interfaces, media types and format blocks of this system.
#include <cstdint>

#include "platform/Com.h"
#include "platform/DShowGuids.h"
#include "platform/WindowTarget.h"

using LCID = DWORD;
using OAHWND = LONG_PTR;
using OAFilterState = LONG;
using REFTIME = double;

// One second, so 40 ms per frame is 400000 and 1.5 s is 15000000.
constexpr LONGLONG UNITS = 10000000;  // 100-ns units per second
// One millisecond in the same units; 250 ms is 2500000.
constexpr LONGLONG MILLISECONDS = 10000;
// All bits set, the usual value for a wait without a time limit.
constexpr DWORD INFINITE = 0xFFFFFFFFu;
// Sizes of the achName arrays in PIN_INFO and FILTER_INFO.
constexpr int MAX_PIN_NAME = 128;
constexpr int MAX_FILTER_NAME = 128;

// ---- media types ----

struct AM_MEDIA_TYPE {
    // Broad kind of data; MediaTypesEqual compares it with subtype and formattype, and
    // MediaTypeMatchesPartial treats GUID_NULL in the partial type as a wildcard.
    GUID majortype;
    GUID subtype;
    // Nonzero when every sample has the same size, the one given in lSampleSize.
    BOOL bFixedSizeSamples;
    BOOL bTemporalCompression;
    // Bytes per sample when bFixedSizeSamples is set.
    ULONG lSampleSize;
    // Says which struct pbFormat holds, e.g. a VIDEOINFOHEADER or a WAVEFORMATEX, and so how to
    // read its cbFormat bytes.
    GUID formattype;
    // Released together with the format block by FreeMediaType.
    IUnknown* pUnk;
    // Byte count of pbFormat; a WAVEFORMATEX with cbSize 0 takes 18.
    ULONG cbFormat;
    BYTE* pbFormat;  // task memory
};

// Bitmap layout of one video frame, carried at the end of the video info blocks; the assert below
// pins its 40 bytes so blocks shared between modules line up.
struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    // The sign gives the row order: positive is bottom-up, negative top-down.
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    // 0 for uncompressed RGB, otherwise a compression code.
    DWORD biCompression;
    // Frame bytes; 320 x 240 at 24 bits has rows of 960 bytes (already a multiple of 4), so 960 x
    // 240 = 230400.
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40, "BITMAPINFOHEADER is 40 bytes");

#pragma pack(push, 1)
// Packing to 1 puts cbSize at offset 16 and makes the record 18 bytes; natural alignment would pad
// it to 20.
struct WAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    // Frames per second, e.g. 44100.
    DWORD nSamplesPerSec;
    // For PCM, nSamplesPerSec x nBlockAlign, e.g. 44100 x 4 = 176400 for 16-bit stereo.
    DWORD nAvgBytesPerSec;
    // Bytes per frame over all channels; 16-bit stereo is 2 x 2 = 4.
    WORD nBlockAlign;
    WORD wBitsPerSample;
    WORD cbSize;  // extra bytes that follow the 18 bytes
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18, "WAVEFORMATEX is packed to 18 bytes");
// wFormatTag value for uncompressed PCM.
constexpr WORD WAVE_FORMAT_PCM = 1;

// Video format block: source and target rectangles, rates, frame duration, and the frame's
// BITMAPINFOHEADER last.
struct VIDEOINFOHEADER {
    RECT rcSource;
    RECT rcTarget;
    DWORD dwBitRate;
    DWORD dwBitErrorRate;
    // Frame duration in 100-ns units; 25 frames per second gives 400000.
    REFERENCE_TIME AvgTimePerFrame;
    BITMAPINFOHEADER bmiHeader;
};

// Adds interlace, copy-protection, aspect-ratio and control fields ahead of the bitmap header.
// bmiHeader therefore sits at a different offset than in VIDEOINFOHEADER, so check formattype
// before choosing the struct to cast to.
struct VIDEOINFOHEADER2 {
    RECT rcSource;
    RECT rcTarget;
    DWORD dwBitRate;
    DWORD dwBitErrorRate;
    REFERENCE_TIME AvgTimePerFrame;
    DWORD dwInterlaceFlags;
    DWORD dwCopyProtectFlags;
    // Picture aspect ratio as a pair, e.g. 16 and 9, independent of the pixel size in bmiHeader.
    DWORD dwPictAspectRatioX;
    DWORD dwPictAspectRatioY;
    DWORD dwControlFlags;
    DWORD dwReserved2;
    BITMAPINFOHEADER bmiHeader;
};

// A VIDEOINFOHEADER followed by an inline MPEG-1 sequence header; allocate SizeOfMpeg1VideoInfo(n)
// bytes for it, not sizeof.
struct MPEG1VIDEOINFO {
    VIDEOINFOHEADER hdr;
    DWORD dwStartTimeCode;
    DWORD cbSequenceHeader;
    BYTE bSequenceHeader[1];  // cbSequenceHeader bytes
};

// The MPEG-2 counterpart built on VIDEOINFOHEADER2, adding profile, level and flags ahead of the
// inline sequence header.
struct MPEG2VIDEOINFO {
    VIDEOINFOHEADER2 hdr;
    DWORD dwStartTimeCode;
    DWORD cbSequenceHeader;
    DWORD dwProfile;
    DWORD dwLevel;
    DWORD dwFlags;
    DWORD dwSequenceHeader[1];  // cbSequenceHeader bytes
};

// Sizes of the two MPEG blocks with their sequence headers.
constexpr ULONG SizeOfMpeg1VideoInfo(ULONG sequenceHeaderBytes) {
    // Uses offsetof, not sizeof, so the one placeholder element and any tail padding are not
    // counted; n header bytes add exactly n.
    return ULONG(offsetof(MPEG1VIDEOINFO, bSequenceHeader)) + sequenceHeaderBytes;
}
constexpr ULONG SizeOfMpeg2VideoInfo(ULONG sequenceHeaderBytes) {
    // Same rule here: the 4 bytes of the DWORD placeholder are not counted, so 0 header bytes
    // gives just the fixed part.
    return ULONG(offsetof(MPEG2VIDEOINFO, dwSequenceHeader)) + sequenceHeaderBytes;
}

// Media type helpers. Copies own their format block in task memory.
HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source);
void FreeMediaType(AM_MEDIA_TYPE& mt);                        // frees the format block and pUnk
void DeleteMediaType(AM_MEDIA_TYPE* mt);                      // FreeMediaType and the record (task memory)
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* source);  // a copy in task memory, or null
// Major type, subtype, format type and format bytes all equal.
bool MediaTypesEqual(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b);
// a matches b where b's GUID_NULL fields act as wildcards (major, sub, format).
bool MediaTypeMatchesPartial(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& partial);

// ---- interfaces ----

struct IBaseFilter;
struct IFilterGraph;
struct IPin;
struct IEnumMediaTypes;
struct IMediaSample;
struct IMemAllocator;

// Values 0 and 1, fixed by the binary interface.
enum PIN_DIRECTION { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };
// Ordered by activity, from 0 for stopped to 2 for running.
enum FILTER_STATE { State_Stopped = 0, State_Paused = 1, State_Running = 2 };

// Filled by QueryPinInfo; the caller must release pFilter.
struct PIN_INFO {
    IBaseFilter* pFilter;  // with a reference
    PIN_DIRECTION dir;
    WCHAR achName[MAX_PIN_NAME];
};

// Filled by QueryFilterInfo; a non-null pGraph carries a reference the caller releases.
struct FILTER_INFO {
    WCHAR achName[MAX_FILTER_NAME];
    IFilterGraph* pGraph;  // with a reference
};

// Request and result of IMemAllocator::SetProperties and GetProperties;
// CCodecTransform::NewOutputSample compares the size it needs against cbBuffer to choose a pool.
struct ALLOCATOR_PROPERTIES {
    LONG cBuffers;
    LONG cbBuffer;
    // Alignment of each buffer's start in bytes; 1 means none.
    LONG cbAlign;
    // Bytes reserved in front of each buffer's data.
    LONG cbPrefix;
};

// Interface IDs, bound to their types at the end of this file so ComPtr::As and QueryAs can find
// them.
LUMO_GUID(IID_IEnumPins, 0x56A86892, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
LUMO_GUID(IID_IEnumMediaTypes, 0x89C31040, 0x846B, 0x11CE, 0x97, 0xD3, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A);
LUMO_GUID(IID_IEnumFilters, 0x56A86893, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
LUMO_GUID(IID_IPin, 0x56A86891, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
LUMO_GUID(IID_IReferenceClock, 0x56A86897, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
LUMO_GUID(IID_IMediaFilter, 0x56A86899, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
LUMO_GUID(IID_IBaseFilter, 0x56A86895, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
LUMO_GUID(IID_IMediaSample, 0x56A8689A, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
LUMO_GUID(IID_IMemAllocator, 0x56A8689C, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
LUMO_GUID(IID_IMemInputPin, 0x56A8689D, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
LUMO_GUID(IID_IFilterGraph, 0x56A8689F, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
LUMO_GUID(IID_IGraphBuilder, 0x56A868A9, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
LUMO_GUID(IID_IMediaEventSink, 0x56A868A2, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
LUMO_GUID(IID_IFileSourceFilter, 0x56A868A6, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
LUMO_GUID(IID_IAsyncReader, 0x56A868AA, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
LUMO_GUID(IID_IMediaControl, 0x56A868B1, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
LUMO_GUID(IID_IBasicAudio, 0x56A868B3, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
LUMO_GUID(IID_IVideoWindow, 0x56A868B4, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
LUMO_GUID(IID_IBasicVideo, 0x56A868B5, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
LUMO_GUID(IID_IMediaEvent, 0x56A868B6, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
LUMO_GUID(IID_IMediaEventEx, 0x56A868C0, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
LUMO_GUID(IID_IMediaSeeking, 0x36B73880, 0xC2C8, 0x11CF, 0x8B, 0x46, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA);
LUMO_GUID(IID_IFileSinkFilter, 0xA2104830, 0x7C70, 0x11CF, 0x8B, 0xCE, 0x00, 0xAA, 0x00, 0xA3, 0xF1, 0xA6);
LUMO_GUID(IID_IVideoFrameStep, 0xE46A9787, 0x2B71, 0x444D, 0xA4, 0xB5, 0x1F, 0xAB, 0x7B, 0x70, 0x8D, 0x6A);
LUMO_GUID(IID_IAMStreamSelect, 0xC1960960, 0x17F5, 0x11D1, 0xAB, 0xE1, 0x00, 0xA0, 0xC9, 0x05, 0xF3, 0x75);
LUMO_GUID(IID_IQualProp, 0x1BD0ECB0, 0xF8E2, 0x11CE, 0xAA, 0xC6, 0x00, 0x20, 0xAF, 0x0B, 0x99, 0xA3);
LUMO_GUID(IID_IAMFilterMiscFlags, 0x2DD74950, 0xA890, 0x11D1, 0xAB, 0xE8, 0x00, 0xA0, 0xC9, 0x05, 0xF3, 0x75);
LUMO_GUID(IID_IDMOWrapperFilter, 0x52D6F586, 0x9F0F, 0x4824, 0x8F, 0xC8, 0xE3, 0x2C, 0xA0, 0x49, 0x30, 0xC2);
LUMO_GUID(IID_IAMResourceControl, 0x8389D2D0, 0x77D7, 0x11D1, 0xAB, 0xE6, 0x00, 0xA0, 0xC9, 0x05, 0xF3, 0x75);

// Enumerator shape: Next returns up to count pins and the number fetched, Skip and Reset move the
// position, and Clone copies the enumerator.
struct IEnumPins : IUnknown {
    virtual HRESULT Next(ULONG count, IPin** pins, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumPins** clone) = 0;
};

struct IEnumMediaTypes : IUnknown {
    // Each type is in task memory: DeleteMediaType frees it.
    virtual HRESULT Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumMediaTypes** clone) = 0;
};

struct IEnumFilters : IUnknown {
    virtual HRESULT Next(ULONG count, IBaseFilter** filters, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumFilters** clone) = 0;
};

// Connection and query calls of a pin, plus the in-band calls EndOfStream, BeginFlush, EndFlush
// and NewSegment, which are passed downstream from pin to pin.
struct IPin : IUnknown {
    virtual HRESULT Connect(IPin* receivePin, const AM_MEDIA_TYPE* mt) = 0;
    virtual HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) = 0;
    virtual HRESULT Disconnect() = 0;
    // CCodecTransform hooks must not call ConnectedTo or ConnectionMediaType while streaming.
    virtual HRESULT ConnectedTo(IPin** pin) = 0;
    virtual HRESULT ConnectionMediaType(AM_MEDIA_TYPE* mt) = 0;
    virtual HRESULT QueryPinInfo(PIN_INFO* info) = 0;
    virtual HRESULT QueryDirection(PIN_DIRECTION* dir) = 0;
    virtual HRESULT QueryId(LPWSTR* id) = 0;
    virtual HRESULT QueryAccept(const AM_MEDIA_TYPE* mt) = 0;
    virtual HRESULT EnumMediaTypes(IEnumMediaTypes** types) = 0;
    virtual HRESULT QueryInternalConnections(IPin** pins, ULONG* count) = 0;
    virtual HRESULT EndOfStream() = 0;
    virtual HRESULT BeginFlush() = 0;
    virtual HRESULT EndFlush() = 0;
    virtual HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) = 0;
};

// A clock in 100-ns units. GetTime never goes backwards (a clocked renderer
// waits on it with a condition variable); advise notifications are not part
// of it.
struct IReferenceClock : IUnknown {
    virtual HRESULT GetTime(REFERENCE_TIME* time) = 0;
};

// State control of a filter; Run takes the time at which the stream starts, in 100-ns units.
struct IMediaFilter : IPersist {
    virtual HRESULT Stop() = 0;
    virtual HRESULT Pause() = 0;
    virtual HRESULT Run(REFERENCE_TIME start) = 0;
    virtual HRESULT GetState(DWORD msTimeout, FILTER_STATE* state) = 0;
    virtual HRESULT SetSyncSource(IReferenceClock* clock) = 0;
    virtual HRESULT GetSyncSource(IReferenceClock** clock) = 0;
};

// Adds pin lookup and graph membership to IMediaFilter.
struct IBaseFilter : IMediaFilter {
    virtual HRESULT EnumPins(IEnumPins** pins) = 0;
    virtual HRESULT FindPin(LPCWSTR id, IPin** pin) = 0;
    virtual HRESULT QueryFilterInfo(FILTER_INFO* info) = 0;
    virtual HRESULT JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) = 0;
    virtual HRESULT QueryVendorInfo(LPWSTR* info) = 0;
};

// One buffer with its data and flags. CCodecTransform::DeliverSample reads its times and preroll
// flag to decide whether to send it.
struct IMediaSample : IUnknown {
    // Start of the buffer; it holds GetSize bytes, of which GetActualDataLength are valid.
    virtual HRESULT GetPointer(BYTE** buffer) = 0;
    virtual LONG GetSize() = 0;
    // S_OK with both times and VFW_S_NO_STOP_TIME with only a start; DeliverSample handles these
    // two cases differently.
    virtual HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) = 0;
    virtual HRESULT SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) = 0;
    virtual HRESULT IsSyncPoint() = 0;
    virtual HRESULT SetSyncPoint(BOOL sync) = 0;
    // S_FALSE means no, which is still a success code, so callers compare with S_OK instead of
    // using SUCCEEDED.
    virtual HRESULT IsPreroll() = 0;
    virtual HRESULT SetPreroll(BOOL preroll) = 0;
    virtual LONG GetActualDataLength() = 0;
    virtual HRESULT SetActualDataLength(LONG length) = 0;
    // A media-type change on this sample: S_FALSE and null when none.
    virtual HRESULT GetMediaType(AM_MEDIA_TYPE** mt) = 0;
    virtual HRESULT SetMediaType(AM_MEDIA_TYPE* mt) = 0;
    virtual HRESULT IsDiscontinuity() = 0;
    virtual HRESULT SetDiscontinuity(BOOL discontinuity) = 0;
    // Media times are a separate pair from the presentation times above.
    virtual HRESULT GetMediaTime(LONGLONG* start, LONGLONG* stop) = 0;
    virtual HRESULT SetMediaTime(LONGLONG* start, LONGLONG* stop) = 0;
};

constexpr DWORD AM_GBF_PREVFRAMESKIPPED = 1;
constexpr DWORD AM_GBF_NOTASYNCPOINT = 2;
// GetBuffer flag: return at once instead of waiting when no buffer is free.
constexpr DWORD AM_GBF_NOWAIT = 4;

// A pool of samples: set the sizes, Commit before GetBuffer, Decommit to stop handing out buffers.
// CCodecTransform relies on Decommit ending a blocked GetBuffer at Stop.
struct IMemAllocator : IUnknown {
    // actual receives what the allocator chose, which can differ from request.
    virtual HRESULT SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) = 0;
    virtual HRESULT GetProperties(ALLOCATOR_PROPERTIES* props) = 0;
    virtual HRESULT Commit() = 0;
    // Fails every pending and later GetBuffer at once (VFW_E_NOT_COMMITTED).
    virtual HRESULT Decommit() = 0;
    // Waits for a free buffer unless AM_GBF_NOWAIT is set.
    virtual HRESULT GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop, DWORD flags) = 0;
    virtual HRESULT ReleaseBuffer(IMediaSample* sample) = 0;
};

// Push-mode input side: Receive takes one sample, and ReceiveCanBlock tells upstream whether
// Receive may wait.
struct IMemInputPin : IUnknown {
    virtual HRESULT GetAllocator(IMemAllocator** allocator) = 0;
    // A nonzero readOnly means the receiver must not write into the samples.
    virtual HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) = 0;
    virtual HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) = 0;
    virtual HRESULT Receive(IMediaSample* sample) = 0;
    virtual HRESULT ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) = 0;
    virtual HRESULT ReceiveCanBlock() = 0;
};

// Pull-mode reading; sample times are byte positions x UNITS.
struct IAsyncReader : IUnknown {
    // The reader can hand back in actual a different allocator than the preferred one.
    virtual HRESULT RequestAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* props, IMemAllocator** actual) = 0;
    virtual HRESULT Request(IMediaSample* sample, DWORD_PTR user) = 0;
    virtual HRESULT WaitForNext(DWORD msTimeout, IMediaSample** sample, DWORD_PTR* user) = 0;
    virtual HRESULT SyncReadAligned(IMediaSample* sample) = 0;
    // Reads length bytes at a byte position straight into a caller buffer, without a sample.
    virtual HRESULT SyncRead(LONGLONG position, LONG length, BYTE* buffer) = 0;
    // available can be below total while the data is still arriving.
    virtual HRESULT Length(LONGLONG* total, LONGLONG* available) = 0;
    virtual HRESULT BeginFlush() = 0;
    virtual HRESULT EndFlush() = 0;
};

// Graph membership and direct pin connections.
struct IFilterGraph : IUnknown {
    // A name already in use gets a number appended (VFW_S_DUPLICATE_NAME).
    virtual HRESULT AddFilter(IBaseFilter* filter, LPCWSTR name) = 0;
    virtual HRESULT RemoveFilter(IBaseFilter* filter) = 0;
    virtual HRESULT EnumFilters(IEnumFilters** filters) = 0;
    virtual HRESULT FindFilterByName(LPCWSTR name, IBaseFilter** filter) = 0;
    // A null mt leaves the type to negotiation between the two pins.
    virtual HRESULT ConnectDirect(IPin* output, IPin* input, const AM_MEDIA_TYPE* mt) = 0;
    virtual HRESULT Reconnect(IPin* pin) = 0;
    virtual HRESULT Disconnect(IPin* pin) = 0;
    virtual HRESULT SetDefaultSyncSource() = 0;
};

struct IGraphBuilder : IFilterGraph {
    // Connect joins the two pins directly; the other operations build no
    // chains of their own here (E_NOTIMPL).
    virtual HRESULT Connect(IPin* output, IPin* input) = 0;
    virtual HRESULT Render(IPin* output) = 0;
    virtual HRESULT RenderFile(LPCWSTR file, LPCWSTR playList) = 0;
    virtual HRESULT AddSourceFilter(LPCWSTR file, LPCWSTR name, IBaseFilter** filter) = 0;
    virtual HRESULT SetLogFile(DWORD_PTR file) = 0;
    virtual HRESULT Abort() = 0;
    virtual HRESULT ShouldOperationContinue() = 0;
};

// State control for the whole graph.
struct IMediaControl : IUnknown {
    virtual HRESULT Run() = 0;
    virtual HRESULT Pause() = 0;
    virtual HRESULT Stop() = 0;
    virtual HRESULT GetState(LONG msTimeout, OAFilterState* state) = 0;
    virtual HRESULT StopWhenReady() = 0;
};

// Event codes.
constexpr LONG EC_COMPLETE = 0x01;
constexpr LONG EC_USERABORT = 0x02;
// CCodecTransform::Fail sends it once per failure, with the HRESULT as the first parameter.
constexpr LONG EC_ERRORABORT = 0x03;
constexpr LONG EC_TIME = 0x04;
constexpr LONG EC_REPAINT = 0x05;
constexpr LONG EC_STREAM_ERROR_STOPPED = 0x06;
constexpr LONG EC_STREAM_ERROR_STILLPLAYING = 0x07;
constexpr LONG EC_ERROR_STILLPLAYING = 0x08;
constexpr LONG EC_VIDEO_SIZE_CHANGED = 0x0A;
constexpr LONG EC_SHUTTING_DOWN = 0x0C;
constexpr LONG EC_CLOCK_CHANGED = 0x0D;
constexpr LONG EC_PAUSED = 0x0E;
constexpr LONG EC_STEP_COMPLETE = 0x24;
// First code of the range left for application-defined events.
constexpr LONG EC_USER = 0x8000;

// The graph's event queue; pair each GetEvent with FreeEventParams for the same code and
// parameters.
struct IMediaEvent : IUnknown {
    virtual HRESULT GetEventHandle(LONG_PTR* handle) = 0;
    // E_ABORT when no event arrived within the time limit.
    virtual HRESULT GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG msTimeout) = 0;
    virtual HRESULT WaitForCompletion(LONG msTimeout, LONG* code) = 0;
    virtual HRESULT CancelDefaultHandling(LONG code) = 0;
    virtual HRESULT RestoreDefaultHandling(LONG code) = 0;
    virtual HRESULT FreeEventParams(LONG code, LONG_PTR param1, LONG_PTR param2) = 0;
};

struct IMediaEventEx : IMediaEvent {
    // Posts message (wParam 0, lParam = instance) to the window whenever an
    // event is queued; a null window stops the posting.
    virtual HRESULT SetNotifyWindow(OAHWND window, LONG message, LONG_PTR instance) = 0;
    virtual HRESULT SetNotifyFlags(LONG flags) = 0;
    virtual HRESULT GetNotifyFlags(LONG* flags) = 0;
};

// The side through which filters report events to the graph.
struct IMediaEventSink : IUnknown {
    virtual HRESULT Notify(LONG code, LONG_PTR param1, LONG_PTR param2) = 0;
};

constexpr DWORD AM_SEEKING_NoPositioning = 0;
constexpr DWORD AM_SEEKING_AbsolutePositioning = 1;
constexpr DWORD AM_SEEKING_RelativePositioning = 2;
constexpr DWORD AM_SEEKING_IncrementalPositioning = 3;
// Masks the low two bits that pick one of the four modes above; AbsolutePositioning |
// SeekToKeyFrame is 5, and 5 & 3 is 1, absolute.
constexpr DWORD AM_SEEKING_PositioningBitsMask = 3;
// Modifier bits above the mode, combined with it by OR.
constexpr DWORD AM_SEEKING_SeekToKeyFrame = 4;
constexpr DWORD AM_SEEKING_ReturnTime = 8;
constexpr DWORD AM_SEEKING_Segment = 0x10;
constexpr DWORD AM_SEEKING_NoFlush = 0x20;

// Capability bits ORed together in GetCapabilities; absolute, forward and backward seeking
// together is 0x7.
constexpr DWORD AM_SEEKING_CanSeekAbsolute = 0x1;
constexpr DWORD AM_SEEKING_CanSeekForwards = 0x2;
constexpr DWORD AM_SEEKING_CanSeekBackwards = 0x4;
constexpr DWORD AM_SEEKING_CanGetCurrentPos = 0x8;
constexpr DWORD AM_SEEKING_CanGetStopPos = 0x10;
constexpr DWORD AM_SEEKING_CanGetDuration = 0x20;

// Positions are LONGLONG values in the format set by SetTimeFormat; ConvertTimeFormat maps a value
// between two formats.
struct IMediaSeeking : IUnknown {
    virtual HRESULT GetCapabilities(DWORD* caps) = 0;
    virtual HRESULT CheckCapabilities(DWORD* caps) = 0;
    virtual HRESULT IsFormatSupported(const GUID* format) = 0;
    virtual HRESULT QueryPreferredFormat(GUID* format) = 0;
    virtual HRESULT GetTimeFormat(GUID* format) = 0;
    virtual HRESULT IsUsingTimeFormat(const GUID* format) = 0;
    virtual HRESULT SetTimeFormat(const GUID* format) = 0;
    virtual HRESULT GetDuration(LONGLONG* duration) = 0;
    virtual HRESULT GetStopPosition(LONGLONG* stop) = 0;
    virtual HRESULT GetCurrentPosition(LONGLONG* current) = 0;
    virtual HRESULT ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                      const GUID* sourceFormat) = 0;
    // Each flags word combines one positioning mode from the mask with modifier bits.
    virtual HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) = 0;
    virtual HRESULT GetPositions(LONGLONG* current, LONGLONG* stop) = 0;
    virtual HRESULT GetAvailable(LONGLONG* earliest, LONGLONG* latest) = 0;
    virtual HRESULT SetRate(double rate) = 0;
    virtual HRESULT GetRate(double* rate) = 0;
    virtual HRESULT GetPreroll(LONGLONG* preroll) = 0;
};

// Volume in hundredths of a decibel, -10000 (silence) .. 0.
struct IBasicAudio : IUnknown {
    virtual HRESULT put_Volume(LONG volume) = 0;
    virtual HRESULT get_Volume(LONG* volume) = 0;
    // Balance in hundredths of a decibel, -10000 (left only) to 10000 (right only).
    virtual HRESULT put_Balance(LONG balance) = 0;
    virtual HRESULT get_Balance(LONG* balance) = 0;
};

struct IBasicVideo : IUnknown {
    virtual HRESULT GetVideoSize(LONG* width, LONG* height) = 0;
    // Source positions pick a rectangle of the video; destination positions place it in the
    // window.
    virtual HRESULT SetSourcePosition(LONG left, LONG top, LONG width, LONG height) = 0;
    virtual HRESULT GetSourcePosition(LONG* left, LONG* top, LONG* width, LONG* height) = 0;
    virtual HRESULT SetDefaultSourcePosition() = 0;
    virtual HRESULT SetDestinationPosition(LONG left, LONG top, LONG width, LONG height) = 0;
    virtual HRESULT GetDestinationPosition(LONG* left, LONG* top, LONG* width, LONG* height) = 0;
    virtual HRESULT SetDefaultDestinationPosition() = 0;
    // A BITMAPINFOHEADER followed by the pixels; *size is the buffer size on
    // entry (image null: asks for the size).
    virtual HRESULT GetCurrentImage(LONG* size, LONG* image) = 0;
};

// Window style bits for IVideoWindow::put_WindowStyle; WS_CHILD | WS_VISIBLE is 0x50000000.
constexpr LONG WS_CHILD = 0x40000000;
constexpr LONG WS_VISIBLE = 0x10000000;
constexpr LONG WS_CLIPSIBLINGS = 0x04000000;
constexpr LONG WS_CLIPCHILDREN = 0x02000000;

struct IVideoWindow : IUnknown {
    virtual HRESULT put_Owner(OAHWND owner) = 0;
    virtual HRESULT get_Owner(OAHWND* owner) = 0;
    virtual HRESULT put_WindowStyle(LONG style) = 0;
    virtual HRESULT get_WindowStyle(LONG* style) = 0;
    virtual HRESULT put_MessageDrain(OAHWND drain) = 0;
    virtual HRESULT get_MessageDrain(OAHWND* drain) = 0;
    virtual HRESULT put_Visible(LONG visible) = 0;
    virtual HRESULT get_Visible(LONG* visible) = 0;
    virtual HRESULT SetWindowPosition(LONG left, LONG top, LONG width, LONG height) = 0;
    virtual HRESULT GetWindowPosition(LONG* left, LONG* top, LONG* width, LONG* height) = 0;
};

struct IVideoFrameStep : IUnknown {
    // Steps the given number of frames while paused; EC_STEP_COMPLETE follows.
    virtual HRESULT Step(DWORD frames, IUnknown* stepObject) = 0;
    // Asks whether stepping by multiple frames is possible, without stepping.
    virtual HRESULT CanStep(LONG multiple, IUnknown* stepObject) = 0;
    virtual HRESULT CancelStep() = 0;
};

// Load gives a source filter its file, with an optional type hint in mt.
struct IFileSourceFilter : IUnknown {
    virtual HRESULT Load(LPCWSTR fileName, const AM_MEDIA_TYPE* mt) = 0;
    // The name in task memory; mt (may be null) gets a copy of the type.
    virtual HRESULT GetCurFile(LPWSTR* fileName, AM_MEDIA_TYPE* mt) = 0;
};

// The writing counterpart: the file a sink filter writes to.
struct IFileSinkFilter : IUnknown {
    virtual HRESULT SetFileName(LPCWSTR fileName, const AM_MEDIA_TYPE* mt) = 0;
    virtual HRESULT GetCurFile(LPWSTR* fileName, AM_MEDIA_TYPE* mt) = 0;
};

// Info flags of a stream: enabled, and exclusive within its group.
constexpr DWORD AMSTREAMSELECTINFO_ENABLED = 0x1;
constexpr DWORD AMSTREAMSELECTINFO_EXCLUSIVE = 0x2;
// Enable flags: enable just the given index, or all streams.
constexpr DWORD AMSTREAMSELECTENABLE_ENABLE = 0x1;
constexpr DWORD AMSTREAMSELECTENABLE_ENABLEALL = 0x2;

struct IAMStreamSelect : IUnknown {
    // Number of streams; Info and Enable take indexes 0 to count - 1.
    virtual HRESULT Count(DWORD* streams) = 0;
    // Every out pointer may be null; mt is DeleteMediaType'd, name CoTaskMemFree'd.
    virtual HRESULT Info(LONG index, AM_MEDIA_TYPE** mt, DWORD* flags, LCID* lcid, DWORD* group, LPWSTR* name,
                         IUnknown** object, IUnknown** unk) = 0;
    virtual HRESULT Enable(LONG index, DWORD flags) = 0;
};

struct IQualProp : IUnknown {
    virtual HRESULT get_FramesDroppedInRenderer(int* frames) = 0;
    virtual HRESULT get_FramesDrawn(int* frames) = 0;
    virtual HRESULT get_AvgFrameRate(int* rate) = 0;
    virtual HRESULT get_Jitter(int* jitter) = 0;
    virtual HRESULT get_AvgSyncOffset(int* offset) = 0;
    virtual HRESULT get_DevSyncOffset(int* deviation) = 0;
};

// Bits returned by GetMiscFlags; a filter that is both gives 3.
constexpr ULONG AM_FILTER_MISC_FLAGS_IS_RENDERER = 0x1;
constexpr ULONG AM_FILTER_MISC_FLAGS_IS_SOURCE = 0x2;

struct IAMFilterMiscFlags : IUnknown {
    virtual ULONG GetMiscFlags() = 0;
};

// Init selects the DMO class and its category for the wrapper.
struct IDMOWrapperFilter : IUnknown {
    virtual HRESULT Init(REFCLSID dmo, REFCLSID category) = 0;
};

struct IAMResourceControl : IUnknown {
    virtual HRESULT Reserve(DWORD flags, void* reserved) = 0;
};

// Binds each interface above to its IID. ComPtr::As and QueryAs fail to compile for an interface
// missing here, because InterfaceId has no general definition.
LUMO_DECLARE_IID(IEnumPins, IID_IEnumPins);
LUMO_DECLARE_IID(IEnumMediaTypes, IID_IEnumMediaTypes);
LUMO_DECLARE_IID(IEnumFilters, IID_IEnumFilters);
LUMO_DECLARE_IID(IPin, IID_IPin);
LUMO_DECLARE_IID(IReferenceClock, IID_IReferenceClock);
LUMO_DECLARE_IID(IMediaFilter, IID_IMediaFilter);
LUMO_DECLARE_IID(IBaseFilter, IID_IBaseFilter);
LUMO_DECLARE_IID(IMediaSample, IID_IMediaSample);
LUMO_DECLARE_IID(IMemAllocator, IID_IMemAllocator);
LUMO_DECLARE_IID(IMemInputPin, IID_IMemInputPin);
LUMO_DECLARE_IID(IAsyncReader, IID_IAsyncReader);
LUMO_DECLARE_IID(IFilterGraph, IID_IFilterGraph);
LUMO_DECLARE_IID(IGraphBuilder, IID_IGraphBuilder);
LUMO_DECLARE_IID(IMediaControl, IID_IMediaControl);
LUMO_DECLARE_IID(IMediaEvent, IID_IMediaEvent);
LUMO_DECLARE_IID(IMediaEventEx, IID_IMediaEventEx);
LUMO_DECLARE_IID(IMediaEventSink, IID_IMediaEventSink);
LUMO_DECLARE_IID(IMediaSeeking, IID_IMediaSeeking);
LUMO_DECLARE_IID(IBasicAudio, IID_IBasicAudio);
LUMO_DECLARE_IID(IBasicVideo, IID_IBasicVideo);
LUMO_DECLARE_IID(IVideoWindow, IID_IVideoWindow);
LUMO_DECLARE_IID(IVideoFrameStep, IID_IVideoFrameStep);
LUMO_DECLARE_IID(IFileSourceFilter, IID_IFileSourceFilter);
LUMO_DECLARE_IID(IFileSinkFilter, IID_IFileSinkFilter);
LUMO_DECLARE_IID(IAMStreamSelect, IID_IAMStreamSelect);
LUMO_DECLARE_IID(IQualProp, IID_IQualProp);
LUMO_DECLARE_IID(IAMFilterMiscFlags, IID_IAMFilterMiscFlags);
LUMO_DECLARE_IID(IDMOWrapperFilter, IID_IDMOWrapperFilter);
LUMO_DECLARE_IID(IAMResourceControl, IID_IAMResourceControl);
