// The LV2 face's run beside the engine's player: what reading the atom
// sequence, the control ports and the transport costs per block.
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <lv2/atom/forge.h>
#include <lv2/midi/midi.h>
#include <lv2/time/time.h>

#include "lv2/plugin.hpp"

namespace {

// The default patch's tempo, so the host tempo causes no new render.
constexpr float kTempo = 122.0f;

LV2_URID mapUri(LV2_URID_Map_Handle handle, const char* uri) {
    auto* ids = static_cast<std::map<std::string, LV2_URID>*>(handle);
    return ids->emplace(uri, LV2_URID(ids->size() + 1)).first->second;
}

std::map<std::string, LV2_URID> ids;
LV2_URID_Map uridMap{&ids, mapUri};

// One instance for every benchmark, playing its rendered loop in preview.
tllv2::Plugin& plugin() {
    static tllv2::Plugin* shared = [] {
        auto* p = new tllv2::Plugin(48000, &uridMap);
        while (!p->engine.live.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        p->activate();
        p->engine.preview.store(true);
        return p;
    }();
    return *shared;
}

// A sequence with a transport position and `notes` note-offs for a note nobody holds.
std::vector<uint64_t> sequence(int notes) {
    std::vector<uint64_t> buffer(4096);
    LV2_Atom_Forge forge;
    lv2_atom_forge_init(&forge, &uridMap);
    lv2_atom_forge_set_buffer(&forge, reinterpret_cast<uint8_t*>(buffer.data()), buffer.size() * 8);
    LV2_Atom_Forge_Frame seq, obj;
    lv2_atom_forge_sequence_head(&forge, &seq, 0);
    lv2_atom_forge_frame_time(&forge, 0);
    lv2_atom_forge_object(&forge, &obj, 0, uridMap.map(&ids, LV2_TIME__Position));
    lv2_atom_forge_key(&forge, uridMap.map(&ids, LV2_TIME__speed));
    lv2_atom_forge_float(&forge, 1.0f);
    lv2_atom_forge_key(&forge, uridMap.map(&ids, LV2_TIME__bar));
    lv2_atom_forge_long(&forge, 0);
    lv2_atom_forge_key(&forge, uridMap.map(&ids, LV2_TIME__barBeat));
    lv2_atom_forge_float(&forge, 0.0f);
    lv2_atom_forge_key(&forge, uridMap.map(&ids, LV2_TIME__beatsPerMinute));
    lv2_atom_forge_float(&forge, kTempo);
    lv2_atom_forge_pop(&forge, &obj);
    for (int i = 0; i < notes; ++i) {
        const uint8_t off[3] = {0x80, 10, 0};
        lv2_atom_forge_frame_time(&forge, i);
        lv2_atom_forge_atom(&forge, 3, uridMap.map(&ids, LV2_MIDI__MidiEvent));
        lv2_atom_forge_write(&forge, off, 3);
    }
    lv2_atom_forge_pop(&forge, &seq);
    return buffer;
}

// Args: frames, note events in the block.
void run(benchmark::State& state) {
    tllv2::Plugin& p = plugin();
    const auto frames = uint32_t(state.range(0));
    std::vector<float> left(frames), right(frames);
    float controls[4] = {100.0f, -4.316216f, 0.0f, 1.0f};
    const std::vector<uint64_t> events = sequence(int(state.range(1)));
    p.connect(tllv2::kEvents, const_cast<uint64_t*>(events.data()));
    p.connect(tllv2::kLeft, left.data());
    p.connect(tllv2::kRight, right.data());
    for (uint32_t i = 0; i < 4; ++i)
        p.connect(tllv2::kMixPort + i, &controls[i]);
    for (auto _ : state) {
        p.run(frames);
        benchmark::DoNotOptimize(left.data());
    }
    state.counters["per sample"] =
        benchmark::Counter(double(frames), benchmark::Counter::kIsIterationInvariantRate |
                                               benchmark::Counter::kInvert);
}

BENCHMARK(run)->Args({64, 0})->Args({512, 0})->Args({512, 16});

} // namespace
