#include "engine/ambience.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <thread>

#include "engine/maths.hpp"
#include "engine/simd.hpp"

namespace tl {

namespace {

constexpr int64_t kMaxPreroll = 144000; // 3 s of reverb run-in
constexpr int kLineA = 1427, kLineB = 1867, kLineC = 2131, kLineD = 2683;
constexpr int kSign = int(0x80000000);

// out[t] += gain * src[t] (channels swapped when crossing), two frames per vector.
void tapRun(Frame* __restrict out, const Frame* __restrict src, int64_t count,
            const Echo::Tap& tap) {
    const simde__m128 g = simde_mm_set1_ps(tap.gain);
    float* o = &out->left;
    const float* s = &src->left;
    int64_t t = 0;
    for (; t + 2 <= count; t += 2) {
        simde__m128 v = simde_mm_loadu_ps(s + 2 * t);
        if (tap.cross) v = simde_mm_shuffle_ps(v, v, SIMDE_MM_SHUFFLE(2, 3, 0, 1));
        simde_mm_storeu_ps(o + 2 * t,
                           simde_mm_add_ps(simde_mm_loadu_ps(o + 2 * t), simde_mm_mul_ps(g, v)));
    }
    for (; t < count; ++t) {
        const Frame& v = src[t];
        out[t].left += tap.gain * (tap.cross ? v.right : v.left);
        out[t].right += tap.gain * (tap.cross ? v.left : v.right);
    }
}

// The loop is cut into parts, echoed side by side (see Echo::part).
void echo(std::span<Frame> frames, float delay, double beat, Crew& crew) {
    const int64_t n = int64_t(frames.size());
    const Echo e(n, delay, beat);
    const int64_t reach = e.reach();
    // Each part first copies `reach` frames; parts four times as long keep that
    // worth its while, and the copies within a quarter of the loop.
    const int64_t parts = std::max<int64_t>(
        1, std::min<int64_t>(crew.size(), n / std::max<int64_t>(4 * reach, kEchoBlock)));
    Frame* data = frames.data();
    LoopFrames copies(size_t(reach * parts));
    const Frame* tail = copies.data(); // dry frames n - reach .. n - 1
    auto part = [&](int64_t p) { return n * p / parts; };
    auto before = [&](int64_t p) {
        return copies.data() + reach * p;
    }; // dry frames part(p) - reach ..

    std::atomic<int64_t> next{0};
    crew.run([&] {
        const int64_t p = next.fetch_add(1);
        if (p >= parts) return false;
        if (p == 0)
            std::copy(data + n - reach, data + n, copies.data());
        else
            std::copy(data + part(p) - reach, data + part(p), before(p));
        return true;
    });

    next = 0;
    crew.run([&] {
        const int64_t p = next.fetch_add(1);
        if (p >= parts) return false;
        e.part(data, part(p), part(p + 1), before(p), tail);
        return true;
    });
}

void reverb(std::span<Frame> frames, float level) {
    ReverbRun r(int64_t(frames.size()), level);
    float* data = &frames.data()->left;
    r.runIn(data);
    r.run(data, int64_t(frames.size()));
}

} // namespace

Echo::Echo(int64_t n, float delay, double beat) {
    const double D = 0.75 * beat;
    const float g = 0.68f * delay;
    for (int k = 1; k <= kTaps; ++k) {
        const int64_t o = ((int64_t(std::lround(k * D)) % n) + n) % n;
        taps[k - 1] = {o, g * maths::pow(0.48f, float(k - 1)), k % 2 == 1};
        longest = std::max(longest, o);
    }
}

// The part walks its blocks from its end backwards, so below the current block
// its own frames are still dry, the block's dry values sit in `block`, and
// everything else it reads comes from the copies.
void Echo::part(Frame* data, int64_t c0, int64_t c1, const Frame* below, const Frame* tail) const {
    const int64_t reach = longest;
    LoopFrames block(size_t(std::clamp<int64_t>(c1 - c0, 0, kEchoBlock)));
    Frame* dry = block.data();
    for (int64_t i1 = c1; i1 > c0;) {
        const int64_t i0 = std::max(i1 - kEchoBlock, c0);
        std::copy(data + i0, data + i1, dry);
        for (const Tap& tap : taps) {
            const int64_t o = tap.offset;
            // Wrapped reads (i < o) land in the saved end of the loop.
            const int64_t split = std::clamp(o, i0, i1);
            if (split > i0) tapRun(data + i0, tail + (reach + i0 - o), split - i0, tap);
            // The rest read j = i - o: below the part, below the block, or in it.
            for (int64_t i = split; i < i1;) {
                const int64_t j = i - o;
                const Frame* src;
                int64_t end = i1;
                if (j < c0) {
                    src = below + (j - (c0 - reach));
                    end = std::min(end, c0 + o);
                } else if (j < i0) {
                    src = data + j;
                    end = std::min(end, i0 + o);
                } else {
                    src = dry + (j - i0);
                }
                tapRun(data + i, src, end - i, tap);
                i = end;
            }
        }
        i1 = i0;
    }
}

// The reverb's four delay lines.
struct ReverbRun::Lines {
    alignas(16) float a[kLineA] = {}, b[kLineB] = {}, c[kLineC] = {}, d[kLineD] = {};
};

// The reverb's lanes: (A, B, C, D), one per line.
struct ReverbRun::Lanes {
    simde__m128 fb{}, out{}, damp{};
    simde__m128 y = simde_mm_setzero_ps();    // (yA, yB, yC, yD)
    simde__m128 peak = simde_mm_setzero_ps(); // the largest magnitude written
    float *a, *b, *c, *d;                     // the lines at their current positions

