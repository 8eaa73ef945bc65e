#include "engine/finish.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>

#include "engine/simd.hpp"

namespace tl {

namespace {

constexpr int64_t kPreroll = 6000;    // frames of the loop's end run in before frame 0
constexpr int64_t kMinPart = 1 << 18; // frames a thread must have to be worth starting
constexpr int64_t kMergeCheck = 32;

// One blocker step on every lane: y <- 0.99765 y + (x - x0).
inline simde__m128 step(simde__m128 y, simde__m128 x, simde__m128 x0) {
    return simde_mm_add_ps(simde_mm_mul_ps(simde_mm_set1_ps(0.99765f), y), simde_mm_sub_ps(x, x0));
}

inline simde__m128 load(const float* at) {
    return simde_mm_loadl_pi(simde_mm_setzero_ps(), reinterpret_cast<const simde__m64*>(at));
}

// Blocker state: output y and previous input x0 in the low lanes, and the peak so far.
struct State {
    simde__m128 y, x0, peak;
};

// Frames a .. b-1 in place. Kept out of line: inlined, its state lived on the stack.
[[gnu::noinline]] State run(float* data, int64_t a, int64_t b, State s) {
    const simde__m128 magnitude = simde_mm_castsi128_ps(simde_mm_set1_epi32(0x7FFFFFFF));
    simde__m128 y = s.y, x0 = s.x0, peak = s.peak;
    for (int64_t t = a; t < b; ++t) {
        const simde__m128 x = load(data + 2 * t);
        y = step(y, x, x0);
        x0 = x;
        simde_mm_storel_pi(reinterpret_cast<simde__m64*>(data + 2 * t), y);
        peak = simde_mm_max_ps(peak, simde_mm_and_ps(y, magnitude));
    }
    return {y, x0, peak};
}

float largest(simde__m128 peak) {
    alignas(16) float lanes[4];
    simde_mm_store_ps(lanes, peak);
    return std::max(lanes[0], lanes[1]);
}

// Where a part's blocker output stops depending on the state it starts from.
// The step is non-decreasing in y, so runs from the lowest and the highest
// state the blocker can be in enclose the true one; once they agree bit for
// bit, the true run agrees with them from there on.
struct Part {
    int64_t begin = 0, end = 0;
    simde__m128 before{}; // the input just before the part, saved before anything is written
    bool merged = false;
    int64_t from = 0; // frames from here on are computed from `state`
    State state{};    // at `from`; after the parallel pass, at `end`
};

} // namespace

float unbias(std::span<Frame> frames, Crew& crew, float high) {
    const int64_t total = int64_t(frames.size());
    float* data = &frames.data()->left;
    const int64_t m = std::min(total, kPreroll);
    simde__m128 y = simde_mm_setzero_ps(), x0 = simde_mm_setzero_ps();
    for (int64_t t = total - m; t < total; ++t) {
        const simde__m128 x = load(data + 2 * t);
        y = step(y, x, x0);
        x0 = x;
    }
    const State start{y, x0, simde_mm_setzero_ps()};
    const int64_t parts = std::min<int64_t>(crew.size(), total / kMinPart);
    if (parts < 2) return largest(run(data, 0, total, start).peak);

    std::unique_ptr<Part[]> part(new Part[size_t(parts)]);
    // Each part opens with the input just before it, read before any part is
    // written: the part before writes it.
    auto edges = [&](int64_t p) {
        part[p].begin = total * p / parts;
        part[p].end = total * (p + 1) / parts;
        if (p > 0) part[p].before = load(data + 2 * (part[p].begin - 1));
    };
    std::atomic<int64_t> next{0};
    if (high < 0) {
        std::unique_ptr<float[]> highs(new float[size_t(parts)]);
        crew.run([&] {
            const int64_t p = next.fetch_add(1);
            if (p >= parts) return false;
            edges(p);
            float h = 0;
            for (int64_t i = 2 * part[p].begin; i < 2 * part[p].end; ++i)
                h = std::max(h, std::fabs(data[i]));
            highs[p] = h;
            return true;
        });
        high = *std::max_element(highs.get(), highs.get() + parts);
    } else {
        for (int64_t p = 0; p < parts; ++p)
            edges(p);
    }
    // With rounding, |y| stays below 2 max|x| / (1 - 0.99765), about 851 max|x|.
    const float bound = 1000 * high;

    part[0].merged = true;
    part[0].state = start;
    next = 0;
    crew.run([&] {
        const int64_t p = next.fetch_add(1);
        if (p >= parts) return false;
        Part& q = part[p];
        if (p == 0) {
            q.state = run(data, q.from, q.end, q.state);
            return true;
        }
        simde__m128 x0 = simde_mm_movelh_ps(q.before, q.before);
        // (low, high) of both channels
        simde__m128 y = simde_mm_setr_ps(-bound, -bound, bound, bound);
        for (int64_t t = q.begin; t < q.end;) {
            for (const int64_t stop = std::min(q.end, t + kMergeCheck); t < stop; ++t) {
                const simde__m128 x = load(data + 2 * t);
                const simde__m128 xx = simde_mm_movelh_ps(x, x);
                y = step(y, xx, x0);
                x0 = xx;
            }
            const simde__m128i bits = simde_mm_castps_si128(y);
            const simde__m128i swapped = simde_mm_shuffle_epi32(bits, SIMDE_MM_SHUFFLE(1, 0, 3, 2));
            if (simde_mm_movemask_epi8(simde_mm_cmpeq_epi32(bits, swapped)) == 0xFFFF) {
                q.merged = true;
                q.from = t;
                q.state = {simde_mm_movelh_ps(y, simde_mm_setzero_ps()),
                           simde_mm_movelh_ps(x0, simde_mm_setzero_ps()), simde_mm_setzero_ps()};
                break;
            }
        }
        if (q.merged) q.state = run(data, q.from, q.end, q.state);
        return true;
    });

    // Each part's opening frames follow from the end of the part before.
    State s = part[0].state;
    for (int64_t p = 1; p < parts; ++p) {
        const Part& q = part[p];
        s = run(data, q.begin, q.merged ? q.from : q.end, {s.y, q.before, s.peak});
        if (q.merged) s = {q.state.y, q.state.x0, simde_mm_max_ps(s.peak, q.state.peak)};
    }
    return largest(s.peak);
}

namespace {

void scaleRun(float* data, int64_t i, int64_t end, float g) {
    const simde__m128 gv = simde_mm_set1_ps(g);
    for (; i + 4 <= end; i += 4)
        simde_mm_storeu_ps(data + i, simde_mm_mul_ps(simde_mm_loadu_ps(data + i), gv));
    for (; i < end; ++i)
        data[i] *= g;
}

} // namespace

// Column by column, each one's peaks taken while its frames are at hand.
Peaks scale(std::span<Frame> frames, float g, Crew& crew) {
    float* data = &frames.data()->left;
    const uint64_t n = frames.size();
    if (n < uint64_t(kColumns)) { // columns share frames
        scaleRun(data, 0, 2 * int64_t(n), g);
        return columnPeaks(frames);
    }
    Peaks peaks{};
    constexpr uint64_t kGroup = 32; // columns per task
    std::atomic<uint64_t> next{0};
    crew.run([&] {
        const uint64_t first = next.fetch_add(kGroup);
        if (first >= uint64_t(kColumns)) return false;
        for (uint64_t c = first; c < std::min(first + kGroup, uint64_t(kColumns)); ++c) {
            scaleRun(data, int64_t(2 * (n * c / kColumns)), int64_t(2 * (n * (c + 1) / kColumns)),
                     g);
            peaks[c] = columnPeak(frames, c);
        }
        return true;
    });
    return peaks;
}

} // namespace tl
