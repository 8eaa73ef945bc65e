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
#include "engine/grains.hpp"
#include "engine/workers.hpp"

namespace tl {

namespace {

constexpr int kFade = 96;   // frames of fade at each bar edge
constexpr int kBlock = 256; // grain frames computed per batch
constexpr int64_t kDcPreroll = 6000;
constexpr size_t kPage = 4096;

// a - floor(a / L) * L, as written; not fmod, whose rounding differs.
double wrap(double a, double L) {
    return a - std::floor(a / L) * L;
}

// Source read positions of one batch: frame index i and weight f for each m.
// Valid while |m * rate + start| / L stays far inside int32 (checked by the caller).
void positions(const int32_t* m, int count, double rate, double start, int64_t secLen,
               int32_t* index, float* weight) {
    const __m128d vrate = _mm_set1_pd(rate), vstart = _mm_set1_pd(start);
    const __m128d span = _mm_set1_pd(2.0 * double(secLen - 1));
    const __m128d top = _mm_set1_pd(double(secLen - 1));
    const __m128d zero = _mm_setzero_pd(), one = _mm_set1_pd(1.0);
    const __m128i last = _mm_set1_epi32(int32_t(secLen - 2));
    for (int j = 0; j < count; j += 2) {
        const __m128d mv =
            _mm_cvtepi32_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(m + j)));
        const __m128d p = _mm_add_pd(_mm_mul_pd(mv, vrate), vstart);
        const __m128d d = _mm_div_pd(p, span);
        // floor(d): truncate, step down where that rounded up, and keep floor(-0) = -0.
        const __m128d t = _mm_cvtepi32_pd(_mm_cvttpd_epi32(d));
        __m128d fl = _mm_sub_pd(t, _mm_and_pd(_mm_cmpgt_pd(t, d), one));
        const __m128d isZero = _mm_cmpeq_pd(fl, zero);
        fl = _mm_or_pd(_mm_andnot_pd(isZero, fl), _mm_and_pd(isZero, _mm_mul_pd(d, zero)));
        __m128d q = _mm_sub_pd(p, _mm_mul_pd(fl, span));
        const __m128d back = _mm_cmpgt_pd(q, top);
        q = _mm_or_pd(_mm_andnot_pd(back, q), _mm_and_pd(back, _mm_sub_pd(span, q)));
        __m128i i = _mm_cvttpd_epi32(_mm_max_pd(q, zero));
        const __m128i over = _mm_cmpgt_epi32(i, last);
        i = _mm_or_si128(_mm_andnot_si128(over, i), _mm_and_si128(over, last));
        const __m128 f = _mm_cvtpd_ps(_mm_sub_pd(q, _mm_cvtepi32_pd(i)));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(index + j), i);
        _mm_storel_pi(reinterpret_cast<__m64*>(weight + j), f);
    }
}

// The same, one frame at a time, for reads too far out for the batch.
void positionsSlow(const int32_t* m, int count, double rate, double start, int64_t secLen,
                   int32_t* index, float* weight) {
    const double span = 2.0 * double(secLen - 1), top = double(secLen - 1);
    for (int j = 0; j < count; ++j) {
        double q = wrap(double(m[j]) * rate + start, span);
        if (q > top) q = span - q;
        const int64_t i = std::min(int64_t(std::trunc(std::max(q, 0.0))), secLen - 2);
        index[j] = int32_t(i);
        weight[j] = float(q - double(i));
    }
}

// k mod seg for k0 .. k0 + count - 1 (rounded up to whole vectors); `phase` is k0 mod seg.
// seg is at least 24, so a lane wraps at most once per step of four.
int32_t phases(int32_t phase, int count, int32_t seg, int32_t* m) {
    const __m128i period = _mm_set1_epi32(seg), four = _mm_set1_epi32(4);
    const __m128i top = _mm_set1_epi32(seg - 1);
    __m128i v = _mm_add_epi32(_mm_set1_epi32(phase), _mm_setr_epi32(0, 1, 2, 3));
    v = _mm_sub_epi32(v, _mm_and_si128(_mm_cmpgt_epi32(v, top), period));
    for (int j = 0; j < count; j += 4) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(m + j), v);
        v = _mm_add_epi32(v, four);
        v = _mm_sub_epi32(v, _mm_and_si128(_mm_cmpgt_epi32(v, top), period));
    }
    return int32_t((int64_t(phase) + count) % seg);
}

