#pragma once
// The heaviest loop the engine renders: 16 bars at 40 BPM (4.6 million
// frames), "Drone", every dial at `dial`.
#include "engine/records.hpp"

namespace bench {

inline tl::Patch heaviest(float dial = 1) {
    tl::Patch p;
    p.mode = 3;
    p.bars = 16;
    p.tempo = 40;
    for (float& d : p.dials)
        d = dial;
    return p;
}

} // namespace bench
