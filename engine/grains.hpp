#pragma once
// The grain pattern of a loop: where each bar reads and writes, and every
// seeded decision about its grains. The renderer synthesises what this plans.
#include <cstdint>

#include "engine/records.hpp"

namespace tl {

constexpr int kMaxGrains = 43; // "Atmospheric" at full density

// Where one bar reads (its section of the source) and writes (its span of the loop).
struct Span {
    int64_t secStart, secLen;
    int64_t barStart, barEnd;
    const int32_t* hits; // the section's hits, ascending
    int64_t nHits;
};

// One grain as the bar's draws decided it.
struct Grain {
    int64_t len, seg; // frames in all, frames per repeat
    int64_t idx;      // loop frame of its first output frame
    double start;     // section-relative read position of its first frame
    double rate;      // source frames per output frame, negative when reversed
    float attackRate, releaseRate;
    float gainL, gainR; // accent x gain x pan
    float pole;         // 1 - a: the share of the difference the low-pass takes each frame
};

// The constants of one render.
struct Pattern {
    Pattern(const Patch& patch, const Source& source);

    Span span(uint32_t bar) const;
    // Fills `grains` (room for kMaxGrains) in step order; returns how many sound.
    int plan(uint32_t bar, const Span& span, Grain* grains) const;

    const Patch& patch;
    const Source& source;
    double beat, barLen;
    int64_t total; // loop frames
    Patch::Order order;
    float cutoff;
    int steps;
    int64_t capLen;
    double detune;
    bool grid; // "Rhythmic" and "Glitch" place grains on steps
};

} // namespace tl
