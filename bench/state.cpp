// Saving and restoring an instance with a 30-second sample.
//
// A restore always renders its patch; the patch here is 1 bar at 300 BPM so
// that the render is small, and `renderAlone` measures that render by itself:
// restore minus renderAlone is the transfer, decoding and source preparation.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.hpp"
#include "engine/render.hpp"

namespace {

constexpr size_t kFrames = tl::kMaxFrames; // 30 s at 48 kHz

tl::SourceRef longSource() {
    static tl::SourceRef source = [] {
        auto s = std::make_shared<tl::Source>();
        s->name = "thirty seconds";
        s->frames.resize(kFrames);
        for (size_t i = 0; i < kFrames; ++i)
            s->frames[i] = {0.6f * std::sin(0.01f * float(i % 6283)),
                            0.5f * std::sin(0.013f * float(i % 4833))};
        s->prepare();
        return tl::SourceRef(s);
    }();
    return source;
}

tl::Patch quickPatch() {
    tl::Patch p;
    p.bars = 1;
    p.tempo = 300;
    return p;
}

tl::Engine& engine() {
    static tl::Engine e(true);
    static bool done = [] {
        e.change(
            [](tl::Patch& p, tl::SourceRef& s) {
                p = quickPatch();
                p.followHost = false;
                s = longSource();
            },
            false);
        return true;
    }();
    (void)done;
    return e;
}

// The stream as a host would hold it, written in calls of at most 64 KiB.
std::vector<unsigned char>& stream() {
    static std::vector<unsigned char> bytes = [] {
        std::vector<unsigned char> b;
        engine().save([&](const void* p, size_t n) {
            b.insert(b.end(), static_cast<const unsigned char*>(p),
                     static_cast<const unsigned char*>(p) + n);
            return true;
        });
        return b;
    }();
    return bytes;
}

void save(benchmark::State& state) {
    tl::Engine& e = engine();
    std::vector<unsigned char> sink(stream().size());
    for (auto _ : state) {
        size_t at = 0;
        tl::Writer write = tl::chunkedWriter([&](const void* p, int32_t n, int32_t& moved) {
            std::memcpy(sink.data() + at, p, size_t(n));
            at += size_t(n);
            moved = n;
            return true;
        });
        benchmark::DoNotOptimize(e.save(write));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations() * sink.size()));
}

void restore(benchmark::State& state) {
    tl::Engine& e = engine();
    const std::vector<unsigned char>& bytes = stream();
    for (auto _ : state) {
        size_t at = 0;
        tl::Reader read = tl::chunkedReader([&](void* p, int32_t n, int32_t& moved) {
            std::memcpy(p, bytes.data() + at, size_t(n));
            at += size_t(n);
            moved = n;
            return true;
        });
        if (!e.restore(read)) state.SkipWithError("restore refused");
    }
    state.SetBytesProcessed(int64_t(state.iterations() * bytes.size()));
}

void renderAlone(benchmark::State& state) {
    const tl::Patch p = quickPatch();
    const tl::SourceRef s = longSource();
    for (auto _ : state)
        benchmark::DoNotOptimize(tl::render(p, s, 1, nullptr));
}

// Reading the bytes into a source and preparing it, as restore does before rendering.
void prepareAlone(benchmark::State& state) {
    const tl::SourceRef s = longSource();
    for (auto _ : state) {
        tl::Source copy;
        copy.frames = s->frames;
        benchmark::DoNotOptimize(copy.prepare());
    }
}

} // namespace

BENCHMARK(save)->Unit(benchmark::kMillisecond);
BENCHMARK(restore)->Unit(benchmark::kMillisecond);
BENCHMARK(renderAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(prepareAlone)->Unit(benchmark::kMillisecond);
