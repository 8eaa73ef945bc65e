// The CLAP face's process beside the engine's player: what reading the event
// list, the transport and host values costs per block, and what cutting the
// block at each host value costs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>
#include <vector>

#include "clap/instance.hpp"
#include "clap/product.hpp"

namespace {

// The default patch's tempo, so the host tempo causes no new render.
constexpr double kTempo = 122.0;

const cl::Host host = {cl::kVersion, nullptr, "bench", "", "", "1",
                       [](const cl::Host*, const char*) -> const void* { return nullptr; },
                       [](const cl::Host*) {}, [](const cl::Host*) {}, [](const cl::Host*) {}};

// One instance for every benchmark, playing its rendered loop in preview.
const cl::Plugin* plugin() {
    static const cl::Plugin* shared = [] {
        const cl::Plugin* p = tlclap::factory.create_plugin(&tlclap::factory, &host, tlclap::kPluginId);
        p->init(p);
        tl::Engine& engine = tlclap::Instance::of(p).engine;
        while (!engine.live.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        p->activate(p, 48000, 1, 4096);
        p->start_processing(p);
        engine.preview.store(true);
        return p;
    }();
    return shared;
}

union Event {
    cl::EventHeader header;
    cl::NoteEvent note;
    cl::ParamValueEvent param;
};

struct List {
    std::vector<Event> events;
    cl::InputEvents in{this,
                       [](const cl::InputEvents* l) {
                           return uint32_t(static_cast<const List*>(l->ctx)->events.size());
                       },
                       [](const cl::InputEvents* l, uint32_t i) {
                           return &static_cast<const List*>(l->ctx)->events[i].header;
                       }};
};

// Args: frames, note-offs for a note nobody holds, host values of "Output"
// spread over the block (each one a cut).
void process(benchmark::State& state) {
    const cl::Plugin* p = plugin();
    const auto frames = uint32_t(state.range(0));
    std::vector<float> left(frames), right(frames);
    float* channels[2] = {left.data(), right.data()};
    cl::AudioBuffer out{channels, nullptr, 2, 0, 0};

    List list;
    const int notes = int(state.range(1)), values = int(state.range(2));
    for (int i = 0; i < notes; ++i) {
        Event e{};
        e.note = {{sizeof(cl::NoteEvent), uint32_t(i), cl::kCoreEventSpace, cl::kNoteOff, 0},
                  -1, 0, 0, 10, 0.0};
        list.events.push_back(e);
    }
    for (int i = 0; i < values; ++i) {
        Event e{};
        e.param.header = {sizeof(cl::ParamValueEvent), uint32_t(frames * (i + 1) / (values + 1)),
                          cl::kCoreEventSpace, cl::kParamValue, 0};
        e.param.param_id = 101;
        e.param.value = 0.78;
        list.events.push_back(e);
    }
    cl::OutputEvents none{nullptr, [](const cl::OutputEvents*, const cl::EventHeader*) { return false; }};

    cl::TransportEvent transport{};
    transport.header = {sizeof transport, 0, cl::kCoreEventSpace, cl::kTransport, 0};
    transport.flags = cl::kHasTempo | cl::kHasBeatsTimeline | cl::kIsPlaying;
    transport.tempo = kTempo;
    const cl::Process block{-1, frames, &transport, nullptr, &out, 0, 1, &list.in, &none};
    for (auto _ : state) {
        p->process(p, &block);
        benchmark::DoNotOptimize(left.data());
    }
    state.counters["per sample"] =
        benchmark::Counter(double(frames), benchmark::Counter::kIsIterationInvariantRate |
                                               benchmark::Counter::kInvert);
}

BENCHMARK(process)->Args({64, 0, 0})->Args({512, 0, 0})->Args({512, 16, 0})->Args({512, 0, 8});

} // namespace
