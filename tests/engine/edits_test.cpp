#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>

#include "engine/demo.hpp"
#include "engine/probe.hpp"

using namespace tl;

namespace {

// A fixed-tempo engine on a short sample, so that background renders are quick.
struct Edits : ::testing::Test {
    Engine e{true};
    SourceRef sample = shortSource(2000, "sample");
    void SetUp() override {
        e.change(
            [this](Patch& p, SourceRef& s) {
                s = sample;
                p.tempo = 300;
            },
            false);
    }
    Patch patch() {
        std::lock_guard<std::mutex> held(e.lock);
        return e.patch;
    }
    size_t entries() {
        std::lock_guard<std::mutex> held(e.lock);
        return e.history.size();
    }
    void set(const std::function<void(Patch&)>& edit) {
        e.change([&](Patch& p, SourceRef&) { edit(p); }, false);
    }
};

bool sameOrder(const Patch& a, const Patch& b) {
    return a.order() == b.order();
}

} // namespace

TEST_F(Edits, HistoryKeepsTheNewest32AndUndoWalksBack) {
    for (int i = 1; i <= 33; ++i)
        e.change([i](Patch& p, SourceRef&) { p.dials[0] = float(i) / 100; }, true);
    EXPECT_EQ(entries(), 32u);
    EXPECT_TRUE(e.snapshot().undoable);
    for (int i = 0; i < 32; ++i)
        e.undo();
    EXPECT_FLOAT_EQ(patch().dials[0], 0.01f); // the state after the first edit
    EXPECT_FALSE(e.snapshot().undoable);
    const uint64_t before = e.requested.load();
    e.undo();
    EXPECT_EQ(e.requested.load(), before);
    EXPECT_FLOAT_EQ(patch().dials[0], 0.01f);
}

TEST_F(Edits, ADragIsOneStep) {
    const float start = patch().dials[4];
    e.change([](Patch& p, SourceRef&) { p.dials[4] = 0.1f; }, true);
    for (int i = 2; i < 20; ++i)
        e.change([i](Patch& p, SourceRef&) { p.dials[4] = float(i) / 20; }, false);
    EXPECT_EQ(entries(), 1u);
    e.undo();
    EXPECT_EQ(patch().dials[4], start);
}

TEST_F(Edits, InvalidResultsChangeNothing) {
    const uint64_t before = e.requested.load();
    const Patch was = patch();
    const std::function<void(Patch&, SourceRef&)> bad[] = {
        [](Patch& p, SourceRef&) { p.dials[0] = 1.5f; },
        [](Patch& p, SourceRef&) { p.tempo = 300.01; },
        [](Patch& p, SourceRef&) { p.bars = 3; },
        [](Patch&, SourceRef& s) { s = nullptr; },
    };
    for (const auto& edit : bad) {
        e.change(edit, true);
        e.change(edit, false);
    }
    EXPECT_EQ(e.requested.load(), before);
    EXPECT_EQ(entries(), 0u);
    EXPECT_EQ(patch().tempo, was.tempo);
    EXPECT_EQ(e.snapshot().source, sample);
}

TEST_F(Edits, EveryChangeClearsFailedAndAsksForARender) {
    {
        std::lock_guard<std::mutex> held(e.lock);
        e.failed = true;
    }
    const uint64_t before = e.requested.load();
    e.change([](Patch&, SourceRef&) {}, true); // a no-op still counts
    EXPECT_EQ(e.requested.load(), before + 1);
    EXPECT_FALSE(e.snapshot().failed);
    EXPECT_EQ(entries(), 1u);
    {
        std::lock_guard<std::mutex> held(e.lock);
        e.failed = true;
    }
    e.undo();
    EXPECT_EQ(e.requested.load(), before + 2);
    EXPECT_FALSE(e.snapshot().failed);
}

