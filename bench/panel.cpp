// The panel's main-thread costs: a refresh tick that finds nothing changed, a
// press on a bar body until its loop is published, and one dial drag event.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "bench/published.hpp"
#include "bench/quiet_platform.hpp"
#include "engine/engine.hpp"
#include "panel/panel.hpp"

namespace {

using bench::awaitPublished;
using bench::QuietPlatform;

using Clock = std::chrono::steady_clock;

struct Rig {
    tl::Engine engine{false};
    QuietPlatform platform;
    tl::MIRLTESKPanel_100 panel{&engine, nullptr, platform};
    Rig() {
        awaitPublished(engine);
        panel.tick();
    }
};

void tickUnchanged(benchmark::State& state) {
    Rig rig;
    for (auto _ : state)
        rig.panel.tick();
}
BENCHMARK(tickUnchanged);

void barPressToPublishedLoop(benchmark::State& state) {
    Rig rig;
    const tl::Point bar{36 + 100, 260}; // body of bar 0 at the default four bars
    for (auto _ : state) {
        const auto start = Clock::now();
        rig.panel.press(bar, 1, false);
        rig.panel.release(bar);
        awaitPublished(rig.engine);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
}
BENCHMARK(barPressToPublishedLoop)->UseManualTime()->Unit(benchmark::kMillisecond);

void dialDragEvent(benchmark::State& state) {
    Rig rig;
    const tl::Point at{97.5, 390}; // Density
    rig.panel.press(at, 1, false);
    int n = 0;
    for (auto _ : state)
        rig.panel.drag({at.x, at.y - double(++n % 100)}, false);
    rig.panel.release(at);
}
BENCHMARK(dialDragEvent);

} // namespace
