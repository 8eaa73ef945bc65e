#include "support/reference_render.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

#include "engine/maths.hpp"
#include "engine/random.hpp"

namespace testing_support {

using tl::Frame;

namespace {

constexpr float kPi = 3.14159265358979323846f;

// a - floor(a / L) * L, literally.
double wrap(double a, double L) {
    return a - std::floor(a / L) * L;
}

int64_t wrapIndex(int64_t t, int64_t n) {
    return ((t % n) + n) % n;
}

} // namespace

void referenceAmbience(std::span<Frame> frames, float delay, float reverb, double beat) {
    const int64_t n = int64_t(frames.size());
    if (n == 0) return;

    if (delay > 0.001f) {
        const std::vector<Frame> dry(frames.begin(), frames.end());
        const double D = 0.75 * beat;
        const float g = 0.68f * delay;
        for (int k = 1; k <= 5; ++k) {
            const int64_t o = std::lround(k * D);
            const float gain = g * tl::maths::pow(0.48f, float(k - 1));
            for (int64_t i = 0; i < n; ++i) {
                const Frame& d = dry[size_t(wrapIndex(i - o, n))];
                if (k % 2 == 1) {
                    frames[size_t(i)].left += gain * d.right;
                    frames[size_t(i)].right += gain * d.left;
                } else {
                    frames[size_t(i)].left += gain * d.left;
                    frames[size_t(i)].right += gain * d.right;
                }
            }
        }
    }

    if (reverb > 0.001f) {
        std::vector<float> a(1427, 0.0f), b(1867, 0.0f), c(2131, 0.0f), d(2683, 0.0f);
        size_t pa = 0, pb = 0, pc = 0, pd = 0;
        const float fb = (0.225f * reverb + 0.65f) * 0.5f;
        const float o = 0.32f * reverb;
        float ya = 0, yb = 0, yc = 0, yd = 0;
        const int64_t pre = std::min<int64_t>(3 * n, 144000);
        for (int64_t t = -pre; t < n; ++t) {
            const Frame in = frames[size_t(wrapIndex(t, n))];
            ya += (a[pa] - ya) * 0.48f;
            yb += (b[pb] - yb) * 0.48f;
            yc += (c[pc] - yc) * 0.48f;
            yd += (d[pd] - yd) * 0.48f;
            a[pa] = (ya + yb + yc + yd) * fb + in.left;
            b[pb] = (ya - yb + yc - yd) * fb + in.right;
            c[pc] = (ya + yb - yc - yd) * fb - in.right;
            d[pd] = (ya - yb - yc + yd) * fb + in.left;
            if (t >= 0) {
                frames[size_t(t)].left += o * (ya - yb + yc + yd);
                frames[size_t(t)].right += o * (ya + yb - yc + yd);
            }
            pa = (pa + 1) % a.size();
            pb = (pb + 1) % b.size();
            pc = (pc + 1) % c.size();
            pd = (pd + 1) % d.size();
        }
    }
}

tl::LoopRef referenceRender(const tl::Patch& patch, tl::SourceRef source, uint64_t revision,
                            const std::atomic<uint64_t>* cancel) {
    if (!patch.valid() || !source || source->frames.size() < patch.bars) return {};
    auto cancelled = [&] { return cancel && cancel->load() != revision; };

    const float* w = patch.dials;
    const uint32_t mode = patch.mode;
    const bool grid = mode == 1 || mode == 2; // Rhythmic, Glitch
    const double beat = 2880000.0 / patch.tempo;
    const double barLen = 4.0 * beat;
    const int64_t total = std::llround(patch.bars * barLen);

    auto loop = std::make_shared<tl::Loop>();
    loop->patch = patch;
    loop->source = source;
    loop->revision = revision;
    loop->dryGain = tl::dryGainOf(*source);
    tl::LoopFrames& out = loop->frames;
    out.assign(size_t(total), Frame{});

    const tl::Patch::Order order = patch.order();
    const float cutoff = 140.0f * tl::maths::pow(132.0f, w[9]);
    const int steps = mode == 1 ? 16 : 32;
    const int64_t capLen = int64_t(std::trunc(1.95 * barLen / steps));
    const double detune = grid ? 0.015 : 0.07;

    const std::vector<Frame>& src = source->frames;
    const std::vector<int32_t>& hits = source->hits;
    const uint64_t n = src.size();

    for (uint32_t b = 0; b < patch.bars; ++b) {
        if (cancelled()) return {};

        uint64_t secStart = 0, secEnd = n;
        int64_t barStart = 0, barEnd = total;
        if (patch.sectioned) {
            const uint64_t k = order[b];
            secStart = n * k / patch.bars;
            secEnd = n * (k + 1) / patch.bars;
            barStart = std::llround(b * barLen);
            barEnd = std::llround((b + 1) * barLen);
        }
        const int64_t secLen = int64_t(secEnd - secStart);
        const int64_t barFrames = barEnd - barStart;
        const auto hitsBegin = std::lower_bound(hits.begin(), hits.end(), int64_t(secStart),
                                                [](int32_t h, int64_t v) { return h < v; });
        const auto hitsEnd = std::lower_bound(hits.begin(), hits.end(), int64_t(secEnd),
                                              [](int32_t h, int64_t v) { return h < v; });
        const int64_t nHits = hitsEnd - hitsBegin;

        int count = steps;
        if (mode == 0) count = int(std::trunc(40.0f * w[0] + 3.0f));
        if (mode == 3) count = int(std::trunc(26.0f * w[0] + 3.0f));

        const uint32_t seed = patch.barSeeds[b] ? patch.barSeeds[b] : patch.seed;
        tl::Dice dice;
        dice.state = tl::hash32(seed ^ ((b + 1) * 0xAD23BC81u) ^ (mode * 0xA3755u));

        int slot = 0;
        for (int j = 0; j < count; ++j, ++slot) {
            float u;
            // 1. timing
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
            // 2. length
            const double base = 864.0 * tl::maths::pow(88.0, double(w[1]));
            u = dice.chance();
            int64_t len = std::lround(base * ((2 * u - 1) * 0.29f + 1));
            if (grid) len = std::min(len, capLen);
            if (mode == 3) len = int64_t(std::trunc(float(len) * 1.35f));
            const int64_t grainLen = len < 96 ? 96 : std::min(len, total);
            // 3. transposition
            int semis = int(std::lroundf(24 * w[3])) - 12;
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
            } else {
                if (u < 0.1f) semis -= 12;
            }
            // 4. onset
            const double pos = (double(jitter) + slot) / count;
            const double onsetLoop = (pos + b) * barLen;
            // 5. pitch
            u = dice.chance();
            const double ratio = tl::maths::exp2(((2.0 * u - 1.0) * detune + semis) / 12.0);
            // 6. direction
            const float r = dice.chance();
            const bool reversed = w[4] > r;
            const double rate = ratio * (reversed ? -1.0 : 1.0);
            // 7. read start
            const double onset = patch.sectioned ? pos * barLen : onsetLoop;
            const float stretch = tl::maths::exp2(4 * w[5] - 1);
            u = dice.chance();
            double start = wrap(wrap(onset / stretch, double(secLen)) +
                                    w[2] * (2 * u - 1) * float(secLen) * 0.5f,
                                double(secLen));
            if (reversed) start = start + grainLen * ratio;
            // 8. pan
            u = dice.chance();
            const float theta = (1 + w[8] * (2 * u - 1)) * kPi / 4;
            const float panL = tl::maths::cos(theta), panR = tl::maths::sin(theta);
            // 9. accent
            const float accent = grid && j % 4 == 0 ? 1.3f : 1.0f;
            // 10. envelope rates
            const float attackLen = float(grainLen) * 0.49f * w[6];
            const float releaseLen = float(grainLen) * 0.5f * w[7];
            const float attackRate = attackLen > 20 ? 1 / attackLen : 0.05f;
            const float releaseRate = releaseLen > 20 ? 1 / releaseLen : 0.05f;
            // 11. gain
            u = dice.chance();
            const float gain = 0.57f + 0.43f * u;
            // 12. tone
            u = dice.chance();
            const float fc = std::min((0.67f + 0.64f * u) * cutoff, 19500.0f);
            const float a = tl::maths::exp(-2 * kPi * fc / 48000);
            // 13. repeats
            int repeats = 1;
            if (mode == 2) {
                u = dice.chance();
                if (u < 0.4f) {
                    u = dice.chance();
                    repeats = int(std::trunc(3 * u)) + 2;
                }
            }
            const int64_t seg = grainLen / repeats;
            // 14. anchoring
            if (nHits > 0) {
                const int64_t i =
                    std::min(int64_t(std::trunc((wrap(start, double(secLen)) / double(secLen)) *
                                                double(nHits))),
                             nHits - 1);
                start = double(int64_t(hitsBegin[i]) - int64_t(secStart)) -
                        (0.2f + 0.3f * w[6]) * float(seg) * rate;
            }
            // 15. placement
            const int64_t N = std::llround(onsetLoop);
            int64_t idx = barStart + (((N - barStart) % barFrames) + barFrames) % barFrames;
            // 16. synthesis
            const float gl = accent * gain * panL, gr = accent * gain * panR;
            float yl = 0, yr = 0;
            for (int64_t k = 0; k < grainLen; ++k) {
                const int64_t m = k % seg;
                float xl, xr;
                if (secLen > 1) {
                    const double p = double(m) * rate + start;
                    double q = wrap(p, 2.0 * double(secLen - 1));
                    if (q > double(secLen - 1)) q = 2.0 * double(secLen - 1) - q;
                    const int64_t i = std::min(int64_t(std::trunc(std::max(q, 0.0))), secLen - 2);
                    const float f = float(q - double(i));
                    const Frame& s0 = src[size_t(secStart + i)];
                    const Frame& s1 = src[size_t(secStart + i + 1)];
                    xl = s0.left + (s1.left - s0.left) * f;
                    xr = s0.right + (s1.right - s0.right) * f;
                } else {
                    xl = src[size_t(secStart)].left;
                    xr = src[size_t(secStart)].right;
                }
                const float e =
                    std::min({float(m) * attackRate, 1.0f, float(seg - 1 - m) * releaseRate,
                              float(grainLen - 1 - k) * releaseRate});
                const float shape = e * e * (3 - 2 * e);
                yl = yl + (xl - yl) * (1 - a);
                yr = yr + (xr - yr) * (1 - a);
                out[size_t(idx)].left += yl * gl * shape;
                out[size_t(idx)].right += yr * gr * shape;
                if (++idx == barEnd) idx = barStart;
            }
        }

        if (patch.sectioned && patch.bars >= 2) {
            for (int c = 0; c < 96; ++c) {
                const float x = float(c) / 96;
                const float f = x * x * (3 - 2 * x);
                Frame& in = out[size_t(barStart + c)];
                in.left *= f;
                in.right *= f;
                Frame& fade = out[size_t(barEnd - 1 - c)];
                fade.left *= f;
                fade.right *= f;
            }
        }
    }

    if (cancelled()) return {};
    referenceAmbience(out, w[10], w[11], beat);

    const int64_t m = std::min<int64_t>(total, 6000);
    float yl = 0, yr = 0, xl0 = 0, xr0 = 0, peak = 0;
    for (int64_t t = -m; t < total; ++t) {
        const Frame x = out[size_t(t < 0 ? t + total : t)];
        yl = 0.99765f * yl + (x.left - xl0);
        yr = 0.99765f * yr + (x.right - xr0);
        xl0 = x.left;
        xr0 = x.right;
        if (t >= 0) {
            out[size_t(t)] = {yl, yr};
            peak = std::max({peak, std::fabs(yl), std::fabs(yr)});
        }
    }
    const float g = peak > 1e-9f ? std::min(0.86f / peak, 10000.0f) : 0.0f;
    for (Frame& f : out) {
        f.left *= g;
        f.right *= g;
    }
    loop->peaks = tl::columnPeaks(out);
    return loop;
}

} // namespace testing_support
