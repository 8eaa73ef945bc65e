#pragma once
// Two samples of other kinds than the built-in one, made here: a sung vowel
// line and a drum bar.
#include <cmath>
#include <memory>

#include "engine/records.hpp"

namespace testing_support {

// Three seconds of a voice: a 130 Hz glottal tone with vibrato, through the
// formants of five vowels, one syllable each, with breaths between.
inline tl::SourceRef voiceLike() {
    constexpr double kPi = 3.14159265358979;
    constexpr int kSyllable = 28800; // 0.6 s
    const double formants[5][3] = {{730, 1090, 2440},
                                   {270, 2290, 3010},
                                   {530, 1840, 2480},
                                   {300, 870, 2240},
                                   {570, 840, 2410}};
    auto s = std::make_shared<tl::Source>();
    s->name = "Voice";
    s->frames.resize(5 * kSyllable);
    double phase = 0;
    uint32_t x = 99;
    for (size_t i = 0; i < s->frames.size(); ++i) {
        const double t = double(i) / tl::kRate;
        const int v = int(i / kSyllable);
        const double f0 = 130 * (1 + 0.02 * std::sin(2 * kPi * 5.5 * t)) * (1 + 0.06 * v);
        phase += f0 / tl::kRate;
        double sum = 0;
        for (int k = 1; k * f0 < 5000; ++k) {
            double gain = 0;
            for (int f = 0; f < 3; ++f) {
                const double d = (k * f0 - formants[v][f]) / (60.0 + 40 * f);
                gain += (f == 0 ? 1.0 : 0.5 / f) / (1 + d * d);
            }
            sum += gain / k * std::sin(2 * kPi * k * phase);
        }
        const double within = double(i % kSyllable) / kSyllable;
        const double envelope = std::sin(kPi * std::min(within / 0.85, 1.0));
        x = x * 1664525u + 1013904223u;
        const double breath = (double(x >> 8) / 16777216.0 - 0.5) * 0.02;
        const float out = float(0.5 * sum * envelope + breath);
        s->frames[i] = tl::Frame{out, out};
    }
    s->prepare();
    return s;
}

// Two seconds of drums at 120 BPM in sixteenths: kick, snare, closed hats.
inline tl::SourceRef drumLike() {
    constexpr double kPi = 3.14159265358979;
    constexpr int kStep = 6000;                     // a sixteenth at 120 BPM
    const char* const pattern = "K.h.S.h.K.K.S.hh"; // one bar
    auto s = std::make_shared<tl::Source>();
    s->name = "Drums";
    s->frames.resize(16 * kStep);
    uint32_t x = 7;
    double last = 0;
    for (size_t i = 0; i < s->frames.size(); ++i) {
        const int step = int(i / kStep) % 16;
        const double t = double(i % kStep) / tl::kRate;
        x = x * 1664525u + 1013904223u;
        const double noise = double(x >> 8) / 8388608.0 - 1;
        double out = 0;
        switch (pattern[step]) {
        case 'K':
            out = std::sin(2 * kPi * (50 * t + 100 * (1 - std::exp(-t * 30)) / 30)) *
                  std::exp(-t * 9);
            break;
        case 'S':
            out = (0.6 * noise + 0.5 * std::sin(2 * kPi * 190 * t)) * std::exp(-t * 22);
            break;
        case 'h':
            out = 0.5 * (noise - last) * std::exp(-t * 60); // a first difference: bright
            break;
        default:
            break;
        }
        last = noise;
        const float pan = pattern[step] == 'h' ? 0.2f : 0.0f;
        s->frames[i] = tl::Frame{float(out) * (1 - pan), float(out) * (1 + pan)};
    }
    s->prepare();
    return s;
}

} // namespace testing_support
