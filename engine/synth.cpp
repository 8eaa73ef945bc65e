#include "engine/synth.hpp"

#include <algorithm>
#include <cmath>

#include "engine/simd.hpp"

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

// A grain in the making: where it reads, where it writes, how far it got.
struct Voice {
    explicit Voice(const Sink& s)
        : g(*s.grain), sp(*s.span), src(&s.section->left), loop(s.loop), held(s.held),
          span(2.0 * double(sp.secLen - 1)), top(double(sp.secLen - 1)),
          // Reads this far out would overflow the 32-bit lane arithmetic; they
          // cannot happen with a source of at most 30 s, but stay exact anyway.
          plain(sp.secLen <= 1 ||
                !(double(g.seg) * std::fabs(g.rate) + std::fabs(g.start) < 0x1p30)),
          idx(g.idx) {}

    // The next run: frames until the grain ends, m wraps, the bar's end is
    // reached (direct) or the run is full; and how its reads and envelope go.
    int64_t plan(Reads& reads, double& whole, bool& ones) const {
        int64_t n = std::min({g.len - k, g.seg - m, kRun});
        if (!held) n = std::min(n, sp.barEnd - idx);
        // p grows (or falls) steadily with m, and so do q, its reflection and
        // their whole parts: what holds at both ends holds throughout.
        const double p0 = double(m) * g.rate + g.start, p1 = double(m + n - 1) * g.rate + g.start;
        const double f0 = std::floor(p0 / span), f1 = std::floor(p1 / span);
        whole = f0;
        reads = Reads::Any;
        if (f0 == f1 && std::signbit(f0) == std::signbit(f1)) {
            reads = Reads::Flat;
            const double q0 = p0 - f0 * span, q1 = p1 - f0 * span;
            const double last = double(sp.secLen - 2);
            if (q0 <= top && q1 <= top && q0 >= 0 && q1 >= 0 && std::trunc(q0) <= last &&
                std::trunc(q1) <= last)
                reads = Reads::Up;
            const double r0 = span - q0, r1 = span - q1;
            if (q0 > top && q1 > top && r0 >= 0 && r1 >= 0 && std::trunc(r0) <= last &&
                std::trunc(r1) <= last)
                reads = Reads::Down;
        }
        // The envelope is at its full 1 over the run: the shape is exactly 1.
        ones = float(m) * g.attackRate >= 1 &&
               float(g.seg - 1 - (m + n - 1)) * g.releaseRate >= 1 &&
               float(g.len - 1 - (k + n - 1)) * g.releaseRate >= 1;
        return n;
    }

    const Grain& g;
    const Span& sp;
    const float* src;
    Frame* loop;
    Frame* held;
    double span, top;
    bool plain;
    simde__m128 y = simde_mm_setzero_ps(); // low-pass state, (left, right)
    int64_t k = 0, m = 0;                  // output frame, and k mod seg
    int64_t idx;                           // loop frame of output frame k (direct)
};

