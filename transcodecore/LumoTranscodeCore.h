#pragma once
// Exported functions of LumoTranscodeCore.
#include <memory>
#include <string>

#include "ITaskManager.h"
#include "IVideoTagQuery.h"
#include "Lumo_DetailMediaInfo.h"
#include "TranscodeEnums.h"
#include "platform/WinTypes.h"

#define LUMO_TRANSCODE_API __attribute__((visibility("default")))

// Turns a scrambled configuration file back into plain bytes. dst receives
// len bytes (at least len must be available); src is not modified.
LUMO_TRANSCODE_API void Dec2(const unsigned char* src, unsigned char* dst, int len, unsigned int key);

// Free text of a container or codec name to its enumeration; 256 when no
// test of the fixed list holds.
LUMO_TRANSCODE_API E_CONTAINER ContainerFromString(std::u16string text);
LUMO_TRANSCODE_API E_V_CODEC VideoEncoderFromString(std::u16string text);
LUMO_TRANSCODE_API E_A_CODEC AudioEncoderFromString(std::u16string text);

// The speeds a video encoder offers, fastest first, by their English names
// (the GUI translates them); the TRANSCODE_CONFIG speed of names[i] is
// firstSpeed + i. An encoder without a choice of speed has none.
struct EncoderSpeeds {
    const char* const* names = nullptr;
    int32_t count = 0;
    int32_t standard = -1;  // the entry offered first
    int32_t firstSpeed = 0;
};
LUMO_TRANSCODE_API EncoderSpeeds EncoderSpeedsOf(E_V_CODEC codec);

// Fills the caller's record with the media information of a file through
// LumoMediaInfo, bound on first need (a failed load is tried again later).
// The library's result, or 0 when path or info is null or the library or its
// entry point is not available.
LUMO_TRANSCODE_API int GetMediaInfo(const WCHAR* path, std::shared_ptr<Lumo_DetailMediaInfo>& info);

// The demultiplexer and tag query of a JRF file through LumoMediaInfo's
// GetJRFInfoInterface, when an earlier call bound the library (this one never
// binds it); the library's result, or 0 with nothing touched when it is not
// bound or lacks the entry point.
LUMO_TRANSCODE_API int GetJRFVideoTagInterface(const WCHAR* path, IJRFDemuxFilter** demux, IVideoTagQuery** query);

extern "C" {
// Initialises COM on the calling thread and creates a task manager; false
// (and null) when it cannot be created.
LUMO_TRANSCODE_API bool InitLumoTaskManager(ITaskManager** manager);
// Destroys a manager from InitLumoTaskManager with its tasks, then
// uninitialises COM on the calling thread.
LUMO_TRANSCODE_API void DestroyLumoTaskManager(ITaskManager* manager);
}
