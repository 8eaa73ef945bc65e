#pragma once
#include <vector>

#include "engine/records.hpp"
#include "engine/workers.hpp"

namespace tl {

// Circular ping-pong echo and reverb, in place. `beat` is frames per beat.
void ambience(std::vector<Frame>& frames, float delay, float reverb, double beat);

// The same, the echo spread over at most `threads` threads (0: one per hardware
// thread); the result does not depend on the count.
void ambience(std::vector<Frame>& frames, float delay, float reverb, double beat, unsigned threads);
void ambience(std::vector<Frame>& frames, float delay, float reverb, double beat, Crew& crew);

} // namespace tl
