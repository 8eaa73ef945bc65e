#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "engine/probe.hpp"
#include "support/alloc_hook.hpp"

using namespace tl;

namespace {

// Loop frame k of the test ramp: distinct, easy to predict values.
float ramp(int64_t k) {
    return 0.25f + float(k) * 1e-5f;
}

std::vector<Frame> rampFrames(int64_t n) {
    std::vector<Frame> f(static_cast<size_t>(n));
    for (int64_t k = 0; k < n; ++k)
        f[size_t(k)] = Frame{ramp(k), -ramp(k)};
    return f;
}

std::vector<Frame> flat(int64_t n, float left, float right) {
    return std::vector<Frame>(size_t(n), Frame{left, right});
}

// One block's output.
struct Block {
    std::vector<float> left, right;
};

// An engine whose worker renders nothing, at full output level, so that the
// output is the loop itself.
struct Player : ::testing::Test {
    Engine e{true};
    void SetUp() override {
        EngineProbe::quiet(e);
        EngineProbe::publish(e, nullptr);
        e.level.exchange(1.0);
        e.resetPlayer();
    }
    Block play(int32_t count, Clock clock = {}, std::vector<Trigger> triggers = {}) {
        Block b{std::vector<float>(size_t(count)), std::vector<float>(size_t(count))};
        e.play(b.left.data(), b.right.data(), count, clock, triggers.data(),
               int32_t(triggers.size()));
        return b;
    }
};

Trigger noteOn(int32_t offset, int32_t pitch, float velocity) {
    return Trigger{offset, pitch, true, velocity};
}
Trigger noteOff(int32_t offset, int32_t pitch) {
    return Trigger{offset, pitch, false, 0};
}

// The gate opened i + 1 steps at 48 kHz (4 ms = 192 frames).
double opened(int64_t i) {
    return std::min(double(i + 1) / 192, 1.0);
}

} // namespace

TEST_F(Player, MidiNoteOpensTheGateFromLoopStartAndCloses) {
    EngineProbe::publish(e, makeLoop(rampFrames(48000), 5));
    Block on = play(512, {}, {noteOn(100, 60, 0.5f)});
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(on.left[size_t(i)], 0.0f) << i;
    for (int i = 0; i < 412; ++i) {
        // Restarted at loop frame 0, velocity 0.5, the gate opening over 192 frames
        // and the retrigger fading from half weight over 96 frames.
        double declick = i < 96 ? 1 - double(96 - i) / 192 : 1;
        double expected = ramp(i) * 0.5 * opened(i) * declick;
        ASSERT_NEAR(on.left[size_t(100 + i)], expected, 1e-6) << i;
        ASSERT_NEAR(on.right[size_t(100 + i)], -expected, 1e-6) << i;
    }
    EXPECT_EQ(e.heldCount, 1);
    EXPECT_FLOAT_EQ(e.noteGain, 0.5f);

    Block off = play(512, {}, {noteOff(0, 60)});
    for (int i = 0; i < 190; ++i)
        ASSERT_NEAR(off.left[size_t(i)], ramp(412 + i) * 0.5 * (1 - opened(i)), 1e-6) << i;
    for (int i = 194; i < 512; ++i)
        ASSERT_EQ(off.left[size_t(i)], 0.0f) << i;
    EXPECT_EQ(e.cursor, 0.0);
    EXPECT_EQ(e.heldCount, 0);
    EXPECT_EQ(e.playhead.load(), -1.0f);
}

