// Lifecycle, the render worker and loop publication.
#include "engine/engine.hpp"

#include <chrono>
#include <cmath>

#include "engine/demo.hpp"
#include "engine/render.hpp"
#include "engine/workers.hpp"

namespace tl {

namespace {
// The idle worker wakes this often to follow the host tempo.
constexpr auto kTempoPoll = std::chrono::milliseconds(110);
// A host tempo closer than this to the patch's counts as the same.
constexpr double kTempoSlack = 0.0049;
} // namespace

Engine::Engine(bool fixedTempo, FirstRender first) : helpers(Pool::shared()) {
    patch.followHost = !fixedTempo;
    source = demo();
    // Recording an edit then never reallocates while entries are shifted.
    history.reserve(kHistory);
    deferred.store(first == FirstRender::WhenWanted);
    worker = std::thread(&Engine::run, this);
}

Engine::~Engine() {
    {
        std::lock_guard<std::mutex> held(lock);
        stop = true;
        requested.fetch_add(1); // also cancels a render in progress at its next bar
    }
    wake.notify_all();
    if (worker.joinable()) worker.join();
    live.exchange(nullptr);
    retired.reset();
    current.reset();
    history.clear();
    source.reset();
}

void Engine::wanted() const {
    if (!deferred.exchange(false)) return;
    { std::lock_guard<std::mutex> held(lock); } // the worker is waiting or sees the change
    wake.notify_one();
}

void Engine::run() {
    const auto deferUntil = std::chrono::steady_clock::now() + kDeferLimit;
    std::unique_lock<std::mutex> held(lock);
    // Only the first revision, the default patch, waits to be wanted; any
    // edit or restore makes a newer one.
    auto due = [&] {
        const uint64_t r = requested.load();
        return r != rendered && !(r == 1 && deferred.load());
    };
    while (!stop) {
        wake.wait_until(held, std::chrono::steady_clock::now() + kTempoPoll,
                        [&] { return stop || due(); });
        if (stop) break;
        if (deferred.load() && std::chrono::steady_clock::now() >= deferUntil)
            deferred.store(false);

        double host = hostTempo.load();
        if (patch.followHost && followable(host) &&
            std::fabs(host - patch.tempo) > kTempoSlack) {
            patch.tempo = host;
            failed = false;
            requested.fetch_add(1);
            wake.notify_one();
        }

        if (!due()) continue;
        uint64_t r = requested.load();
        Patch copy = patch;
        SourceRef from = source;
        held.unlock();

        LoopRef loop;
        try {
            loop = render(copy, from, r, &requested);
        } catch (...) {
            loop.reset(); // out of memory: an empty result like any other
        }
        from.reset();

        held.lock();
        if (stop) break;
        if (requested.load() == r) {
            rendered = r;
            failed = !loop;
            if (loop) publish(std::move(loop));
        }
        // Otherwise a newer edit arrived; its wait condition already holds.
    }
}

void Engine::publish(LoopRef loop) {
    // The exchange of `live` must precede the read of `inUse` (both seq_cst):
    // an audio block that announced a loop before the exchange is seen here,
    // and one that announces it afterwards finds `live` changed and retries.
    live.exchange(loop.get());
    const Loop* reading = inUse.load();
    if (current && current.get() == reading) {
        retired = std::move(current);
    } else if (retired.get() != reading) {
        retired.reset();
    }
    current = std::move(loop);
}

Snapshot Engine::snapshot() const {
    wanted(); // whoever looks wants to see the loop
    std::lock_guard<std::mutex> held(lock);
    Snapshot s;
    s.patch = patch;
    s.source = source;
    s.loop = current;
    s.busy = requested.load() != rendered;
    s.failed = failed;
    s.undoable = !history.empty();
    return s;
}

} // namespace tl