// The grain frame by frame, exactly as the arithmetic is written.
void plain(Voice& v) {
    const Grain& g = v.g;
    const int64_t secLen = v.sp.secLen;
    const Frame* src = reinterpret_cast<const Frame*>(v.src);
    float yl = 0, yr = 0;
    for (int64_t k = 0; k < g.len; ++k) {
        const int64_t m = k % g.seg;
        float xl = src[0].left, xr = src[0].right;
        if (secLen > 1) {
            double q = wrap(double(m) * g.rate + g.start, v.span);
            if (q > v.top) q = v.span - q;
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
        Frame& out = v.held ? v.held[k] : v.loop[v.idx];
        if (v.held) {
            out = {yl * g.gainL * shape, yr * g.gainR * shape};
        } else {
            out.left += yl * g.gainL * shape;
            out.right += yr * g.gainR * shape;
            if (++v.idx == v.sp.barEnd) v.idx = v.sp.barStart;
        }
    }
    v.k = g.len;
}

// Two frames at a time: read positions and envelope in vector lanes, then the
// serial low-pass, whose latency leaves room to overlap the next pair's work.
template <Reads R, bool Ones, bool Direct> void run(Voice& v, int64_t n, double whole) {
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
    const simde__m128 gain = simde_mm_setr_ps(g.gainL, g.gainR, 0, 0),
                      pole = simde_mm_set1_ps(g.pole);
    simde__m128d mv = simde_mm_setr_pd(double(v.m), double(v.m + 1));
    simde__m128d left = simde_mm_setr_pd(double(g.len - 1 - v.k), double(g.len - 2 - v.k));
    simde__m128 y = v.y;
    float* out = Direct ? &v.loop[v.idx].left : &v.held[v.k].left;
    const float* src = v.src;

    auto frame = [&](int32_t at, simde__m128 w, simde__m128 s) {
        // (A.left, A.right, B.left, B.right) of the two neighbouring frames
        const simde__m128 ab = simde_mm_loadu_ps(src + 2 * at);
        const simde__m128 x = simde_mm_add_ps(
            ab, simde_mm_mul_ps(simde_mm_sub_ps(simde_mm_movehl_ps(ab, ab), ab), w));
        y = simde_mm_add_ps(y, simde_mm_mul_ps(simde_mm_sub_ps(x, y), pole));
        simde__m128 add = simde_mm_mul_ps(y, gain);
        if (!Ones) add = simde_mm_mul_ps(add, s);
        if (Direct) {
            const simde__m128 o =
                simde_mm_loadl_pi(simde_mm_setzero_ps(), reinterpret_cast<const simde__m64*>(out));
            simde_mm_storel_pi(reinterpret_cast<simde__m64*>(out), simde_mm_add_ps(o, add));
        } else {
            simde_mm_storel_pi(reinterpret_cast<simde__m64*>(out), add);
        }
        out += 2;
    };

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

        simde__m128 s = simde_mm_setzero_ps();
        if (!Ones) {
            const simde__m128 up = simde_mm_mul_ps(simde_mm_cvtpd_ps(mv), attack);
            const simde__m128 down =
                simde_mm_mul_ps(simde_mm_cvtpd_ps(simde_mm_sub_pd(segEnd, mv)), release);
            const simde__m128 tail = simde_mm_mul_ps(simde_mm_cvtpd_ps(left), release);
            const simde__m128 e = simde_mm_min_ps(
                simde_mm_min_ps(simde_mm_min_ps(up, simde_mm_set1_ps(1.0f)), down), tail);
            s = simde_mm_mul_ps(simde_mm_mul_ps(e, e),
                                simde_mm_sub_ps(simde_mm_set1_ps(3.0f),
                                                simde_mm_mul_ps(simde_mm_set1_ps(2.0f), e)));
        }

        frame(simde_mm_cvtsi128_si32(i), simde_mm_shuffle_ps(f, f, 0x00),
              simde_mm_shuffle_ps(s, s, 0x00));
        if (j + 1 < n)
            frame(simde_mm_cvtsi128_si32(simde_mm_srli_si128(i, 4)),
                  simde_mm_shuffle_ps(f, f, 0x55), simde_mm_shuffle_ps(s, s, 0x55));
        mv = simde_mm_add_pd(mv, two);
        left = simde_mm_sub_pd(left, two);
    }

    v.y = y;
    v.k += n;
    v.m += n;
    if (v.m == g.seg) v.m = 0;
    if (Direct) {
        v.idx += n;
        if (v.idx == v.sp.barEnd) v.idx = v.sp.barStart;
    }
}

template <bool Direct> void runAll(Voice& v) {
    while (v.k < v.g.len) {
        Reads reads;
        double whole;
        bool ones;
        const int64_t n = v.plan(reads, whole, ones);
        switch (reads) {
        case Reads::Any:
            ones ? run<Reads::Any, true, Direct>(v, n, whole)
                 : run<Reads::Any, false, Direct>(v, n, whole);
            break;
        case Reads::Flat:
            ones ? run<Reads::Flat, true, Direct>(v, n, whole)
                 : run<Reads::Flat, false, Direct>(v, n, whole);
            break;
        case Reads::Up:
            ones ? run<Reads::Up, true, Direct>(v, n, whole)
                 : run<Reads::Up, false, Direct>(v, n, whole);
            break;
        case Reads::Down:
            ones ? run<Reads::Down, true, Direct>(v, n, whole)
                 : run<Reads::Down, false, Direct>(v, n, whole);
            break;
        }
    }
}

} // namespace

void synth(const Sink& s) {
    Voice v(s);
    if (v.plain)
        plain(v);
    else if (s.held)
        runAll<false>(v);
    else
        runAll<true>(v);
}

void addHeld(const Sink& s) {
    const Grain& g = *s.grain;
    const Span& sp = *s.span;
    int64_t idx = g.idx;
    for (int64_t k = 0; k < g.len;) {
        const int64_t run = std::min(g.len - k, sp.barEnd - idx);
        float* o = &s.loop[idx].left;
        const float* h = &s.held[k].left;
        int64_t t = 0;
        for (; t + 2 <= run; t += 2)
            simde_mm_storeu_ps(o + 2 * t, simde_mm_add_ps(simde_mm_loadu_ps(o + 2 * t),
                                                          simde_mm_loadu_ps(h + 2 * t)));
        for (; t < run; ++t) {
            o[2 * t] += h[2 * t];
            o[2 * t + 1] += h[2 * t + 1];
        }
        k += run;
        idx += run;
        if (idx == sp.barEnd) idx = sp.barStart;
    }
}

} // namespace tl
