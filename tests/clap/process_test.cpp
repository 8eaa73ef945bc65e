// Processing through the CLAP face: the VST 3 face's samples for the same
// patch, notes and transport; host values and transport changes at their own
// frame; nothing allocated on the audio thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "clap/instance.hpp"
#include "clap/product.hpp"
#include "clap_host.hpp"
#include "host/minimal_host.hpp"
#include "support/alloc_hook.hpp"

namespace {

using chost::Host;
using chost::Instance;

// Eight blocks of 512 are 4,096 frames, so a render returns 8,192 values for its two channels.
constexpr uint32_t kFrames = 512;
constexpr int kBlocks = 8;

// The engine lives inside the plugin instance, so the reference is good only as long as p is.
tl::Engine& engineOf(const Instance& p) {
    return tlclap::Instance::of(p.plugin).engine;
}

// A playing instance whose first loop is ready.
struct Ready {
    // The checks are EXPECT because a fatal gtest assertion returns from its function, which a
    // constructor does not allow. The wait makes the first block independent of how soon the loop
    // is ready.
    explicit Ready(double rate = 48000) : p(&tlclap::factory, host) {
        EXPECT_TRUE(p.activate(rate));
        EXPECT_TRUE(host::waitForLoop(engineOf(p)));
    }
    // Declared before p, whose constructor takes it: members are built in order of declaration and
    // destroyed in reverse, so the host also outlives the instance.
    Host host;
    Instance p;
};

enum class Notes { none, clap, midi };

struct Case {
    const char* what;
    bool doubles;
    bool transport; // playing at 120 BPM with Host Play on
    Notes notes;
};

// Samples of both channels over kBlocks blocks.
template <class Sample> void append(std::vector<double>& out, const Sample* left, const Sample* right) {
    for (uint32_t i = 0; i < kFrames; ++i) {
        out.push_back(left[i]);
        out.push_back(right[i]);
    }
}

// Frames over rate are seconds, and 120 BPM is two beats a second: block 4 at 44,100 Hz starts at
// 2,048 / 44,100 * 2 = 0.0929 beats. The trip through the CLAP event's fixed-point position rounds
// it as that event does, so the VST 3 side, which takes a double, is given the same position.
double beatsAt(int block, double rate) {
    const cl::TransportEvent t = chost::playing(120, block * double(kFrames) / rate * 2);
    return double(t.song_pos_beats) / double(cl::kBeatTimeFactor);
}

std::vector<double> clapRender(const Case& c, double rate) {
    Ready r(rate);
    chost::InEvents hostPlay;
    hostPlay.param(0, 102, c.transport ? 1.0 : 0.0);
    // Flushed before the first block, so Host Play has its value from frame 0, as in the VST 3
    // render, which assigns the same parameter before processing.
    r.p.params()->flush(r.p.plugin, &hostPlay.list, nullptr);
    std::vector<double> out;
    for (int b = 0; b < kBlocks; ++b) {
        chost::Block block(kFrames, c.doubles);
        chost::InEvents in;
        // Note ids and channels are not the VST 3 test's: neither face uses them.
        if (c.notes == Notes::clap && b == 0) in.note(100, true, 60, 1.0, 5, 3);
        // Block 4, frame 300 is frame 2,348 of the render. The note began at frame 100, so it is
        // held for 2,248 frames across block boundaries.
        if (c.notes == Notes::clap && b == 4) in.note(300, false, 60, 0.0, 5, 3);
        // Status 0x9n is a note on and 0x8n a note off, with the channel in the low four bits.
        // Velocity 127 is the full scale, matching 1.0 in the other two forms.
        if (c.notes == Notes::midi && b == 0) in.midi(100, 0x93, 60, 127);
        if (c.notes == Notes::midi && b == 4) in.midi(300, 0x83, 60, 0);
        const cl::TransportEvent t =
            chost::playing(120, beatsAt(b, rate), c.transport);
        EXPECT_EQ(r.p.process(block, &in, nullptr, &t), cl::kProcessContinue);
        if (c.doubles)
            append(out, block.ch64[0], block.ch64[1]);
        else
            append(out, block.ch32[0], block.ch32[1]);
    }
    return out;
}

std::vector<double> vst3Render(const Case& c, double rate) {
    host::UnitRef unit;
    // Used for the setup and for every block, which have to agree on the sample size.
    const int32_t size = c.doubles ? mv::kSample64 : mv::kSample32;
    mv::Setup setup{0, size, int32_t(kFrames), rate};
    EXPECT_EQ(unit->setup(&setup), mv::kResultOk);
    EXPECT_EQ(unit->activate(1), mv::kResultOk);
    EXPECT_EQ(unit->run(1), mv::kResultOk);
    EXPECT_EQ(unit->assign(102, c.transport ? 1.0 : 0.0), mv::kResultOk);
    EXPECT_TRUE(host::waitForLoop(unit->engine));
    std::vector<double> out;
    for (int b = 0; b < kBlocks; ++b) {
        host::Block block(int32_t(kFrames), size);
        host::EventList events;
        // Both the CLAP and the MIDI cases are held against the same VST 3 events, so they must
        // also sound alike.
        if (c.notes != Notes::none && b == 0) events.events.push_back(host::noteOn(100, 60, 1.0f));
        if (c.notes != Notes::none && b == 4) events.events.push_back(host::noteOff(300, 60));
        block.data.inputEvents = &events;
        // Only the playing flag follows the case. Tempo and position stay valid while stopped, as
        // the CLAP event also carries them then.
        const uint32_t playing = c.transport ? uint32_t(mv::Context::kPlaying) : 0u;
        block.transport(playing | mv::Context::kTempoValid | mv::Context::kProjectTimeMusicValid,
                        120, beatsAt(b, rate));
        EXPECT_EQ(unit->process(&block.data), mv::kResultOk);
        if (c.doubles)
            append(out, block.ch64[0], block.ch64[1]);
        else
            append(out, block.ch32[0], block.ch32[1]);
    }
    return out;
}

TEST(ClapProcess, GivesTheVst3FacesSamplesForTheSamePatch) {
    const Case cases[] = {
        {"transport, 32-bit", false, true, Notes::none},
        {"transport, 64-bit", true, true, Notes::none},
        {"notes", false, false, Notes::clap},
        {"MIDI notes", false, false, Notes::midi},
    };
    for (const Case& c : cases) {
        const std::vector<double> clap = clapRender(c, 44100);
        const std::vector<double> vst3 = vst3Render(c, 44100);
        ASSERT_EQ(clap.size(), vst3.size());
        // Differences are counted, not expected one by one, so a mismatch gives one message and
        // not thousands.
        size_t differ = 0, sounding = 0;
        for (size_t i = 0; i < clap.size(); ++i) {
            differ += clap[i] != vst3[i];
            sounding += clap[i] != 0;
        }
        EXPECT_EQ(differ, 0u) << c.what;
        // Two silent renders would match as well, so more than a quarter of the values, 2,048 of
        // 8,192, must be nonzero.
        EXPECT_GT(sounding, clap.size() / 4) << c.what << ": the case plays";
    }
}

// `frames` of both channels of a 32-bit block.
std::vector<float> samples(const chost::Block& block, uint32_t from, uint32_t to) {
    // The range runs from `from` up to but not including `to`, all of the left channel first and
    // then the right: the layout joined() also gives.
    std::vector<float> out(block.ch32[0] + from, block.ch32[0] + to);
    out.insert(out.end(), block.ch32[1] + from, block.ch32[1] + to);
    return out;
}

// Both left parts come before both right parts, so blocks of 375 and 137 frames line up with a
// single block of 512.
std::vector<float> joined(const chost::Block& a, const chost::Block& b) {
    std::vector<float> out(a.ch32[0], a.ch32[0] + a.data.frames_count);
    out.insert(out.end(), b.ch32[0], b.ch32[0] + b.data.frames_count);
    out.insert(out.end(), a.ch32[1], a.ch32[1] + a.data.frames_count);
    out.insert(out.end(), b.ch32[1], b.ch32[1] + b.data.frames_count);
    return out;
}

TEST(ClapProcess, HostChangesTakeEffectAtTheirOwnFrame) {
    struct Change {
        const char* what;
        std::function<void(chost::InEvents&, uint32_t at)> add;
    };
    // A jump: without it the position at frame 375 would be 1 + 1/64 beats. The lambda below holds
    // a reference to this event, so it has to outlive the calls.
    const cl::TransportEvent later = chost::playing(120, 3.5);
    const Change changes[] = {
        {"Output", [](chost::InEvents& in, uint32_t at) { in.param(at, 101, 0.3); }},
        {"transport", [&](chost::InEvents& in, uint32_t at) { in.transport(at, later); }},
    };
    const cl::TransportEvent start = chost::playing(120, 1.0);
    for (const Change& change : changes) {
        // One block with the change at frame 375 against two blocks cut there
        // (375 frames at 120 BPM are 1/64 beat: the same position either way).
        Ready whole, cut;
        for (Ready* r : {&whole, &cut}) {
            chost::InEvents on;
            on.param(0, 102, 1.0);
            r->p.params()->flush(r->p.plugin, &on.list, nullptr);
        }
        chost::Block one(kFrames);
        chost::InEvents in;
        // The same function places the change at 375 here and at 0 in the second cut block, so the
        // two runs differ only in where the block ends.
        change.add(in, 375);
        whole.p.process(one, &in, nullptr, &start);

        chost::Block first(375), second(kFrames - 375);
        cut.p.process(first, nullptr, nullptr, &start);
        chost::InEvents atStart;
        change.add(atStart, 0);
        // 375 / 48,000 is 1/128 of a second, or 1/64 beat, which a double holds exactly. In the
        // transport case the event at frame 0 has to win over this position, as it does in
        // mid-block in the whole run.
        const cl::TransportEvent moved = chost::playing(120, 1.0 + 1.0 / 64);
        cut.p.process(second, &atStart, nullptr, &moved);

        EXPECT_EQ(samples(one, 0, kFrames), joined(first, second)) << change.what;
    }
}

TEST(ClapProcess, AllocatesNothingWithNotesValuesTransportAndPanelEdits) {
    Ready r;
    tl::ControlSink& sink = tlclap::Instance::of(r.p.plugin);
    chost::Block block32(kFrames), block64(kFrames, true);
    chost::InEvents in;
    // CLAP wants an event list sorted by time, so the frames rise from 0 to 400.
    in.param(0, 102, 1.0);
    in.note(10, true, 60, 0.9);
    in.midi(20, 0x90, 62, 100);
    in.param(100, 101, 0.4);
    in.transport(300, chost::playing(90, 8));
    in.note(400, false, 60, 0);
    chost::OutEvents out;
    out.room = 0; // the list itself would allocate: the face's side is what counts
    const cl::TransportEvent t = chost::playing(120, 2);
    // A complete gesture made from the panel's side before counting starts: only the processing is
    // measured.
    sink.begin(100);
    sink.edit(100, 0.5);
    sink.end(100);

    // Blocks and event lists are built above this line because building them may allocate.
    testing_support::AllocGuard guard;
    for (int i = 0; i < 4; ++i) {
        r.p.process(block32, &in, &out, &t);
        // The 64-bit block goes without a transport on the even rounds, so both paths run under
        // the guard.
        r.p.process(block64, &in, &out, i % 2 ? &t : nullptr);
    }
    // Counting ends before the expectations. Frees count too, as releasing memory can stall the
    // audio thread just as allocating can.
    const testing_support::AllocCount counted = guard.finish();
    EXPECT_EQ(counted.allocations, 0u);
    EXPECT_EQ(counted.frees, 0u);
}

TEST(ClapProcess, SkipsWhatItCannotWriteAndKeepsTheTempo) {
    Ready r;
    chost::Block mono(kFrames);
    // The descriptor now offers one channel. The first sample must keep its fill value, while the
    // tempo is still taken from the transport and kept to two decimals: 133.333 becomes 133.33.
    mono.out.channel_count = 1;
    const cl::TransportEvent t = chost::playing(133.333, 0);
    EXPECT_EQ(r.p.process(mono, nullptr, nullptr, &t), cl::kProcessContinue);
    EXPECT_EQ(mono.f32[0], float(chost::Block::kUntouched));
    EXPECT_EQ(engineOf(r.p).hostTempo.load(), 133.33);

    chost::Block none(0);
    none.data.audio_outputs_count = 0;
    EXPECT_EQ(r.p.process(none, nullptr, nullptr, nullptr), cl::kProcessContinue);
    // Called on the plugin itself, since the point is a null process pointer.
    EXPECT_EQ(r.p.plugin->process(r.p.plugin, nullptr), cl::kProcessError);
}

// The loudest sample of a 32-bit block.
float peak(const chost::Block& block) {
    float most = 0;
    for (float v : block.f32)
        most = std::max(most, std::fabs(v));
    return most;
}

// A note off in a block the player cannot write still ends the note.
TEST(ClapProcess, NotesInBlocksWithoutFramesOrOutputsReachThePlayer) {
    struct Case {
        const char* what;
        uint32_t frames;
        uint32_t outputs;
        uint32_t channels;
    };
    const Case cases[] = {
        {"no frames", 0, 1, 2}, {"no outputs", kFrames, 0, 2}, {"mono output", kFrames, 1, 1}};
    for (const Case& c : cases) {
        Ready r;
        chost::Block first(kFrames);
        chost::InEvents on;
        on.note(0, true, 60, 1.0);
        r.p.process(first, &on);
        // The note must be heard first, or the silence at the end would prove nothing.
        EXPECT_GT(peak(first), 0.01f) << c.what << ": the note sounds";

        chost::Block odd(c.frames);
        // Only the counts in the descriptors change. The note off sits at frame 0 even in the
        // block of no frames.
        odd.data.audio_outputs_count = c.outputs;
        odd.out.channel_count = c.channels;
        chost::InEvents off;
        off.note(0, false, 60, 0.0);
        EXPECT_EQ(r.p.process(odd, &off), cl::kProcessContinue) << c.what;
        chost::Block later(kFrames);
        // The same block is reused, so peak() sees only the last pass, frames 1,536 to 2,048 after
        // the odd block. That leaves the note three blocks to fade.
        for (int i = 0; i < 4; ++i)
            r.p.process(later);
        EXPECT_EQ(peak(later), 0.0f) << c.what << ": the note ended";
    }
}

// Calls out of the host's order are refused, and change nothing.
TEST(ClapProcess, RefusesCallsOutOfOrder) {
    Host host;
    // Not a Ready, which would activate the instance and hide the first refusals.
    Instance p(&tlclap::factory, host);
    const cl::Plugin* plugin = p.plugin;
    chost::Block block(kFrames);
    EXPECT_EQ(p.process(block), cl::kProcessError) << "inactive";
    // With the thread right, being inactive is the only reason left to refuse. The steps below
    // likewise change one condition at a time.
    host.audioThread = true;
    EXPECT_FALSE(plugin->start_processing(plugin)) << "inactive";
    host.audioThread = false;

    host.mainThread = false;
    EXPECT_FALSE(plugin->activate(plugin, 48000, 1, 512)) << "off the main thread";
    host.mainThread = true;
    ASSERT_TRUE(plugin->activate(plugin, 48000, 1, 512));
    EXPECT_FALSE(plugin->activate(plugin, 44100, 1, 512)) << "twice";
    // Still the first rate: the refused second call asked for 44,100.
    EXPECT_EQ(engineOf(p).sampleRate, 48000);
    EXPECT_FALSE(plugin->start_processing(plugin)) << "off the audio thread";
    host.audioThread = true;
    EXPECT_TRUE(plugin->start_processing(plugin));
    EXPECT_FALSE(plugin->start_processing(plugin)) << "twice";
    EXPECT_EQ(p.process(block), cl::kProcessContinue);
    plugin->stop_processing(plugin);
    host.audioThread = false;
    plugin->deactivate(plugin);
    EXPECT_EQ(p.process(block), cl::kProcessError) << "deactivated";
}

} // namespace
