#include <algorithm>
#include <cmath>

#include "engine/finish.hpp"
#include "engine/records.hpp"

namespace tl {

Frame columnPeak(std::span<const Frame> frames, uint64_t c) {
    const uint64_t n = frames.size();
    const uint64_t begin = n * c / kColumns;
    const uint64_t end = std::max(n * (c + 1) / kColumns, begin + 1);
    Frame m;
    for (uint64_t i = begin; i < end; ++i) {
        m.left = std::max(m.left, std::fabs(frames[i].left));
        m.right = std::max(m.right, std::fabs(frames[i].right));
    }
    return m;
}

Peaks columnPeaks(std::span<const Frame> frames) {
    Peaks peaks{};
    if (frames.empty()) return peaks;
    for (uint64_t c = 0; c < uint64_t(kColumns); ++c)
        peaks[c] = columnPeak(frames, c);
    return peaks;
}

} // namespace tl