TEST_F(Player, NoteBookkeepingAsTable) {
    EngineProbe::publish(e, makeLoop(rampFrames(4800), 1));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        std::vector<Trigger> triggers;
        int32_t held;
        float gain;
    };
    const Case cases[] = {
        {"same note twice, one note-off",
         {noteOn(0, 60, 1), noteOn(5, 60, 1), noteOff(9, 60)},
         0,
         1},
        {"pitches clamp into 0..127",
         {noteOn(0, -3, 0.25f), noteOn(1, 500, 1), noteOff(2, 0)},
         1,
         1},
        {"velocity above 1 gives 1", {noteOn(0, 40, 3)}, 1, 1},
        {"infinite velocity holds the note silently", {noteOn(0, 41, inf)}, 1, 0},
        {"velocity 0 is a note-off", {noteOn(0, 42, 0.5f), noteOn(3, 42, 0)}, 0, 0.5f},
        {"NaN velocity is a note-off", {noteOn(0, 43, 0.7f), noteOn(3, 43, nan)}, 0, 0.7f},
        {"an unheld note-off changes nothing", {noteOff(0, 44)}, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        e.resetPlayer();
        play(64, {}, c.triggers);
        EXPECT_EQ(e.heldCount, c.held);
        EXPECT_EQ(e.noteGain, c.gain);
        int32_t flags = 0;
        for (bool h : e.held)
            flags += h;
        EXPECT_EQ(flags, c.held);
    }

    // Out-of-order offsets wait for the first one that is due.
    e.resetPlayer();
    play(64, {}, {noteOn(40, 50, 1), noteOn(10, 51, 1)});
    EXPECT_EQ(e.heldCount, 2);
    EXPECT_EQ(e.cursor, 64.0 - 40); // both applied at frame 40, the loop restarted there
}

TEST_F(Player, PreviewPlaysFromLoopStartAndSettlesAtTheLevel) {
    Engine fresh(true); // Output 0.78, Dry/Wet 1
    EngineProbe::quiet(fresh);
    EngineProbe::publish(fresh, makeLoop(rampFrames(4800), 1));
    fresh.preview.exchange(true);
    std::vector<float> l(512), r(512);
    fresh.play(l.data(), r.data(), 512, {}, nullptr, 0);
    for (int k = 200; k < 512; ++k)
        ASSERT_FLOAT_EQ(l[size_t(k)], ramp(k) * 0.6083999872207642f);

    EngineProbe::publish(e, makeLoop(rampFrames(4800), 1));
    e.preview.exchange(true);
    play(512);
    play(512);
    EXPECT_EQ(e.cursor, 1024.0);
    e.preview.exchange(false);
    Block closing = play(64); // no note held: the gate closes, the loop runs on
    EXPECT_EQ(e.cursor, 1088.0);
    EXPECT_LT(closing.left[63], closing.left[0]);
    e.preview.exchange(true);
    Block again = play(64);
    EXPECT_EQ(e.cursor, 64.0);
    EXPECT_NEAR(again.left[0], ramp(0) * (1 - 64.0 / 192 + 1.0 / 192), 1e-6);
    EXPECT_FLOAT_EQ(e.playhead.load(), 64.0f / 4800);
}

TEST_F(Player, HostPlayFollowsTheHostPositionAndTempo) {
    const int64_t n = 100000; // rendered at some other tempo
    EngineProbe::publish(e, makeLoop(rampFrames(n), 1, 4, true));
    e.hostPlay.exchange(1.0);
    Clock clock{true, true, 18.0, 120.0};
    play(512, clock);
    // The loop's 4 bars last 8 s at 120 BPM; quarter note 18 is an eighth of the way in.
    const double step = 120.0 * n / (4 * 240 * 48000.0);
    EXPECT_DOUBLE_EQ(step * 8 * 48000, double(n));
    EXPECT_NEAR(e.cursor, n * 0.125 + 512 * step, 1e-6);
    EXPECT_EQ(e.hostTempo.load(), 120.0);

    // Out-of-range tempo: still locked to the position, at the plain rate.
    play(512, Clock{true, true, 18.0, 350.0});
    EXPECT_NEAR(e.cursor, n * 0.125 + 512, 1e-6);
    EXPECT_EQ(e.hostTempo.load(), 120.0);
    play(16, Clock{true, true, 18.0, 120.125});
    EXPECT_EQ(e.hostTempo.load(), 120.13);

    // A non-finite position is ignored.
    const double before = e.cursor;
    play(512, Clock{true, true, std::numeric_limits<double>::infinity(), 120.0});
    EXPECT_NEAR(e.cursor, before + 512 * step, 1e-6);

    // A loop that does not follow the host runs at 48000 / rate, unlocked.
    EngineProbe::publish(e, makeLoop(rampFrames(n), 2, 4, false));
    const double from = e.cursor;
    play(512, clock);
    EXPECT_NEAR(e.cursor, from + 512, 1e-6);

    // Transport stopped: MIDI gate, silent without notes.
    e.resetPlayer();
    Block stopped = play(256, Clock{false, true, 18.0, 120.0});
    for (float v : stopped.left)
        ASSERT_EQ(v, 0.0f);
}

