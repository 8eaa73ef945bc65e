#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "engine/demo.hpp"
#include "engine/probe.hpp"
#include "engine/render.hpp"

using namespace tl;
using namespace std::chrono_literals;

namespace {

// Installs a short sample and a cheap patch without an undo step.
void cheap(Engine& e, uint32_t bars = 1, double tempo = 300) {
    e.change(
        [bars, tempo](Patch& p, SourceRef& s) {
            s = shortSource(2000);
            p.bars = bars;
            p.tempo = tempo;
        },
        false);
}

Patch patchOf(Engine& e) {
    std::lock_guard<std::mutex> held(e.lock);
    return e.patch;
}

} // namespace

TEST(Engine, AFreshEngineRendersTheDefaultPatch) {
    Engine e(false);
    EXPECT_EQ(e.snapshot().source, demo());
    EXPECT_TRUE(patchOf(e).followHost);
    ASSERT_TRUE(settle(e));
    const Snapshot s = e.snapshot();
    ASSERT_TRUE(s.loop);
    EXPECT_FALSE(s.busy);
    EXPECT_FALSE(s.failed);
    EXPECT_FALSE(s.undoable);
    EXPECT_EQ(s.loop->revision, 1u);
    EXPECT_EQ(s.loop->frames.size(), 377705u); // 4 bars at 122 BPM
    EXPECT_EQ(s.loop->source, demo());
    EXPECT_EQ(e.live.load(), s.loop.get());
    EXPECT_FALSE(Engine(true).snapshot().patch.followHost);
}

TEST(Engine, EditsDuringARenderEndInOneLoopOfTheNewest) {
    Engine e(true);
    ASSERT_TRUE(settle(e));
    e.change([](Patch& p, SourceRef&) { p.bars = 8; }, true); // a longer render starts
    std::this_thread::sleep_for(5ms);
    e.change([](Patch& p, SourceRef&) { p.dials[0] = 0.2f; }, true);
    e.change([](Patch& p, SourceRef&) { p.dials[0] = 0.3f; }, true);
    ASSERT_TRUE(settle(e));
    const Snapshot s = e.snapshot();
    ASSERT_TRUE(s.loop);
    EXPECT_EQ(s.loop->revision, e.requested.load());
    EXPECT_EQ(s.loop->patch.dials[0], 0.3f);
    EXPECT_EQ(s.loop->patch.bars, 8u);
    // Only the published loop and the one before it are kept.
    EXPECT_TRUE(!e.retired || e.retired->revision < s.loop->revision);
}

TEST(Engine, FollowsTheHostTempoOnlyWhenAsked) {
    struct Case {
        const char* what;
        bool follow;
        double host;
        double expected;
    };
    const Case cases[] = {
        {"a small difference is followed", true, 120.01, 120.01},
        {"the same tempo is left alone", true, 120.0, 120.0},
        {"closer than 0.0049 is the same", true, 120.004, 120.0},
        {"too slow", true, 30, 120.0},
        {"too fast", true, 400, 120.0},
        {"fixed tempo ignores the host", false, 130, 120.0},
    };
    std::vector<std::unique_ptr<Engine>> engines;
    std::vector<uint64_t> revisions;
    for (const Case& c : cases) {
        engines.push_back(std::make_unique<Engine>(false));
        Engine& e = *engines.back();
        // The host's tempo arrives with the edit, under the engine's lock: the
        // worker's look for the edit's render sees it, whatever the timing.
        e.change(
            [&](Patch& p, SourceRef& s) {
                s = shortSource(2000);
                p.bars = 1;
                p.tempo = 120.0;
                p.followHost = c.follow;
                revisions.push_back(e.requested.load() + 1);
                e.hostTempo.store(c.host);
            },
            false);
    }
    for (size_t i = 0; i < engines.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        Engine& e = *engines[i];
        ASSERT_TRUE(settle(e));
        EXPECT_EQ(patchOf(e).tempo, cases[i].expected);
        const bool followed = cases[i].expected != 120.0;
        EXPECT_EQ(e.requested.load(), revisions[i] + (followed ? 1 : 0));
        if (followed) {
            EXPECT_EQ(e.snapshot().loop->patch.tempo, cases[i].expected);
        }
    }
    // A new host tempo while nothing else happens: the idle worker's look finds it.
    Engine& idle = *engines[0];
    const uint64_t before = idle.requested.load();
    idle.hostTempo.store(121.5);
    testing_support::eventually([&] { return idle.requested.load() != before; }, 2ms);
    ASSERT_TRUE(settle(idle));
    EXPECT_EQ(idle.requested.load(), before + 1);
    EXPECT_EQ(idle.snapshot().loop->patch.tempo, 121.5);
}

