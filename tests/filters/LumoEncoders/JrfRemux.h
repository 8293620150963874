#pragma once
// Test helpers over a written JRF file: its streams' packets re-muxed into
// Matroska with libavformat (so that ffmpeg can decode them), and what
// ffprobe's decoders say of the frames of a file.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "mediainfo/JRFReader.h"

namespace lumo::test {

enum class Codec { H264, Vp8, Vorbis, Aac };

const char* CodecName(Codec c);  // the mux's codec name: "H264", "VP8", "VORBIS", "AAC"
bool IsVideo(Codec c);

struct JrfStreamPackets {
    int stream = -1;                             // index in the reader's streams
    std::vector<lumo::jrf::PacketInfo> packets;  // of that stream, without in-band headers
    std::vector<std::vector<uint8_t>> headers;   // Vorbis: the three header packets
    uint64_t payloadBytes = 0;                   // of `packets`
};

// The packets of the reader's only stream; false when the file has another shape.
bool StreamPackets(const lumo::jrf::CJRFReader& reader, Codec codec, JrfStreamPackets& out, std::string& error);

// Writes the stream into a Matroska file; empty when it worked, else why not.
std::string RemuxToMatroska(const lumo::jrf::CJRFReader& reader, Codec codec, const std::filesystem::path& out);

struct DecodedFrame {
    double pts = 0;       // seconds
    double duration = 0;  // seconds
    bool key = false;
    int width = 0, height = 0;
    int samples = 0;  // audio
};
// Every frame ffprobe decodes from the file's first stream.
std::vector<DecodedFrame> DecodeFrames(const std::filesystem::path& file);

}  // namespace lumo::test
