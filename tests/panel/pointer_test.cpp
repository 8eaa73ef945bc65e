// Presses, drags and releases: host reports, dial drags, refusals and edits.
#include <cmath>
#include <cstring>

#include "tests/panel/fixture.hpp"

namespace tl {
namespace {

using Calls = std::vector<std::string>;

class PointerTest : public PanelTest {};

// A host needs the whole gesture in order: begin at the press, an edit for each new value, end at
// the release, then dirty once the gesture is over.
TEST_F(PointerTest, SliderReportsBeginEditsEndThenDirty) {
    const Rect r = area(kMix); // track from x 430 over 116 points
    // The value is the distance along the track over its length: 29 / 116 = 0.25 here and 87 / 116
    // = 0.75 for the next move. Height plays no part once the slider is held.
    panel->press({r.x + 63 + 29, r.y + 10}, 1, false);
    EXPECT_DOUBLE_EQ(engine.mix.load(), 0.25); // the press moves the value at once
    panel->drag({r.x + 63 + 87, r.y + 30}, false);
    panel->drag({r.x + 400, r.y}, false); // past the end
    EXPECT_DOUBLE_EQ(engine.mix.load(), 1.0);
    panel->drag({r.x - 50, r.y}, false);
    // Releasing where the last drag ended adds no further edit, which is why 0.000 appears once in
    // the list.
    panel->release({r.x - 50, r.y});
    EXPECT_EQ(sink.calls, (Calls{"begin 100", "edit 100 0.250", "edit 100 0.750", "edit 100 1.000",
                                 "edit 100 0.000", "end 100", "dirty"}));
    EXPECT_EQ(engine.mix.load(), 0.0);
    EXPECT_EQ(panel->_dragging, 0);

    sink.calls.clear();
    const Rect o = area(kLevel);
    // The level track is 134 points long, so 67 points along it gives 0.5.
    panel->press({o.x + 63 + 67, o.y}, 1, false);
    panel->release({o.x + 63 + 67, o.y});
    EXPECT_EQ(sink.calls, (Calls{"begin 101", "edit 101 0.500", "end 101", "dirty"}));
    EXPECT_DOUBLE_EQ(engine.level.load(), 0.5);
    EXPECT_EQ(history(), 0u); // host parameters are not patch edits
}

// With a null sink the slider must still write to the engine. The check takes 0.78 as the level
// before the click, so the centre of the slider has to stand for some other value.
TEST_F(PointerTest, StandaloneSliderChangesTheEngineWithoutHostCalls) {
    standalone();
    platform.forget();
    panel->press(centre(kLevel), 1, false);
    panel->release(centre(kLevel));
    EXPECT_NE(engine.level.load(), 0.78);
    EXPECT_GE(platform.fullRepaints, 1);
    EXPECT_TRUE(sink.calls.empty());
}

// Clamping alone would turn infinity into 1, and NaN would pass through many comparisons, so both
// are turned into 0 before they reach the engine.
TEST_F(PointerTest, NonFiniteSliderPositionCountsAsZero) {
    panel->slider(kMix, NAN);
    EXPECT_EQ(engine.mix.load(), 0.0);
    panel->slider(kLevel, INFINITY);
    EXPECT_EQ(engine.level.load(), 0.0);
}

// The press alone makes the full report of begin, edit, end and dirty, since a toggle has no drag
// to wait for.
TEST_F(PointerTest, TriggerModeFlipsHostPlayWithOneReport) {
    panel->press(centre(kTrigger), 1, false);
    EXPECT_EQ(engine.hostPlay.load(), 1.0);
    // A NaN must count as off, so that the next press gives a clean 1 instead of another NaN.
    engine.hostPlay.exchange(NAN);
    panel->press(centre(kTrigger), 1, false);
    EXPECT_EQ(engine.hostPlay.load(), 1.0);
    panel->press(centre(kTrigger), 1, false);
    EXPECT_EQ(engine.hostPlay.load(), 0.0);
    EXPECT_EQ(sink.calls, (Calls{"begin 102", "edit 102 1.000", "end 102", "dirty", "begin 102",
                                 "edit 102 1.000", "end 102", "dirty", "begin 102",
                                 "edit 102 0.000", "end 102", "dirty"}));
}

// Preview is not part of the patch and not a host parameter, so neither the undo history nor the
// sink may hear of it.
TEST_F(PointerTest, PreviewFlipsWithoutUndoOrHostReport) {
    panel->press(centre(kPreview), 1, false);
    EXPECT_TRUE(engine.preview.load());
    panel->press(centre(kPreview), 1, false);
    EXPECT_FALSE(engine.preview.load());
    EXPECT_TRUE(sink.calls.empty());
    EXPECT_EQ(history(), 0u);
}

// However many moves a drag has, it adds one history entry and one dirty. No begin or edit is
// sent, because dials belong to the patch and not to the host's parameters.
TEST_F(PointerTest, DialDragIsOneUndoStepAndClamps) {
    edit([](Patch& p, SourceRef&) { p.dials[Position] = 0.2f; });
    const Point at = centre(kDial + Position);
    panel->press(at, 1, false);
    // Six moves, ending 135 points above the press, which is the full range of a dial.
    for (int dy = 10; dy <= 135; dy += 25)
        panel->drag({at.x, at.y - dy}, false);
    EXPECT_EQ(patch().dials[Position], 1.0f);  // 0.2 + 135 / 135, clamped
    // The value is worked out from the press point and the starting value, not from the last move.
    // Four points sideways count as one upwards, so 108 / 4 = 27 and 0.2 + 27 / 135 = 0.4. Adding
    // to the clamped 1.0 would give a different result.
    panel->drag({at.x + 4 * 27, at.y}, false); // right by 108 points: a fifth of the range
    EXPECT_FLOAT_EQ(patch().dials[Position], 0.4f);
    panel->release({at.x, at.y});
    EXPECT_EQ(history(), 1u);
    EXPECT_EQ(sink.calls, Calls{"dirty"});

    // Undo goes back to the value before the press, not to one from the middle of the drag, and
    // takes the entry off the history.
    panel->press(centre(kUndo), 1, false);
    EXPECT_EQ(patch().dials[Position], 0.2f);
    EXPECT_EQ(history(), 0u);
}

TEST_F(PointerTest, ShiftMakesDialDragsFine) {
    edit([](Patch& p, SourceRef&) { p.dials[Pitch] = 0.2f; });
    const Point at = centre(kDial + Pitch);
    panel->press(at, 1, true);
    // With shift the full range takes 780 points instead of 135, so the same movement adds about
    // 0.173 and ends near 0.373.
    panel->drag({at.x, at.y - 135}, true);
    panel->release({at.x, at.y - 135});
    EXPECT_NEAR(patch().dials[Pitch], 0.2 + 135.0 / 780, 1e-6);
}

// A dial lock holds against shuffles, style changes and resets of the whole style, but not against
// a hand on the dial itself.
TEST_F(PointerTest, LockedDialStillDragsAndDoubleClickResetsIt) {
    edit([](Patch& p, SourceRef&) {
        p.dialLocks = 1u << Filter;
        p.dials[Filter] = 0.05f;
    });
    const Point at = centre(kDial + Filter);
    // The first click of a double click is a drag that never moves: nothing recorded.
    click(at.x, at.y, 1);
    EXPECT_EQ(history(), 0u);
    EXPECT_TRUE(sink.calls.empty());
    // A click count of 2 puts the dial back to the preset of the current style, as one undo step.
    click(at.x, at.y, 2);
    EXPECT_EQ(patch().dials[Filter], presets[patch().mode][Filter]);
    EXPECT_EQ(history(), 1u);
    EXPECT_EQ(sink.calls, Calls{"dirty"});

    panel->press(at, 1, false);
    // Far more than the range downwards, so the value stops at 0 and does not go negative.
    panel->drag({at.x, at.y + 1000}, false);
    panel->release({at.x, at.y + 1000});
    EXPECT_EQ(patch().dials[Filter], 0.0f);
}

// Bit n of barLocks locks bar n, and only the bits below the bar count matter.
TEST_F(PointerTest, GyrateRefusesOnlyWhenEveryBarInUseIsLocked) {
    edit([](Patch& p, SourceRef&) {
        p.bars = 4;
        p.barLocks = 0b1111;
    });
    const uint32_t seed = patch().seed;
    click(centre(kGyrate).x, centre(kGyrate).y);
    ASSERT_TRUE(settle(engine));
    EXPECT_EQ(status(), "Unlock a bar to generate a new pattern.");
    EXPECT_EQ(patch().seed, seed);
    EXPECT_EQ(history(), 0u);

    // Bar 3 is free here while bits 8 to 15 are set. Counting set bits, or comparing the whole
    // mask, would refuse by mistake.
    edit([](Patch& p, SourceRef&) { p.barLocks = 0b0111 | 0xFF00; }); // bars past 4 do not count
    click(centre(kGyrate).x, centre(kGyrate).y);
    EXPECT_NE(patch().seed, seed);
    EXPECT_EQ(history(), 1u);
}

// A click on the body gives the bar a seed of its own, and locking the bar then keeps that seed.
TEST_F(PointerTest, LockedBarBodyRefusesAndItsLockTogglesAndPins) {
    edit([](Patch& p, SourceRef&) { p.bars = 4; });
    // Bar 1 starts one slot of 218 points after 36. At this x, y 260 is the bar's body and y 200
    // is its lock.
    const double x = 36 + 218 + 100; // bar 1
    click(x, 260);
    EXPECT_NE(patch().barSeeds[1], 0u);
    click(x, 200); // its lock
    EXPECT_EQ(patch().barLocks, 0b10u);
    const uint32_t pinned = patch().barSeeds[1];
    ASSERT_TRUE(settle(engine));
    click(x, 260);
    EXPECT_EQ(status(), "Click the lock above this bar to unlock it.");
    EXPECT_EQ(patch().barSeeds[1], pinned);
    // One entry for the new seed and one for the lock; the refused click adds none.
    EXPECT_EQ(history(), 2u);
}

// Clicking the length already in use is still an undoable edit and a new request to the engine,
// but locks and bar seeds stay as they are.
TEST_F(PointerTest, CurrentBarCountStillCommitsAndKeepsTheLayout) {
    edit([](Patch& p, SourceRef&) {
        p.bars = 8;
        p.barLocks = 0b101;
        p.barSeeds[2] = 77;
    });
    const uint64_t requested = engine.requested.load();
    // The buttons go up in powers of two: offset 3 is 8 bars and offset 1 is 2 bars.
    click(centre(kBarCount + 3).x, centre(kBarCount + 3).y);
    const Patch p = patch();
    EXPECT_EQ(p.bars, 8u);
    EXPECT_EQ(p.barLocks, 0b101u);
    EXPECT_EQ(p.barSeeds[2], 77u);
    EXPECT_EQ(history(), 1u);
    EXPECT_GT(engine.requested.load(), requested);
    EXPECT_EQ(sink.calls, Calls{"dirty"});

    // A real change of length splits the source anew, so the old locks no longer fit and are
    // cleared.
    click(centre(kBarCount + 1).x, centre(kBarCount + 1).y);
    EXPECT_EQ(patch().bars, 2u);
    EXPECT_EQ(patch().barLocks, 0u);
}

// Each click must change the patch and report exactly one dirty.
TEST_F(PointerTest, ClickEditsOfTheOtherRegions) {
    struct Case {
        int id;
        std::function<bool(const Patch& before, const Patch& after)> check;
    } cases[] = {
        {kStyle + 3, [](const Patch&, const Patch& a) { return a.mode == 3; }},
        {kSync, [](const Patch& b, const Patch& a) { return a.followHost != b.followHost; }},
        {kDialLock + 2,
         [](const Patch& b, const Patch& a) { return (a.dialLocks ^ b.dialLocks) == 1u << 2; }},
        {kShuffle,
         [](const Patch& b, const Patch& a) {
             return std::memcmp(a.dials, b.dials, sizeof a.dials) != 0;
         }},
        {kReset, [](const Patch&, const Patch& a) { return a.dials[0] == presets[a.mode][0]; }},
    };
    // The cases share one panel and build on each other. Reset has to follow Shuffle, because with
    // the dials already at the style's values it would change nothing and send no dirty. Dial 2 is
    // locked by then, so Reset is checked on dial 0.
    for (const Case& c : cases) {
        const Patch before = patch();
        sink.calls.clear();
        click(centre(c.id).x, centre(c.id).y);
        EXPECT_TRUE(c.check(before, patch())) << c.id;
        EXPECT_EQ(sink.calls, Calls{"dirty"}) << c.id;
        ASSERT_TRUE(settle(engine));
    }
}

// Undo with nothing to undo, Shuffle with every dial locked and Reset with
// nothing to reset change nothing, so the host is not told of a change.
TEST_F(PointerTest, ControlsThatCanDoNothingLeaveTheProjectUnchanged) {
    ASSERT_EQ(history(), 0u);
    click(centre(kUndo).x, centre(kUndo).y);
    click(centre(kReset).x, centre(kReset).y); // every dial at the style's value
    // The mask sets one bit for each dial. Dial 3 gets a value by hand first, so that Reset meets
    // it behind a lock.
    edit([](Patch& p, SourceRef&) {
        p.dials[3] = 0.9f;
        p.dialLocks = (1u << kDials) - 1;
    });
    const Patch locked = patch();
    click(centre(kShuffle).x, centre(kShuffle).y);
    click(centre(kReset).x, centre(kReset).y);
    ASSERT_TRUE(settle(engine));
    EXPECT_EQ(sink.calls, Calls{});
    const Patch after = patch();
    // Comparing all bytes also catches a change to a field that the test does not name.
    EXPECT_EQ(std::memcmp(&locked, &after, sizeof locked), 0);
}

TEST_F(PointerTest, DragWavReleasedWithoutMovingExplains) {
    const Point at = centre(kDragOut);
    panel->press(at, 1, false);
    // The move is about 2.8 points in a straight line, so it stays a click and no file drag
    // starts.
    panel->drag({at.x + 2, at.y + 2}, false); // not more than 3 points
    panel->release({at.x + 2, at.y + 2});
    EXPECT_EQ(status(), "Drag this button onto an audio track to export.");
    EXPECT_TRUE(platform.drags.empty());
}

TEST_F(PointerTest, PressOnNothingDoesNothing) {
    const Patch before = patch();
    click(5, 5);
    EXPECT_TRUE(sink.calls.empty());
    EXPECT_EQ(patch().seed, before.seed);
    EXPECT_EQ(history(), 0u);
}

} // namespace
} // namespace tl
