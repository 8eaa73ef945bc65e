// Loading a project as a host does: N instances made through the factory and
// initialised on one thread, then given their saved states one after another. Measured until every instance has published the loop of its state,
// with the process's peak thread count and its peak memory per instance.
// Arg 0: instances; arg 1: 0 the default patch, 1 the heaviest (16 bars at
// 40 BPM, "Drone", every dial 1).
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host/product.hpp"
#include "host/unit.hpp"
#include "interfaces/ids.hpp"

namespace {

// A host stream over bytes in memory.
class Memory final : public mv::Stream {
  public:
    explicit Memory(const std::vector<unsigned char>* from) : from(from) {}
    mv::Result query(const char*, void**) override { return mv::kNoInterface; }
    uint32_t retainRef() override { return 1; }
    uint32_t dropRef() override { return 1; }
    mv::Result read(void* buffer, int32_t count, int32_t* moved) override {
        const size_t n = std::min(size_t(count), from->size() - at);
        if (n) std::memcpy(buffer, from->data() + at, n);
        at += n;
        if (moved) *moved = int32_t(n);
        return n > 0 ? mv::kResultOk : mv::kResultFalse;
    }
    mv::Result write(void*, int32_t, int32_t*) override { return mv::kResultFalse; }
    mv::Result seek(int64_t, int32_t, int64_t*) override { return mv::kNotImplemented; }
    mv::Result tell(int64_t*) override { return mv::kNotImplemented; }

  private:
    const std::vector<unsigned char>* from;
    size_t at = 0;
};

// The saved state of an instance with the default or the heaviest patch.
const std::vector<unsigned char>& saved(bool heaviest) {
    static std::vector<unsigned char> bytes[2];
    std::vector<unsigned char>& out = bytes[heaviest];
    if (out.empty()) {
        tl::Engine e(true);
        if (heaviest)
            e.change(
                [](tl::Patch& p, tl::SourceRef&) {
                    p.mode = 3;
                    p.bars = 16;
                    p.tempo = 40;
                    for (float& d : p.dials)
                        d = 1;
                },
                false);
        e.save([&](const void* p, size_t n) {
            out.insert(out.end(), static_cast<const unsigned char*>(p),
                       static_cast<const unsigned char*>(p) + n);
            return true;
        });
    }
    return out;
}

long statusField(const char* name) {
    std::ifstream in("/proc/self/status");
    const size_t length = std::strlen(name);
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, length, name) == 0 && line.size() > length && line[length] == ':')
            return std::stol(line.substr(length + 1));
    return 0;
}

// Every thread the process starts goes through here, so the peak of live
// threads is exact, however briefly a thread lives.
std::atomic<long> alive{1}; // the main thread
std::atomic<long> peakAlive{1};

struct Start {
    void* (*routine)(void*);
    void* argument;
};

void* started(void* raw) {
    const Start start = *static_cast<Start*>(raw);
    delete static_cast<Start*>(raw);
    void* result = start.routine(start.argument);
    alive.fetch_sub(1);
    return result;
}

} // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*routine)(void*), void* argument) {
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const Create real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    auto* start = new Start{routine, argument};
    const long now = alive.fetch_add(1) + 1;
    for (long seen = peakAlive.load(); now > seen && !peakAlive.compare_exchange_weak(seen, now);) {
    }
    const int failed = real(thread, attributes, started, start);
    if (failed) {
        alive.fetch_sub(1);
        delete start;
    }
    return failed;
}

namespace {

bool published(const tlvst::Unit& unit) {
    const tl::Loop* live = unit.engine.live.load();
    return live && live->revision == unit.engine.requested.load();
}

void loadProject(benchmark::State& state) {
    const int count = int(state.range(0));
    const std::vector<unsigned char>& bytes = saved(state.range(1) != 0);
    tlvst::Product factory;
    double threads = 0, perInstance = 0;
    for (auto _ : state) {
        state.PauseTiming();
        { std::ofstream("/proc/self/clear_refs") << "5"; } // peak memory from here
        const long before = statusField("VmRSS");
        peakAlive.store(alive.load());
        std::vector<tlvst::Unit*> units;
        state.ResumeTiming();

        for (int i = 0; i < count; ++i) {
            void* out = nullptr;
            if (factory.create(mv::cid, mv::componentID, &out) != mv::kResultOk) {
                state.SkipWithError("create failed");
                break;
            }
            auto* unit = static_cast<tlvst::Unit*>(static_cast<mv::Component*>(out));
            units.push_back(unit);
            unit->init(nullptr);
        }
        for (tlvst::Unit* unit : units) {
            Memory stream(&bytes);
            if (unit->restore(&stream) != mv::kResultOk) state.SkipWithError("restore refused");
        }
        for (tlvst::Unit* unit : units)
            while (!published(*unit))
                std::this_thread::sleep_for(std::chrono::microseconds(50));

        state.PauseTiming();
        threads = double(peakAlive.load());
        perInstance = double(statusField("VmHWM") - before) / 1024.0 / count;
        for (tlvst::Unit* unit : units) {
            unit->terminate();
            unit->dropRef();
        }
        state.ResumeTiming();
    }
    state.counters["peak_threads"] = threads;
    state.counters["MB_per_instance"] = perInstance;
    state.counters["cores"] = double(std::thread::hardware_concurrency());
}

BENCHMARK(loadProject)
    ->ArgsProduct({{1, 8, 32}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

} // namespace
