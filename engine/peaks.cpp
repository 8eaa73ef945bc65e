#include <algorithm>
#include <cmath>

#include "engine/records.hpp"

namespace tl {

Peaks columnPeaks(const std::vector<Frame>& frames) {
    Peaks peaks{};
    const uint64_t n = frames.size();
    if (n == 0) return peaks;
    for (uint64_t c = 0; c < uint64_t(kColumns); ++c) {
        const uint64_t begin = n * c / kColumns;
        const uint64_t end = std::max(n * (c + 1) / kColumns, begin + 1);
        Frame m;
        for (uint64_t i = begin; i < end; ++i) {
            m.left = std::max(m.left, std::fabs(frames[i].left));
            m.right = std::max(m.right, std::fabs(frames[i].right));
        }
        peaks[c] = m;
    }
    return peaks;
}

} // namespace tl