    // Sign patterns of the Hadamard mix (x - y is exactly x + (-y)).
    static simde__m128 sign(int a, int b, int c, int d) {
        return simde_mm_castsi128_ps(simde_mm_setr_epi32(a, b, c, d));
    }

    // One frame whole: the low-pass, then (yA, yB, yC, yD) mixed into the
    // lines with the input (L, R, -R, L), and the wet output.
    template <bool Wet> void frame(float* in, int64_t t, simde__m128& yy) {
        const simde__m128 signB = sign(0, kSign, 0, kSign), signC = sign(0, 0, kSign, kSign),
                          signD = sign(0, kSign, kSign, 0), signIn = sign(0, 0, kSign, 0);
        const simde__m128 v = simde_mm_setr_ps(a[t], b[t], c[t], d[t]);
        yy = simde_mm_add_ps(yy, simde_mm_mul_ps(simde_mm_sub_ps(v, yy), damp));
        const simde__m128 ya = simde_mm_shuffle_ps(yy, yy, SIMDE_MM_SHUFFLE(0, 0, 0, 0));
        const simde__m128 yb =
            simde_mm_xor_ps(simde_mm_shuffle_ps(yy, yy, SIMDE_MM_SHUFFLE(1, 1, 1, 1)), signB);
        const simde__m128 yc =
            simde_mm_xor_ps(simde_mm_shuffle_ps(yy, yy, SIMDE_MM_SHUFFLE(2, 2, 2, 2)), signC);
        const simde__m128 yd = simde_mm_shuffle_ps(yy, yy, SIMDE_MM_SHUFFLE(3, 3, 3, 3));
        const simde__m128 abc = simde_mm_add_ps(simde_mm_add_ps(ya, yb), yc);
        const simde__m128 mix = simde_mm_add_ps(abc, simde_mm_xor_ps(yd, signD));
        const simde__m128 lr = simde_mm_loadl_pi(simde_mm_setzero_ps(),
                                                 reinterpret_cast<const simde__m64*>(in + 2 * t));
        const simde__m128 feed =
            simde_mm_xor_ps(simde_mm_shuffle_ps(lr, lr, SIMDE_MM_SHUFFLE(0, 1, 1, 0)), signIn);
        const simde__m128 w = simde_mm_add_ps(simde_mm_mul_ps(mix, fb), feed);
        simde_mm_store_ss(a + t, w);
        simde_mm_store_ss(b + t, simde_mm_shuffle_ps(w, w, SIMDE_MM_SHUFFLE(1, 1, 1, 1)));
        simde_mm_store_ss(c + t, simde_mm_movehl_ps(w, w));
        simde_mm_store_ss(d + t, simde_mm_shuffle_ps(w, w, SIMDE_MM_SHUFFLE(3, 3, 3, 3)));
        if (Wet) {
            // left: yA - yB + yC + yD, right: yA + yB - yC + yD
            const simde__m128 wet = simde_mm_mul_ps(
                out,
                simde_mm_add_ps(simde_mm_shuffle_ps(abc, abc, SIMDE_MM_SHUFFLE(3, 3, 2, 1)), yd));
            const simde__m128 sum = simde_mm_add_ps(lr, wet);
            simde_mm_storel_pi(reinterpret_cast<simde__m64*>(in + 2 * t), sum);
            note(simde_mm_movelh_ps(sum, simde_mm_setzero_ps()));
        }
    }

