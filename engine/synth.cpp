#include "engine/synth.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <thread>

#include "engine/simd.hpp"
#include "engine/system.hpp"

namespace tl {

namespace {

constexpr int64_t kRun = 256; // most frames between two looks at a grain's read range

// a - floor(a / L) * L, as written; not fmod, whose rounding differs.
double wrap(double a, double L) {
    return a - std::floor(a / L) * L;
}

// How the read position of a run of frames is found. With p = m * rate + start
// and q = p mod L reflected into the section: Any divides for every frame; the
// others know floor(p / L) for the whole run, and Up (q stays in the lower
// half, no reflection) and Down (reflected throughout) also know that neither
// the clamp below 0 nor the one at the section's last frame pair applies.
enum class Reads { Any, Flat, Up, Down };

// Reads this far out would overflow the 32-bit lane arithmetic; they cannot
// happen with a source of at most 30 s, but stay exact anyway.
bool far(const Grain& g, const Span& sp) {
    return sp.secLen <= 1 || !(double(g.seg) * std::fabs(g.rate) + std::fabs(g.start) < 0x1p30);
}

// A grain in the making: where it reads and how far it got.
struct Voice {
    Voice(const Grain& grain, const Span& s, const Frame* section)
        : g(grain), sp(s), src(&section->left), span(2.0 * double(s.secLen - 1)),
          top(double(s.secLen - 1)) {}
    // Frames until the grain ends or m wraps.
    int64_t room() const { return std::min(g.len - k, g.seg - m); }

    const Grain& g;
    const Span& sp;
    const float* src;
    double span, top;
    simde__m128 y = simde_mm_setzero_ps(); // low-pass state, (left, right)
    int64_t k = 0, m = 0;                  // output frame, and k mod seg
};

// How the envelope goes over a run of frames: at its full 1 (the shape is
// exactly 1); rising, the attack below 1 and the release terms throughout;
// falling, the release terms below 1 and the attack throughout; or any way.
// The attack only grows and the release terms only fall, so what holds at
// the run's ends holds throughout, and the least term is the one named.
enum class Env { One, Rise, Fall, Any };

// How the reads and the envelope go over a voice's next n frames, n <= room().
Reads plan(const Voice& v, int64_t n, double& whole, Env& env) {
    const Grain& g = v.g;
    const int64_t m = v.m, k = v.k;
    const double span = v.span, top = v.top;
    // p grows (or falls) steadily with m, and so do q, its reflection and
    // their whole parts: what holds at both ends holds throughout.
    const double p0 = double(m) * g.rate + g.start, p1 = double(m + n - 1) * g.rate + g.start;
    const double f0 = std::floor(p0 / span), f1 = std::floor(p1 / span);
    whole = f0;
    Reads reads = Reads::Any;
    if (f0 == f1 && std::signbit(f0) == std::signbit(f1)) {
        reads = Reads::Flat;
        const double q0 = p0 - f0 * span, q1 = p1 - f0 * span;
        const double last = double(v.sp.secLen - 2);
        if (q0 <= top && q1 <= top && q0 >= 0 && q1 >= 0 && std::trunc(q0) <= last &&
            std::trunc(q1) <= last)
            reads = Reads::Up;
        const double r0 = span - q0, r1 = span - q1;
        if (q0 > top && q1 > top && r0 >= 0 && r1 >= 0 && std::trunc(r0) <= last &&
            std::trunc(r1) <= last)
            reads = Reads::Down;
    }
    const float up0 = float(m) * g.attackRate, up1 = float(m + n - 1) * g.attackRate;
    const float down0 = float(g.seg - 1 - m) * g.releaseRate,
                down1 = float(g.seg - 1 - (m + n - 1)) * g.releaseRate;
    const float tail0 = float(g.len - 1 - k) * g.releaseRate,
                tail1 = float(g.len - 1 - (k + n - 1)) * g.releaseRate;
    if (up0 >= 1 && down1 >= 1 && tail1 >= 1)
        env = Env::One;
    else if (up1 <= 1 && up1 <= down1 && up1 <= tail1)
        env = Env::Rise;
    else if (down0 <= 1 && down0 <= up0 && tail0 <= 1 && tail0 <= up0)
        env = Env::Fall;
    else
        env = Env::Any;
    return reads;
}

// The way of a sink's grains through their bar's blocks when they take
// turns. They follow each other and visit a block at most once each, so at
// a block their turns follow each other.
class Gate {
  public:
    Gate(const Turns* t, const Span& s) : turns(t), sp(s) {}