TEST_F(Edits, ANewSourceEmptiesTheHistoryButTheSameDemoRecords) {
    e.change([](Patch& p, SourceRef&) { p.dials[1] = 0.2f; }, true);
    ASSERT_EQ(entries(), 1u);
    e.click(2); // "Demo", another source than the one in use
    EXPECT_EQ(entries(), 0u);
    EXPECT_EQ(e.snapshot().source, demo());
    e.click(2); // the demo again: same object, an ordinary step
    EXPECT_EQ(entries(), 1u);
    e.undo();
    EXPECT_EQ(e.snapshot().source, demo());
}

TEST_F(Edits, ClickEditsAsTable) {
    struct Case {
        const char* what;
        int region;
        std::function<void(Patch&)> before;
        std::function<void(const Patch& was, const Patch& now)> check;
    };
    const auto none = [](Patch&) {};
    const Case cases[] = {
        {"sync toggles follow", 4, none,
         [](const Patch& was, const Patch& now) { EXPECT_NE(was.followHost, now.followHost); }},
        {"shuffle moves only unlocked dials, near the defaults", 9,
         [](Patch& p) {
             p.dialLocks = 1u << 2;
             p.dials[2] = 0.01f;
         },
         [](const Patch&, const Patch& now) {
             EXPECT_EQ(now.dials[2], 0.01f);
             for (int i = 0; i < kDials; ++i) {
                 if (i == 2 || i == 3) continue;
                 EXPECT_LE(std::fabs(now.dials[i] - presets[0][i]), 0.2601f) << i;
             }
             EXPECT_TRUE(now.dials[3] == 0.0f || now.dials[3] == 0.5f || now.dials[3] == 1.0f);
         }},
        {"reset restores unlocked dials", 10,
         [](Patch& p) {
             for (float& d : p.dials)
                 d = 0.0f;
             p.dialLocks = 1u << 7;
         },
         [](const Patch&, const Patch& now) {
             for (int i = 0; i < kDials; ++i)
                 EXPECT_EQ(now.dials[i], i == 7 ? 0.0f : presets[0][i]) << i;
         }},
        {"gyrate installs another seed", 15, none,
         [](const Patch& was, const Patch& now) {
             EXPECT_NE(now.seed, was.seed);
             EXPECT_EQ(now.storedCount, now.bars);
         }},
        {"style 2 keeps a locked dial", 22,
         [](Patch& p) {
             p.dialLocks = 1u << 9;
             p.dials[9] = 0.3f;
         },
         [](const Patch&, const Patch& now) {
             EXPECT_EQ(now.mode, 2u);
             for (int i = 0; i < kDials; ++i)
                 EXPECT_EQ(now.dials[i], i == 9 ? 0.3f : presets[2][i]) << i;
         }},
        {"8 bars start a fresh layout", 33,
         [](Patch& p) {
             p.generate(77);
             p.barLocks = 5;
             p.barSeeds[0] = 9;
             p.sectioned = false;
         },
         [](const Patch&, const Patch& now) {
             EXPECT_EQ(now.bars, 8u);
             EXPECT_EQ(now.storedCount, 0u);
             EXPECT_TRUE(now.sectioned);
             EXPECT_EQ(now.barLocks, 0u);
             for (uint32_t s : now.barSeeds)
                 EXPECT_EQ(s, 0u);
         }},
        {"the bar count in use keeps the layout", 32,
         [](Patch& p) {
             p.generate(77);
             p.barLocks = 5;
             p.barSeeds[0] = 9;
         },
         [](const Patch& was, const Patch& now) {
             EXPECT_EQ(now.storedCount, 4u);
             EXPECT_EQ(now.barLocks, 5u);
             EXPECT_EQ(now.barSeeds[0], 9u);
             EXPECT_TRUE(sameOrder(was, now));
         }},
        {"double click resets even a locked dial", 45,
         [](Patch& p) {
             p.mode = 3;
             p.dialLocks = 1u << 5;
             p.dials[5] = 0.0f;
         },
         [](const Patch&, const Patch& now) { EXPECT_EQ(now.dials[5], presets[3][5]); }},
        {"dial lock toggles", 71, [](Patch& p) { p.dialLocks = 1u << 11 | 1u; },
         [](const Patch&, const Patch& now) { EXPECT_EQ(now.dialLocks, 1u); }},
        {"bar body gets its own new seed", 81, none,
         [](const Patch& was, const Patch& now) {
             EXPECT_NE(now.barSeeds[1], 0u);
             EXPECT_NE(now.barSeeds[1], was.seed);
             EXPECT_LE(now.barSeeds[1], kMaxSeed);
         }},
        {"a locked bar body keeps its seed", 81,
         [](Patch& p) {
             p.barLocks = 2;
             p.barSeeds[1] = 5;
         },
         [](const Patch&, const Patch& now) { EXPECT_EQ(now.barSeeds[1], 5u); }},
        {"locking freezes the bar's pattern", 103, none,
         [](const Patch& was, const Patch& now) {
             EXPECT_EQ(now.barLocks, 8u);
             EXPECT_EQ(now.barSeeds[3], was.seed);
         }},
        {"unlocking keeps the bar seed", 103,
         [](Patch& p) {
             p.barLocks = 8;
             p.barSeeds[3] = 42;
         },
         [](const Patch&, const Patch& now) {
             EXPECT_EQ(now.barLocks, 0u);
             EXPECT_EQ(now.barSeeds[3], 42u);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        set([](Patch& p) {
            p = Patch{};
            p.tempo = 300;
        });
        set(c.before);
        const Patch was = patch();
        const size_t steps = entries();
        const uint64_t revision = e.requested.load();
        e.click(c.region);
        EXPECT_EQ(entries(), steps + 1);
        EXPECT_EQ(e.requested.load(), revision + 1);
        c.check(was, patch());
    }
}

TEST_F(Edits, RegionsWithoutAnEditDoNothing) {
    const uint64_t revision = e.requested.load();
    for (int region :
         {-1, 0, 1, 3, 5, 6, 8, 11, 14, 19, 24, 29, 35, 39, 52, 59, 72, 79, 96, 99, 116})
        e.click(region);
    EXPECT_EQ(e.requested.load(), revision);
    EXPECT_EQ(entries(), 0u);
}

TEST_F(Edits, GyrateKeepsALockedBarInPlace) {
    e.click(103); // lock bar 3 while it has no seed of its own
    const Patch locked = patch();
    ASSERT_EQ(locked.barSeeds[3], locked.seed);
    for (int i = 0; i < 20; ++i) {
        const Patch was = patch();
        e.click(15);
        const Patch now = patch();
        EXPECT_NE(now.seed, was.seed);
        EXPECT_EQ(now.barSeeds[3], locked.barSeeds[3]);
        EXPECT_EQ(now.order()[3], locked.order()[3]);
    }
}

TEST_F(Edits, BarCountRoundTripNeedsUndo) {
    e.click(15);  // a stored order
    e.click(100); // bar 0 locked
    const Patch four = patch();
    e.click(33); // 8 bars
    e.click(32); // back to 4
    Patch now = patch();
    EXPECT_EQ(now.storedCount, 0u);
    EXPECT_EQ(now.barLocks, 0u);
    e.undo();
    e.undo();
    now = patch();
    EXPECT_EQ(now.bars, 4u);
    EXPECT_EQ(now.storedCount, four.storedCount);
    EXPECT_EQ(now.barLocks, four.barLocks);
    EXPECT_TRUE(sameOrder(now, four));
}

TEST(FreshSeed, StaysWithinTheSeedRange) {
    std::set<uint32_t> seen;
    for (int i = 0; i < 20000; ++i) {
        const uint32_t s = Engine::freshSeed();
        ASSERT_GE(s, 1u);
        ASSERT_LE(s, kMaxSeed);
        seen.insert(s);
    }
    EXPECT_GT(seen.size(), 19000u); // 20000 draws over 999,999 values rarely collide
}