    // Keeps the largest magnitude; a NaN is passed over, as std::max does.
    void note(simde__m128 v) {
        const simde__m128 magnitude = simde_mm_castsi128_ps(simde_mm_set1_epi32(0x7FFFFFFF));
        peak = simde_mm_max_ps(simde_mm_and_ps(v, magnitude), peak);
    }

    // The low-pass of frames t .. t + 3: the lanes after each.
    void chain(int64_t t, simde__m128& yy, simde__m128& y0, simde__m128& y1, simde__m128& y2,
               simde__m128& y3) const {
        simde__m128 v0 = simde_mm_loadu_ps(a + t), v1 = simde_mm_loadu_ps(b + t),
                    v2 = simde_mm_loadu_ps(c + t), v3 = simde_mm_loadu_ps(d + t);
        SIMDE_MM_TRANSPOSE4_PS(v0, v1, v2, v3);
        y0 = yy = simde_mm_add_ps(yy, simde_mm_mul_ps(simde_mm_sub_ps(v0, yy), damp));
        y1 = yy = simde_mm_add_ps(yy, simde_mm_mul_ps(simde_mm_sub_ps(v1, yy), damp));
        y2 = yy = simde_mm_add_ps(yy, simde_mm_mul_ps(simde_mm_sub_ps(v2, yy), damp));
        y3 = yy = simde_mm_add_ps(yy, simde_mm_mul_ps(simde_mm_sub_ps(v3, yy), damp));
    }

    // The rest of frames t .. t + 3 from their lanes, one lane per vector.
    template <bool Wet>
    void mix4(float* in, int64_t t, simde__m128 A, simde__m128 B, simde__m128 C, simde__m128 D) {
        const simde__m128 neg = sign(kSign, kSign, kSign, kSign);
        SIMDE_MM_TRANSPOSE4_PS(A, B, C, D);
        const simde__m128 nB = simde_mm_xor_ps(B, neg), nC = simde_mm_xor_ps(C, neg),
                          nD = simde_mm_xor_ps(D, neg);
        const simde__m128 AB = simde_mm_add_ps(A, B), AnB = simde_mm_add_ps(A, nB);
        const simde__m128 ABC = simde_mm_add_ps(AB, C), ABnC = simde_mm_add_ps(AB, nC);
        const simde__m128 AnBC = simde_mm_add_ps(AnB, C), AnBnC = simde_mm_add_ps(AnB, nC);
        const simde__m128 f0 = simde_mm_loadu_ps(in + 2 * t),
                          f1 = simde_mm_loadu_ps(in + 2 * t + 4);
        const simde__m128 L = simde_mm_shuffle_ps(f0, f1, SIMDE_MM_SHUFFLE(2, 0, 2, 0));
        const simde__m128 R = simde_mm_shuffle_ps(f0, f1, SIMDE_MM_SHUFFLE(3, 1, 3, 1));
        auto line = [&](float* to, simde__m128 mix, simde__m128 feed) {
            simde_mm_storeu_ps(to + t, simde_mm_add_ps(simde_mm_mul_ps(mix, fb), feed));
        };
        line(a, simde_mm_add_ps(ABC, D), L);
        line(b, simde_mm_add_ps(AnBC, nD), R);
        line(c, simde_mm_add_ps(ABnC, nD), simde_mm_xor_ps(R, neg));
        line(d, simde_mm_add_ps(AnBnC, D), L);
        if (Wet) {
            const simde__m128 left =
                simde_mm_add_ps(L, simde_mm_mul_ps(out, simde_mm_add_ps(AnBC, D)));
            const simde__m128 right =
                simde_mm_add_ps(R, simde_mm_mul_ps(out, simde_mm_add_ps(ABnC, D)));
            simde_mm_storeu_ps(in + 2 * t, simde_mm_unpacklo_ps(left, right));
            simde_mm_storeu_ps(in + 2 * t + 4, simde_mm_unpackhi_ps(left, right));
            note(left);
            note(right);
        }
    }

