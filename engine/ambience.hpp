#pragma once
#include <vector>

#include "engine/records.hpp"

namespace tl {

// Circular ping-pong echo and reverb, in place. `beat` is frames per beat.
void ambience(std::vector<Frame>& frames, float delay, float reverb, double beat);

} // namespace tl
