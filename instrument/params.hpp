#pragma once
// The four host parameters every plug-in face offers: ids, titles, units,
// defaults, their cells in the engine and their value texts.
#include <atomic>
#include <cstdint>

#include "engine/engine.hpp"

namespace tli {

constexpr uint32_t kMix = 100;      // "Dry/Wet"
constexpr uint32_t kLevel = 101;    // "Output"
constexpr uint32_t kHostPlay = 102; // "Host Play"
constexpr uint32_t kBypass = 103;   // "Bypass"

constexpr int kParamCount = 4;
constexpr double kFloorDb = -120; // "Output" at level 0

struct Param {
    uint32_t id;
    const char* title;
    const char* units;   // of the plain value
    const char* symbol;  // a C identifier, for formats that name parameters
    int32_t stepCount;   // 0 continuous, 1 a switch
    double defaultValue; // normalized
    bool bypass;         // the host's bypass switch
    double minimum;      // plain
    double maximum;      // plain
};

extern const Param paramTable[kParamCount];

inline bool known(uint32_t id) {
    return id >= kMix && id <= kBypass;
}

// The row of a known id.
inline const Param& paramOf(uint32_t id) {
    return paramTable[id - kMix];
}

// The engine cell of a known id.
std::atomic<double>& cell(tl::Engine& engine, uint32_t id);

// A finite value as a cell of `id` holds it: clamped for the continuous
// parameters, snapped to 0 or 1 for the switches.
double settle(uint32_t id, double value);

// Plain values: percent for "Dry/Wet", dB with the -120 floor for "Output",
// 0 or 1 for the switches. A non-finite normalized value counts as 0.
double plain(uint32_t id, double normalized);
double normalized(uint32_t id, double plain);

// The value text, always with a decimal point: "On"/"Off", "%.1f" percent,
// "%.2f" dB. `out` holds at least 64 bytes.
void format(uint32_t id, double normalized, char* out);
// "On", "Off" or a leading decimal number in plain units; false for anything else.
bool parse(uint32_t id, const char* text, double& normalized);

} // namespace tli