    // `count` frames from `in` on, none of them wrapping a line. Wet: the
    // frames are the loop's own, and get the reverb added. The low-pass of
    // the lanes is the one serial chain; the mix, the lines' input and the wet
    // output of four frames at a time follow four frames behind it, each lane
    // in a vector of its own, with every sum in the same order as frame by frame.
    template <bool Wet> void run(float* in, int64_t count) {
        simde__m128 yy = y;
        const int64_t groups = count / 4;
        if (groups > 0) {
            simde__m128 p0, p1, p2, p3;
            chain(0, yy, p0, p1, p2, p3);
            for (int64_t g = 1; g < groups; ++g) {
                simde__m128 q0, q1, q2, q3;
                chain(4 * g, yy, q0, q1, q2, q3);
                mix4<Wet>(in, 4 * (g - 1), p0, p1, p2, p3);
                p0 = q0;
                p1 = q1;
                p2 = q2;
                p3 = q3;
            }
            mix4<Wet>(in, 4 * (groups - 1), p0, p1, p2, p3);
        }
        for (int64_t t = 4 * groups; t < count; ++t)
            frame<Wet>(in, t, yy);
        y = yy;
        a += count;
        b += count;
        c += count;
        d += count;
    }
};

ReverbRun::ReverbRun(int64_t frames, float level)
    : n(frames), t(-std::min(3 * frames, kMaxPreroll)), start(t),
      at(((t % frames) + frames) % frames), lines(std::make_unique<Lines>()),
      lanes(std::make_unique<Lanes>()) {
    lanes->fb = simde_mm_set1_ps((0.225f * level + 0.65f) * 0.5f);
    lanes->out = simde_mm_set1_ps(0.32f * level);
    lanes->damp = simde_mm_set1_ps(0.48f);
    lanes->a = lines->a;
    lanes->b = lines->b;
    lanes->c = lines->c;
    lanes->d = lines->d;
}

ReverbRun::~ReverbRun() = default;

float ReverbRun::largest() const {
    alignas(16) float lanesOf[4];
    simde_mm_store_ps(lanesOf, lanes->peak);
    return std::max({lanesOf[0], lanesOf[1], lanesOf[2], lanesOf[3]});
}

void ReverbRun::runIn(float* data) {
    run(data, 0);
}

// Runs that end where a line or the loop wraps, where the run-in ends, or at `to`.
void ReverbRun::run(float* data, int64_t to) {
    Lanes& r = *lanes;
    Lines& l = *lines;
    while (t < to) {
        const int64_t count = std::min({t < 0 ? -t : to - t, n - at, int64_t(l.a + kLineA - r.a),
                                        int64_t(l.b + kLineB - r.b), int64_t(l.c + kLineC - r.c),
                                        int64_t(l.d + kLineD - r.d)});
        if (t < 0)
            r.run<false>(data + 2 * at, count);
        else
            r.run<true>(data + 2 * at, count);
        t += count;
        at += count;
        if (at == n) at = 0;
        if (r.a == l.a + kLineA) r.a = l.a;
        if (r.b == l.b + kLineB) r.b = l.b;
        if (r.c == l.c + kLineC) r.c = l.c;
        if (r.d == l.d + kLineD) r.d = l.d;
    }
}

void ambience(std::span<Frame> frames, float delay, float reverbLevel, double beat) {
    ambience(frames, delay, reverbLevel, beat, 0);
}

void ambience(std::span<Frame> frames, float delay, float reverbLevel, double beat,
              unsigned threads) {
    if (frames.empty() || (delay <= 0.001f && reverbLevel <= 0.001f)) return;
    Crew crew(threads ? threads : std::max(1u, std::thread::hardware_concurrency()));
    ambience(frames, delay, reverbLevel, beat, crew);
}

void ambience(std::span<Frame> frames, float delay, float reverbLevel, double beat, Crew& crew) {
    if (frames.empty()) return;
    if (delay > 0.001f) echo(frames, delay, beat, crew);
    if (reverbLevel > 0.001f) reverb(frames, reverbLevel);
}

} // namespace tl
