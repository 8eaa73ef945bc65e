#include "engine/flow.hpp"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "engine/ambience.hpp"
#include "engine/synth.hpp"

namespace tl {

namespace {

constexpr int kFade = 96;          // frames of fade at each bar edge
constexpr float kAudible = 0.001f; // the echo and reverb dials above this are on
constexpr uint32_t kLookAhead = 4; // bars looked at for the next grain

// Bars of a sectioned patch write disjoint spans, and within a bar only the
// order in which grains add up matters: grains are handed out in order, each
// adds straight into the loop, taking turns at the bar's blocks.
struct BarState {
    Span span;
    int count = 0;
    int taken = 0;                // guard: grains handed out
    std::atomic<int> finished{0}; // grains all in
    Grain grains[kMaxGrains];
    std::vector<int> turn, first, visits;
    std::unique_ptr<Turns::Count[]> done; // per block
    bool dry = false;       // guard: grains in, faded, and the copy the next bar's echo reads taken
    bool echoTaken = false; // guard
    bool echoed = false;    // guard: the echo is in, or there is none
    // guard: the dry frames just before the bar (for bar 0, the loop's last)
    LoopFrames* below = nullptr;

    // The visits to grain i's first block still to come before its turn.
    int wait(int i) const {
        const int64_t block = Turns::blockOf(span, grains[i].idx);
        return turn[size_t(first[size_t(i)])] - done[block].n.load(std::memory_order_relaxed);
    }
};

// Tasks are grains, a bar's echo once it and the bar before are dry, and the
// reverb's next bar once that bar is echoed. The reverb, the one serial chain,
// goes first, then echoes, then grains, bar after bar in the order the reverb
// will want them.
class Flow {
  public:
    Flow(const Pattern& s, std::span<Frame> frames, const std::atomic<uint64_t>* cancel,
         uint64_t revision, Crew& crew);
    bool run(bool& ambient, float& high);

  private:
    enum class Kind { None, Grain, Echo, Reverb };
    struct Task {
        Kind kind = Kind::None;
        BarState* bar = nullptr;
        int index = 0; // the (first) grain, or the reverb's step
        int count = 1; // grains in one pass
    };

    bool step();
    Task pick();              // guard held
    bool reverbReady() const; // guard held
    bool finished() const;    // guard held
    bool coming() const;      // guard held: whether grains or echoes are still to be handed out
    void grain(Task& t);
    void clearBare(const BarState& bar);
    void barDone(BarState& bar);
    void echoBar(BarState& bar);
    void reverbStep(int k);

    const Pattern& s;
    Frame* loop;
    const int64_t n;
    const uint32_t bars;
    const std::atomic<uint64_t>* cancel;
    const uint64_t revision;
    Crew& crew;
    std::unique_ptr<BarState[]> state;
    std::vector<uint32_t> order;     // bars in the order their grains are handed out
    std::optional<Echo> echo;        // applied bar by bar when set
    std::optional<ReverbRun> reverb; // likewise
    uint32_t firstWet = 0;           // the first bar the reverb's run-in reads

