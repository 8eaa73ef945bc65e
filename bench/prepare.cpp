// Source preparation of a full 30-second stereo source (noise and a tone).
#include <benchmark/benchmark.h>

#include <cmath>

#include "engine/random.hpp"
#include "engine/records.hpp"

namespace {

tl::Source longest() {
    tl::Source s;
    s.name = "noise and tone";
    s.frames.resize(tl::kMaxFrames);
    tl::Dice dice;
    dice.state = 7;
    for (size_t i = 0; i < s.frames.size(); ++i) {
        const float tone = 0.4f * float(std::sin(2 * M_PI * 220 * double(i) / tl::kRate));
        s.frames[i] = {tone + 0.3f * (dice.chance() - 0.5f), tone + 0.3f * (dice.chance() - 0.5f)};
    }
    return s;
}

void prepareSource(benchmark::State& state) {
    const tl::Source original = longest();
    for (auto _ : state) {
        state.PauseTiming();
        tl::Source s = original;
        state.ResumeTiming();
        benchmark::DoNotOptimize(s.prepare());
        state.PauseTiming();
        s = {}; // freeing the copy is not part of the work
        state.ResumeTiming();
    }
}

BENCHMARK(prepareSource)->Unit(benchmark::kMillisecond);

} // namespace
