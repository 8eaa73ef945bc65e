// The unit's process call against the engine's player alone: what the host
// boundary (parameter queues, transport, note list) costs per block.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>
#include <vector>

#include "host/unit.hpp"

namespace {

// The default patch's tempo, so the host tempo causes no new render.
constexpr double kTempo = 122.0;

// A host parameter queue with one point, as a host sends an automated value.
class OnePoint : public mv::Queue {
  public:
    mv::Result query(const char*, void**) override { return mv::kNoInterface; }
    uint32_t retainRef() override { return 1; }
    uint32_t dropRef() override { return 1; }
    uint32_t getParameterId() override { return 101; }
    int32_t getPointCount() override { return 1; }
    mv::Result getPoint(int32_t, int32_t* offset, double* value) override {
        *offset = 0;
        *value = 0.78;
        return mv::kResultOk;
    }
    mv::Result addPoint(int32_t, double, int32_t*) override { return mv::kResultFalse; }
};

class OneQueue : public mv::Changes {
  public:
    mv::Result query(const char*, void**) override { return mv::kNoInterface; }
    uint32_t retainRef() override { return 1; }
    uint32_t dropRef() override { return 1; }
    int32_t getParameterCount() override { return 1; }
    mv::Queue* getParameterData(int32_t) override { return &queue; }
    mv::Queue* addParameterData(const uint32_t*, int32_t*) override { return nullptr; }
    OnePoint queue;
};

// `count` note-offs for a note nobody holds.
class Notes : public mv::Events {
  public:
    explicit Notes(int32_t count) : count(count) {}
    mv::Result query(const char*, void**) override { return mv::kNoInterface; }
    uint32_t retainRef() override { return 1; }
    uint32_t dropRef() override { return 1; }
    int32_t getEventCount() override { return count; }
    mv::Result getEvent(int32_t index, mv::Event* event) override {
        *event = {};
        event->sampleOffset = index;
        event->type = mv::kNoteOffEvent;
        event->noteOff.pitch = 10;
        return mv::kResultOk;
    }
    mv::Result addEvent(mv::Event*) override { return mv::kResultFalse; }
    int32_t count;
};

// One instance for every benchmark, playing its rendered loop in preview.
tlvst::Unit& unit() {
    static tlvst::Unit* shared = [] {
        auto* u = new tlvst::Unit();
        while (!u->engine.live.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        mv::Setup setup{0, mv::kSample32, 512, 48000};
        u->setup(&setup);
        u->activate(1);
        u->run(1);
        u->engine.preview.store(true);
        return u;
    }();
    return *shared;
}

void perSample(benchmark::State& state, int64_t frames) {
    state.SetItemsProcessed(state.iterations() * frames);
    state.counters["per sample"] =
        benchmark::Counter(double(frames), benchmark::Counter::kIsIterationInvariantRate |
                                               benchmark::Counter::kInvert);
}

template <class Sample> void process(benchmark::State& state) {
    tlvst::Unit& u = unit();
    const auto frames = int32_t(state.range(0));
    std::vector<Sample> left(frames), right(frames);
    Sample* channels[2] = {left.data(), right.data()};
    mv::Buffers out{};
    out.numChannels = 2;
    if constexpr (sizeof(Sample) == 8)
        out.channelBuffers64 = channels;
    else
        out.channelBuffers32 = channels;
    mv::Context context{};
    context.state =
        mv::Context::kPlaying | mv::Context::kTempoValid | mv::Context::kProjectTimeMusicValid;
    context.tempo = kTempo;
    OneQueue changes;
    Notes events(0);
    mv::Block data{};
    data.symbolicSampleSize = sizeof(Sample) == 8 ? mv::kSample64 : mv::kSample32;
    data.numSamples = frames;
    data.numOutputs = 1;
    data.outputs = &out;
    data.inputParameterChanges = &changes;
    data.inputEvents = &events;
    data.processContext = &context;
    for (auto _ : state) {
        u.process(&data);
        benchmark::DoNotOptimize(left.data());
        context.projectTimeMusic += frames * kTempo / (60.0 * 48000);
    }
    perSample(state, frames);
}

template <class Sample> void play(benchmark::State& state) {
    tl::Engine& engine = unit().engine;
    const auto frames = int32_t(state.range(0));
    std::vector<Sample> left(frames), right(frames);
    tl::Clock clock{true, true, 0, kTempo};
    for (auto _ : state) {
        engine.play<Sample>(left.data(), right.data(), frames, clock, nullptr, 0);
        benchmark::DoNotOptimize(left.data());
        clock.position += frames * kTempo / (60.0 * 48000);
    }
    perSample(state, frames);
}

// Everything process does but play: a null channel pointer stops it just
// before the player. Argument: note events in the block.
void boundary(benchmark::State& state) {
    tlvst::Unit& u = unit();
    float sample = 0;
    float* channels[2] = {&sample, nullptr};
    mv::Buffers out{};
    out.numChannels = 2;
    out.channelBuffers32 = channels;
    mv::Context context{};
    context.state = mv::Context::kPlaying | mv::Context::kTempoValid;
    context.tempo = kTempo;
    OneQueue changes;
    Notes events(int32_t(state.range(0)));
    mv::Block data{};
    data.numSamples = 512;
    data.numOutputs = 1;
    data.outputs = &out;
    data.inputParameterChanges = &changes;
    data.inputEvents = &events;
    data.processContext = &context;
    for (auto _ : state)
        benchmark::DoNotOptimize(u.process(&data));
}

BENCHMARK(boundary)->Arg(0)->Arg(16);
BENCHMARK_TEMPLATE(process, float)->Arg(64)->Arg(512);
BENCHMARK_TEMPLATE(play, float)->Arg(64)->Arg(512);
BENCHMARK_TEMPLATE(process, double)->Arg(64)->Arg(512);
BENCHMARK_TEMPLATE(play, double)->Arg(64)->Arg(512);

} // namespace
