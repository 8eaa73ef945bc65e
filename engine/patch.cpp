#include <cmath>

#include "engine/records.hpp"

namespace tl {

namespace {
bool allowedBars(uint32_t bars) {
    return bars == 1 || bars == 2 || bars == 4 || bars == 8 || bars == 16;
}
} // namespace

bool Patch::valid() const {
    if (storedCount != 0) {
        if (storedCount != bars || bars < 1 || bars > uint32_t(kMaxBars)) return false;
        bool seen[kMaxBars] = {};
        for (uint32_t b = 0; b < storedCount; ++b) {
            const uint8_t k = storedOrder[b];
            if (k >= storedCount || seen[k]) return false;
            seen[k] = true;
        }
    }
    for (float v : dials)
        if (!std::isfinite(v) || v < 0 || v > 1) return false;
    if (mode > 3 || !allowedBars(bars)) return false;
    if (!(tempo >= 40 && tempo <= 300)) return false;
    if (seed < 1 || seed > kMaxSeed) return false;
    return dialLocks <= 4095 && barLocks <= 65535;
}

} // namespace tl
