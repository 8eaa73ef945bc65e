#pragma once
#include <atomic>
#include <cstdint>

#include "engine/records.hpp"

namespace tl {

// Renders patch and source into a seamless, normalised loop. Empty when the
// patch is invalid, the source missing or shorter than `bars` frames, or when
// *cancel stops equalling `revision` (checked before every bar and before the
// ambience). Allocation failures throw.
LoopRef render(const Patch& patch, SourceRef source, uint64_t revision,
               const std::atomic<uint64_t>* cancel);

// The same on at most `threads` threads (0: one per hardware thread); the
// result does not depend on the count.
LoopRef render(const Patch& patch, SourceRef source, uint64_t revision,
               const std::atomic<uint64_t>* cancel, unsigned threads);

} // namespace tl
