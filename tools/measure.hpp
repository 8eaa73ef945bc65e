#pragma once
// What the index says of a written loop: its peak and loudness, measured on
// the file's own 24-bit samples.
#include <optional>

#include "engine/records.hpp"

namespace tesk {

struct Measure {
    std::optional<double> peak;     // dBFS; nothing for silence
    std::optional<double> loudness; // integrated, LUFS (K-weighted, gated); nothing below the gate
};

// The loop is heard repeating: the weighting filters start warmed by its end.
Measure measure(const tl::Loop& loop, double mix, double level);

} // namespace tesk
