// The LV2 face through a lilv host of our own, against the VST 3 face with
// the same patch: the same samples and the same state bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/probe.hpp"
#include "host/minimal_host.hpp"
#include "instrument/params.hpp"
#include "lv2/plugin.hpp"
#include "lv2/ui.hpp"
#include "lv2_host.hpp"

namespace {

constexpr double kRate = 48000;
constexpr int32_t kFrames = 512;

std::vector<uint8_t> vstState(tlvst::Unit& unit) {
    host::Stream stream(1 << 20);
    EXPECT_EQ(unit.store(&stream), mv::kResultOk);
    return stream.bytes;
}

tl::Engine& engineOf(lv2host::Instance& i) {
    return static_cast<tllv2::Plugin*>(lilv_instance_get_handle(i.instance))->engine;
}

class Lv2 : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_NE(world.plugin, nullptr) << TESK_LV2_BUNDLE; }
    lv2host::World world;
    lv2host::Urids urids;
};

TEST_F(Lv2, PlaysNotesAndTransportSampleForSampleAsTheVst3Face) {
    // One patch, restored into both faces.
    std::vector<uint8_t> patch;
    {
        host::UnitRef source;
        source->assign(tli::kMix, 0.7);
        ASSERT_TRUE(host::waitForLoop(source->engine));
        patch = vstState(*source);
    }
    host::UnitRef vst;
    mv::Setup setup{0, mv::kSample32, kFrames, kRate};
    ASSERT_EQ(vst->setup(&setup), mv::kResultOk);
    vst->activate(1);
    vst->run(1);
    host::Stream in(1 << 20);
    in.bytes = patch;
    ASSERT_EQ(vst->restore(&in), mv::kResultOk);

    lv2host::Instance lv2(world, urids, kRate, kFrames);
    ASSERT_NE(lv2.instance, nullptr);
    ASSERT_EQ(lv2.restore(patch), LV2_STATE_SUCCESS);
    lv2.controls[0] = 70.0f; // what the host shows for 0.7
    // Restores render on the worker: both faces play the restored loop.
    ASSERT_TRUE(host::waitForPublished(vst->engine));
    ASSERT_TRUE(host::waitForPublished(engineOf(lv2)));
    const double tempo = double(float(vst->engine.snapshot().patch.tempo));

    // Blocks 0-9 stopped with notes; 10 starts the transport at bar 0 with
    // Host Play on; 30 jumps to bar 3; the positions between are the
    // plug-in's own. A note at an offset and a note on at velocity 0 on the way.
    struct Note {
        int block;
        int32_t offset;
        uint8_t status, pitch, velocity;
    };
    const Note notes[] = {{1, 0, 0x90, 60, 100},  {3, 17, 0x90, 62, 127}, {5, 300, 0x80, 60, 0},
                          {6, 511, 0x90, 62, 0},  {8, 40, 0x91, 64, 64},  {12, 100, 0x80, 64, 0},
                          {33, 200, 0x90, 65, 90}};
    double beats = 0;
    bool playing = false;
    std::vector<float> a, b;
    host::Block block(kFrames);
    for (int n = 0; n < 48; ++n) {
        host::EventList list;
        for (const Note& note : notes) {
            if (note.block != n) continue;
            lv2.midi(note.offset, note.status, note.pitch, note.velocity);
            const bool on = (note.status & 0xF0) == 0x90 && note.velocity > 0;
            list.events.push_back(on ? host::noteOn(note.offset, note.pitch, note.velocity / 127.0f)
                                     : host::noteOff(note.offset, note.pitch));
        }
        if (n == 10 || n == 30) {
            const int64_t bar = n == 10 ? 0 : 3;
            lv2.position(1.0f, bar, 0.0f, float(tempo));
            beats = double(bar) * 4.0;
            playing = true;
            vst->assign(tli::kHostPlay, 1.0);
            lv2.controls[2] = 1.0f;
        }
        block.data.inputEvents = &list;
        if (playing)
            block.transport(mv::Context::kPlaying | mv::Context::kProjectTimeMusicValid |
                                mv::Context::kTempoValid,
                            tempo, beats);
        else
            block.data.processContext = nullptr;
        ASSERT_EQ(vst->process(&block.data), mv::kResultOk);
        lv2.run(kFrames);
        a.insert(a.end(), block.f32.begin(), block.f32.end());
        b.insert(b.end(), lv2.left.begin(), lv2.left.end());
        b.insert(b.end(), lv2.right.begin(), lv2.right.end());
        if (playing) beats += double(kFrames) * tempo / (60.0 * kRate) * 1.0;
    }
    double energy = 0;
    for (float v : a)
        energy += std::fabs(v);
    EXPECT_GT(energy, 1.0) << "the comparison is not of silence";
    ASSERT_EQ(a.size(), b.size());
    size_t differ = 0, first = a.size();
    for (size_t i = 0; i < a.size(); ++i)
        if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0 && differ++ == 0) first = i;
    if (differ)
        ADD_FAILURE() << "first at block " << first / (2 * kFrames) << ", frame "
                      << first % (2 * kFrames) << ": " << a[first] << " vs " << b[first];
    EXPECT_EQ(differ, 0u) << "of " << a.size() << " samples";
    EXPECT_EQ(lv2.saved(), vstState(*vst));
}

