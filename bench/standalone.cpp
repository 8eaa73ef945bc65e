// The stand-alone program's audio callback against the engine's player alone,
// per block of a JACK-sized buffer, in preview on the default loop.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>
#include <vector>

#include "bench/published.hpp"
#include "engine/engine.hpp"
#include "standalone/player.hpp"

namespace {

tl::Engine& ready() {
    return bench::previewing();
}

// Arg: block length.
void play(benchmark::State& state) {
    tl::Engine& e = ready();
    const auto block = unsigned(state.range(0));
    std::vector<float> out(2 * block);
    for (auto _ : state) {
        e.play(out.data(), out.data() + block, int32_t(block), tl::Clock{}, nullptr, 0);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

// The callback as the audio library calls it, with the MIDI rings of a
// typical session (a JACK port, an ALSA port and two keyboards) to drain.
void callback(benchmark::State& state) {
    tl::Engine& e = ready();
    static tesk::Player player(e);
    static bool rings = [] {
        for (int i = 0; i < 4; ++i)
            player.ring();
        return true;
    }();
    (void)rings;
    const auto block = unsigned(state.range(0));
    std::vector<float> out(2 * block);
    for (auto _ : state) {
        tesk::Player::callback(out.data(), nullptr, block, 0, 0, &player);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

BENCHMARK(play)->Arg(64)->Arg(256)->Arg(1024);
BENCHMARK(callback)->Arg(64)->Arg(256)->Arg(1024);

} // namespace
