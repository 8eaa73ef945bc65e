#pragma once
// The parallel render of a sectioned loop. Bars are taken a few at a time in
// the order the reverb wants them; as each bar's grains are in, its echo is
// applied and the serial reverb follows close behind, so the reverb overlaps
// the grains instead of waiting for all of them.
#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/grains.hpp"
#include "engine/workers.hpp"

namespace tl {

// Sets `frames` (unset, `s.total` of them) to every bar's grains, on the crew.
// Where the loop's shape lets the echo and reverb follow the bars, they are
// applied too and `ambient` comes back true; when the reverb wrote last,
// `high` is the largest magnitude in the loop, else it is negative. False
// when *cancel stopped equalling `revision` (checked before every task).
bool renderBars(const Pattern& s, std::span<Frame> frames, const std::atomic<uint64_t>* cancel,
                uint64_t revision, Crew& crew, bool& ambient, float& high);

// The fades at the edges of a sectioned bar.
void fade(const Patch& patch, const Span& sp, Frame* loop);

} // namespace tl