    std::mutex guard;
    std::condition_variable changed; // the calling thread waits on it for the others
    std::thread::id caller;
    bool stopped = false;    // guard
    int reverbNext = 0;      // guard: 0 the run-in, k the pass over bar k - 1
    bool reverbBusy = false; // guard
    uint32_t complete = 0;   // guard: bars echoed
    std::vector<std::unique_ptr<LoopFrames>> copies; // guard: every copy room made
    std::vector<LoopFrames*> freeCopies;             // guard
};

Flow::Flow(const Pattern& pattern, std::span<Frame> frames, const std::atomic<uint64_t>* c,
           uint64_t rev, Crew& cr)
    : s(pattern), loop(frames.data()), n(int64_t(frames.size())), bars(pattern.patch.bars),
      cancel(c), revision(rev), crew(cr), state(new BarState[bars]) {
    int64_t shortest = n;
    for (uint32_t b = 0; b < bars; ++b) {
        BarState& bar = state[b];
        bar.span = s.span(b);
        bar.count = s.plan(b, bar.span, bar.grains);
        const int64_t blocks =
            planTurns(bar.grains, bar.count, bar.span, bar.turn, bar.first, bar.visits);
        bar.done.reset(new Turns::Count[size_t(blocks)]);
        shortest = std::min(shortest, bar.span.barEnd - bar.span.barStart);
    }

    // The echo follows the bars where a bar's copy of the one before it is
    // all it reads outside itself, the reverb where its run-in stays within
    // the loop's last lap.
    const float delay = s.patch.dials[Delay], level = s.patch.dials[Reverb];
    if (bars >= 2 && (delay > kAudible || level > kAudible)) {
        bool fits = true;
        if (delay > kAudible) {
            echo.emplace(n, delay, s.beat);
            fits = echo->reach() >= 1 && echo->reach() <= shortest;
        }
        if (level > kAudible) {
            reverb.emplace(n, level);
            fits = fits && reverb->runInLength() <= n;
        }
        if (!fits) {
            echo.reset();
            reverb.reset();
        }
    }

    uint32_t first = 0;
    if (reverb) {
        const int64_t from = n - reverb->runInLength();
        while (state[firstWet].span.barEnd <= from)
            ++firstWet;
        first = echo ? (firstWet + bars - 1) % bars : firstWet;
    }
    order.resize(bars);
    for (uint32_t k = 0; k < bars; ++k)
        order[k] = (first + k) % bars;

    // The loop starts unset, and its bars tile it: each block is cleared by
    // its first grain, the rest here or once their bar's grains are in.
    for (uint32_t b = 0; b < bars; ++b)
        if (state[b].count == 0) {
            clearBare(state[b]);
            barDone(state[b]);
        }
}

bool Flow::run(bool& ambient, float& high) {
    caller = std::this_thread::get_id();
    crew.run([this] { return step(); });
    ambient = echo || reverb;
    high = reverb ? reverb->largest() : -1.0f;
    return !stopped;
}

// One task; false once there is none for this thread. The calling thread
// stays until everything is done; the others wait while grains or echoes are
// still to be handed out, and leave when only the reverb's steps are.
bool Flow::step() {
    try {
        Task t;
        {
            std::unique_lock<std::mutex> hold(guard);
            for (;;) {
                t = pick();
                if (t.kind != Kind::None || stopped || finished()) break;
                if (std::this_thread::get_id() != caller && !coming()) break;
                changed.wait(hold);
            }
        }
        switch (t.kind) {
        case Kind::None:
            return false;
        case Kind::Grain:
            grain(t);
            break;
        case Kind::Echo:
            echoBar(*t.bar);
            break;
        case Kind::Reverb:
            reverbStep(t.index);
            break;
        }
        return true;
    } catch (...) {
        std::lock_guard<std::mutex> hold(guard);
        stopped = true;
        changed.notify_all();
        throw;
    }
}

Flow::Task Flow::pick() {
    Task t;
    if (stopped) return t;
    if (cancel && cancel->load() != revision) {
        stopped = true;
        changed.notify_all();
        return t;
    }
    if (reverb && !reverbBusy && reverbNext <= int(bars) && reverbReady()) {
        reverbBusy = true;
        t.kind = Kind::Reverb;
        t.index = reverbNext;
        return t;
    }
    if (echo) {
        for (const uint32_t b : order) {
            BarState& bar = state[b];
            if (bar.dry && bar.below && !bar.echoTaken) {
                bar.echoTaken = true;
                t.kind = Kind::Echo;
                t.bar = &bar;
                return t;
            }
        }
    }
    // A grain adds to a frame only after every earlier grain there. The first
    // bar in order whose next grain can start at once, looking a few bars
    // ahead; else the bar whose next grain waits for the fewest visits before it.
    BarState* best = nullptr;
    int fewest = 0;
    uint32_t seen = 0;
    for (const uint32_t b : order) {
        BarState& bar = state[b];
        if (bar.taken == bar.count) continue;
        const int wait = bar.wait(bar.taken);
        if (wait == 0) {
            best = &bar;
            break;
        }
        if (!best || wait < fewest) {
            best = &bar;
            fewest = wait;
        }
        if (++seen == kLookAhead) break;
    }
    if (!best) return t;
    t.kind = Kind::Grain;
    t.bar = best;
    t.index = best->taken;
    t.count = band(&best->grains[best->taken], best->count - best->taken, best->span);
    best->taken += t.count;
    return t;
}

bool Flow::reverbReady() const {
    if (reverbNext > 0) return state[reverbNext - 1].echoed;
    for (uint32_t b = firstWet; b < bars; ++b)
        if (!state[b].echoed) return false;
    return true;
}

bool Flow::coming() const {
    for (uint32_t b = 0; b < bars; ++b)
        if (state[b].taken < state[b].count || (echo && !state[b].echoTaken)) return true;
    return false;
}

bool Flow::finished() const {
    return reverb ? reverbNext > int(bars) : complete == bars;
}

void Flow::grain(Task& t) {
    BarState& bar = *t.bar;
    Turns turns{bar.done.get(), {}, loop};
    for (int j = 0; j < t.count; ++j)
        turns.turn[j] = bar.turn.data() + bar.first[size_t(t.index + j)];
    synth(Sink{&bar.grains[t.index], t.count, &bar.span, s.source.frames.data() + bar.span.secStart,
               loop, &turns});
    if (bar.finished.fetch_add(t.count, std::memory_order_acq_rel) + t.count < bar.count) return;
    clearBare(bar);
    fade(s.patch, bar.span, loop);
    barDone(bar);
}

// Clears the blocks of the bar no grain visits.
void Flow::clearBare(const BarState& bar) {
    for (size_t k = 0; k < bar.visits.size(); ++k)
        if (bar.visits[k] == 0)
            std::fill(loop + Turns::blockStart(bar.span, int64_t(k)),
                      loop + Turns::blockEnd(bar.span, int64_t(k)), Frame{});
}

// The bar's grains are in: the next bar's echo reads this one's end, so it is
// copied before this bar's own echo may write it.
void Flow::barDone(BarState& bar) {
    LoopFrames* copy = nullptr;
    if (echo) {
        {
            std::lock_guard<std::mutex> hold(guard);
            if (!freeCopies.empty()) {
                copy = freeCopies.back();
                freeCopies.pop_back();
            }
        }
        if (!copy) {
            auto room = std::make_unique<LoopFrames>(size_t(echo->reach()));
            copy = room.get();
            std::lock_guard<std::mutex> hold(guard);
            copies.push_back(std::move(room));
            // space for every copy, so handing one back never throws
            freeCopies.reserve(copies.size());
        }
        std::copy(loop + bar.span.barEnd - echo->reach(), loop + bar.span.barEnd, copy->data());
    }
    std::lock_guard<std::mutex> hold(guard);
    const uint32_t b = uint32_t(&bar - state.get());
    bar.dry = true;
    if (echo) {
        state[(b + 1) % bars].below = copy;
    } else {
        bar.echoed = true;
        ++complete;
    }
    changed.notify_all();
}

void Flow::echoBar(BarState& bar) {
    const int64_t c0 = bar.span.barStart;
    echo->part(loop, c0, bar.span.barEnd, bar.below->data(),
               c0 < echo->reach() ? state[0].below->data() : nullptr);
    std::lock_guard<std::mutex> hold(guard);
    bar.echoed = true;
    ++complete;
    freeCopies.push_back(bar.below);
    changed.notify_all();
}

void Flow::reverbStep(int k) {
    float* data = &loop->left;
    if (k == 0)
        reverb->runIn(data);
    else
        reverb->run(data, state[k - 1].span.barEnd);
    std::lock_guard<std::mutex> hold(guard);
    ++reverbNext;
    reverbBusy = false;
    changed.notify_all();
}

} // namespace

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

bool renderBars(const Pattern& s, std::span<Frame> frames, const std::atomic<uint64_t>* cancel,
                uint64_t revision, Crew& crew, bool& ambient, float& high) {
    Flow flow(s, frames, cancel, revision, crew);
    return flow.run(ambient, high);
}

} // namespace tl
