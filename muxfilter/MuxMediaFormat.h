#pragma once
// Media types of the mux filter's inputs and the engine's stream
// description built from them.
#include <cstdint>

#include "LumoClassIds.h"
#include "MuxConfig.h"
#include "MuxStreamDesc.h"
#include "platform/DShow.h"

// MEDIASUBTYPE_H264_Encoder (LumoClassIds.h) is stored as MEDIASUBTYPE_H264.

// Vorbis with its own format block (rate at byte 4, bit rate at 12, channels at 20).
inline constexpr GUID MEDIASUBTYPE_VorbisEncoded = MEDIASUBTYPE_Vorbis;
inline constexpr GUID FORMAT_VorbisEncoded = FORMAT_VorbisFormat;

// Byte positions inside the Vorbis format block.
constexpr uint32_t kVorbisRateOffset = 4;
constexpr uint32_t kVorbisBitRateOffset = 12;
constexpr uint32_t kVorbisChannelsOffset = 20;
constexpr uint32_t kVorbisMinFormatSize = kVorbisChannelsOffset + 1;

// A video frame time of 0 stands for 29.97 frames per second.
constexpr uint32_t kDefaultAvgTimePerFrame = 333'667;

// Describes a stream of the given media type for the engine, with the codec
// name taken from the configuration. S_OK, or VFW_E_INVALIDMEDIATYPE when the
// format block is shorter than its structure or than the lengths it states,
// or an audio format block gives no sample rate or a negative channel count.
// A format type the mux does not read leaves kind, GUIDs and codec name only.
HRESULT DescribeMediaType(const AM_MEDIA_TYPE& mt, const MuxConfig& config, MUX_STREAM_DESC& desc);
