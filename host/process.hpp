#pragma once
// What one process call takes from the host before the player runs: parameter
// changes, the transport and the note events. Audio thread; no allocation.
#include <cstdint>

#include "engine/clock.hpp"
#include "engine/engine.hpp"
#include "interfaces/processor.hpp"

namespace tlvst {

// Stores the last point of each known parameter's queue in its cell.
void applyChanges(tl::Engine& engine, mv::Changes& changes);

// The block's clock; an in-range host tempo is also stored, rounded to
// hundredths, in the engine's hostTempo.
tl::Clock readClock(tl::Engine& engine, const mv::Context* context);

struct Notes {
    int32_t count = 0;
    bool overflow = false; // more note events than kMaxTriggers
};

// Fills `triggers` (kMaxTriggers entries) from the note events of bus 0.
Notes readNotes(mv::Events& events, int32_t numSamples, tl::Trigger* triggers);

} // namespace tlvst
