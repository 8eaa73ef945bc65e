#pragma once
// The last passes over a rendered loop: the circular DC blocker and the gain.
#include <vector>

#include "engine/records.hpp"

namespace tl {

// Runs the DC blocker over the loop as a circle, in place, on up to `threads`
// threads (the result does not depend on the count); returns the largest
// absolute sample it wrote.
float unbias(std::vector<Frame>& frames, unsigned threads);

// Multiplies every sample by g.
void scale(std::vector<Frame>& frames, float g, unsigned threads);

} // namespace tl
