#pragma once
// Conversions through the core's task manager for the benchmarks: the output
// file names next to the clip and one timed conversion of a task.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "bench/BenchSupport.h"
#include "platform/DebugOutput.h"
#include "platform/Module.h"
#include "tests/common/CoreRecorder.h"
#include "transcodecore/LumoTranscodeCore.h"

namespace lumo::bench {

// A file name beside the clip, of this process.
inline std::string OutFile(const Args& a, const char* name) {
    const std::string dir = a.folder.substr(0, a.folder.rfind('/') + 1);
    return dir + "bench-" + name + "-" + std::to_string(::getpid());
}

// Converts the clip of `a` with `config` (its output path, the source as its
// only track and a film hash added) through a task manager of its own;
// seconds from the manager's start to its end, or -1.
inline double ConvertThroughCore(const Args& a, TRANSCODE_CONFIG config, const char* name, int32_t threads,
                                 std::chrono::minutes limit) {
    const std::string out = OutFile(a, name) + ".jrf";
    if (::chdir(lumo::ProgramFolder().c_str()) != 0) return -1;  // the catalogue lies there
    const auto t0 = std::chrono::steady_clock::now();
    ITaskManager* manager = nullptr;
    if (!InitLumoTaskManager(&manager)) return -1;
    lumo::test::CoreRecorder progress;
    manager->SetCallBack(&progress);
    if (threads > 0) manager->SetThreadCount(threads);
    config.outputPath = lumo::Utf8ToUtf16(out);
    std::memset(config.filmHash, 'A', sizeof config.filmHash);
    TRANSCODE_TRACK track;
    track.isSource = 1;
    config.tracks.push_back(track);
    int32_t id = -1;
    bool ok = manager->CreateTask(lumo::Utf8ToUtf16(a.folder).c_str(), &id) == 0 &&
              manager->SetTranscodeConfig(id, &config) == 0 && manager->StartTask(id) == S_OK &&
              progress.WaitForDone(id, limit);
    if (ok) ok = manager->StopTask(id) == S_OK;
    DestroyLumoTaskManager(manager);
    const auto t1 = std::chrono::steady_clock::now();
    if (ok && a.reportOutput) a.reportOutput(name, out);
    std::remove(out.c_str());
    if (!ok) {
        std::fprintf(stderr, "the %s pass through the core failed\n", name);
        return -1;
    }
    return Seconds(t0, t1);
}

}  // namespace lumo::bench
