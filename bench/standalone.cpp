// The stand-alone program: its audio callback against the engine's player alone,
// per block of a JACK-sized buffer, in preview on the default loop; its state file.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "bench/published.hpp"
#include "engine/engine.hpp"
#include "standalone/player.hpp"
#include "standalone/state.hpp"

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

namespace {

// The state file's timer with a full 30 s sample: the main thread's share of a
// settled change (the write itself runs on the state's own thread), and the
// write that follows.
tl::Engine& withLongSample() {
    static tl::Engine* e = [] {
        auto* engine = new tl::Engine(true);
        auto sample = std::make_shared<tl::Source>();
        sample->name = "thirty seconds";
        sample->frames.resize(tl::kMaxFrames);
        for (size_t i = 0; i < sample->frames.size(); ++i)
            sample->frames[i] = {0.4f * float((i * 7919) % 2001) / 1000.0f - 0.4f, 0.1f};
        sample->prepare();
        engine->install(sample);
        bench::awaitPublished(*engine);
        return engine;
    }();
    return *e;
}

void statePoll(benchmark::State& state) {
    tl::Engine& e = withLongSample();
    const std::string path = "/tmp/tesk-bench-state-" + std::to_string(getpid()) + ".xtl";
    tesk::StateFile file(path, false);
    file.restore(e);
    double mix = 0.5;
    for (auto _ : state) {
        state.PauseTiming();
        e.mix.store(mix = mix == 0.5 ? 0.6 : 0.5);
        file.poll(e); // on the move
        state.ResumeTiming();
        file.poll(e); // held still: the write starts
        state.PauseTiming();
        file.settle();
        state.ResumeTiming();
    }
    ::unlink(path.c_str());
}

void stateWrite(benchmark::State& state) {
    tl::Engine& e = withLongSample();
    const std::string path = "/tmp/tesk-bench-state-" + std::to_string(getpid()) + ".xtl";
    tesk::StateFile file(path, false);
    for (auto _ : state)
        benchmark::DoNotOptimize(file.save(e));
    ::unlink(path.c_str());
}

BENCHMARK(statePoll)->Unit(benchmark::kMicrosecond);
BENCHMARK(stateWrite)->Unit(benchmark::kMillisecond);

} // namespace
