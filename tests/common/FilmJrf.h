#pragma once
// A source remuxed to JRF by the core, through its exports, with a given
// film hash and film name.
#include <cstring>
#include <filesystem>
#include <string>

#include "ITaskManager.h"
#include "platform/DebugOutput.h"
#include "tests/common/CoreRecorder.h"
#include "transcodecore/LumoTranscodeCore.h"

namespace lumo::test {

// False when the conversion did not finish. `hash` holds 40 characters.
inline bool RemuxToJrf(const std::filesystem::path& source, const std::filesystem::path& out, const char* hash,
                       const std::u16string& name) {
    ITaskManager* manager = nullptr;
    if (!InitLumoTaskManager(&manager)) return false;
    CoreRecorder progress;
    manager->SetCallBack(&progress);
    int32_t id = -1;
    TRANSCODE_CONFIG config;
    config.outputPath = Utf8ToUtf16(out.string());
    config.filmName = name;
    std::memcpy(config.filmHash, hash, 40);
    config.videoCodec = 9;
    config.videoBitrate = 500'000;
    config.audioBitrate = 96'000;
    config.lossless = 1;
    TRANSCODE_TRACK track;
    track.isSource = 1;
    config.tracks.push_back(track);
    const bool done = manager->CreateTask(Utf8ToUtf16(source.string()).c_str(), &id) == 0 &&
                      manager->SetTranscodeConfig(id, &config) == 0 && manager->StartTask(id) == S_OK &&
                      progress.WaitForDone(id);
    manager->StopTask(id);
    DestroyLumoTaskManager(manager);
    return done;
}

}  // namespace lumo::test