    // Waits for the turn at the block of loop frame idx, which the grains in
    // the mask `visiting` visit now. The block's first visitor clears it.
    void enter(int64_t idx, unsigned visiting) {
        if (!turns) return;
        block = Turns::blockOf(sp, idx);
        const int first = __builtin_ctz(visiting);
        const int want = turns->turn[first][visit[first]];
        std::atomic<int>& done = turns->done[block].n;
        // Turns come quickly, the earlier grain running on another thread:
        // spin a little, then let others run, then sleep.
        for (int spins = 0, seen; (seen = done.load(std::memory_order_acquire)) != want; ++spins) {
            if (spins < kSpins)
                relax();
            else if (spins < kSpins + kYields)
                std::this_thread::yield();
            else
                sleepWhile(done, seen);
        }
        if (turns->fresh && want == 0)
            std::fill(turns->fresh + Turns::blockStart(sp, block),
                      turns->fresh + Turns::blockEnd(sp, block), Frame{});
    }

    void leave(unsigned visiting) {
        if (!turns) return;
        const int last = 31 - __builtin_clz(visiting);
        std::atomic<int>& done = turns->done[block].n;
        done.store(turns->turn[last][visit[last]] + 1, std::memory_order_release);
        wake(done);
        for (int j = 0; j < kBand; ++j)
            visit[j] += (visiting >> j) & 1;
    }

