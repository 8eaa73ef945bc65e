#include <algorithm>
#include <cmath>

#include "engine/records.hpp"

namespace tl {

namespace {
constexpr float kSilence = 0.0000001f;
constexpr float kHeadroom = 1.000001f;
constexpr size_t kHitWindow = 240;
constexpr double kHitLevel = 0.008;
constexpr double kDense = 0.45;  // share of windows with hits above which hits are dropped
} // namespace

bool Source::prepare() {
    const size_t n = frames.size();
    if (n < kMinFrames || n > kMaxFrames) return false;
    float peak = 0;
    for (const Frame& f : frames) {
        if (!std::isfinite(f.left) || !std::isfinite(f.right)) return false;
        peak = std::max({peak, std::fabs(f.left), std::fabs(f.right)});
    }
    if (peak < kSilence) return false;

    if (peak > kHeadroom) {
        const float scale = 1.0f / peak;
        for (Frame& f : frames) {
            f.left *= scale;
            f.right *= scale;
        }
    }
    peaks = columnPeaks(frames);

    hits.clear();
    const double threshold = kHitLevel * std::min(double(peak), 1.0);
    for (size_t start = 0; start < n; start += kHitWindow) {
        const size_t end = std::min(start + kHitWindow, n);
        size_t loudest = start;
        float value = -1;
        for (size_t i = start; i < end; ++i) {
            const float v = std::max(std::fabs(frames[i].left), std::fabs(frames[i].right));
            if (v > value) {
                value = v;
                loudest = i;
            }
        }
        if (double(value) >= threshold) hits.push_back(int32_t(loudest));
    }
    // Dense material: grains are placed freely instead of on hits.
    if (double(hits.size() * kHitWindow) >= kDense * double(n)) hits.clear();
    return true;
}

} // namespace tl
