// Bar orders and the pattern operations on a patch.
#include <algorithm>

#include "engine/random.hpp"
#include "engine/records.hpp"

namespace tl {

namespace {
constexpr int kGyrateTries = 128;

bool locked(uint32_t mask, uint32_t bit) { return (mask >> bit) & 1u; }
} // namespace

Patch::Order derivedOrder(uint32_t seed, uint32_t bars) {
    Patch::Order order{};
    const uint32_t n = std::min(bars, uint32_t(kMaxBars));
    for (uint32_t i = 0; i < n; ++i) order[i] = uint8_t(i);
    if (n >= 2)
        for (uint32_t i = n; i >= 2; --i) {
            const uint32_t j = hash32(seed ^ ((i - 1) * 0x9E3779B9u) ^ n) % i;
            std::swap(order[i - 1], order[j]);
        }
    return order;
}

Patch::Order Patch::order() const {
    if (storedCount == bars && bars <= uint32_t(kMaxBars)) {
        // Entries past the bar count are always 0, whatever a stream left there.
        Order stored{};
        std::copy(storedOrder, storedOrder + bars, stored.begin());
        return stored;
    }
    return derivedOrder(seed, bars);
}

void Patch::generate(uint32_t newSeed) {
    const Order old = order();
    Order fresh = derivedOrder(newSeed, bars);
    const uint32_t n = std::min(bars, uint32_t(kMaxBars));
    // A locked bar keeps its section; the section it displaces moves to where it was.
    for (uint32_t b = 0; b < n; ++b) {
        if (!locked(barLocks, b)) continue;
        for (uint32_t q = 0; q < n; ++q)
            if (fresh[q] == old[b]) {
                std::swap(fresh[b], fresh[q]);
                break;
            }
    }
    std::copy(fresh.begin(), fresh.end(), storedOrder);
    storedCount = bars;
    sectioned = true;
    seed = newSeed;
    for (uint32_t b = 0; b < uint32_t(kMaxBars); ++b)
        if (!locked(barLocks, b)) barSeeds[b] = 0;
}

void Patch::gyrate(uint32_t candidate) {
    const Order before = order();
    const uint32_t n = std::min(bars, uint32_t(kMaxBars));
    uint32_t free = 0;
    for (uint32_t b = 0; b < n; ++b) free += !locked(barLocks, b);
    if (free == 0) return;

    const Patch backup = *this;
    uint32_t s = candidate;
    for (uint32_t k = 0; k < uint32_t(kGyrateTries); ++k) {
        *this = backup;
        if (s != backup.seed) {
            generate(s);
            // With one free bar the order cannot change; the new seed still
            // gives that bar a new pattern.
            if (free == 1 || order() != before) return;
        }
        s = hash32(s + k) % kMaxSeed + 1;
    }
    *this = backup;
    generate(backup.seed % kMaxSeed + 1);
}

void Patch::shuffle(uint32_t shuffleSeed) {
    Dice dice{shuffleSeed};
    const float* defaults = presets[std::min(mode, 3u)];
    for (uint32_t i = 0; i < uint32_t(kDials); ++i) {
        if (locked(dialLocks, i)) continue;
        const float u = dice.chance();
        if (i == Pitch) {
            dials[i] = u < 0.72f ? 0.5f : (dice.chance() < 0.5f ? 0.0f : 1.0f);
        } else {
            float v = (2 * u - 1) * 0.26f + defaults[i];
            v = std::min(v, 1.0f);
            dials[i] = v < 0 ? 0.0f : v;
        }
    }
}

void Patch::style(int index) {
    mode = uint32_t(index);
    const float* defaults = presets[std::min(mode, 3u)];
    for (uint32_t i = 0; i < uint32_t(kDials); ++i)
        if (!locked(dialLocks, i)) dials[i] = defaults[i];
}

} // namespace tl
