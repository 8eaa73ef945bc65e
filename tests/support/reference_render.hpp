#pragma once
// A plain, single-threaded, frame-by-frame renderer written for clarity, not
// speed. The engine's renderer must match it bit for bit; the benchmarks use it
// as the baseline.
#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/records.hpp"

namespace testing_support {

tl::LoopRef referenceRender(const tl::Patch& patch, tl::SourceRef source, uint64_t revision,
                            const std::atomic<uint64_t>* cancel);

void referenceAmbience(std::span<tl::Frame> frames, float delay, float reverb, double beat);

} // namespace testing_support
