#include "engine/grains.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/maths.hpp"
#include "engine/random.hpp"

namespace tl {

namespace {

constexpr float kPi = 3.14159265358979323846f;

// a - floor(a / L) * L, as written; not fmod, whose rounding differs.
double wrap(double a, double L) {
    return a - std::floor(a / L) * L;
}

} // namespace

Pattern::Pattern(const Patch& p, const Source& s)
    : patch(p), source(s), beat(2880000.0 / p.tempo), barLen(4.0 * beat),
      total(std::llround(p.bars * barLen)), order(p.order()),
      cutoff(140.0f * maths::pow(132.0f, p.dials[9])), steps(p.mode == 1 ? 16 : 32),
      capLen(int64_t(std::trunc(1.95 * barLen / steps))),
      detune(p.mode == 1 || p.mode == 2 ? 0.015 : 0.07), grid(p.mode == 1 || p.mode == 2) {}

Span Pattern::span(uint32_t b) const {
    const std::vector<Frame>& src = source.frames;
    const uint64_t n = src.size();
    uint64_t secStart = 0, secEnd = n;
    int64_t barStart = 0, barEnd = total;
    if (patch.sectioned) {
        const uint64_t k = order[b];
        secStart = n * k / patch.bars;
        secEnd = n * (k + 1) / patch.bars;
        barStart = std::llround(b * barLen);
        barEnd = std::llround((b + 1) * barLen);
    }
    const std::vector<int32_t>& hits = source.hits;
    auto below = [](int32_t h, int64_t v) { return h < v; };
    const auto first = std::lower_bound(hits.begin(), hits.end(), int64_t(secStart), below);
    const auto last = std::lower_bound(first, hits.end(), int64_t(secEnd), below);
    return {int64_t(secStart),
            int64_t(secEnd - secStart),
            barStart,
            barEnd,
            hits.data() + (first - hits.begin()),
            last - first};
}

int Pattern::plan(uint32_t b, const Span& sp, Grain* grains) const {
    const float* w = patch.dials;
    const uint32_t mode = patch.mode;

    int count = steps;
    if (mode == 0) count = int(std::trunc(40.0f * w[0] + 3.0f));
    if (mode == 3) count = int(std::trunc(26.0f * w[0] + 3.0f));
    count = std::min(count, kMaxGrains);  // dials within 0 .. 1 never reach it

    const uint32_t seed = patch.barSeeds[b] ? patch.barSeeds[b] : patch.seed;
    Dice dice;
    dice.state = hash32(seed ^ ((b + 1) * 0xAD23BC81u) ^ (mode * 0xA3755u));

    const double secLen = double(sp.secLen);
    const double base = 864.0 * maths::pow(88.0, double(w[1]));
    const int pitch = int(std::lroundf(24 * w[3])) - 12;
    const float stretch = maths::exp2(4 * w[5] - 1);
    const float lead = 0.2f + 0.3f * w[6];

    int sounding = 0;
    for (int j = 0, slot = 0; j < count; ++j, ++slot) {
        float u;
        float jitter = 0;
        if (grid) {
            if (j > 0) {
                u = dice.chance();
                if (u > 0.92f * w[0] + 0.08f) continue;
            }
        } else {
            u = dice.chance();
            jitter = (2 * u - 1) * 0.37f;
        }

        u = dice.chance();
        int64_t len = std::lround(base * ((2 * u - 1) * 0.29f + 1));
        if (grid) len = std::min(len, capLen);
        if (mode == 3) len = int64_t(std::trunc(float(len) * 1.35f));
        const int64_t grainLen = len < 96 ? 96 : std::min(len, total);

        int semis = pitch;
        u = dice.chance();
        if (mode == 0 || mode == 3) {
            if (u < 0.16f)
                semis -= 12;
            else if (u < 0.27f)
                semis += 12;
        } else if (mode == 2) {
            if (u < 0.17f)
                semis += 12;
            else if (u < 0.32f)
                semis -= 12;
            else if (u < 0.48f)
                semis += 7;
        } else if (u < 0.1f) {
            semis -= 12;
        }

        const double pos = (double(jitter) + slot) / count;
        const double onsetLoop = (pos + b) * barLen;

        u = dice.chance();
        const double ratio = maths::exp2(((2.0 * u - 1.0) * detune + semis) / 12.0);

        const float r = dice.chance();
        const bool reversed = w[4] > r;
        const double rate = reversed ? -ratio : ratio;

        const double onset = patch.sectioned ? pos * barLen : onsetLoop;
        u = dice.chance();
        double start = wrap(
            wrap(onset / stretch, secLen) + w[2] * (2 * u - 1) * float(sp.secLen) * 0.5f, secLen);
        if (reversed) start = start + grainLen * ratio;

        u = dice.chance();
        const float theta = (1 + w[8] * (2 * u - 1)) * kPi / 4;
        const float accent = grid && j % 4 == 0 ? 1.3f : 1.0f;

        const float attackLen = float(grainLen) * 0.49f * w[6];
        const float releaseLen = float(grainLen) * 0.5f * w[7];

        u = dice.chance();
        const float gain = 0.57f + 0.43f * u;

        u = dice.chance();
        const float fc = std::min((0.67f + 0.64f * u) * cutoff, 19500.0f);
        const float a = maths::exp(-2 * kPi * fc / 48000);

        int repeats = 1;
        if (mode == 2) {
            u = dice.chance();
            if (u < 0.4f) {
                u = dice.chance();
                repeats = int(std::trunc(3 * u)) + 2;
            }
        }
        const int64_t seg = grainLen / repeats;

        if (sp.nHits > 0) {
            const int64_t i =
                std::min(int64_t(std::trunc((wrap(start, secLen) / secLen) * double(sp.nHits))),
                         sp.nHits - 1);
            start = double(int64_t(sp.hits[i]) - sp.secStart) - lead * float(seg) * rate;
        }

        const int64_t N = std::llround(onsetLoop);
        const int64_t barFrames = sp.barEnd - sp.barStart;

        Grain& g = grains[sounding++];
        g.len = grainLen;
        g.seg = seg;
        g.idx = sp.barStart + (((N - sp.barStart) % barFrames) + barFrames) % barFrames;
        g.start = start;
        g.rate = rate;
        g.attackRate = attackLen > 20 ? 1 / attackLen : 0.05f;
        g.releaseRate = releaseLen > 20 ? 1 / releaseLen : 0.05f;
        g.gainL = accent * gain * maths::cos(theta);
        g.gainR = accent * gain * maths::sin(theta);
        g.pole = 1 - a;
    }
    return sounding;
}

} // namespace tl
