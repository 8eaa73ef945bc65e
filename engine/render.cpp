#include "engine/render.hpp"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/ambience.hpp"
#include "engine/finish.hpp"
#include "engine/grains.hpp"
#include "engine/workers.hpp"

namespace tl {

namespace {

constexpr int kFade = 96;   // frames of fade at each bar edge
constexpr int kBlock = 256; // grain frames computed per batch
constexpr size_t kPage = 4096;

// a - floor(a / L) * L, as written; not fmod, whose rounding differs.
double wrap(double a, double L) {
    return a - std::floor(a / L) * L;
}

// Where a grain's output goes: straight into the loop (wrapping within the bar)
// or, in order, into a buffer of its own.
template <bool Direct> struct Sink {
    float* out;
    int64_t idx;
    Frame* loop;
    const Span* sp;
    void add(__m128 v) {
        if (Direct) {
            const __m128 o = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(out));
            _mm_storel_pi(reinterpret_cast<__m64*>(out), _mm_add_ps(o, v));
            out += 2;
            if (++idx == sp->barEnd) {
                idx = sp->barStart;
                out = &loop[idx].left;
            }
        } else {
            _mm_storel_pi(reinterpret_cast<__m64*>(out), v);
            out += 2;
        }
    }
};

// The grain frame by frame, exactly as the arithmetic is written. Used for a
// section of at most one frame and for reads too far out for the fast path.
template <bool Direct>
void synthPlain(const Grain& g, const Span& sp, const Frame* src, Sink<Direct>& sink) {
    const int64_t secLen = sp.secLen;
    const double span = 2.0 * double(secLen - 1), top = double(secLen - 1);
    float yl = 0, yr = 0;
    for (int64_t k = 0; k < g.len; ++k) {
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
        sink.add(_mm_setr_ps(yl * g.gainL * shape, yr * g.gainR * shape, 0, 0));
    }
}

// Frames k .. k+n-1 of a grain, over which m = k mod seg counts up from m0
// without wrapping. Two frames at a time: their read positions and envelope
// in vector lanes, then the serial low-pass, which leaves the processor
// plenty of room to overlap the next pair's arithmetic. Flat: floor(p / L)
// is `whole` throughout, so the division is not needed.
template <bool Flat, bool Direct>
void synthRun(const Grain& g, const Span& sp, const float* src, int64_t k, int64_t m0, int64_t n,
              double whole, __m128& y, Sink<Direct>& sink) {
    const __m128d rate = _mm_set1_pd(g.rate), start = _mm_set1_pd(g.start);
    const __m128d span = _mm_set1_pd(2.0 * double(sp.secLen - 1));
    const __m128d top = _mm_set1_pd(double(sp.secLen - 1));
    const __m128d zero = _mm_setzero_pd(), one = _mm_set1_pd(1.0), two = _mm_set1_pd(2.0);
    const __m128d shift = _mm_set1_pd(whole * (2.0 * double(sp.secLen - 1)));
    const __m128i last = _mm_set1_epi32(int32_t(sp.secLen - 2));
    const __m128d segEnd = _mm_set1_pd(double(g.seg - 1));
    const __m128 attack = _mm_set1_ps(g.attackRate), release = _mm_set1_ps(g.releaseRate);
    const __m128 onef = _mm_set1_ps(1.0f), twof = _mm_set1_ps(2.0f), threef = _mm_set1_ps(3.0f);
    const __m128 gain = _mm_setr_ps(g.gainL, g.gainR, 0, 0);
    const __m128 pole = _mm_set1_ps(g.pole);
    __m128d mv = _mm_setr_pd(double(m0), double(m0 + 1));
    __m128d left = _mm_setr_pd(double(g.len - 1 - k), double(g.len - 2 - k));
    __m128 yy = y;

    auto frame = [&](int32_t i, __m128 f, __m128 s) {
        // (A.left, A.right, B.left, B.right) of the two neighbouring frames
        const __m128 ab = _mm_loadu_ps(src + 2 * i);
        const __m128 x = _mm_add_ps(ab, _mm_mul_ps(_mm_sub_ps(_mm_movehl_ps(ab, ab), ab), f));
        yy = _mm_add_ps(yy, _mm_mul_ps(_mm_sub_ps(x, yy), pole));
        sink.add(_mm_mul_ps(_mm_mul_ps(yy, gain), s));
    };

    for (int64_t j = 0; j < n; j += 2) {
        const __m128d p = _mm_add_pd(_mm_mul_pd(mv, rate), start);
        __m128d q;
        if (Flat) {
            q = _mm_sub_pd(p, shift);
        } else {
            const __m128d d = _mm_div_pd(p, span);
            // floor(d): truncate, step down where that rounded up, keep floor(-0) = -0
            const __m128d t = _mm_cvtepi32_pd(_mm_cvttpd_epi32(d));
            __m128d fl = _mm_sub_pd(t, _mm_and_pd(_mm_cmpgt_pd(t, d), one));
            const __m128d isZero = _mm_cmpeq_pd(fl, zero);
            fl = _mm_or_pd(_mm_andnot_pd(isZero, fl), _mm_and_pd(isZero, _mm_mul_pd(d, zero)));
            q = _mm_sub_pd(p, _mm_mul_pd(fl, span));
        }
        const __m128d back = _mm_cmpgt_pd(q, top);
        q = _mm_or_pd(_mm_andnot_pd(back, q), _mm_and_pd(back, _mm_sub_pd(span, q)));
        __m128i i = _mm_cvttpd_epi32(_mm_max_pd(q, zero));
        const __m128i over = _mm_cmpgt_epi32(i, last);
        i = _mm_or_si128(_mm_andnot_si128(over, i), _mm_and_si128(over, last));
        const __m128 f = _mm_cvtpd_ps(_mm_sub_pd(q, _mm_cvtepi32_pd(i)));

        const __m128 up = _mm_mul_ps(_mm_cvtpd_ps(mv), attack);
        const __m128 down = _mm_mul_ps(_mm_cvtpd_ps(_mm_sub_pd(segEnd, mv)), release);
        const __m128 tail = _mm_mul_ps(_mm_cvtpd_ps(left), release);
        const __m128 e = _mm_min_ps(_mm_min_ps(_mm_min_ps(up, onef), down), tail);
        const __m128 s = _mm_mul_ps(_mm_mul_ps(e, e), _mm_sub_ps(threef, _mm_mul_ps(twof, e)));

        frame(_mm_cvtsi128_si32(i), _mm_shuffle_ps(f, f, 0x00), _mm_shuffle_ps(s, s, 0x00));
        if (j + 1 < n)
            frame(_mm_cvtsi128_si32(_mm_srli_si128(i, 4)), _mm_shuffle_ps(f, f, 0x55),
                  _mm_shuffle_ps(s, s, 0x55));
        mv = _mm_add_pd(mv, two);
        left = _mm_sub_pd(left, two);
    }
    y = yy;
}

// One grain. Direct: added into the loop at its place. Otherwise: its
// additions stored in order into `held` (len frames), to be added later.
template <bool Direct>
void synth(const Grain& g, const Span& sp, const Frame* section, Frame* loop, Frame* held) {
    Sink<Direct> sink{Direct ? &loop[g.idx].left : &held->left, g.idx, loop, &sp};
    if (sp.secLen <= 1 || !(double(g.seg) * std::fabs(g.rate) + std::fabs(g.start) < 0x1p30)) {
        synthPlain<Direct>(g, sp, section, sink);
        return;
    }
    const double span = 2.0 * double(sp.secLen - 1);
    const float* src = &section->left;
    __m128 y = _mm_setzero_ps();
    int64_t m = 0;
    for (int64_t k = 0; k < g.len;) {
        const int64_t n = std::min({g.len - k, g.seg - m, int64_t(kBlock)});
        // p grows (or falls) steadily with m, so floor(p / L) is the same over
        // the run when it is the same at both ends.
        const double first = std::floor((double(m) * g.rate + g.start) / span);
        const double last = std::floor((double(m + n - 1) * g.rate + g.start) / span);
        if (first == last && std::signbit(first) == std::signbit(last))
            synthRun<true, Direct>(g, sp, src, k, m, n, first, y, sink);
        else
            synthRun<false, Direct>(g, sp, src, k, m, n, 0, y, sink);
        k += n;
        m += n;
        if (m == g.seg) m = 0;
    }
}

// Adds a held grain into the loop at its place, wrapping within the bar.
void addHeld(const Grain& g, const Span& sp, const Frame* held, Frame* loop) {
    int64_t idx = g.idx;
    for (int64_t k = 0; k < g.len;) {
        const int64_t run = std::min(g.len - k, sp.barEnd - idx);
        float* o = &loop[idx].left;
        const float* h = &held[k].left;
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

void fade(const Patch& patch, const Span& sp, Frame* loop) {
    if (!patch.sectioned || patch.bars < 2) return;
    for (int c = 0; c < kFade; ++c) {
        const float x = float(c) / kFade;
        const float f = x * x * (3 - 2 * x);
        Frame& in = loop[sp.barStart + c];
        in.left *= f;
        in.right *= f;
        Frame& out = loop[sp.barEnd - 1 - c];
        out.left *= f;
        out.right *= f;
    }
}

// Bars one after the other, each grain straight into the loop.
bool renderSerial(const Pattern& s, Frame* loop, const std::atomic<uint64_t>* cancel,
                  uint64_t revision) {
    Grain grains[kMaxGrains];
    for (uint32_t b = 0; b < s.patch.bars; ++b) {
        if (cancel && cancel->load() != revision) return false;
        const Span sp = s.span(b);
        const int count = s.plan(b, sp, grains);
        const Frame* section = s.source.frames.data() + sp.secStart;
        for (int i = 0; i < count; ++i)
            synth<true>(grains[i], sp, section, loop, nullptr);
        fade(s.patch, sp, loop);
    }
    return true;
}

// Bars of a sectioned patch write disjoint spans, and within a bar only the
// order in which grains add up matters. A thread takes the next grain of a bar
// nobody is working on and adds it straight into the loop; when every bar with
// grains left is busy, it computes a later grain of one of them aside and adds
// it once the grains before it are in.
struct BarState {
    Span span;
    int count = 0;
    int taken = 0;             // grains handed out (under the scheduler's lock)
    std::atomic<int> added{0}; // grains already in the loop
    Grain grains[kMaxGrains];
};

bool renderParallel(const Pattern& s, Frame* loop, const std::atomic<uint64_t>* cancel,
                    uint64_t revision, unsigned threads) {
    const uint32_t bars = s.patch.bars;
    std::unique_ptr<BarState[]> state(new BarState[bars]);
    int64_t longest = 0;
    for (uint32_t b = 0; b < bars; ++b) {
        BarState& bar = state[b];
        bar.span = s.span(b);
        bar.count = s.plan(b, bar.span, bar.grains);
        for (int i = 0; i < bar.count; ++i)
            longest = std::max(longest, bar.grains[i].len);
    }

    std::mutex pick;
    bool stopped = false; // under `pick`
    // The bar to take a grain from: an idle one first, else the one least far
    // ahead; among equals the one with most grains left. Null when all are handed out.
    auto choose = [&]() -> BarState* {
        BarState* best = nullptr;
        int bestAhead = 0, bestLeft = 0;
        for (uint32_t b = 0; b < bars; ++b) {
            BarState& bar = state[b];
            const int left = bar.count - bar.taken;
            if (left == 0) continue;
            const int ahead = bar.taken - bar.added.load(std::memory_order_acquire);
            if (!best || ahead < bestAhead || (ahead == bestAhead && left > bestLeft)) {
                best = &bar;
                bestAhead = ahead;
                bestLeft = left;
            }
        }
        return best;
    };

    together(threads, [&] {
        std::vector<Frame> held(static_cast<size_t>(longest)); // before taking work
        for (;;) {
            BarState* bar;
            int i;
            {
                std::lock_guard<std::mutex> hold(pick);
                if (stopped) return;
                if (cancel && cancel->load() != revision) {
                    stopped = true;
                    return;
                }
                bar = choose();
                if (!bar) return;
                i = bar->taken++;
            }
            // Taken work is always finished: a later grain of the bar may wait for it.
            const Grain& g = bar->grains[i];
            const Frame* section = s.source.frames.data() + bar->span.secStart;
            if (bar->added.load(std::memory_order_acquire) == i) {
                synth<true>(g, bar->span, section, loop, nullptr);
            } else {
                synth<false>(g, bar->span, section, nullptr, held.data());
                for (int seen; (seen = bar->added.load(std::memory_order_acquire)) != i;)
                    bar->added.wait(seen, std::memory_order_acquire);
                addHeld(g, bar->span, held.data(), loop);
            }
            if (i == bar->count - 1) fade(s.patch, bar->span, loop);
            bar->added.store(i + 1, std::memory_order_release);
            bar->added.notify_all();
        }
    });
    return !stopped;
}

// Gives `frames` n zero frames. The kernel's page faults, not the zeroing,
// dominate a serial fill of a long loop, so the fresh pages are first touched
// on every thread.
void allocate(std::vector<Frame>& frames, size_t n, unsigned threads) {
    frames.reserve(n);
    const size_t bytes = n * sizeof(Frame);
    const size_t pages = (bytes + kPage - 1) / kPage;
    if (threads > 1 && pages > 64) {
        char* raw = reinterpret_cast<char*>(frames.data());
        std::atomic<unsigned> part{0};
        together(threads, [&] {
            for (size_t p; (p = part.fetch_add(1)) < threads;) {
                const size_t begin = pages * p / threads * kPage;
                const size_t end = std::min(bytes, pages * (p + 1) / threads * kPage);
                if (begin < end) std::memset(raw + begin, 0, end - begin);
            }
        });
    }
    frames.resize(n);
}

} // namespace

LoopRef render(const Patch& patch, SourceRef source, uint64_t revision,
               const std::atomic<uint64_t>* cancel) {
    return render(patch, std::move(source), revision, cancel, 0);
}

LoopRef render(const Patch& patch, SourceRef source, uint64_t revision,
               const std::atomic<uint64_t>* cancel, unsigned threads) {
    if (!patch.valid() || !source || source->frames.size() < patch.bars) return {};
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    const Pattern s(patch, *source);

    auto loop = std::make_shared<Loop>();
    loop->patch = patch;
    loop->source = source;
    loop->revision = revision;
    loop->dryGain = dryGainOf(*source);
    std::vector<Frame>& frames = loop->frames;
    allocate(frames, size_t(s.total), threads);

    // A legacy patch's bars all write the whole loop, so they go in order.
    const bool done = patch.sectioned && threads > 1
                          ? renderParallel(s, frames.data(), cancel, revision, threads)
                          : renderSerial(s, frames.data(), cancel, revision);
    if (!done || (cancel && cancel->load() != revision)) return {};

    ambience(frames, patch.dials[10], patch.dials[11], s.beat, threads);
    const float peak = unbias(frames, threads);
    scale(frames, peak > 1e-9f ? std::min(0.86f / peak, 10000.0f) : 0.0f, threads);
    loop->peaks = columnPeaks(frames);
    return loop;
}

} // namespace tl