  private:
    static constexpr int kSpins = 2048, kYields = 256;
    static void relax() {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__)
        asm volatile("yield");
#endif
    }
    const Turns* turns;
    const Span& sp;
    int64_t block = 0;
    int visit[kBand] = {};
};

// Frames from loop frame idx to the end of its block.
int64_t toBlockEnd(const Span& sp, int64_t idx) {
    return Turns::blockEnd(sp, Turns::blockOf(sp, idx)) - idx;
}

// One grain frame by frame, exactly as the arithmetic is written.
void plain(const Sink& s) {
    const Grain& g = *s.grain;
    const Span& sp = *s.span;
    const int64_t secLen = sp.secLen;
    const Frame* src = s.section;
    const Voice v(g, sp, src);
    const double span = v.span, top = v.top;
    Gate gate(s.turns, sp);
    float yl = 0, yr = 0;
    int64_t idx = g.idx, stop = 0;
    for (int64_t k = 0; k < g.len; ++k) {
        if (stop-- == 0) {
            if (k > 0) gate.leave(1);
            gate.enter(idx, 1);
            stop = toBlockEnd(sp, idx) - 1;
        }
        const int64_t m = k % g.seg;
        float xl = src[0].left, xr = src[0].right;
        if (secLen > 1) {
            double q = wrap(double(m) * g.rate + g.start, span);
            if (q > top) q = span - q;
            const int64_t i = std::min(int64_t(std::trunc(std::max(q, 0.0))), secLen - 2);
            const float f = float(q - double(i));
            xl = src[i].left + (src[i + 1].left - src[i].left) * f;
            xr = src[i].right + (src[i + 1].right - src[i].right) * f;
        }
        const float e =
            std::min({float(m) * g.attackRate, 1.0f, float(g.seg - 1 - m) * g.releaseRate,
                      float(g.len - 1 - k) * g.releaseRate});
        const float shape = e * e * (3 - 2 * e);
        yl = yl + (xl - yl) * g.pole;
        yr = yr + (xr - yr) * g.pole;
        Frame& out = s.loop[idx];
        out.left += yl * g.gainL * shape;
        out.right += yr * g.gainR * shape;
        if (++idx == sp.barEnd) idx = sp.barStart;
    }
    if (g.len > 0) gate.leave(1);
}

// The next n frames' low-pass input and envelope shape, two frames at a
// time in vector lanes: x gets (left, right) and s (shape, shape) per frame.
template <Reads R, Env E> void inputs(Voice& v, int64_t n, double whole, float* x, float* s) {
    const Grain& g = v.g;
    const simde__m128d rate = simde_mm_set1_pd(g.rate), start = simde_mm_set1_pd(g.start);
    const simde__m128d span = simde_mm_set1_pd(v.span), top = simde_mm_set1_pd(v.top);
    const simde__m128d shift = simde_mm_set1_pd(whole * v.span);
    const simde__m128d zero = simde_mm_setzero_pd(), one = simde_mm_set1_pd(1.0),
                       two = simde_mm_set1_pd(2.0);
    const simde__m128i last = simde_mm_set1_epi32(int32_t(v.sp.secLen - 2));
    const simde__m128d segEnd = simde_mm_set1_pd(double(g.seg - 1));
    const simde__m128 attack = simde_mm_set1_ps(g.attackRate),
                      release = simde_mm_set1_ps(g.releaseRate);
    simde__m128d mv = simde_mm_setr_pd(double(v.m), double(v.m + 1));
    simde__m128d left = simde_mm_setr_pd(double(g.len - 1 - v.k), double(g.len - 2 - v.k));
    const float* src = v.src;

    for (int64_t j = 0; j < n; j += 2) {
        const simde__m128d p = simde_mm_add_pd(simde_mm_mul_pd(mv, rate), start);
        simde__m128d q;
        simde__m128i i;
        if (R == Reads::Any) {
            const simde__m128d d = simde_mm_div_pd(p, span);
            // floor(d): truncate, step down where that rounded up, keep floor(-0) = -0
            const simde__m128d t = simde_mm_cvtepi32_pd(simde_mm_cvttpd_epi32(d));
            simde__m128d fl = simde_mm_sub_pd(t, simde_mm_and_pd(simde_mm_cmpgt_pd(t, d), one));
            const simde__m128d isZero = simde_mm_cmpeq_pd(fl, zero);
            fl = simde_mm_or_pd(simde_mm_andnot_pd(isZero, fl),
                                simde_mm_and_pd(isZero, simde_mm_mul_pd(d, zero)));
            q = simde_mm_sub_pd(p, simde_mm_mul_pd(fl, span));
        } else {
            q = simde_mm_sub_pd(p, shift);
        }
        if (R == Reads::Down) {
            q = simde_mm_sub_pd(span, q);
            i = simde_mm_cvttpd_epi32(q);
        } else if (R == Reads::Up) {
            i = simde_mm_cvttpd_epi32(q);
        } else {
            const simde__m128d back = simde_mm_cmpgt_pd(q, top);
            q = simde_mm_or_pd(simde_mm_andnot_pd(back, q),
                               simde_mm_and_pd(back, simde_mm_sub_pd(span, q)));
            i = simde_mm_cvttpd_epi32(simde_mm_max_pd(q, zero));
            const simde__m128i over = simde_mm_cmpgt_epi32(i, last);
            i = simde_mm_or_si128(simde_mm_andnot_si128(over, i), simde_mm_and_si128(over, last));
        }
        const simde__m128 f = simde_mm_cvtpd_ps(simde_mm_sub_pd(q, simde_mm_cvtepi32_pd(i)));

        simde__m128 e2 = simde_mm_set1_ps(1.0f);
        if (E != Env::One) {
            const simde__m128 up = simde_mm_mul_ps(simde_mm_cvtpd_ps(mv), attack);
            const simde__m128 down =
                simde_mm_mul_ps(simde_mm_cvtpd_ps(simde_mm_sub_pd(segEnd, mv)), release);
            const simde__m128 tail = simde_mm_mul_ps(simde_mm_cvtpd_ps(left), release);
            simde__m128 e;
            if (E == Env::Rise)
                e = up;
            else if (E == Env::Fall)
                e = simde_mm_min_ps(down, tail);
            else
                e = simde_mm_min_ps(
                    simde_mm_min_ps(simde_mm_min_ps(up, simde_mm_set1_ps(1.0f)), down), tail);
            const simde__m128 shape = simde_mm_mul_ps(
                simde_mm_mul_ps(e, e), simde_mm_sub_ps(simde_mm_set1_ps(3.0f),
                                                       simde_mm_mul_ps(simde_mm_set1_ps(2.0f), e)));
            e2 = simde_mm_unpacklo_ps(shape, shape);
        }

        // (A.left, A.right, B.left, B.right): a frame's two neighbouring source frames
        const simde__m128 ab0 = simde_mm_loadu_ps(src + 2 * simde_mm_cvtsi128_si32(i));
        const simde__m128 ab1 =
            j + 1 < n
                ? simde_mm_loadu_ps(src + 2 * simde_mm_cvtsi128_si32(simde_mm_srli_si128(i, 4)))
                : ab0;
        const simde__m128 a = simde_mm_movelh_ps(ab0, ab1), b = simde_mm_movehl_ps(ab1, ab0);
        const simde__m128 w = simde_mm_unpacklo_ps(f, f);
        simde_mm_store_ps(x + 2 * j, simde_mm_add_ps(a, simde_mm_mul_ps(simde_mm_sub_ps(b, a), w)));
        simde_mm_store_ps(s + 2 * j, e2);
        mv = simde_mm_add_pd(mv, two);
        left = simde_mm_sub_pd(left, two);
    }
    v.k += n;
    v.m += n;
    if (v.m == g.seg) v.m = 0;
}

template <Reads R> void inputs(Voice& v, int64_t n, double whole, Env env, float* x, float* s) {
    switch (env) {
    case Env::One:
        return inputs<R, Env::One>(v, n, whole, x, s);
    case Env::Rise:
        return inputs<R, Env::Rise>(v, n, whole, x, s);
    case Env::Fall:
        return inputs<R, Env::Fall>(v, n, whole, x, s);
    case Env::Any:
        return inputs<R, Env::Any>(v, n, whole, x, s);
    }
}

void inputs(Voice& v, int64_t n, float* x, float* s) {
    double whole;
    Env env;
    switch (plan(v, n, whole, env)) {
    case Reads::Any:
        return inputs<Reads::Any>(v, n, whole, env, x, s);
    case Reads::Flat:
        return inputs<Reads::Flat>(v, n, whole, env, x, s);
    case Reads::Up:
        return inputs<Reads::Up>(v, n, whole, env, x, s);
    case Reads::Down:
        return inputs<Reads::Down>(v, n, whole, env, x, s);
    }
}

// The serial low-pass and the sum into the loop, frame by frame, for V
// grains: two to a vector, the first in lanes 0 and 1, each added after the
// one before. Chains side by side hide the low-pass's latency.
template <int V>
void mix(float* out, int64_t n, simde__m128* y, const simde__m128* pole, const simde__m128* gain,
         const float* const* x, const float* const* s) {
    constexpr int P = (V + 1) / 2;
    const simde__m128 zero = simde_mm_setzero_ps();
    simde__m128 c[P];
    for (int p = 0; p < P; ++p)
        c[p] = y[p];
    for (int64_t j = 0; j < 2 * n; j += 2) {
        simde__m128 add[P];
        for (int p = 0; p < P; ++p) {
            simde__m128 xv =
                simde_mm_loadl_pi(zero, reinterpret_cast<const simde__m64*>(x[2 * p] + j));
            simde__m128 sv =
                simde_mm_loadl_pi(zero, reinterpret_cast<const simde__m64*>(s[2 * p] + j));
            if (2 * p + 1 < V) {
                xv = simde_mm_loadh_pi(xv, reinterpret_cast<const simde__m64*>(x[2 * p + 1] + j));
                sv = simde_mm_loadh_pi(sv, reinterpret_cast<const simde__m64*>(s[2 * p + 1] + j));
            }
            c[p] = simde_mm_add_ps(c[p], simde_mm_mul_ps(simde_mm_sub_ps(xv, c[p]), pole[p]));
            add[p] = simde_mm_mul_ps(simde_mm_mul_ps(c[p], gain[p]), sv);
        }
        simde__m128 o = simde_mm_loadl_pi(zero, reinterpret_cast<const simde__m64*>(out + j));
        for (int p = 0; p < P; ++p) {
            o = simde_mm_add_ps(o, add[p]);
            if (2 * p + 1 < V) o = simde_mm_add_ps(o, simde_mm_movehl_ps(add[p], add[p]));
        }
        simde_mm_storel_pi(reinterpret_cast<simde__m64*>(out + j), o);
    }
    for (int p = 0; p < P; ++p)
        y[p] = c[p];
}

void mix(int v, float* out, int64_t n, simde__m128* y, const simde__m128* pole,
         const simde__m128* gain, const float* const* x, const float* const* s) {
    static_assert(kBand == 2);
    if (v == 2)
        mix<2>(out, n, y, pole, gain, x, s);
    else
        mix<1>(out, n, y, pole, gain, x, s);
}

// The sink's grains along their frames, from the first one's place on: at
// each frame, each grain sounding there in the bar's order.
void walk(const Sink& s) {
    const Span& sp = *s.span;
    const int64_t bar = sp.barEnd - sp.barStart;
    std::optional<Voice> voice[kBand];
    int64_t begin[kBand], end[kBand]; // where each grain sounds, counted from the first's place
    int64_t length = 0;
    for (int j = 0; j < s.count; ++j) {
        const Grain& g = s.grain[j];
        voice[j].emplace(g, sp, s.section);
        begin[j] = (g.idx - s.grain[0].idx + bar) % bar;
        end[j] = begin[j] + g.len;
        length = std::max(length, end[j]);
    }
    const simde__m128 zero = simde_mm_setzero_ps();
    // rows of whole vectors, with room for a last odd frame's partner
    alignas(16) float xs[kBand][2 * kRun + 4], shapes[kBand][2 * kRun + 4];

    Gate gate(s.turns, sp);
    int64_t w = 0, idx = s.grain[0].idx;
    while (w < length) {
        const int64_t stop = w + std::min(toBlockEnd(sp, idx), length - w);
        unsigned visiting = 0;
        for (int j = 0; j < s.count; ++j)
            if (begin[j] < stop && w < end[j]) visiting |= 1u << j;
        if (visiting) gate.enter(idx, visiting);
        while (w < stop) {
            int on[kBand], v = 0;
            int64_t n = std::min(stop - w, kRun);
            for (int j = 0; j < s.count; ++j) {
                if (w < begin[j]) {
                    n = std::min(n, begin[j] - w);
                } else if (w < end[j]) {
                    on[v++] = j;
                    n = std::min(n, voice[j]->room());
                }
            }
            if (v > 0) {
                constexpr int kPairs = (kBand + 1) / 2;
                simde__m128 y[kPairs], pole[kPairs], gain[kPairs];
                const float* x[kBand];
                const float* sh[kBand];
                for (int i = 0; i < v; ++i) {
                    inputs(*voice[on[i]], n, xs[on[i]], shapes[on[i]]);
                    x[i] = xs[on[i]];
                    sh[i] = shapes[on[i]];
                }
                for (int i = 0; i < v; i += 2) {
                    const Voice& lo = *voice[on[i]];
                    const Voice* hi = i + 1 < v ? &*voice[on[i + 1]] : nullptr;
                    y[i / 2] = simde_mm_movelh_ps(lo.y, hi ? hi->y : zero);
                    pole[i / 2] = simde_mm_setr_ps(lo.g.pole, lo.g.pole, hi ? hi->g.pole : 0,
                                                   hi ? hi->g.pole : 0);
                    gain[i / 2] = simde_mm_setr_ps(lo.g.gainL, lo.g.gainR, hi ? hi->g.gainL : 0,
                                                   hi ? hi->g.gainR : 0);
                }
                mix(v, &s.loop[idx].left, n, y, pole, gain, x, sh);
                for (int i = 0; i < v; ++i)
                    voice[on[i]]->y = i % 2 ? simde_mm_movehl_ps(zero, y[i / 2])
                                            : simde_mm_movelh_ps(y[i / 2], zero);
            }
            w += n;
            idx += n;
            if (idx >= sp.barEnd) idx -= bar;
        }
        if (visiting) gate.leave(visiting);
    }
}

} // namespace

