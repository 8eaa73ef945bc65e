// The index's peak and loudness against figures worked out by hand.
#include <gtest/gtest.h>

#include <cmath>

#include "tools/measure.hpp"

namespace {

// A loop of `seconds` of a sine of `hz` at `amplitude` on both channels.
tl::Loop sine(double hz, double amplitude, double seconds) {
    tl::Loop loop;
    loop.frames.resize(size_t(seconds * tl::kRate));
    for (size_t i = 0; i < loop.frames.size(); ++i) {
        float v = float(amplitude * std::sin(2 * M_PI * hz * double(i) / tl::kRate));
        loop.frames[i] = {v, v};
    }
    return loop;
}

TEST(Measure, PeakAndLoudnessOfSines) {
    const struct {
        double hz, amplitude, level;
        double peak, loudness; // dBFS, LUFS
    } cases[] = {
        // At 1 kHz the weighting gives +0.69 dB, which the formula takes back:
        // a full-scale sine on both channels is 0 LUFS, on one it would be -3.01.
        {997, 1.0, 1.0, 0.0, 0.0},
        {997, 0.1, 1.0, -20.0, -20.0},
        {997, 1.0, std::sqrt(0.5), -6.02, -6.02}, // the level is squared into the gain
        // Low down only the high pass (Q 0.5 at 38 Hz) counts, and the +0.69 is not given:
        {100, 0.5, 1.0, -6.02, -0.69 - 6.02 - 1.17},
        {20, 0.5, 1.0, -6.02, -0.69 - 6.02 - 13.3},
    };
    for (const auto& c : cases) {
        const tl::Loop loop = sine(c.hz, c.amplitude, 3.0);
        const tesk::Measure m = tesk::measure(loop, 1.0, c.level);
        ASSERT_TRUE(m.peak && m.loudness) << c.hz;
        EXPECT_NEAR(*m.peak, c.peak, 0.01) << c.hz << " Hz at " << c.amplitude;
        EXPECT_NEAR(*m.loudness, c.loudness, 0.1) << c.hz << " Hz at " << c.amplitude;
    }
}

TEST(Measure, SilenceHasNeither) {
    const tesk::Measure m = tesk::measure(sine(997, 0.0, 1.0), 1.0, 1.0);
    EXPECT_FALSE(m.peak);
    EXPECT_FALSE(m.loudness);
    // Below the absolute gate of -70 LUFS: a peak but no loudness.
    const tesk::Measure quiet = tesk::measure(sine(997, 1e-4, 1.0), 1.0, 1.0);
    EXPECT_TRUE(quiet.peak);
    EXPECT_FALSE(quiet.loudness);
}

} // namespace
