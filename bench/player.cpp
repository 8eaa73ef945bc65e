// Cost of the loop player per output frame, in preview on the default loop.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>
#include <vector>

#include "bench/published.hpp"
#include "engine/engine.hpp"

namespace {

tl::Engine& ready() {
    return bench::previewing();
}

// Seconds per output frame ("6.1n" is 6.1 ns).
benchmark::Counter perFrame(double frames) {
    return benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Args: block length, Dry/Wet in percent.
void play(benchmark::State& state) {
    tl::Engine& e = ready();
    const int32_t block = int32_t(state.range(0));
    e.mix.exchange(double(state.range(1)) / 100);
    e.resetPlayer();
    std::vector<float> left(static_cast<size_t>(block)), right(static_cast<size_t>(block));
    const tl::Clock clock{};
    for (auto _ : state) {
        e.play(left.data(), right.data(), block, clock, nullptr, 0);
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
        benchmark::ClobberMemory();
    }
    const double frames = double(state.iterations()) * block;
    state.SetItemsProcessed(int64_t(frames));
    state.counters["per frame"] = perFrame(frames);
}

// The same with double-precision output and a few notes per block in MIDI gate mode.
void playDoubleWithNotes(benchmark::State& state) {
    tl::Engine& e = ready();
    e.preview.exchange(false);
    e.mix.exchange(0.5);
    e.resetPlayer();
    const int32_t block = 512;
    std::vector<double> left(block), right(block);
    const tl::Trigger notes[] = {{0, 60, true, 0.8f}, {100, 64, true, 0.6f}, {400, 60, false, 0}};
    for (auto _ : state) {
        e.play(left.data(), right.data(), block, tl::Clock{}, notes, 3);
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
    }
    e.preview.exchange(true);
    const double frames = double(state.iterations()) * block;
    state.counters["per frame"] = perFrame(frames);
}

} // namespace

BENCHMARK(play)
    ->ArgNames({"block", "wet%"})
    ->Args({64, 100})
    ->Args({512, 100})
    ->Args({64, 50})
    ->Args({512, 50});
BENCHMARK(playDoubleWithNotes);
