#pragma once
// The four host parameters: their table, cells and value rules.
#include <atomic>
#include <cstdint>

#include "engine/engine.hpp"

namespace tlvst {

constexpr uint32_t kMix = 100;      // "Dry/Wet"
constexpr uint32_t kLevel = 101;    // "Output"
constexpr uint32_t kHostPlay = 102; // "Host Play"
constexpr uint32_t kBypass = 103;   // "Bypass"

struct ParamRow {
    uint32_t id;
    const char* title;
    const char* units;
    int32_t stepCount;
    double defaultValue; // normalized
    int32_t flags;
};

extern const ParamRow params[4];

inline bool known(uint32_t id) {
    return id >= kMix && id <= kBypass;
}

// The engine cell of a known id.
std::atomic<double>& cell(tl::Engine& engine, uint32_t id);

// A finite value as a cell of `id` holds it: clamped for the continuous
// parameters, snapped to 0 or 1 for the switches.
double settle(uint32_t id, double value);

} // namespace tlvst
