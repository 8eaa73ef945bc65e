#pragma once
#include <cstdint>

namespace tl {

// The integer hash behind every seeded decision (lowbias32).
constexpr uint32_t hash32(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

// Top 24 bits of a hash as a float in [0, 1).
constexpr float unit24(uint32_t h) { return float(h >> 8) * (1.0f / 16777216.0f); }

// What every roll adds to a Dice's state.
inline constexpr uint32_t kDiceStep = 0x9E3779B9u;

// Counter-based random stream with one word of state: after k rolls from
// state s it stands at s + k kDiceStep.
struct Dice {
    uint32_t state = 0;
    uint32_t roll() {
        state += kDiceStep;
        return hash32(state);
    }
    float chance() { return unit24(roll()); }
};

} // namespace tl