TEST(Engine, PublicationKeepsTheLoopTheAudioThreadReads) {
    Engine e(true);
    EngineProbe::quiet(e);
    auto made = [](uint64_t r) { return makeLoop(std::vector<Frame>(100), r); };
    LoopRef a = made(1);
    std::weak_ptr<const Loop> wa = a, wb, wc, wd;
    const Loop* pa = a.get();
    EngineProbe::publish(e, std::move(a));
    e.inUse.store(pa); // the audio thread is reading a

    LoopRef b = made(2);
    wb = b;
    EngineProbe::publish(e, std::move(b));
    EXPECT_EQ(e.retired.get(), pa);
    EXPECT_FALSE(wa.expired());

    LoopRef c = made(3);
    wc = c;
    EngineProbe::publish(e, std::move(c)); // still reading a: b goes, a stays
    EXPECT_EQ(e.retired.get(), pa);
    EXPECT_TRUE(wb.expired());
    EXPECT_EQ(e.current.get(), e.live.load());

    e.inUse.store(e.live.load()); // now reading c
    LoopRef d = made(4);
    wd = d;
    EngineProbe::publish(e, std::move(d));
    EXPECT_TRUE(wa.expired());
    EXPECT_FALSE(wc.expired());
    EXPECT_EQ(e.retired, wc.lock());

    e.inUse.store(nullptr); // between blocks
    EngineProbe::publish(e, made(5));
    EXPECT_TRUE(wc.expired());
    EXPECT_TRUE(wd.expired());
    EXPECT_FALSE(e.retired);
}

TEST(Engine, AFailedRenderKeepsThePreviousLoop) {
    Engine e(true);
    cheap(e);
    ASSERT_TRUE(settle(e));
    const LoopRef before = e.snapshot().loop;
    ASSERT_TRUE(before);
    // A source with fewer frames than bars renders to nothing.
    e.change(
        [](Patch& p, SourceRef& s) {
            auto tiny = std::make_shared<Source>();
            tiny->frames.resize(2);
            s = tiny;
            p.bars = 4;
        },
        false);
    ASSERT_TRUE(settle(e));
    Snapshot s = e.snapshot();
    EXPECT_TRUE(s.failed);
    EXPECT_FALSE(s.busy);
    EXPECT_EQ(s.loop, before);
    EXPECT_EQ(e.live.load(), before.get());

    cheap(e);
    EXPECT_FALSE(e.snapshot().failed); // cleared by the change itself
    ASSERT_TRUE(settle(e));
    s = e.snapshot();
    EXPECT_FALSE(s.failed);
    EXPECT_NE(s.loop, before);
}

TEST(Engine, DestructionCancelsALongRender) {
    // A render of 16 bars at 40 BPM, measured whole, against the time it takes
    // to destroy an engine that has just started one.
    Patch longest;
    longest.bars = 16;
    longest.tempo = 40;
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(render(longest, demo(), 1, nullptr));
    const auto whole = std::chrono::steady_clock::now() - start;

    auto e = std::make_unique<Engine>(true);
    EngineProbe::quiet(*e);
    e->change([&](Patch& p, SourceRef&) { p = longest; }, false);
    std::this_thread::sleep_for(whole / 10);
    start = std::chrono::steady_clock::now();
    e.reset();
    const auto stopping = std::chrono::steady_clock::now() - start;
    EXPECT_LT(stopping, whole / 2);
}

TEST(Engine, EveryLoopIsFreedWhenEnginesAreGone) {
    const uint64_t made = LoopTally::made.load(), freed = LoopTally::freed.load();
    {
        Engine e(false);
        cheap(e, 2, 250);
        for (int i = 0; i < 20; ++i) {
            e.change([i](Patch& p, SourceRef&) { p.dials[1] = float(i) / 20; }, true);
            if (i % 3 == 0) std::this_thread::sleep_for(2ms);
        }
        ASSERT_TRUE(settle(e));
    }
    EXPECT_GT(LoopTally::made.load(), made);
    EXPECT_EQ(LoopTally::made.load() - made, LoopTally::freed.load() - freed);
}

// A deferred engine renders its default patch only once something wants it,
// and at the latest after the limit.
TEST(Engine, ADeferredFirstRenderWaitsUntilWanted) {
    struct Case {
        const char* what;
        void (*trigger)(Engine&);
        bool wants;
    };
    const Case cases[] = {
        {"wanted", [](Engine& e) { e.wanted(); }, true},
        {"snapshot", [](Engine& e) { (void)e.snapshot(); }, true},
        {"edit", [](Engine& e) { cheap(e); }, false},
        {"nothing", [](Engine&) {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Engine e(false, FirstRender::WhenWanted);
        EXPECT_EQ(e.live.load(), nullptr);
        c.trigger(e);
        if (c.wants) {
            EXPECT_FALSE(e.deferred.load());
        }
        ASSERT_TRUE(settle(e));
        ASSERT_NE(e.live.load(), nullptr);
        EXPECT_EQ(e.live.load()->revision, e.requested.load());
    }
}
