#include "engine/render.hpp"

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
#include "engine/synth.hpp"
#include "engine/workers.hpp"

namespace tl {

namespace {

constexpr int kFade = 96; // frames of fade at each bar edge
constexpr size_t kPage = 4096;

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
            synth(Sink{&grains[i], &sp, section, loop, nullptr});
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
                    uint64_t revision, Crew& crew) {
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

    // Buffers for grains computed aside, one per thread inside at once. A
    // thread gets one before taking a grain, since a taken grain must be
    // finished: a later grain of the bar may be waiting for it.
    std::vector<std::unique_ptr<Frame[]>> spare; // under `pick`
    spare.reserve(crew.size());
    crew.run([&] {
        std::unique_ptr<Frame[]> held;
        BarState* bar;
        int i;
        {
            std::lock_guard<std::mutex> hold(pick);
            if (stopped) return false;
            if (cancel && cancel->load() != revision) {
                stopped = true;
                return false;
            }
            bar = choose();
            if (!bar) return false;
            if (spare.empty()) {
                held.reset(new Frame[size_t(longest)]);
            } else {
                held = std::move(spare.back());
                spare.pop_back();
            }
            i = bar->taken++;
        }
        const bool direct = bar->added.load(std::memory_order_acquire) == i;
        const Sink sink{&bar->grains[i], &bar->span, s.source.frames.data() + bar->span.secStart,
                        loop, direct ? nullptr : held.get()};
        synth(sink);
        if (!direct) {
            for (int seen; (seen = bar->added.load(std::memory_order_acquire)) != i;)
                bar->added.wait(seen, std::memory_order_acquire);
            addHeld(sink);
        }
        if (i == bar->count - 1) fade(s.patch, bar->span, loop);
        bar->added.store(i + 1, std::memory_order_release);
        bar->added.notify_all();
        std::lock_guard<std::mutex> hold(pick);
        spare.push_back(std::move(held)); // reserved, so this never throws
        return true;
    });
    return !stopped;
}

// Gives `frames` n zero frames. The kernel's page faults, not the zeroing,
// dominate a serial fill of a long loop, so the fresh pages are first touched
// on every thread.
void allocate(std::vector<Frame>& frames, size_t n, Crew& crew) {
    frames.reserve(n);
    const size_t bytes = n * sizeof(Frame);
    const size_t pages = (bytes + kPage - 1) / kPage;
    const size_t threads = crew.size();
    if (threads > 1 && pages > 64) {
        char* raw = reinterpret_cast<char*>(frames.data());
        std::atomic<unsigned> part{0};
        crew.run([&] {
            const size_t p = part.fetch_add(1);
            if (p >= threads) return false;
            const size_t begin = pages * p / threads * kPage;
            const size_t end = std::min(bytes, pages * (p + 1) / threads * kPage);
            if (begin < end) std::memset(raw + begin, 0, end - begin);
            return true;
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
    Crew crew(threads);
    allocate(frames, size_t(s.total), crew);

    // A legacy patch's bars all write the whole loop, so they go in order.
    const bool done = patch.sectioned && crew.size() > 1
                          ? renderParallel(s, frames.data(), cancel, revision, crew)
                          : renderSerial(s, frames.data(), cancel, revision);
    if (!done || (cancel && cancel->load() != revision)) return {};

    ambience(frames, patch.dials[10], patch.dials[11], s.beat, crew);
    const float peak = unbias(frames, crew);
    scale(frames, peak > 1e-9f ? std::min(0.86f / peak, 10000.0f) : 0.0f, crew);
    loop->peaks = columnPeaks(frames, crew);
    return loop;
}

} // namespace tl
