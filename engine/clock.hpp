#pragma once
#include <cstdint>

namespace tl {

// Host transport for one block.
struct Clock {
    bool playing = false;
    bool positionValid = false;
    double position = 0; // quarter notes since the project start
    double tempo = 0;    // BPM as the host reports it, 0 when none
};

// One note event of a block.
struct Trigger {
    int32_t offset = 0; // frame in the block
    int32_t pitch = 0;
    bool on = false;
    float velocity = 1.0f;
};

constexpr int kMaxTriggers = 256;

// Host tempi outside this range are ignored (BPM).
constexpr double kMinHostTempo = 40, kMaxHostTempo = 300;

// Whether the engine follows a tempo the host reports (NaN is not followed).
constexpr bool followable(double tempo) {
    return tempo >= kMinHostTempo && tempo <= kMaxHostTempo;
}

} // namespace tl
