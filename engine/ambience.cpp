#include "engine/ambience.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <thread>

#include "engine/simd.hpp"

namespace tl {

namespace {

constexpr int64_t kMaxPreroll = 144000; // 3 s of reverb run-in
constexpr int kLineA = 1427, kLineB = 1867, kLineC = 2131, kLineD = 2683;
constexpr int kSign = int(0x80000000);

// out[t] += gain * src[t] (channels swapped when crossing), two frames per vector.
void tapRun(Frame* __restrict out, const Frame* __restrict src, int64_t count, const Echo::Tap& tap) {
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

// Raw frames for dry copies, filled by whoever copies into them.
struct Scratch {
    explicit Scratch(size_t n) : size(n), data(std::allocator<Frame>().allocate(n)) {}
    ~Scratch() { std::allocator<Frame>().deallocate(data, size); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    size_t size;
    Frame* data;
};

// The loop is cut into parts, echoed side by side (see Echo::part).
void echo(std::vector<Frame>& frames, float delay, double beat, Crew& crew) {
    const int64_t n = int64_t(frames.size());
    const Echo e(n, delay, beat);
    const int64_t reach = e.reach();
    // Each part first copies `reach` frames; parts four times as long keep that
    // worth its while, and the copies within a quarter of the loop.
    const int64_t parts = std::max<int64_t>(
        1, std::min<int64_t>(crew.size(), n / std::max<int64_t>(4 * reach, kEchoBlock)));
    Frame* data = frames.data();
    Scratch copies(size_t(reach * parts));
    const Frame* tail = copies.data; // dry frames n - reach .. n - 1
    auto part = [&](int64_t p) { return n * p / parts; };
    auto before = [&](int64_t p) {
        return copies.data + reach * p;
    }; // dry frames part(p) - reach ..

    std::atomic<int64_t> next{0};
    crew.run([&] {
        const int64_t p = next.fetch_add(1);
        if (p >= parts) return false;
        if (p == 0)
            std::copy(data + n - reach, data + n, copies.data);
        else
            std::copy(data + part(p) - reach, data + part(p), before(p));
        return true;
    });

    next = 0;
    crew.run([&] {
        const int64_t p = next.fetch_add(1);
        if (p >= parts) return false;
        std::vector<Frame> block(kEchoBlock);
        e.part(data, part(p), part(p + 1), before(p), tail, block.data());
        return true;
    });
}

void reverb(std::vector<Frame>& frames, float level) {
    ReverbRun r(int64_t(frames.size()), level);
    float* data = &frames.data()->left;
    r.runIn(data);
    r.run(data, int64_t(frames.size()));
}

} // namespace

Echo::Echo(int64_t frames, float delay, double beat) : n(frames) {
    const double D = 0.75 * beat;
    const float g = 0.68f * delay;
    for (int k = 1; k <= kTaps; ++k) {
        const int64_t o = ((int64_t(std::lround(k * D)) % n) + n) % n;
        taps[k - 1] = {o, g * std::pow(0.48f, float(k - 1)), k % 2 == 1};
        longest = std::max(longest, o);
    }
}

// The part walks its blocks from its end backwards, so below the current block
// its own frames are still dry, the block's dry values sit in `block`, and
// everything else it reads comes from the copies.
void Echo::part(Frame* data, int64_t c0, int64_t c1, const Frame* below, const Frame* tail,
                Frame* block) const {
    const int64_t reach = longest;
    Frame* dry = block;
    for (int64_t i1 = c1; i1 > c0;) {
        const int64_t i0 = std::max(i1 - kEchoBlock, c0);
        std::copy(data + i0, data + i1, dry);
        for (const Tap& tap : taps) {
            const int64_t o = tap.offset;
            // Wrapped reads (i < o) land in the saved end of the loop.
            const int64_t split = std::clamp(o, i0, i1);
            if (split > i0) tapRun(data + i0, tail + (i0 - o + n - (n - reach)), split - i0, tap);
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
    simde__m128 y = simde_mm_setzero_ps(); // (yA, yB, yC, yD)
    float *a, *b, *c, *d;                  // the lines at their current positions

    // `count` frames from `in` on, none of them wrapping a line. Wet: the
    // frames are the loop's own, and get the reverb added.
    template <bool Wet> void run(float* in, int64_t count) {
        // Sign patterns of the Hadamard mix (x - y is exactly x + (-y)).
        const simde__m128 signB = simde_mm_castsi128_ps(simde_mm_setr_epi32(0, kSign, 0, kSign));
        const simde__m128 signC = simde_mm_castsi128_ps(simde_mm_setr_epi32(0, 0, kSign, kSign));
        const simde__m128 signD = simde_mm_castsi128_ps(simde_mm_setr_epi32(0, kSign, kSign, 0));
        // The input fed to the lines: (L, R, -R, L).
        const simde__m128 signIn = simde_mm_castsi128_ps(simde_mm_setr_epi32(0, 0, kSign, 0));
        simde__m128 yy = y;
        for (int64_t t = 0; t < count; ++t) {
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
            const simde__m128 lr = simde_mm_loadl_pi(
                simde_mm_setzero_ps(), reinterpret_cast<const simde__m64*>(in + 2 * t));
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
                    out, simde_mm_add_ps(
                             simde_mm_shuffle_ps(abc, abc, SIMDE_MM_SHUFFLE(3, 3, 2, 1)), yd));
                simde_mm_storel_pi(reinterpret_cast<simde__m64*>(in + 2 * t),
                                   simde_mm_add_ps(lr, wet));
            }
        }
        y = yy;
        a += count;
        b += count;
        c += count;
        d += count;
    }
};

ReverbRun::ReverbRun(int64_t frames, float level)
    : n(frames), t(-std::min(3 * frames, kMaxPreroll)), start(t), at(((t % frames) + frames) % frames),
      lines(std::make_unique<Lines>()), lanes(std::make_unique<Lanes>()) {
    lanes->fb = simde_mm_set1_ps((0.225f * level + 0.65f) * 0.5f);
    lanes->out = simde_mm_set1_ps(0.32f * level);
    lanes->damp = simde_mm_set1_ps(0.48f);
    lanes->a = lines->a;
    lanes->b = lines->b;
    lanes->c = lines->c;
    lanes->d = lines->d;
}

ReverbRun::~ReverbRun() = default;

void ReverbRun::runIn(float* data) {
    advance(data, 0);
}

void ReverbRun::run(float* data, int64_t to) {
    advance(data, to);
}

// Runs that end where a line or the loop wraps, where the run-in ends, or at `to`.
void ReverbRun::advance(float* data, int64_t to) {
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


void ambience(std::vector<Frame>& frames, float delay, float reverbLevel, double beat) {
    ambience(frames, delay, reverbLevel, beat, 0);
}

void ambience(std::vector<Frame>& frames, float delay, float reverbLevel, double beat,
              unsigned threads) {
    if (frames.empty() || (delay <= 0.001f && reverbLevel <= 0.001f)) return;
    Crew crew(threads ? threads : std::max(1u, std::thread::hardware_concurrency()));
    ambience(frames, delay, reverbLevel, beat, crew);
}

void ambience(std::vector<Frame>& frames, float delay, float reverbLevel, double beat, Crew& crew) {
    if (frames.empty()) return;
    if (delay > 0.001f) echo(frames, delay, beat, crew);
    if (reverbLevel > 0.001f) reverb(frames, reverbLevel);
}

} // namespace tl
