#include "engine/synth.hpp"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>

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
    __m128 y = _mm_setzero_ps(); // low-pass state, (left, right)
    int64_t k = 0, m = 0;        // output frame, and k mod seg
    int64_t idx;                 // loop frame of output frame k (direct)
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
    const __m128d rate = _mm_set1_pd(g.rate), start = _mm_set1_pd(g.start);
    const __m128d span = _mm_set1_pd(v.span), top = _mm_set1_pd(v.top);
    const __m128d shift = _mm_set1_pd(whole * v.span);
    const __m128d zero = _mm_setzero_pd(), one = _mm_set1_pd(1.0), two = _mm_set1_pd(2.0);
    const __m128i last = _mm_set1_epi32(int32_t(v.sp.secLen - 2));
    const __m128d segEnd = _mm_set1_pd(double(g.seg - 1));
    const __m128 attack = _mm_set1_ps(g.attackRate), release = _mm_set1_ps(g.releaseRate);
    const __m128 gain = _mm_setr_ps(g.gainL, g.gainR, 0, 0), pole = _mm_set1_ps(g.pole);
    __m128d mv = _mm_setr_pd(double(v.m), double(v.m + 1));
    __m128d left = _mm_setr_pd(double(g.len - 1 - v.k), double(g.len - 2 - v.k));
    __m128 y = v.y;
    float* out = Direct ? &v.loop[v.idx].left : &v.held[v.k].left;
    const float* src = v.src;

    auto frame = [&](int32_t at, __m128 w, __m128 s) {
        // (A.left, A.right, B.left, B.right) of the two neighbouring frames
        const __m128 ab = _mm_loadu_ps(src + 2 * at);
        const __m128 x = _mm_add_ps(ab, _mm_mul_ps(_mm_sub_ps(_mm_movehl_ps(ab, ab), ab), w));
        y = _mm_add_ps(y, _mm_mul_ps(_mm_sub_ps(x, y), pole));
        __m128 add = _mm_mul_ps(y, gain);
        if (!Ones) add = _mm_mul_ps(add, s);
        if (Direct) {
            const __m128 o = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(out));
            _mm_storel_pi(reinterpret_cast<__m64*>(out), _mm_add_ps(o, add));
        } else {
            _mm_storel_pi(reinterpret_cast<__m64*>(out), add);
        }
        out += 2;
    };

    for (int64_t j = 0; j < n; j += 2) {
        const __m128d p = _mm_add_pd(_mm_mul_pd(mv, rate), start);
        __m128d q;
        __m128i i;
        if (R == Reads::Any) {
            const __m128d d = _mm_div_pd(p, span);
            // floor(d): truncate, step down where that rounded up, keep floor(-0) = -0
            const __m128d t = _mm_cvtepi32_pd(_mm_cvttpd_epi32(d));
            __m128d fl = _mm_sub_pd(t, _mm_and_pd(_mm_cmpgt_pd(t, d), one));
            const __m128d isZero = _mm_cmpeq_pd(fl, zero);
            fl = _mm_or_pd(_mm_andnot_pd(isZero, fl), _mm_and_pd(isZero, _mm_mul_pd(d, zero)));
            q = _mm_sub_pd(p, _mm_mul_pd(fl, span));
        } else {
            q = _mm_sub_pd(p, shift);
        }
        if (R == Reads::Down) {
            q = _mm_sub_pd(span, q);
            i = _mm_cvttpd_epi32(q);
        } else if (R == Reads::Up) {
            i = _mm_cvttpd_epi32(q);
        } else {
            const __m128d back = _mm_cmpgt_pd(q, top);
            q = _mm_or_pd(_mm_andnot_pd(back, q), _mm_and_pd(back, _mm_sub_pd(span, q)));
            i = _mm_cvttpd_epi32(_mm_max_pd(q, zero));
            const __m128i over = _mm_cmpgt_epi32(i, last);
            i = _mm_or_si128(_mm_andnot_si128(over, i), _mm_and_si128(over, last));
        }
        const __m128 f = _mm_cvtpd_ps(_mm_sub_pd(q, _mm_cvtepi32_pd(i)));

        __m128 s = _mm_setzero_ps();
        if (!Ones) {
            const __m128 up = _mm_mul_ps(_mm_cvtpd_ps(mv), attack);
            const __m128 down = _mm_mul_ps(_mm_cvtpd_ps(_mm_sub_pd(segEnd, mv)), release);
            const __m128 tail = _mm_mul_ps(_mm_cvtpd_ps(left), release);
            const __m128 e = _mm_min_ps(_mm_min_ps(_mm_min_ps(up, _mm_set1_ps(1.0f)), down), tail);
            s = _mm_mul_ps(_mm_mul_ps(e, e),
                           _mm_sub_ps(_mm_set1_ps(3.0f), _mm_mul_ps(_mm_set1_ps(2.0f), e)));
        }

        frame(_mm_cvtsi128_si32(i), _mm_shuffle_ps(f, f, 0x00), _mm_shuffle_ps(s, s, 0x00));
        if (j + 1 < n)
            frame(_mm_cvtsi128_si32(_mm_srli_si128(i, 4)), _mm_shuffle_ps(f, f, 0x55),
                  _mm_shuffle_ps(s, s, 0x55));
        mv = _mm_add_pd(mv, two);
        left = _mm_sub_pd(left, two);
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
            _mm_storeu_ps(o + 2 * t, _mm_add_ps(_mm_loadu_ps(o + 2 * t), _mm_loadu_ps(h + 2 * t)));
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
