/*
 * Reports whether a hardware libmfx session can be opened, or asks a replacement probe instead
 * when one has been set.
 */
#include "transcodecore/HardwareEncoder.h"

#include <mfxvideo.h>

#include <mutex>

namespace lumo {

namespace {

std::mutex& ProbeLock() {
    static std::mutex m;
    return m;
}
std::function<bool()>& Probe() {
    static std::function<bool()> probe;
    return probe;
}

bool MfxProbe() {
    mfxVersion version{};
    version.Major = 1;
    version.Minor = 0;
    mfxSession session = nullptr;
    if (MFXInit(MFX_IMPL_HARDWARE, &version, &session) != MFX_ERR_NONE) return false;
    MFXClose(session);
    return true;
}

}  // namespace

bool IsHardwareEncoderAvailable() {
    std::function<bool()> probe;
    {
        std::lock_guard<std::mutex> lock(ProbeLock());
        // The probe is copied under the lock and then run unlocked, so a concurrent
        // SetHardwareProbe cannot destroy it mid-call.
        probe = Probe();
    }
    return probe ? probe() : MfxProbe();
}

void SetHardwareProbe(std::function<bool()> probe) {
    std::lock_guard<std::mutex> lock(ProbeLock());
    Probe() = std::move(probe);
}

}  // namespace lumo
