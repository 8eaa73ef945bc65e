#pragma once
// The last passes over a rendered loop: the circular DC blocker and the gain.
#include <span>
#include <vector>

#include "engine/records.hpp"
#include "engine/workers.hpp"

namespace tl {

// Runs the DC blocker over the loop as a circle, in place, spread over the
// crew (the result does not depend on its size); returns the largest absolute
// sample it wrote. `high`, when not negative, is the loop's largest magnitude
// already known.
float unbias(std::span<Frame> frames, Crew& crew, float high = -1);

// Multiplies every sample by g; returns the column peaks of the result.
Peaks scale(std::span<Frame> frames, float g, Crew& crew);

// The largest magnitudes of column c's frames (at least one frame).
Frame columnPeak(std::span<const Frame> frames, uint64_t c);

} // namespace tl