// lilv's own state API: from the instance, to text and back, into another
// instance. A short sample keeps the text small.
TEST_F(Lv2, StateThroughLilvHasTheVst3FacesBytes) {
    host::UnitRef vst;
    vst->engine.install(tl::shortSource(4800));
    vst->assign(tli::kMix, 0.25);
    vst->assign(tli::kBypass, 1.0);
    vst->assign(tli::kLevel, 0.5);
    ASSERT_TRUE(host::waitForLoop(vst->engine));
    const std::vector<uint8_t> bytes = vstState(*vst);

    lv2host::Instance from(world, urids, kRate, kFrames);
    ASSERT_EQ(from.restore(bytes), LV2_STATE_SUCCESS);
    EXPECT_EQ(from.saved(), bytes);

    auto portValue = [](const char*, void* user, uint32_t* size, uint32_t* type) -> const void* {
        (void)user;
        *size = 0;
        *type = 0;
        return nullptr;
    };
    LilvState* state = lilv_state_new_from_instance(
        world.plugin, from.instance, &urids.map, nullptr, nullptr, nullptr, nullptr, portValue,
        nullptr, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, nullptr);
    ASSERT_NE(state, nullptr);
    char* text = lilv_state_to_string(world.world, &urids.map, &urids.unmap, state,
                                      "urn:test:state", nullptr);
    ASSERT_NE(text, nullptr);
    LilvState* again = lilv_state_new_from_string(world.world, &urids.map, text);
    lilv_free(text);
    ASSERT_NE(again, nullptr);

    lv2host::Instance to(world, urids, kRate, kFrames);
    lilv_state_restore(again, to.instance, nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(to.saved(), bytes);
    EXPECT_EQ(engineOf(to).mix.load(), 0.25);
    EXPECT_EQ(engineOf(to).bypass.load(), 1.0);
    lilv_state_free(again);
    lilv_state_free(state);
}

TEST_F(Lv2, RefusesDamagedStateAndKeepsWhatItHad) {
    host::UnitRef vst;
    vst->assign(tli::kMix, 0.25);
    const std::vector<uint8_t> good = vstState(*vst);

    lv2host::Instance p(world, urids, kRate, kFrames);
    const std::vector<uint8_t> before = p.saved();
    ASSERT_FALSE(before.empty());
    std::vector<uint8_t> wrongMagic = good;
    wrongMagic[0] ^= 0xFF;
    std::vector<uint8_t> flipped = good;
    flipped[good.size() / 2] ^= 0x55;
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        LV2_URID type;
        bool present;
        LV2_State_Status status;
    };
    const Case cases[] = {
        {"cut short", std::vector<uint8_t>(good.begin(), good.begin() + ptrdiff_t(good.size() / 3)),
         0, true, LV2_STATE_ERR_UNKNOWN},
        {"wrong magic", wrongMagic, 0, true, LV2_STATE_ERR_UNKNOWN},
        {"empty", {}, 0, true, LV2_STATE_ERR_UNKNOWN},
        {"not a chunk", good, urids(LV2_ATOM__String), true, LV2_STATE_ERR_BAD_TYPE},
        {"missing", good, 0, false, LV2_STATE_ERR_NO_PROPERTY},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(p.restore(c.bytes, c.type, c.present), c.status) << c.what;
        EXPECT_EQ(p.saved(), before) << c.what;
    }
    // A flipped byte inside may still read as a patch; whatever it does, it
    // either changes the state wholly or not at all, and never crashes.
    if (p.restore(flipped) != LV2_STATE_SUCCESS) {
        EXPECT_EQ(p.saved(), before);
    }
    EXPECT_EQ(p.restore(good), LV2_STATE_SUCCESS);
    EXPECT_EQ(p.saved(), good);
}

