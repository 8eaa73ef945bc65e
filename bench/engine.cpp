// How soon edits are heard: from an edit to the published loop, and how quickly a
// burst of edits settles, on the default patch and the built-in sample.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "bench/published.hpp"
#include "engine/engine.hpp"

namespace {

using bench::awaitPublished;

using Clock = std::chrono::steady_clock;

tl::Engine& engine() {
    static tl::Engine e(true);
    static bool done = (awaitPublished(e), true);
    (void)done;
    return e;
}

void editToPublish(benchmark::State& state) {
    tl::Engine& e = engine();
    int n = 0;
    for (auto _ : state) {
        const float v = (++n % 2) ? 0.4f : 0.6f;
        const auto start = Clock::now();
        e.change([v](tl::Patch& p, tl::SourceRef&) { p.dials[tl::Density] = v; }, true);
        awaitPublished(e);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
}

// 50 dial moves as fast as the main thread makes them, until the last is published.
void burstOf50(benchmark::State& state) {
    tl::Engine& e = engine();
    int n = 0;
    uint64_t loops = 0;
    for (auto _ : state) {
        const uint64_t made = tl::LoopTally::made.load();
        const auto start = Clock::now();
        for (int i = 0; i < 50; ++i) {
            const float v = float((n++ % 97) + 1) / 100;
            e.change([v](tl::Patch& p, tl::SourceRef&) { p.dials[tl::Density] = v; }, true);
        }
        awaitPublished(e);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        loops += tl::LoopTally::made.load() - made;
    }
    state.counters["loops made"] =
        benchmark::Counter(double(loops), benchmark::Counter::kAvgIterations);
}

} // namespace

BENCHMARK(editToPublish)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(burstOf50)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