TEST_F(Player, StepsAt48kOverTheHostRate) {
    EngineProbe::publish(e, makeLoop(rampFrames(4800), 1));
    e.sampleRate = 44100;
    e.preview.exchange(true);
    Block b = play(441);
    EXPECT_NEAR(e.cursor, 480.0, 1e-9);
    // tau = 176.4 frames: the gate is fully open after 177 of them.
    const double at = 200 * 48000.0 / 44100;
    const int64_t k = int64_t(at);
    EXPECT_NEAR(b.left[200], ramp(k) + (ramp(k + 1) - ramp(k)) * (at - double(k)), 1e-6);
}

TEST_F(Player, DryWetBlendsTheRepeatingSource) {
    auto src = std::make_shared<Source>();
    src->frames = flat(1000, 0.5f, -0.5f);
    const int64_t n = 2500;
    struct Case {
        int64_t k;
        double mix;
        float expected; // left output at loop frame k
    };
    const Case cases[] = {
        {500, 1.0, 0.1f},                // the loop alone
        {500, 0.0, 0.5f},                // the source alone, away from its edges
        {1000, 0.0, 0.0f},               // a repetition starts faded out
        {999, 0.0, 0.0f},                // and ends faded out
        {1060, 0.0, 0.25f},              // 60 of 120 ramp frames in
        {1939, 0.0, 0.25f},              // 60 frames before the repetition's end
        {2450, 0.0, 0.5f * 49 / 120},    // fading out before the loop's end
        {500, 0.5, 0.1f * 0.5f + 0.25f}, // half and half
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "frame " << c.k << " mix " << c.mix);
        EngineProbe::publish(e, makeLoop(flat(n, 0.1f, 0.2f), 7, 4, true, src, 1.0f));
        e.mix.exchange(c.mix);
        e.preview.exchange(true);
        e.resetPlayer();
        Block b = play(int32_t(n));
        EXPECT_NEAR(b.left[size_t(c.k)], c.expected, 1e-6);
    }
}

// The blend written out plainly, frame by frame, at host rates where the loop
// moves by fractions of a frame and by more than one frame.
TEST_F(Player, BlendFollowsThePlainFormulaAtAnyStep) {
    auto src = std::make_shared<Source>();
    src->frames.resize(1000);
    for (int j = 0; j < 1000; ++j)
        src->frames[size_t(j)] = Frame{0.3f + j * 1e-4f, -0.2f};
    const int64_t n = 2500;
    const float m = 0.3f, gain = 1.0f, dryGain = 1.7f;
    auto plain = [&](int64_t k) {
        const int64_t j = k % 1000;
        const float e = float(std::min({j, n - 1 - k, 999 - j}));
        const float w = std::min(e / 120.0f, 1.0f) * dryGain;
        return Frame{ramp(k) * m + src->frames[size_t(j)].left * w * (1 - m),
                     -ramp(k) * m + src->frames[size_t(j)].right * w * (1 - m)};
    };
    for (double rate : {44100.0, 32000.0, 96000.0}) {
        SCOPED_TRACE(rate);
        e.sampleRate = rate;
        e.mix.exchange(0.3);
        e.preview.exchange(true);
        EngineProbe::publish(e, makeLoop(rampFrames(n), uint64_t(rate), 4, true, src, dryGain));
        e.resetPlayer();
        play(1000); // the gate opens and the declick ends
        double at = e.cursor;
        const double step = 48000 / rate;
        Block b = play(6000);
        for (size_t i = 0; i < 6000; ++i) {
            if (at >= double(n)) at -= std::floor(at / double(n)) * double(n);
            const int64_t k0 = int64_t(at), k1 = k0 + 1 >= n ? 0 : k0 + 1;
            const float frac = float(at - double(k0));
            const Frame f0 = plain(k0), f1 = plain(k1);
            ASSERT_EQ(b.left[i], (f0.left + (f1.left - f0.left) * frac) * gain) << i;
            ASSERT_EQ(b.right[i], (f0.right + (f1.right - f0.right) * frac) * gain) << i;
            at += step;
        }
    }
}

