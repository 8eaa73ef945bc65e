#include <algorithm>
#include <atomic>
#include <cmath>

#include "engine/finish.hpp"
#include "engine/records.hpp"

namespace tl {

Frame columnPeak(const std::vector<Frame>& frames, uint64_t c) {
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

Peaks columnPeaks(const std::vector<Frame>& frames) {
    Peaks peaks{};
    if (frames.empty()) return peaks;
    for (uint64_t c = 0; c < uint64_t(kColumns); ++c)
        peaks[c] = columnPeak(frames, c);
    return peaks;
}

Peaks columnPeaks(const std::vector<Frame>& frames, Crew& crew) {
    Peaks peaks{};
    if (frames.empty()) return peaks;
    constexpr uint64_t kGroup = 32; // columns per task
    std::atomic<uint64_t> next{0};
    crew.run([&] {
        const uint64_t first = next.fetch_add(kGroup);
        if (first >= uint64_t(kColumns)) return false;
        for (uint64_t c = first; c < std::min(first + kGroup, uint64_t(kColumns)); ++c)
            peaks[c] = columnPeak(frames, c);
        return true;
    });
    return peaks;
}

} // namespace tl
