#pragma once
// Whether a hardware H.264 encoder answers (the libmfx probe).
#include <functional>

namespace lumo {

// MFXInit with the hardware implementation and API 1.0, then MFXClose.
bool IsHardwareEncoderAvailable();

// Replaces the probe (tests); an empty function restores libmfx.
void SetHardwareProbe(std::function<bool()> probe);

}  // namespace lumo
