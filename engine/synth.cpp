#include "engine/synth.hpp"

#include <algorithm>
#include <cmath>
#include <thread>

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
        : g(*s.grain), sp(*s.span), src(&s.section->left), loop(s.loop),
          span(2.0 * double(sp.secLen - 1)), top(double(sp.secLen - 1)),
          // Reads this far out would overflow the 32-bit lane arithmetic; they
          // cannot happen with a source of at most 30 s, but stay exact anyway.
          plain(sp.secLen <= 1 ||
                !(double(g.seg) * std::fabs(g.rate) + std::fabs(g.start) < 0x1p30)),
          idx(g.idx) {}

    // The next run: frames until the grain ends, m wraps, the bar's end or
    // the block's is reached or the run is full; and how its reads and envelope go.
    int64_t plan(Reads& reads, double& whole, bool& ones) const {
        const int64_t n = std::min({g.len - k, g.seg - m, kRun, sp.barEnd - idx, stop});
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
    double span, top;
    bool plain;
    simde__m128 y = simde_mm_setzero_ps(); // low-pass state, (left, right)
    int64_t k = 0, m = 0;                  // output frame, and k mod seg
    int64_t idx;                           // loop frame of output frame k
    int64_t stop = INT64_MAX;              // frames it may add before its next turn
};

// A grain's way through its bar's blocks when it takes turns.
class Gate {
  public:
    Gate(const Turns* t, const Span& s) : turns(t), sp(s) {}

    // Waits for the turn at the block of loop frame idx; returns the frames
    // from there to the block's end.
    int64_t enter(int64_t idx) {
        if (!turns) return INT64_MAX;
        block = Turns::blockOf(sp, idx);
        const int want = turns->turn[visit];
        std::atomic<int>& done = turns->done[block].n;
        // Turns come quickly, the earlier grain running on another thread:
        // spin a little, then let others run, then sleep.
        for (int spins = 0, seen; (seen = done.load(std::memory_order_acquire)) != want; ++spins) {
            if (spins < kSpins)
                relax();
            else if (spins < kSpins + kYields)
                std::this_thread::yield();
            else
                done.wait(seen, std::memory_order_acquire);
        }
        const int64_t end = Turns::blockEnd(sp, block);
        if (turns->fresh && want == 0)
            std::fill(turns->fresh + sp.barStart + block * Turns::kBlock, turns->fresh + end,
                      Frame{});
        return end - idx;
    }

    void leave() {
        if (!turns) return;
        std::atomic<int>& done = turns->done[block].n;
        done.store(turns->turn[visit] + 1, std::memory_order_release);
        done.notify_all();
        ++visit;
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
    int visit = 0;
};

// The grain frame by frame, exactly as the arithmetic is written.
void plain(Voice& v, Gate& gate) {
    const Grain& g = v.g;
    const int64_t secLen = v.sp.secLen;
    const Frame* src = reinterpret_cast<const Frame*>(v.src);
    float yl = 0, yr = 0;
    int64_t stop = 0;
    for (int64_t k = 0; k < g.len; ++k) {
        if (stop-- == 0) {
            if (k > 0) gate.leave();
            stop = gate.enter(v.idx) - 1;
        }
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
        Frame& out = v.loop[v.idx];
        out.left += yl * g.gainL * shape;
        out.right += yr * g.gainR * shape;
        if (++v.idx == v.sp.barEnd) v.idx = v.sp.barStart;
    }
    if (g.len > 0) gate.leave();
    v.k = g.len;
}

// Two frames at a time: read positions and envelope in vector lanes, then the
// serial low-pass, whose latency leaves room to overlap the next pair's work.
template <Reads R, bool Ones> void run(Voice& v, int64_t n, double whole) {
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
    float* out = &v.loop[v.idx].left;
    const float* src = v.src;

    auto frame = [&](int32_t at, simde__m128 w, simde__m128 s) {
        // (A.left, A.right, B.left, B.right) of the two neighbouring frames
        const simde__m128 ab = simde_mm_loadu_ps(src + 2 * at);
        const simde__m128 x = simde_mm_add_ps(
            ab, simde_mm_mul_ps(simde_mm_sub_ps(simde_mm_movehl_ps(ab, ab), ab), w));
        y = simde_mm_add_ps(y, simde_mm_mul_ps(simde_mm_sub_ps(x, y), pole));
        simde__m128 add = simde_mm_mul_ps(y, gain);
        if (!Ones) add = simde_mm_mul_ps(add, s);
        const simde__m128 o =
            simde_mm_loadl_pi(simde_mm_setzero_ps(), reinterpret_cast<const simde__m64*>(out));
        simde_mm_storel_pi(reinterpret_cast<simde__m64*>(out), simde_mm_add_ps(o, add));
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
    v.idx += n;
    if (v.idx == v.sp.barEnd) v.idx = v.sp.barStart;
    v.stop -= n;
}

void runAll(Voice& v, Gate& gate) {
    while (v.k < v.g.len) {
        v.stop = gate.enter(v.idx);
        while (v.stop > 0 && v.k < v.g.len) {
            Reads reads;
            double whole;
            bool ones;
            const int64_t n = v.plan(reads, whole, ones);
            switch (reads) {
            case Reads::Any:
                ones ? run<Reads::Any, true>(v, n, whole) : run<Reads::Any, false>(v, n, whole);
                break;
            case Reads::Flat:
                ones ? run<Reads::Flat, true>(v, n, whole) : run<Reads::Flat, false>(v, n, whole);
                break;
            case Reads::Up:
                ones ? run<Reads::Up, true>(v, n, whole) : run<Reads::Up, false>(v, n, whole);
                break;
            case Reads::Down:
                ones ? run<Reads::Down, true>(v, n, whole) : run<Reads::Down, false>(v, n, whole);
                break;
            }
        }
        gate.leave();
    }
}

} // namespace

void synth(const Sink& s) {
    Voice v(s);
    Gate gate(s.turns, *s.span);
    if (v.plain)
        plain(v, gate);
    else
        runAll(v, gate);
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