TEST_F(Player, BypassSilencesEveryMode) {
    EngineProbe::publish(e, makeLoop(rampFrames(48000), 1));
    struct Mode {
        const char* what;
        bool preview;
        bool hostPlay;
        bool note;
    };
    const Mode modes[] = {{"preview", true, false, false},
                          {"host play", false, true, false},
                          {"MIDI gate", false, false, true}};
    const Clock rolling{true, true, 0.0, 120.0};
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.what);
        e.bypass.exchange(0.0);
        e.preview.exchange(m.preview);
        e.hostPlay.exchange(m.hostPlay ? 1.0 : 0.0);
        e.resetPlayer();
        std::vector<Trigger> notes;
        if (m.note) notes.push_back(noteOn(0, 60, 1));
        Block sounding = play(512, rolling, notes);
        EXPECT_NE(sounding.left[511], 0.0f);
        e.bypass.exchange(1.0);
        Block bypassed = play(512, rolling);
        EXPECT_NE(bypassed.left[100], 0.0f); // closing over 4 ms
        for (int i = 194; i < 512; ++i)
            ASSERT_EQ(bypassed.left[size_t(i)], 0.0f) << i;
        EXPECT_EQ(e.playhead.load(), -1.0f);
    }
}

TEST_F(Player, NewLoopContinuesAtTheWrappedFrameWithADeclick) {
    EngineProbe::publish(e, makeLoop(flat(3000, 0.3f, 0.3f), 1));
    e.preview.exchange(true);
    for (int i = 0; i < 5; ++i)
        play(500);
    ASSERT_EQ(e.cursor, 2500.0);
    const float last = 0.3f;

    std::vector<Frame> fresh(1000);
    for (int k = 0; k < 1000; ++k)
        fresh[size_t(k)] = Frame{0.6f + k * 1e-4f, 0};
    EngineProbe::publish(e, makeLoop(std::move(fresh), 2));
    Block b = play(256);
    EXPECT_EQ(b.left[0], last); // the declick starts at full weight on the last frame
    for (int i : {1, 96, 191, 192, 200}) {
        double t = i < 192 ? double(192 - i) / 192 : 0;
        double loop = 0.6 + (500 + i) * 1e-4;
        EXPECT_NEAR(b.left[size_t(i)], loop * (1 - t) + last * t, 1e-6) << i;
    }
    EXPECT_EQ(e.seenRevision, 2u);
    EXPECT_EQ(e.cursor, 756.0);
}

TEST_F(Player, SilentWithoutALoopAndUntouchedWithoutBuffers) {
    e.preview.exchange(true);
    Block b = play(256, {}, {noteOn(3, 64, 1)});
    for (float v : b.left)
        ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(e.playhead.load(), -1.0f);
    EXPECT_EQ(e.heldCount, 1); // the bookkeeping still runs

    EngineProbe::publish(e, makeLoop(rampFrames(4800), 1));
    e.playhead.store(0.5f);
    e.resync.exchange(true);
    float sample = 7;
    e.play<float>(nullptr, &sample, 1, Clock{false, false, 0, 99.996}, nullptr, 0);
    e.play<float>(&sample, &sample, 0, {}, nullptr, 0);
    EXPECT_EQ(e.hostTempo.load(), 100.0); // stored before anything else is checked
    EXPECT_EQ(sample, 7.0f);
    EXPECT_EQ(e.playhead.load(), 0.5f);
    EXPECT_TRUE(e.resync.load());
    EXPECT_EQ(e.heldCount, 1);
    EXPECT_EQ(e.inUse.load(), nullptr);
}