// A port value reaches its cell only when it moved and differs from what the
// cell shows: the default dB value leaves 0.78 alone, and a restored state
// keeps its values while the host's ports stand still.
TEST_F(Lv2, PortsMoveCellsOnlyWhenTheyChange) {
    lv2host::Instance p(world, urids, kRate, kFrames);
    tl::Engine& e = engineOf(p);
    p.run(64);
    EXPECT_EQ(e.level.load(), 0.78);
    EXPECT_EQ(e.mix.load(), 1.0);
    EXPECT_EQ(e.bypass.load(), 0.0);

    host::UnitRef vst;
    vst->assign(tli::kMix, 0.25);
    ASSERT_EQ(p.restore(vstState(*vst)), LV2_STATE_SUCCESS);
    p.run(64);
    EXPECT_EQ(e.mix.load(), 0.25) << "ports unchanged since the last block";

    struct Case {
        int port;
        float value;
        std::atomic<double>* cell;
        double expect;
    };
    const Case cases[] = {
        {0, 50.0f, &e.mix, 0.5},     {1, -120.0f, &e.level, 0.0}, {1, 0.0f, &e.level, 1.0},
        {2, 1.0f, &e.hostPlay, 1.0}, {3, 0.0f, &e.bypass, 1.0}, // the host's enable switch off
        {3, 1.0f, &e.bypass, 0.0},   {0, NAN, &e.mix, 0.5},     // ignored
    };
    for (const Case& c : cases) {
        p.controls[c.port] = c.value;
        p.run(64);
        EXPECT_EQ(c.cell->load(), c.expect) << c.port << " " << c.value;
    }
    p.controls[1] = -4.316216f;
    p.run(64);
    EXPECT_NEAR(e.level.load(), 0.78, 1e-6);
}

// The UI's control sink marks the state changed: the next run, and only it,
// tells the host on the notify port; port changes, which the host made, and
// a notify buffer too small for the event tell nothing, and the change waits.
TEST_F(Lv2, TellsTheHostOfPanelEditsOnTheNotifyPort) {
    lv2host::Instance p(world, urids, kRate, kFrames);
    auto* plugin = static_cast<tllv2::Plugin*>(lilv_instance_get_handle(p.instance));
    tllv2::Ui sink(plugin, nullptr, nullptr);
    p.run(64);
    EXPECT_EQ(p.stateChanges(), 0);
    p.controls[0] = 40.0f;
    p.run(64);
    EXPECT_EQ(p.stateChanges(), 0) << "a port change";

    sink.dirty();
    p.run(0);
    EXPECT_EQ(p.stateChanges(), 1);
    p.run(64);
    EXPECT_EQ(p.stateChanges(), 0) << "told once";

    sink.dirty();
    sink.dirty();
    const std::vector<uint64_t> roomy = p.notify;
    p.notify.resize(2); // room for an empty sequence only
    p.run(64);
    EXPECT_EQ(p.stateChanges(), 0);
    p.notify = roomy;
    lilv_instance_connect_port(p.instance, tllv2::kNotify, p.notify.data());
    p.run(64);
    EXPECT_EQ(p.stateChanges(), 1) << "kept until there was room";
}

// Notes in run(0) reach the player: a note on starts the loop, a note off ends it.
TEST_F(Lv2, NotesInABlockWithoutFramesReachThePlayer) {
    lv2host::Instance p(world, urids, kRate, kFrames);
    ASSERT_TRUE(host::waitForLoop(engineOf(p)));
    auto peak = [&] {
        float most = 0;
        for (size_t i = 0; i < p.left.size(); ++i)
            most = std::max({most, std::fabs(p.left[i]), std::fabs(p.right[i])});
        return most;
    };
    p.midi(0, 0x90, 60, 127);
    p.run(0);
    p.run(kFrames);
    EXPECT_GT(peak(), 0.01f) << "the note on";
    p.midi(0, 0x80, 60, 0);
    p.run(0);
    for (int i = 0; i < 4; ++i)
        p.run(kFrames);
    EXPECT_EQ(peak(), 0.0f) << "the note off";
}

} // namespace
