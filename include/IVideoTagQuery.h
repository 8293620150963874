#pragma once
// What the media-information library hands out for a JRF file: its
// demultiplexer and the query of the video tags stored in it.
#include <cstdint>

#include "JRF_VideoTag.h"
#include "platform/Com.h"

// {D74A45AB-0670-402E-A52E-801E7D901131}
inline constexpr GUID IID_IVideoTagQuery = {
    0xD74A45AB, 0x0670, 0x402E, {0xA5, 0x2E, 0x80, 0x1E, 0x7D, 0x90, 0x11, 0x31}};
// {0CE5A5F6-928A-4D30-B44A-A5416FE431CE}
inline constexpr GUID IID_IJRFDemuxFilter = {
    0x0CE5A5F6, 0x928A, 0x4D30, {0xB4, 0x4A, 0xA5, 0x41, 0x6F, 0xE4, 0x31, 0xCE}};

// The tags of one JRF file, read once when the file was opened. Any thread.
struct IVideoTagQuery : IUnknown {
    // The number of tags in the file.
    virtual HRESULT GetTagCount(uint32_t* count) = 0;
    // Fills `tag` with tag `index` (0-based) in two steps. The texts, range,
    // kind, picture length and point count are always filled. The picture
    // bytes and the points are copied only into buffers the caller placed in
    // the record, sized by the lengths the first call gave: the record's
    // pictureLength and pointCount on entry say how much room there is, and a
    // buffer smaller than the tag's data fails with
    // HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER) and changes nothing.
    // E_INVALIDARG for an index out of range, E_POINTER for a null record.
    virtual HRESULT GetTag(uint32_t index, JRF_VideoTag* tag) = 0;
};
LUMO_DECLARE_IID(IVideoTagQuery, IID_IVideoTagQuery);

// The streams of a JRF file as its head describes them. Any thread.
struct IJRFDemuxFilter : IUnknown {
    virtual HRESULT GetStreamCount(uint32_t* count) = 0;
    // The longest stream's duration, 100-ns units.
    virtual HRESULT GetDuration(int64_t* duration) = 0;
};
LUMO_DECLARE_IID(IJRFDemuxFilter, IID_IJRFDemuxFilter);

// Result of GetJRFInfoInterface when both interfaces were handed out; a
// failure is a negative result code with both pointers null. 0 is never
// returned: the core uses it for "library or entry point not available".
constexpr int kJRFInfoReady = 1;

// path: zero-terminated UTF-16. Either out pointer may be null; each one
// given receives a new reference or null.
using PFN_GetJRFInfoInterface = int (*)(const WCHAR* path, IJRFDemuxFilter** demux, IVideoTagQuery** query);
