// The factory bank is worth browsing: over the built-in sample, a voice and a
// drum bar, no preset is silent or clips, all sit within 6 dB of loudness of
// one another, and each sounds unlike every other.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "audiofile/write.hpp"
#include "engine/bank.hpp"
#include "engine/blend.hpp"
#include "engine/demo.hpp"
#include "engine/render.hpp"
#include "support/samples.hpp"

using namespace tl;

namespace {

// A power of two, as fft() needs.
constexpr int kWindow = 1024;
constexpr int kBands = 9; // octaves
constexpr double kLowest = 62.5, kHighest = 16000;
constexpr double kSilent = -40;   // dBFS RMS below which a preset counts as silent
constexpr double kWindowDb = 6;   // the bank's loudness spread
constexpr double kDistinct = 1.5; // dB: the smallest spectral distance between two presets

// An in-place radix-2 transform; the length must be a power of two. The result is not scaled by
// it, which does no harm here: a constant factor is a constant offset in dB, and measure()
// subtracts the mean.
void fft(std::vector<std::complex<double>>& a) {
    const size_t n = a.size();
    // Puts the elements in bit-reversed order. j counts with its carry running from the top bit
    // down: for n = 8, i = 1 gives j = 4 and i = 4 gives j = 1. Swapping only when i < j moves
    // each pair once and not back again.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    // Merges transforms of len / 2 into transforms of len, with z stepping through the roots of
    // unity.
    for (size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> w = std::polar(1.0, -2 * M_PI / double(len));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> z = 1;
            for (size_t k = 0; k < len / 2; ++k, z *= w) {
                const auto u = a[i + k], v = a[i + k + len / 2] * z;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
}

struct Measure {
    double rms = 0;  // dBFS of what plays
    double peak = 0; // largest absolute sample of what plays
    // Per band: the mean level relative to the whole, then how much it moves
    // from window to window (a pulse moves, a drone does not), both in dB.
    std::vector<double> profile;
};

// Needs a loop with at least one frame, since the RMS divides by the frame count. Loudness and
// peak include the output gain; the profile does not, so two presets cannot count as distinct by
// level alone.
Measure measure(const Loop& loop, double level) {
    const float gain = outputGain(level);
    Measure m;
    double sum = 0;
    for (const Frame& f : loop.frames) {
        sum += double(f.left) * f.left + double(f.right) * f.right;
        m.peak =
            std::max({m.peak, std::fabs(double(f.left * gain)), std::fabs(double(f.right * gain))});
    }
    // The mean runs over both channels, hence the 2. A constant 0.1 in both is -20 dB, and a gain
    // of 0.5 brings it to about -26. The tiny addend keeps silence from taking the logarithm of
    // zero.
    m.rms =
        10 * std::log10(sum / (2.0 * double(loop.frames.size())) + 1e-30) + 20 * std::log10(gain);

    std::vector<std::vector<double>> bands; // dB, per window
    std::vector<std::complex<double>> a(kWindow);
    // Windows do not overlap, and a tail shorter than one is left out.
    for (size_t at = 0; at + kWindow <= loop.frames.size(); at += kWindow) {
        for (int i = 0; i < kWindow; ++i) {
            const Frame& f = loop.frames[at + size_t(i)];
            const double hann = 0.5 - 0.5 * std::cos(2 * M_PI * i / kWindow);
            // The two channels are summed, so what differs between them is missing from the bands.
            // The last entry of the profile makes up for that.
            a[size_t(i)] = hann * (f.left + f.right);
        }
        fft(a);
        // The floor puts an empty band at -120 dB and not at minus infinity.
        std::vector<double> e(kBands, 1e-12);
        // Skips DC and the upper half, which mirrors the lower one for real input.
        for (int k = 1; k < kWindow / 2; ++k) {
            const double hz = double(k) * kRate / kWindow;
            if (hz < kLowest || hz >= kHighest) continue;
            // Bands are equally wide in pitch: the range is a factor of 256, split in nine. 1,000
            // Hz is half way, 4.5, so band 4. As kHighest itself is excluded above, the index
            // stays below kBands.
            const int b = int(kBands * std::log(hz / kLowest) / std::log(kHighest / kLowest));
            e[size_t(b)] += std::norm(a[size_t(k)]);
        }
        for (double& v : e)
            v = 10 * std::log10(v);
        bands.push_back(e);
    }
    std::vector<double> mean(kBands, 0), spread(kBands, 0);
    for (const auto& e : bands)
        for (int b = 0; b < kBands; ++b)
            mean[size_t(b)] += e[size_t(b)] / double(bands.size());
    for (const auto& e : bands)
        for (int b = 0; b < kBands; ++b)
            spread[size_t(b)] += std::pow(e[size_t(b)] - mean[size_t(b)], 2) / double(bands.size());
    double whole = 0;
    for (double v : mean)
        whole += v / kBands;
    // Taking off the average of all bands leaves the shape of the spectrum without its loudness.
    for (int b = 0; b < kBands; ++b)
        m.profile.push_back(mean[size_t(b)] - whole);
    for (int b = 0; b < kBands; ++b)
        m.profile.push_back(std::sqrt(spread[size_t(b)]));
    double mid = 1e-30, side = 1e-30;
    for (const Frame& f : loop.frames) {
        mid += std::pow(double(f.left) + f.right, 2);
        side += std::pow(double(f.left) - f.right, 2);
    }
    // Stereo width: side energy against mid energy. It closes a profile of 19 entries: nine
    // levels, nine movements and this one.
    m.profile.push_back(10 * std::log10(side / mid));
    return m;
}

// Root mean square of the differences over the 19 entries, in dB. A single entry off by 6 dB gives
// 1.38, under kDistinct; off by 7 dB it gives 1.61, over it.
double distance(const Measure& a, const Measure& b) {
    double sum = 0;
    for (size_t i = 0; i < a.profile.size(); ++i)
        sum += std::pow(a.profile[i] - b.profile[i], 2);
    return std::sqrt(sum / double(a.profile.size()));
}

} // namespace

TEST(Bank, SixPresetsPerStyleWithUniqueNames) {
    ASSERT_EQ(bank().size(), 24u);
    std::set<std::string> names, keys;
    for (size_t i = 0; i < bank().size(); ++i) {
        const Preset& p = bank()[i];
        SCOPED_TRACE(p.name);
        // Ties the bank's order to the modes: entries 0 to 5 are mode 0, 6 to 11 mode 1, and so
        // on.
        EXPECT_EQ(p.patch.mode, i / 6);
        EXPECT_TRUE(p.patch.valid());
        EXPECT_LE(std::string(p.name).size(), 16u);
        EXPECT_TRUE(names.insert(p.name).second);
        EXPECT_TRUE(keys.insert(presetKey(p)).second);
        // Compares addresses, so the lookup must return the bank's own entry and not an earlier
        // one that also matches.
        EXPECT_EQ(findPreset(p.name), &p);
    }
    // Case is ignored and the key works as well as the name, but the beginning of a name is not
    // enough.
    EXPECT_EQ(findPreset("morning HAZE"), &bank()[0]);
    EXPECT_EQ(presetKey(bank()[0]), "morning-haze");
    EXPECT_EQ(findPreset("Morning-Haze"), &bank()[0]);
    EXPECT_EQ(findPreset("Morning"), nullptr);
}

TEST(Bank, LoudDistinctAndUnclippedOverThreeSamples) {
    const SourceRef samples[] = {demo(), testing_support::voiceLike(), testing_support::drumLike()};
    const char* wavs = std::getenv("TESK_BANK_WAVS"); // a folder to listen to them in
    for (const SourceRef& sample : samples) {
        SCOPED_TRACE(sample->name);
        std::vector<Measure> all;
        for (const Preset& p : bank()) {
            ASSERT_EQ(p.mix, 1.0) << p.name; // all wet: the loop times the gain is what plays
            const LoopRef loop = render(p.patch, sample, 1, nullptr);
            ASSERT_TRUE(loop) << p.name;
            // Stays index for index with bank(), which the comparisons below rely on. A failed
            // render therefore ends the test and leaves no gap.
            all.push_back(measure(*loop, p.level));
            if (wavs)
                writeURL(*loop, p.mix, p.level,
                         std::string(wavs) + "/" + sample->name + "-" + presetKey(p) + ".wav");
            EXPECT_GT(all.back().rms, kSilent) << p.name;
            EXPECT_LT(all.back().peak, 1.0) << p.name;
        }
        double loudest = -1e9, quietest = 1e9;
        for (const Measure& m : all) {
            loudest = std::max(loudest, m.rms);
            quietest = std::min(quietest, m.rms);
        }
        EXPECT_LE(loudest - quietest, kWindowDb);
        double nearest = 1e9;
        size_t near[2] = {0, 0};
        for (size_t i = 0; i < all.size(); ++i)
            for (size_t j = i + 1; j < all.size(); ++j) {
                // Each pair is taken once: 24 presets make 276 pairs.
                const double d = distance(all[i], all[j]);
                if (d < nearest) {
                    nearest = d;
                    near[0] = i;
                    near[1] = j;
                }
                EXPECT_GT(d, kDistinct) << bank()[i].name << " and " << bank()[j].name;
            }
        // The threshold means something: a preset with its Reverb and Filter
        // nudged is closer than it to the original.
        for (size_t i : {size_t(0), size_t(9), size_t(14), size_t(21)}) {
            // Indexes 0, 9, 14 and 21 are one preset from each mode. The nudge is clamped to 0..1,
            // so a dial already at its end stays put.
            Patch other = bank()[i].patch;
            other.dials[Reverb] = std::min(other.dials[Reverb] + 0.04f, 1.0f);
            other.dials[Filter] = std::max(other.dials[Filter] - 0.04f, 0.0f);
            const LoopRef loop = render(other, sample, 1, nullptr);
            ASSERT_TRUE(loop);
            const double d = distance(all[i], measure(*loop, bank()[i].level));
            EXPECT_LT(d, kDistinct) << bank()[i].name << " nudged";
            if (std::getenv("TESK_BANK_REPORT"))
                std::printf("nudged %s: %.2f\n", bank()[i].name, d);
        }
        // Printing only: the variable need only be set, and no expectation depends on it.
        if (std::getenv("TESK_BANK_REPORT")) {
            std::printf("%s: loudness %.1f .. %.1f dB, nearest pair %.2f dB (%s, %s)\n",
                        sample->name.c_str(), quietest, loudest, nearest, bank()[near[0]].name,
                        bank()[near[1]].name);
            for (size_t i = 0; i < all.size(); ++i)
                std::printf("  %-16s %6.1f dB  peak %.3f\n", bank()[i].name, all[i].rms,
                            all[i].peak);
        }
    }
}
