#pragma once
// Small clips made with ffmpeg at test time, and what ffprobe says of them.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/rational.h>
}

namespace lumo::test {

// A folder shared by the test processes of this build; clips are made once.
std::filesystem::path ClipDir();

// A file name in a folder of this test process, removed when it ends.
std::filesystem::path ScratchPath(const std::string& name);

// Runs a command line; its exit code.
int Run(const std::string& command);
// Runs a command line and returns what it wrote to standard output.
std::string Capture(const std::string& command);

// Makes `name` (with the arguments' hash before it) in ClipDir() with
// `ffmpeg <args> <file>` unless it exists;
// the path, or empty when ffmpeg failed. Made under a temporary name and
// renamed, so parallel tests never see half a clip.
std::filesystem::path MakeClip(const std::string& name, const std::string& args);

struct ProbedPacket {
    int stream = -1;
    int64_t pts = INT64_MIN, dts = INT64_MIN;  // in the stream's time base; INT64_MIN for N/A
    int64_t size = 0;
    bool key = false;
};

struct Probe {
    std::vector<AVRational> timeBases;  // per stream
    std::vector<ProbedPacket> packets;  // in file order
    double startTime = 0;               // seconds
};

// ffprobe -show_packets and the streams' time bases.
Probe ProbeFile(const std::filesystem::path& file);

// A copy of `from` cut to `fraction` of its length, or with `count` bytes
// overwritten from `fraction` of its length on.
std::filesystem::path CutCopy(const std::filesystem::path& from, const std::string& name, double fraction);
std::filesystem::path DamagedCopy(const std::filesystem::path& from, const std::string& name, double fraction,
                                  size_t count);

}  // namespace lumo::test
