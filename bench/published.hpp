#pragma once
// Waiting, as a benchmark does, until the engine's newest revision is published.
#include <chrono>
#include <thread>

#include "engine/engine.hpp"

namespace bench {

inline void awaitPublished(const tl::Engine& e) {
    for (;;) {
        const uint64_t wanted = e.requested.load();
        const tl::Loop* live = e.live.load();
        if (live && live->revision == wanted) return;
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
}

// An engine with its default loop rendered and preview on, for player benchmarks.
inline tl::Engine& previewing() {
    static tl::Engine e(true);
    static bool done = [] {
        awaitPublished(e);
        e.preview.exchange(true);
        return true;
    }();
    (void)done;
    return e;
}

} // namespace bench
