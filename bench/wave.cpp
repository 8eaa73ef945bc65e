// WAV encoding of the longest loop the engine renders: 16 bars at 40 BPM,
// 4,608,000 frames, a 27,648,044-byte file.
#include <benchmark/benchmark.h>

#include "audiofile/wave.hpp"
#include "bench/heaviest.hpp"
#include "engine/demo.hpp"
#include "engine/render.hpp"

namespace {

const tl::Loop* heaviest() {
    static const tl::LoopRef loop = tl::render(bench::heaviest(), tl::demo(), 1, nullptr);
    return loop.get();
}

void encode(benchmark::State& state, double mix) {
    const tl::Loop* loop = heaviest();
    if (!loop) {
        state.SkipWithError("the render failed");
        return;
    }
    for (auto _ : state) {
        std::vector<uint8_t> bytes = tl::wave(*loop, mix, 0.78);
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(44 + 6 * loop->frames.size()));
    state.counters["frames"] = double(loop->frames.size());
}

void WaveWet(benchmark::State& state) {
    encode(state, 1.0);
}
void WaveHalfDry(benchmark::State& state) {
    encode(state, 0.5);
}

BENCHMARK(WaveWet)->Unit(benchmark::kMillisecond);
BENCHMARK(WaveHalfDry)->Unit(benchmark::kMillisecond);

} // namespace