int band(const Grain* grains, int count, const Span& sp) {
    const int64_t bar = sp.barEnd - sp.barStart;
    const Grain& a = grains[0];
    // Within this, each grain visits each block once.
    const int64_t most = bar - Turns::kBlock;
    if (a.len <= 0 || a.len > most || far(a, sp)) return 1;
    int n = 1;
    for (; n < std::min(count, kBand); ++n) {
        const Grain& g = grains[n];
        const int64_t begin = (g.idx - a.idx + bar) % bar;
        if (g.len <= 0 || begin >= a.len || begin + g.len > most || far(g, sp)) break;
    }
    return n;
}

void synth(const Sink& s) {
    if (s.count == 1 && far(*s.grain, *s.span))
        plain(s);
    else
        walk(s);
}

int64_t planTurns(const Grain* grains, int count, const Span& sp, std::vector<int>& turn,
                  std::vector<int>& first, std::vector<int>& visits) {
    const int64_t blocks = (sp.barEnd - sp.barStart + Turns::kBlock - 1) / Turns::kBlock;
    visits.assign(size_t(blocks), 0);
    turn.clear();
    first.assign(size_t(count), 0);
    for (int i = 0; i < count; ++i) {
        first[size_t(i)] = int(turn.size());
        int64_t idx = grains[i].idx;
        for (int64_t left = grains[i].len; left > 0;) {
            const int64_t block = Turns::blockOf(sp, idx);
            const int64_t run = std::min(left, Turns::blockEnd(sp, block) - idx);
            turn.push_back(visits[size_t(block)]++);
            left -= run;
            idx += run;
            if (idx == sp.barEnd) idx = sp.barStart;
        }
    }
    return blocks;
}

} // namespace tl
