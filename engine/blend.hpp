#pragma once
// The rule by which the dry source lies under a loop and the output level
// becomes a gain; the player and the WAV encoder share it.
#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tl {

constexpr float kMaxDryRamp = 120.0f; // frames of the fade at each seam of the dry source

// The gain of an "Output" value: its square, clamped to 0 .. 1; 0 when not finite.
inline float outputGain(double level) {
    if (!std::isfinite(level)) return 0;
    const double l = std::clamp(level, 0.0, 1.0);
    return float(l * l);
}

// Frames over which each repetition of a dry source of `period` frames fades in and out.
inline float dryRamp(int64_t period) {
    return std::min(float(period) * 0.25f, kMaxDryRamp);
}

// The dry source's weight `edge` frames from the nearest seam: min(edge / ramp, 1)
// times the loop's dry gain, without dividing away from the seams.
inline float dryWeight(int64_t edge, float ramp, float dryGain) {
    const float e = float(edge);
    return (e >= ramp ? 1.0f : std::min(e / ramp, 1.0f)) * dryGain;
}

} // namespace tl
