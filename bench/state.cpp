// Saving and restoring an instance with a 30-second sample.
//
// A restore always renders its patch. With the quick patch (1 bar at 300 BPM)
// that render is small, and `renderAlone` measures it by itself: restore/quick
// minus renderAlone is the transfer, decoding and source preparation
// (`prepareAlone`); `restoreRefusedAtTheEnd` times the transfer and decoding
// alone. restore/quick:0 is the whole restore of the default patch.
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

// An engine on the 30-second sample with the quick patch, or the default one.
tl::Engine& engine(bool quick) {
    static tl::Engine engines[2] = {tl::Engine(true), tl::Engine(true)};
    static bool done = [] {
        for (bool q : {false, true})
            engines[q].change(
                [q](tl::Patch& p, tl::SourceRef& s) {
                    if (q) p = quickPatch();
                    p.followHost = false;
                    s = longSource();
                },
                false);
        return true;
    }();
    (void)done;
    return engines[quick];
}

// The stream as a host would hold it.
std::vector<unsigned char>& stream(bool quick) {
    static std::vector<unsigned char> bytes[2];
    if (bytes[quick].empty()) {
        engine(quick).save([&](const void* p, size_t n) {
            bytes[quick].insert(bytes[quick].end(), static_cast<const unsigned char*>(p),
                                static_cast<const unsigned char*>(p) + n);
            return true;
        });
    }
    return bytes[quick];
}

void save(benchmark::State& state) {
    tl::Engine& e = engine(true);
    std::vector<unsigned char> sink(stream(true).size());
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

// Arg 1: the quick patch; 0: the default patch (4 bars at 122 BPM).

// A host stream over bytes in memory that moves whatever is asked.
tl::Reader memoryReader(const std::vector<unsigned char>& bytes, size_t& at) {
    return tl::chunkedReader([&bytes, &at](void* p, int32_t n, int32_t& moved) {
        std::memcpy(p, bytes.data() + at, size_t(n));
        at += size_t(n);
        moved = n;
        return true;
    });
}

void restore(benchmark::State& state) {
    const bool quick = state.range(0) != 0;
    tl::Engine& e = engine(quick);
    const std::vector<unsigned char>& bytes = stream(quick);
    for (auto _ : state) {
        size_t at = 0;
        const tl::Reader read = memoryReader(bytes, at);
        if (!e.restore(read)) state.SkipWithError("restore refused");
    }
    state.SetBytesProcessed(int64_t(state.iterations() * bytes.size()));
}

// The transfer by itself: the stream's last sample is NaN, so the restore reads
// and decodes everything and is refused by the first scan of the preparation.
void restoreRefusedAtTheEnd(benchmark::State& state) {
    tl::Engine& e = engine(true);
    std::vector<unsigned char> bytes = stream(true);
    const float nan = std::nanf("");
    std::memcpy(&bytes[bytes.size() - 4], &nan, 4);
    for (auto _ : state) {
        size_t at = 0;
        const tl::Reader read = memoryReader(bytes, at);
        if (e.restore(read)) state.SkipWithError("restore accepted");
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
BENCHMARK(restore)->ArgName("quick")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(restoreRefusedAtTheEnd)->Unit(benchmark::kMillisecond);
BENCHMARK(renderAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(prepareAlone)->Unit(benchmark::kMillisecond);
