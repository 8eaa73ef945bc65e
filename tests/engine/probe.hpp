#pragma once
// Test access to the engine: publishing hand-made loops and waiting for renders.
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "engine/engine.hpp"
#include "support/patience.hpp"

namespace tl {

struct EngineProbe {
    // Publishes a loop as the worker would.
    static void publish(Engine& e, LoopRef loop) {
        std::lock_guard<std::mutex> held(e.lock);
        e.publish(std::move(loop));
    }

    // Leaves nothing to render: a render in flight is cancelled and dropped, so
    // only loops published by the test reach the player.
    static void quiet(Engine& e) {
        std::lock_guard<std::mutex> held(e.lock);
        e.requested.fetch_add(1);
        e.rendered = e.requested.load();
    }
};

// Waits until the newest revision has a completed render; false after `limit`.
inline bool settle(const Engine& e, std::chrono::milliseconds limit = testing_support::kPatience) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        {
            std::lock_guard<std::mutex> held(e.lock);
            if (e.requested.load() == e.rendered && !e.stop) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// A hand-made loop of the given frames.
inline LoopRef makeLoop(std::vector<Frame> frames, uint64_t revision, uint32_t bars = 4,
                        bool followHost = true, SourceRef source = nullptr, float dryGain = 1) {
    auto loop = std::make_shared<Loop>();
    loop->patch.bars = bars;
    loop->patch.followHost = followHost;
    loop->source = std::move(source);
    loop->frames.assign(frames.begin(), frames.end());
    loop->revision = revision;
    loop->dryGain = dryGain;
    return loop;
}

// A prepared source of `count` frames: a quiet, slightly noisy tone.
inline SourceRef shortSource(size_t count, const char* name = "short") {
    auto s = std::make_shared<Source>();
    s->name = name;
    s->frames.resize(count);
    uint32_t x = 12345;
    for (size_t i = 0; i < count; ++i) {
        x = x * 1664525u + 1013904223u;
        float noise = float(x >> 8) / 16777216.0f - 0.5f;
        float tone = float((i % 97) < 48 ? 0.4 : -0.4);
        s->frames[i] = Frame{tone + 0.2f * noise, 0.5f * tone - 0.1f * noise};
    }
    s->prepare();
    return s;
}

} // namespace tl
