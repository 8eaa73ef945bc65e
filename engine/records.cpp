#include "engine/records.hpp"

#include <algorithm>
#include <cmath>

namespace tl {

const char* const modes[4] = {"Atmospheric", "Rhythmic", "Glitch", "Drone"};

const float presets[4][kDials] = {
    {0.56f, 0.68f, 0.73f, 0.5f, 0.48f, 0.61f, 0.64f, 0.79f, 0.73f, 0.73f, 0.24f, 0.44f},
    {0.56f, 0.32f, 0.53f, 0.5f, 0.09f, 0.32f, 0.025f, 0.52f, 0.46f, 0.89f, 0.29f, 0.16f},
    {0.66f, 0.15f, 0.87f, 0.5f, 0.37f, 0.22f, 0.055f, 0.21f, 0.91f, 0.98f, 0.19f, 0.08f},
    {0.67f, 0.9f, 0.38f, 0.0f, 0.55f, 0.96f, 0.89f, 0.87f, 0.8f, 0.57f, 0.21f, 0.65f},
};

const char* const dialNames[kDials] = {"Density", "Grain size", "Position", "Pitch",
                                       "Reverse", "Stretch",    "Attack",   "Release",
                                       "Pan spread", "Filter",  "Delay",    "Reverb"};

std::atomic<uint64_t> LoopTally::made{0};
std::atomic<uint64_t> LoopTally::freed{0};

int64_t loopFrames(uint32_t bars, double tempo) {
    // The renderer's own arithmetic: frames per beat first, then whole bars.
    const double barLen = 4 * (2880000.0 / tempo);
    return std::llround(bars * barLen);
}

float dryGainOf(const Source& source) {
    float p = 0;
    for (const Frame& f : source.peaks) p = std::max({p, f.left, f.right});
    const double peak = std::max(double(p), 0.000001);
    return float(std::min(0.86 / peak, 3.0));
}

} // namespace tl
