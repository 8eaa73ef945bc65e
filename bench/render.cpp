// Render speed: the plain reference renderer, the engine's renderer on one
// thread (batching alone) and on every hardware thread, for the default patch
// and the heaviest loop (16 bars at 40 BPM, "Drone", every dial 1 or 0).
#include <benchmark/benchmark.h>

#include <thread>

#include "engine/demo.hpp"
#include "engine/render.hpp"
#include "support/reference_render.hpp"

namespace {

tl::Patch heaviest(float dial) {
    tl::Patch p;
    p.mode = 3;
    p.bars = 16;
    p.tempo = 40;
    for (float& d : p.dials)
        d = dial;
    return p;
}

const tl::Patch kPatches[] = {tl::Patch{}, heaviest(1), heaviest(0)};
const char* const kNames[] = {"default", "heaviest dials 1", "heaviest dials 0"};

enum Path { Reference, OneThread, AllThreads };

void renderLoop(benchmark::State& state) {
    const tl::Patch& patch = kPatches[state.range(0)];
    const Path path = Path(state.range(1));
    const tl::SourceRef source = tl::demo();
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    for (auto _ : state) {
        tl::LoopRef loop = path == Reference
                               ? testing_support::referenceRender(patch, source, 1, nullptr)
                               : tl::render(patch, source, 1, nullptr, path == OneThread ? 1 : 0);
        benchmark::DoNotOptimize(loop);
    }
    const char* paths[] = {"reference", "1 thread", "all threads"};
    state.SetLabel(std::string(kNames[state.range(0)]) + ", " + paths[path] +
                   (path == AllThreads ? " (" + std::to_string(threads) + ")" : ""));
}

BENCHMARK(renderLoop)
    ->ArgsProduct({{0, 1, 2}, {Reference, OneThread, AllThreads}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
