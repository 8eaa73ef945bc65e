/*
 * Works out a loop's peak and loudness from the 24-bit bytes that waveFrames produces. The samples
 * run through two weighting filters, one per channel, and their power is summed into 100 ms steps,
 * joined into overlapping 400 ms blocks and averaged behind two gates. An empty loop returns with
 * both results unset.
 */
#include "tools/measure.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "audiofile/wave.hpp"

namespace tesk {
namespace {

// K-weighting at 48 kHz: a high shelf, then a high pass.
struct Biquad {
    double b0, b1, b2, a1, a2;
    double z1 = 0, z2 = 0;
    // Transposed form: z1 must be updated before z2, because it needs the z2 left by the previous
    // sample.
    double step(double x) {
        double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
};

struct Weighting {
    Biquad shelf{1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241,
                 0.73248077421585};
    Biquad pass{1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621};
    double step(double x) { return pass.step(shelf.step(x)); }
};

constexpr size_t kPiece = 1 << 16;      // frames decoded at a time
constexpr size_t kStep = 4800;          // 100 ms: blocks of 400 ms overlap by 75 %
constexpr size_t kWarm = 24000;         // frames of the loop's end run in first
constexpr double kAbsoluteGate = -70.0; // LUFS
constexpr double kRelativeGate = -10.0; // LU below the ungated blocks' loudness

// Needs a power above zero, since the logarithm of zero is minus infinity; gated tests b > 0
// before calling it.
double lufs(double power) {
    return -0.691 + 10.0 * std::log10(power);
}

// Puts the three little-endian bytes at the top of a 32-bit word so that the cast brings the sign:
// 00 00 40 becomes 0x40000000, which is 0.5.
double sample(const uint8_t* b) {
    return double(int32_t(uint32_t(b[0]) << 8 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 24)) /
           2147483648.0;
}

} // namespace

Measure measure(const tl::Loop& loop, double mix, double level) {
    const size_t n = loop.frames.size();
    Measure m;
    if (n == 0) return m;
    Weighting left, right;
    std::vector<uint8_t> bytes(std::min(n, kPiece) * 6);
    std::vector<double> steps; // power of each 100 ms step
    double peak = 0, power = 0;
    size_t inStep = 0;
    auto pass = [&](size_t begin, size_t end, bool counted) {
        for (size_t at = begin; at < end; at += kPiece) {
            const size_t last = std::min(end, at + kPiece);
            tl::waveFrames(loop, mix, level, at, last, bytes.data());
            for (size_t i = 0; i < last - at; ++i) {
                double l = sample(&bytes[6 * i]), r = sample(&bytes[6 * i + 3]);
                double wl = left.step(l), wr = right.step(r);
                if (!counted) continue;
                peak = std::max({peak, std::fabs(l), std::fabs(r)});
                power += wl * wl + wr * wr;
                if (++inStep == kStep) {
                    steps.push_back(power / double(kStep));
                    power = 0;
                    inStep = 0;
                }
            }
        }
    };
    // Fills the filter state without counting anything; the min keeps the start from wrapping
    // below zero when the loop is shorter than kWarm.
    pass(n - std::min(n, kWarm), n, false);
    pass(0, n, true);
    if (peak > 0) m.peak = 20.0 * std::log10(peak);

    std::vector<double> blocks;
    // A block needs four full steps, so a loop under 19200 frames has no loudness, though it can
    // have a peak.
    for (size_t i = 3; i < steps.size(); ++i)
        blocks.push_back((steps[i - 3] + steps[i - 2] + steps[i - 1] + steps[i]) / 4);
    auto gated = [&](double gate) {
        double sum = 0;
        size_t count = 0;
        for (double b : blocks)
            if (b > 0 && lufs(b) > gate) {
                sum += b;
                ++count;
            }
        return count ? std::optional<double>(sum / double(count)) : std::nullopt;
    };
    auto ungated = gated(kAbsoluteGate);
    if (!ungated) return m;
    if (auto loud = gated(lufs(*ungated) + kRelativeGate)) m.loudness = lufs(*loud);
    return m;
}

} // namespace tesk