TEST_F(Player, ResyncForgetsHeldNotesAtTheNextBlock) {
    EngineProbe::publish(e, makeLoop(rampFrames(4800), 1));
    play(512, {}, {noteOn(0, 60, 1)});
    ASSERT_EQ(e.heldCount, 1);
    e.resync.exchange(true);
    Block b = play(512);
    EXPECT_FALSE(e.resync.load());
    EXPECT_EQ(e.heldCount, 0);
    EXPECT_EQ(b.left[0], 0.0f); // reset: the gate starts closed and stays closed
}

TEST(PlayerPrecision, DoubleOutputIsTheSingleResultWidened) {
    Engine a(true), b(true);
    for (Engine* e : {&a, &b}) {
        EngineProbe::quiet(*e);
        EngineProbe::publish(*e, makeLoop(rampFrames(3000), 1));
        e->preview.exchange(true);
        e->mix.exchange(0.7);
    }
    std::vector<float> fl(700), fr(700);
    std::vector<double> dl(700), dr(700);
    for (int block = 0; block < 4; ++block) {
        a.play(fl.data(), fr.data(), 700, {}, nullptr, 0);
        b.play(dl.data(), dr.data(), 700, {}, nullptr, 0);
        for (size_t i = 0; i < 700; ++i) {
            ASSERT_EQ(double(fl[i]), dl[i]);
            ASSERT_EQ(double(fr[i]), dr[i]);
        }
    }
}

// The audio thread, armed with the allocation counter, plays block after block
// while the main thread publishes loops of other lengths, edits, moves the
// parameters and asks for resyncs; the worker renders meanwhile.
TEST(PlayerRealTime, AudioPathAllocatesAndFreesNothing) {
    Engine e(false);
    e.change(
        [](Patch& p, SourceRef& s) {
            s = shortSource(2000);
            p.bars = 1;
            p.tempo = 300;
        },
        false);
    std::atomic<bool> done{false};
    std::atomic<uint64_t> blocks{0};
    testing_support::AllocCount counted;
    bool finite = true;

    std::thread audio([&] {
        std::vector<float> l(512), r(512);
        std::vector<double> dl(64), dr(64);
        Trigger storm[kMaxTriggers];
        testing_support::arm();
        for (uint64_t b = 0; !done.load() || b < 4000; ++b) {
            int32_t count = 0;
            if (b % 7 == 0) { // a note storm across the whole block
                for (int i = 0; i < kMaxTriggers; ++i)
                    storm[i] = Trigger{i * 2, int32_t((b + i * 37) % 140) - 6, i % 3 != 0,
                                       float(i % 5) * 0.3f};
                count = kMaxTriggers;
            }
            Clock clock{b % 3 == 0, b % 2 == 0, double(b) * 0.1, 60.0 + double(b % 300)};
            if (b % 2) {
                e.play(l.data(), r.data(), 512, clock, storm, count);
                for (size_t i = 0; i < 512; ++i)
                    finite = finite && std::isfinite(l[i]) && std::isfinite(r[i]);
            } else {
                e.play(dl.data(), dr.data(), 64, clock, storm, count < 32 ? count : 32);
            }
            blocks.fetch_add(1);
        }
        counted = testing_support::disarm();
    });

    for (int round = 0; round < 200; ++round) {
        if (round % 10 == 0) {
            e.change([round](Patch& p, SourceRef&) { p.dials[0] = float(round % 100) / 100; },
                     true);
        }
        EngineProbe::publish(e,
                             makeLoop(rampFrames(1000 + 37 * round), 1000 + round, 1, round % 2));
        e.mix.exchange(double(round % 11) / 10);
        e.level.exchange(double(round % 7) / 6);
        e.preview.exchange(round % 3 == 0);
        e.hostPlay.exchange(round % 4 == 0 ? 1.0 : 0.0);
        e.bypass.exchange(round % 13 == 0 ? 1.0 : 0.0);
        if (round % 5 == 0) e.resync.exchange(true);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    done.store(true);
    audio.join();

    EXPECT_GE(blocks.load(), 4000u);
    EXPECT_EQ(counted.allocations, 0u);
    EXPECT_EQ(counted.frees, 0u);
    EXPECT_TRUE(finite);
}
