#pragma once
// The task manager over the real core, clips for it and JRF sources with tags.
#include <gtest/gtest.h>

#include <QString>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "JRF_VideoTag.h"
#include "creator/core/tasks/xTaskManager.h"

namespace lumo::test {

// The core of this process with a task manager over it. The starts the
// engine worker would make are scripted.
class TestTaskManager : public xTaskManager {
public:
    using xTaskManager::abortHashing_;
    using xTaskManager::rekeyState;
    explicit TestTaskManager(ITaskManager* core) : xTaskManager(core) {}
    ~TestTaskManager() override { shutdownWorker(); }
    bool startResult = true;
    int starts = 0;
    int resumes = 0;

protected:
    bool startTask(const std::shared_ptr<xTaskItem>& task) override {
        ++starts;
        if (startResult) task->setHandedToCore(true);
        return startResult;
    }
    bool resumeTask(const std::shared_ptr<xTaskItem>&) override {
        ++resumes;
        return true;
    }
};

struct Core {
    ITaskManager* core = nullptr;
    std::unique_ptr<TestTaskManager> manager;
    Core();
    ~Core();
    TestTaskManager* operator->() const { return manager.get(); }
};

QString Q(const std::filesystem::path& path);

// An MP4 (H.264, 160x120, 25 fps) of `frames` frames.
std::filesystem::path Mp4Clip(int frames);
// A 60 s MP4 under another name in this process's scratch folder (a symbolic link).
std::filesystem::path Mp4Named(const std::string& name);

// A finished JRF of 61 s of video packets carrying `tags`.
void WriteLongTagFile(const std::filesystem::path& file, const std::vector<JRF_VideoTag>& tags);
// Encoded pictures for tags.
std::vector<uint8_t> EncodedPicture(const char* format, QRgb colour);

}  // namespace lumo::test
