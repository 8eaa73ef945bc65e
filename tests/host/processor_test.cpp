#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "host/minimal_host.hpp"
#include "host/process.hpp"
#include "support/alloc_hook.hpp"

namespace {

using host::Block;
using host::UnitRef;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct Cells {
    double mix, level, hostPlay, bypass;
};

Cells cells(const tl::Engine& e) {
    return {e.mix.load(), e.level.load(), e.hostPlay.load(), e.bypass.load()};
}

TEST(Process, TakesTheLastPointOfEachKnownParameter) {
    struct Row {
        const char* what;
        uint32_t id;
        std::vector<host::Point> points;
        Cells expected;
    };
    const Row rows[] = {
        {"last point wins", 100, {{0, 0.2}, {40, 0.9}}, {0.9, 0.78, 0, 0}},
        {"offset ignored", 101, {{63, 0.5}}, {1.0, 0.5, 0, 0}},
        {"clamped above", 101, {{0, 1.5}}, {1.0, 1.0, 0, 0}},
        {"clamped below", 100, {{0, -0.2}}, {0.0, 0.78, 0, 0}},
        {"bypass below half", 103, {{0, 0.49}}, {1.0, 0.78, 0, 0}},
        {"bypass at half", 103, {{0, 0.5}}, {1.0, 0.78, 0, 1}},
        {"host play snapped", 102, {{0, 0.7}}, {1.0, 0.78, 1, 0}},
        {"NaN ignored", 100, {{0, 0.3}, {1, kNaN}}, {1.0, 0.78, 0, 0}},
        {"infinity ignored", 101, {{0, kInf}}, {1.0, 0.78, 0, 0}},
        {"unknown id", 104, {{0, 0.1}}, {1.0, 0.78, 0, 0}},
        {"no points", 100, {}, {1.0, 0.78, 0, 0}},
    };
    for (const Row& row : rows) {
        UnitRef unit;
        host::Queue queue(row.id, row.points);
        host::Changes changes;
        changes.queues = {nullptr, &queue};
        Block block(0); // an empty block still flushes parameters
        block.data.inputParameterChanges = &changes;
        EXPECT_EQ(unit->process(&block.data), mv::kResultOk) << row.what;
        const Cells got = cells(unit->engine);
        EXPECT_EQ(got.mix, row.expected.mix) << row.what;
        EXPECT_EQ(got.level, row.expected.level) << row.what;
        EXPECT_EQ(got.hostPlay, row.expected.hostPlay) << row.what;
        EXPECT_EQ(got.bypass, row.expected.bypass) << row.what;
    }
}

TEST(Process, SkipsQueuesWhosePointCannotBeRead) {
    UnitRef unit;
    host::Queue broken(100, {{0, 0.1}});
    broken.failPoints = true;
    host::Queue good(101, {{0, 0.25}});
    host::Changes changes;
    changes.queues = {&broken, &good};
    Block block(32);
    block.data.inputParameterChanges = &changes;
    EXPECT_EQ(unit->process(&block.data), mv::kResultOk);
    EXPECT_EQ(unit->engine.mix.load(), 1.0);
    EXPECT_EQ(unit->engine.level.load(), 0.25);
}

TEST(Process, ReadsTheTransport) {
    tl::Engine engine(false);
    using C = mv::Context;
    struct Row {
        uint32_t state;
        double tempo, position;
        tl::Clock clock;
        double hostTempo; // after the call; starts at 77
    };
    const Row rows[] = {
        {C::kPlaying | C::kTempoValid | C::kProjectTimeMusicValid,
         120.004,
         18,
         {true, true, 18, 120.004},
         120.0},
        {C::kTempoValid, 120.125, 18, {false, false, 0, 120.125}, 120.13},
        {C::kTempoValid, 350, 0, {false, false, 0, 350}, 77},
        {C::kTempoValid, 39.99, 0, {false, false, 0, 39.99}, 77},
        {C::kTempoValid, 40, 0, {false, false, 0, 40}, 40},
        {C::kTempoValid, 300, 0, {false, false, 0, 300}, 300},
        {C::kTempoValid, kNaN, 0, {false, false, 0, kNaN}, 77},
        {C::kPlaying, 120, 4, {true, false, 0, 0}, 77},
        {C::kProjectTimeMusicValid, 120, 4.5, {false, true, 4.5, 0}, 77},
    };
    for (const Row& row : rows) {
        engine.hostTempo.store(77);
        mv::Context context{};
        context.state = row.state;
        context.tempo = row.tempo;
        context.projectTimeMusic = row.position;
        const tl::Clock clock = tlvst::readClock(engine, &context);
        EXPECT_EQ(clock.playing, row.clock.playing);
        EXPECT_EQ(clock.positionValid, row.clock.positionValid);
        EXPECT_EQ(clock.position, row.clock.position);
        if (std::isnan(row.clock.tempo)) {
            EXPECT_TRUE(std::isnan(clock.tempo));
        } else {
            EXPECT_EQ(clock.tempo, row.clock.tempo);
        }
        EXPECT_EQ(engine.hostTempo.load(), row.hostTempo) << row.tempo;
    }

    engine.hostTempo.store(77);
    const tl::Clock none = tlvst::readClock(engine, nullptr);
    EXPECT_FALSE(none.playing || none.positionValid);
    EXPECT_EQ(none.position, 0);
    EXPECT_EQ(none.tempo, 0);
    EXPECT_EQ(engine.hostTempo.load(), 77);
}

TEST(Process, StoresTheRoundedHostTempoEvenForAnEmptyBlock) {
    UnitRef unit;
    Block block(0);
    block.transport(mv::Context::kTempoValid, 120.125);
    EXPECT_EQ(unit->process(&block.data), mv::kResultOk);
    EXPECT_EQ(unit->engine.hostTempo.load(), 120.13);
    block.transport(mv::Context::kTempoValid, 350);
    EXPECT_EQ(unit->process(&block.data), mv::kResultOk);
    EXPECT_EQ(unit->engine.hostTempo.load(), 120.13);
}

TEST(Process, TurnsNoteEventsIntoTriggers) {
    host::EventList list;
    mv::Event poly{};
    poly.type = 3; // polyphonic pressure: not a note
    list.events = {
        host::noteOn(10, 60, 0.8f),  host::noteOn(-5, 61, 0.5f),   host::noteOn(1000, 62, 1.0f),
        host::noteOff(63, 60, 0.9f), host::noteOn(0, 64, 1.0f, 1), poly,
        host::noteOn(5, -3, 0.25f),  host::noteOn(7, 70, 0.3f),
    };
    list.failAt = 7; // the host cannot deliver the last one
    tl::Trigger triggers[tl::kMaxTriggers];
    const tlvst::Notes notes = tlvst::readNotes(list, 64, triggers);
    EXPECT_FALSE(notes.overflow);
    ASSERT_EQ(notes.count, 5);
    struct Expected {
        int32_t offset, pitch;
        bool on;
        float velocity;
    };
    const Expected expected[] = {
        {10, 60, true, 0.8f},  {0, 61, true, 0.5f},  {63, 62, true, 1.0f},
        {63, 60, false, 0.0f}, {5, -3, true, 0.25f},
    };
    for (int i = 0; i < notes.count; ++i) {
        EXPECT_EQ(triggers[i].offset, expected[i].offset) << i;
        EXPECT_EQ(triggers[i].pitch, expected[i].pitch) << i;
        EXPECT_EQ(triggers[i].on, expected[i].on) << i;
        EXPECT_EQ(triggers[i].velocity, expected[i].velocity) << i;
    }
}

TEST(Process, KeepsAtMost256Triggers) {
    for (int count : {256, 300}) {
        host::EventList list;
        for (int i = 0; i < count; ++i)
            list.events.push_back(host::noteOn(i % 64, int16_t(i % 128), 1));
        tl::Trigger triggers[tl::kMaxTriggers];
        const tlvst::Notes notes = tlvst::readNotes(list, 64, triggers);
        EXPECT_EQ(notes.count, 256);
        EXPECT_EQ(notes.overflow, count > 256);
        EXPECT_EQ(triggers[255].pitch, 255 % 128);
    }
}

// A note held from an earlier block is forgotten when a block brings more
// notes than fit, and when the event bus is switched off.
TEST(Process, ForgetsHeldNotesOnOverflowAndBusDeactivation) {
    UnitRef unit;
    tl::Engine& engine = unit->engine;
    host::EventList hold;
    hold.events = {host::noteOn(0, 60, 1)};
    Block block(64);
    block.data.inputEvents = &hold;
    ASSERT_EQ(unit->process(&block.data), mv::kResultOk);
    ASSERT_EQ(engine.heldCount, 1);

    host::EventList releases; // note-offs for a note nobody holds
    releases.events.assign(256, host::noteOff(0, 10));
    block.data.inputEvents = &releases;
    ASSERT_EQ(unit->process(&block.data), mv::kResultOk);
    EXPECT_EQ(engine.heldCount, 1); // 256 fit: nothing is forgotten
    releases.events.assign(300, host::noteOff(0, 10));
    ASSERT_EQ(unit->process(&block.data), mv::kResultOk);
    EXPECT_EQ(engine.heldCount, 0);
    EXPECT_FALSE(engine.held[60]);

    block.data.inputEvents = &hold;
    ASSERT_EQ(unit->process(&block.data), mv::kResultOk);
    ASSERT_EQ(engine.heldCount, 1);
    unit->activateBus(mv::kEvent, mv::kInput, 0, 0);
    host::EventList more;
    more.events = {host::noteOn(0, 61, 1)};
    block.data.inputEvents = &more;
    ASSERT_EQ(unit->process(&block.data), mv::kResultOk);
    EXPECT_EQ(engine.heldCount, 0); // reset, and the new note was not read
    EXPECT_FALSE(engine.held[61]);
}

TEST(Process, WritesSingleAndDoublePrecisionBlocks) {
    UnitRef unit;
    for (int32_t size : {mv::kSample32, mv::kSample64}) {
        for (int32_t frames : {1, 64, 4096}) { // smaller and larger than announced
            mv::Setup setup{0, size, 64, 48000};
            ASSERT_EQ(unit->setup(&setup), mv::kResultOk);
            Block block(frames, size);
            EXPECT_EQ(unit->process(&block.data), mv::kResultOk);
            EXPECT_EQ(block.written(), size_t(2 * frames));
            EXPECT_EQ(block.out.silenceFlags, 0u);
        }
    }
}

TEST(Process, LeavesBuffersAloneWhenThereIsNothingToFill) {
    UnitRef unit;
    struct Row {
        const char* what;
        void (*change)(Block&, tlvst::Unit&);
        mv::Result result;
        uint64_t silenceFlags;
    };
    const Row rows[] = {
        {"no samples", [](Block& b, tlvst::Unit&) { b.data.numSamples = 0; }, mv::kResultOk, 3},
        {"negative samples", [](Block& b, tlvst::Unit&) { b.data.numSamples = -4; }, mv::kResultOk,
         3},
        {"no outputs", [](Block& b, tlvst::Unit&) { b.data.numOutputs = 0; }, mv::kResultOk, 3},
        {"null outputs", [](Block& b, tlvst::Unit&) { b.data.outputs = nullptr; }, mv::kResultOk,
         3},
        {"output bus off", [](Block&, tlvst::Unit& u) { u.outputActive.store(false); },
         mv::kResultOk, 3},
        {"mono", [](Block& b, tlvst::Unit&) { b.out.numChannels = 1; }, mv::kResultFalse, 3},
        {"three channels", [](Block& b, tlvst::Unit&) { b.out.numChannels = 3; }, mv::kResultFalse,
         3},
        {"sample size 2", [](Block& b, tlvst::Unit&) { b.data.symbolicSampleSize = 2; },
         mv::kResultFalse, 3},
        {"sample size -1", [](Block& b, tlvst::Unit&) { b.data.symbolicSampleSize = -1; },
         mv::kResultFalse, 3},
        {"null right channel", [](Block& b, tlvst::Unit&) { b.ch32[1] = nullptr; }, mv::kResultOk,
         0},
        {"null channel array", [](Block& b, tlvst::Unit&) { b.out.channelBuffers32 = nullptr; },
         mv::kResultOk, 0},
    };
    for (const Row& row : rows) {
        Block block(64);
        host::Queue queue(100, {{0, 0.4}});
        host::Changes changes;
        changes.queues = {&queue};
        block.data.inputParameterChanges = &changes;
        unit->engine.mix.store(1.0);
        unit->outputActive.store(true);
        row.change(block, *unit);
        EXPECT_EQ(unit->process(&block.data), row.result) << row.what;
        EXPECT_EQ(block.written(), 0u) << row.what;
        EXPECT_EQ(block.out.silenceFlags, row.silenceFlags) << row.what;
        EXPECT_EQ(unit->engine.mix.load(), 0.4) << row.what; // parameters still apply
    }
    Block block(64, mv::kSample64);
    block.ch64[0] = nullptr;
    EXPECT_EQ(unit->process(&block.data), mv::kResultOk);
    EXPECT_EQ(block.written(), 0u);
    EXPECT_EQ(block.out.silenceFlags, 0u);
    EXPECT_EQ(unit->process(nullptr), mv::kInvalidArgument);
}

// Notes in a block with nothing to fill still reach the player, or a note-off
// there would leave the note sounding.
TEST(Process, HandsOnTheNotesOfABlockWithNothingToFill) {
    struct Row {
        const char* what;
        void (*change)(Block&, tlvst::Unit&);
    };
    const Row rows[] = {
        {"no samples", [](Block& b, tlvst::Unit&) { b.data.numSamples = 0; }},
        {"negative samples", [](Block& b, tlvst::Unit&) { b.data.numSamples = -4; }},
        {"no outputs", [](Block& b, tlvst::Unit&) { b.data.numOutputs = 0; }},
        {"null outputs", [](Block& b, tlvst::Unit&) { b.data.outputs = nullptr; }},
        {"output bus off", [](Block&, tlvst::Unit& u) { u.outputActive.store(false); }},
    };
    for (const Row& row : rows) {
        UnitRef unit;
        host::EventList on, off;
        on.events = {host::noteOn(5, 60, 1)};
        off.events = {host::noteOff(5, 60)};
        Block block(64);
        row.change(block, *unit);
        block.data.inputEvents = &on;
        ASSERT_EQ(unit->process(&block.data), mv::kResultOk) << row.what;
        EXPECT_EQ(unit->engine.heldCount, 1) << row.what;
        block.data.inputEvents = &off;
        ASSERT_EQ(unit->process(&block.data), mv::kResultOk) << row.what;
        EXPECT_EQ(unit->engine.heldCount, 0) << row.what;
        EXPECT_EQ(block.written(), 0u) << row.what;
    }
}

// A full block as hosts send it: a loop playing in preview, parameter
// changes, a transport and notes, in both precisions.
TEST(Process, AllocatesNothing) {
    UnitRef unit;
    ASSERT_TRUE(host::waitForLoop(unit->engine));
    unit->activate(1);
    unit->run(1);
    unit->engine.preview.store(true);
    host::Queue mix(100, {{0, 0.3}, {10, 0.6}});
    host::Queue level(101, {{0, 0.9}});
    host::Changes changes;
    changes.queues = {&mix, &level};
    host::EventList events;
    for (int i = 0; i < 300; ++i)
        events.events.push_back(i % 2 ? host::noteOff(i % 512, 60)
                                      : host::noteOn(i % 512, 60, 0.7f));
    Block b32(512, mv::kSample32), b64(512, mv::kSample64);
    for (Block* b : {&b32, &b64}) {
        b->data.inputParameterChanges = &changes;
        b->data.inputEvents = &events;
        b->transport(mv::Context::kPlaying | mv::Context::kTempoValid |
                         mv::Context::kProjectTimeMusicValid,
                     121.5, 3.25);
    }

    testing_support::AllocGuard guard;
    for (int i = 0; i < 20; ++i) {
        unit->process(&b32.data);
        unit->process(&b64.data);
    }
    const testing_support::AllocCount count = guard.finish();
    EXPECT_EQ(count.allocations, 0u);
    EXPECT_EQ(count.frees, 0u);

    float peak = 0;
    for (float v : b32.f32)
        peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.0f); // the loop sounded
}

} // namespace