// Envelope shape for one batch.
void envelope(const int32_t* m, int count, int64_t k0, const Grain& g, float* shape) {
    const __m128 attack = _mm_set1_ps(g.attackRate), release = _mm_set1_ps(g.releaseRate);
    const __m128 one = _mm_set1_ps(1.0f), two = _mm_set1_ps(2.0f), three = _mm_set1_ps(3.0f);
    const __m128i segEnd = _mm_set1_epi32(int32_t(g.seg - 1));
    __m128i left =
        _mm_sub_epi32(_mm_set1_epi32(int32_t(g.len - 1 - k0)), _mm_setr_epi32(0, 1, 2, 3));
    const __m128i four = _mm_set1_epi32(4);
    for (int j = 0; j < count; j += 4) {
        const __m128i mi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m + j));
        const __m128 up = _mm_mul_ps(_mm_cvtepi32_ps(mi), attack);
        const __m128 down = _mm_mul_ps(_mm_cvtepi32_ps(_mm_sub_epi32(segEnd, mi)), release);
        const __m128 tail = _mm_mul_ps(_mm_cvtepi32_ps(left), release);
        const __m128 e = _mm_min_ps(_mm_min_ps(_mm_min_ps(up, one), down), tail);
        _mm_storeu_ps(shape + j,
                      _mm_mul_ps(_mm_mul_ps(e, e), _mm_sub_ps(three, _mm_mul_ps(two, e))));
        left = _mm_sub_epi32(left, four);
    }
}

// One grain. Direct: added into the loop at its place. Otherwise: its
// additions stored in order into `held` (len frames), to be added later.
template <bool Direct>
void synth(const Grain& g, const Span& sp, const Frame* section, Frame* loop, Frame* held) {
    alignas(16) int32_t m[kBlock + 4];
    alignas(16) int32_t index[kBlock + 4];
    alignas(16) float weight[kBlock + 4];
    alignas(16) float shape[kBlock + 4];

    const bool constant = sp.secLen <= 1;
    const bool batch = !constant && double(g.seg) * std::fabs(g.rate) + std::fabs(g.start) < 0x1p30;
    const float* src = &section->left;
    const __m128 gain = _mm_setr_ps(g.gainL, g.gainR, 0, 0);
    const __m128 pole = _mm_set1_ps(g.pole);
    const __m128 still = _mm_setr_ps(section->left, section->right, 0, 0);
    __m128 y = _mm_setzero_ps();
    int64_t idx = g.idx;
    float* out = Direct ? &loop[idx].left : &held->left;
    int32_t phase = 0;

    for (int64_t k0 = 0; k0 < g.len; k0 += kBlock) {
        const int count = int(std::min<int64_t>(kBlock, g.len - k0));
        phase = phases(phase, count, int32_t(g.seg), m);
        if (batch)
            positions(m, count, g.rate, g.start, sp.secLen, index, weight);
        else if (!constant)
            positionsSlow(m, count, g.rate, g.start, sp.secLen, index, weight);
        envelope(m, count, k0, g, shape);

        for (int j = 0; j < count; ++j) {
            __m128 x = still;
            if (!constant) {
                // (A.left, A.right, B.left, B.right) of the two neighbouring frames
                const __m128 ab = _mm_loadu_ps(src + 2 * index[j]);
                const __m128 diff = _mm_sub_ps(_mm_movehl_ps(ab, ab), ab);
                x = _mm_add_ps(ab, _mm_mul_ps(diff, _mm_set1_ps(weight[j])));
            }
            y = _mm_add_ps(y, _mm_mul_ps(_mm_sub_ps(x, y), pole));
            const __m128 add = _mm_mul_ps(_mm_mul_ps(y, gain), _mm_set1_ps(shape[j]));
            if (Direct) {
                const __m128 o =
                    _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(out));
                _mm_storel_pi(reinterpret_cast<__m64*>(out), _mm_add_ps(o, add));
                out += 2;
                if (++idx == sp.barEnd) {
                    idx = sp.barStart;
                    out = &loop[idx].left;
                }
            } else {
                _mm_storel_pi(reinterpret_cast<__m64*>(out), add);
                out += 2;
            }
        }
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

// Circular DC blocker; returns the largest absolute output sample.
float block(std::vector<Frame>& frames) {
    const int64_t total = int64_t(frames.size());
    const int64_t m = std::min(total, kDcPreroll);
    const __m128 keep = _mm_set1_ps(0.99765f);
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    __m128 y = _mm_setzero_ps(), x0 = _mm_setzero_ps(), peak = _mm_setzero_ps();
    float* data = &frames.data()->left;
    for (int64_t t = -m; t < total; ++t) {
        float* at = data + 2 * (t < 0 ? t + total : t);
        const __m128 x = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(at));
        y = _mm_add_ps(_mm_mul_ps(keep, y), _mm_sub_ps(x, x0));
        x0 = x;
        if (t >= 0) {
            _mm_storel_pi(reinterpret_cast<__m64*>(at), y);
            peak = _mm_max_ps(peak, _mm_and_ps(y, magnitude));
        }
    }
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, peak);
    return std::max(lanes[0], lanes[1]);
}

void scale(std::vector<Frame>& frames, float g) {
    const __m128 gv = _mm_set1_ps(g);
    float* data = &frames.data()->left;
    const size_t samples = 2 * frames.size();
    size_t i = 0;
    for (; i + 4 <= samples; i += 4)
        _mm_storeu_ps(data + i, _mm_mul_ps(_mm_loadu_ps(data + i), gv));
    for (; i < samples; ++i)
        data[i] *= g;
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
    const float peak = block(frames);
    scale(frames, peak > 1e-9f ? std::min(0.86f / peak, 10000.0f) : 0.0f);
    loop->peaks = columnPeaks(frames);
    return loop;
}

} // namespace tl
