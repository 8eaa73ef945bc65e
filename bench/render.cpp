// Render speed: the plain reference renderer, the engine's renderer on one
// thread (batching alone) and on every hardware thread, for the default patch
// and the heaviest loop (16 bars at 40 BPM, "Drone", every dial 1 or 0).
// Each label ends with the FNV-1a 64 of the loop's sample bits, so runs of two
// builds show whether they rendered the same loop.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/heaviest.hpp"
#include "engine/demo.hpp"
#include "engine/render.hpp"
#include "support/hash.hpp"
#include "support/reference_render.hpp"

namespace {

const tl::Patch kPatches[] = {tl::Patch{}, bench::heaviest(1), bench::heaviest(0)};
const char* const kNames[] = {"default", "heaviest dials 1", "heaviest dials 0"};

enum Path { Reference, OneThread, AllThreads };

std::string fnv(const tl::LoopRef& loop) {
    const uint64_t h = testing_support::fnv(loop->frames);
    char text[24];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}

void renderLoop(benchmark::State& state) {
    const tl::Patch& patch = kPatches[state.range(0)];
    const Path path = Path(state.range(1));
    const tl::SourceRef source = tl::demo();
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    tl::LoopRef loop;
    for (auto _ : state) {
        // The loop before is freed outside the timing: this times the render.
        state.PauseTiming();
        loop.reset();
        state.ResumeTiming();
        loop = path == Reference ? testing_support::referenceRender(patch, source, 1, nullptr)
                                 : tl::render(patch, source, 1, nullptr, path == OneThread ? 1 : 0);
        benchmark::DoNotOptimize(loop);
    }
    const char* paths[] = {"reference", "1 thread", "all threads"};
    state.SetLabel(std::string(kNames[state.range(0)]) + ", " + paths[path] +
                   (path == AllThreads ? " (" + std::to_string(threads) + ")" : "") + ", fnv " +
                   (loop ? fnv(loop) : "none"));
}

BENCHMARK(renderLoop)
    ->ArgsProduct({{0, 1, 2}, {Reference, OneThread, AllThreads}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The heaviest loop by the reference and on every hardware thread in turn,
// so that both meet the same machine: `speedup` is the reference's median
// time over the engine's.
void heaviestSpeedup(benchmark::State& state) {
    const tl::Patch patch = bench::heaviest(1);
    const tl::SourceRef source = tl::demo();
    using Clock = std::chrono::steady_clock;
    std::vector<double> reference, engine;
    for (auto _ : state) {
        for (int path = 0; path < 2; ++path) {
            const Clock::time_point start = Clock::now();
            tl::LoopRef loop = path == 0
                                   ? testing_support::referenceRender(patch, source, 1, nullptr)
                                   : tl::render(patch, source, 1, nullptr, 0);
            const double ms =
                std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            (path == 0 ? reference : engine).push_back(ms);
            benchmark::DoNotOptimize(loop);
        }
    }
    auto median = [](std::vector<double> v) {
        std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
        return v[v.size() / 2];
    };
    state.counters["reference_ms"] = median(reference);
    state.counters["engine_ms"] = median(engine);
    state.counters["speedup"] = median(reference) / median(engine);
}

BENCHMARK(heaviestSpeedup)->Iterations(9)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
