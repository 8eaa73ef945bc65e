// Hit testing, tips and cursors.
#include "tests/panel/fixture.hpp"

namespace tl {
namespace {

// One point and the id expected there, with 0 for no region.
struct HitCase {
    double x, y;
    int id;
};

class LayoutTest : public PanelTest {
  protected:
    void bars(uint32_t n) {
        edit([n](Patch& p, SourceRef&) { p.bars = n; });
    }
    void expectHits(std::initializer_list<HitCase> cases) {
        for (const HitCase& c : cases)
            EXPECT_EQ(panel->hit({c.x, c.y}), c.id) << "at " << c.x << ", " << c.y;
    }
};

// Left and top edges belong to a region, right and bottom edges do not: region 1 takes x 22 up to
// 431.9, and 432 is outside. Where regions overlap, the inner one wins, so 359, 82 gives 2
// although it also lies inside region 1.
TEST_F(LayoutTest, FixedRegionsAreHalfOpenAndInnerRegionsWin) {
    // The dial cases come from a grid with columns 149 points apart and a second row 102 points
    // lower. A lock starts 113 points into its dial and is 25 wide. The last lock is in row 1,
    // column 5, so its id is 60 + 6 + 5 = 71.
    expectHits({
        {22, 70, 1},
        {431.9, 123.9, 1},
        {432, 100, 0},
        {22, 124, 0}, // sample box edges
        {359, 82, 2},
        {420.9, 111.9, 2},
        {358.9, 82, 1}, // Demo inside it
        {421, 16, 3},
        {533, 30, 0},
        {538, 16, 4},
        {628, 16, 5},
        {784, 14, 6},
        {241, 148, 7},
        {22, 556, 8},
        {110, 556, 9},
        {252, 556, 10},
        {367, 555, 11},
        {652, 555, 12},
        {489, 609, 13},
        {613, 609, 14},
        {753, 609, 15},
        {452, 75, 20},
        {565.9, 75, 20},
        {566, 75, 0},
        {568, 75, 21},
        {800, 118.9, 23},
        {688, 148, 30},
        {729, 160, 0},
        {731, 160, 31},
        {860, 173.9, 34},
        {901, 160, 0},
        {24, 340, 40},
        {24 + 149 * 5 + 146.9, 340, 45},
        {24, 442, 46},
        {900, 539.9, 51},
        {24 + 113, 344, 60},
        {24 + 112.9, 344, 40},
        {24 + 113 + 24.9, 367.9, 60},
        {24 + 149 * 5 + 113, 442 + 4, 71},
        {0, 0, 0},
        {939, 671, 0},
    });
}

// The band is 872 points wide from x 36 and is shared equally, so 16 bars give slots of 54.5 and 4
// bars give 218. The last 4 points of a slot are a gap that hits nothing. Ids from 100 are the
// locks at y 184 to 218, and ids from 80 are the bodies from there down to 310.
TEST_F(LayoutTest, BarBandFollowsTheBarCount) {
    bars(16); // slot 54.5
    // Bar 0 ends at 36 + 54.5 - 4 = 86.5 and bar 1 starts at 36 + 54.5 = 90.5. The last bar starts
    // at 853.5 and ends at 904.
    expectHits({{86.4, 200, 100},
                {86.5, 200, 0},
                {90.5, 200, 101},
                {36, 184, 100},
                {35.9, 200, 0},
                {36, 217.9, 100},
                {36, 218, 80},
                {36, 309.9, 80},
                {36, 310, 0},
                {36, 183.9, 0},
                {903.9, 250, 95},
                {904, 250, 0}});
    // One bar fills the whole band, yet it still gives up the 4 point gap and ends at 36 + 872 - 4
    // = 904.
    bars(1);
    expectHits({{903.9, 250, 80}, {904, 250, 0}, {907.9, 250, 0}, {600, 200, 100}});
    bars(4); // slot 218
    expectHits({{36 + 214 - 0.1, 300, 80},
                {36 + 214, 300, 0},
                {36 + 218, 300, 81},
                {36 + 3 * 218 + 213.9, 190, 103}});
}

// Without a sink, region 3 moves to x 594 to 771, over points that give 4 and 5 when there is a
// host. Region 6 stays where it was.
TEST_F(LayoutTest, StandaloneTempoBoxReplacesTheHostControls) {
    standalone();
    expectHits({{430, 30, 0},
                {600, 30, 3},
                {594, 16, 3},
                {770.9, 51.9, 3},
                {771, 30, 0},
                {593.9, 30, 0},
                {700, 30, 3},
                {784, 14, 6}});
    // Only the sink differs between the two panels, so the host layout must come back with it.
    panel = std::make_unique<MIRLTESKPanel_100>(&engine, &sink, platform);
    expectHits({{430, 30, 3}, {600, 30, 4}, {700, 30, 5}});
}

// After detach even a point in the middle of a button gives 0, so presses and hovers that rely on
// hit() find no target.
TEST_F(LayoutTest, DetachedPanelHitsNothing) {
    panel->detach();
    EXPECT_EQ(panel->hit(centre(kGyrate)), 0);
}

// Tips are chosen by range, so an id between two groups gets the text of the group below it: 29
// reads as a style, 55 and 75 as a bar length, and 500 as a bar lock. Ids below the first group,
// and 17, get the general hint.
TEST(Layout, TipsCoverEveryId) {
    struct Tip {
        int id;
        const char* text;
    } tips[] = {
        {0, "Colours follow the source when you press GYRATE."},
        {17, "Colours follow the source when you press GYRATE."},
        {-5, "Colours follow the source when you press GYRATE."},
        {1, "Choose a mono or stereo WAV or AIFF. Up to 30 seconds."},
        {9, "Randomize unlocked dials around this style\u2019s defaults."},
        {10, "Restore unlocked dials to this style\u2019s defaults."},
        {14, "Drag into your DAW. A copy stays in Music/MIRL TESK 1.0 Exports."},
        {15, "Shuffle unlocked sections and create new grain patterns."},
        {20, "Load a style. Locked dials keep their current values."},
        {29, "Load a style. Locked dials keep their current values."},
        {30, "Changing length splits the source again and clears bar locks."},
        {55, "Changing length splits the source again and clears bar locks."},
        {40, "Adds more grains or fills more rhythmic steps."},
        {51, "Blends in a diffuse stereo reverb tail."},
        {60, "Lock this dial during shuffles, style changes and resets."},
        {71, "Lock this dial during shuffles, style changes and resets."},
        {75, "Changing length splits the source again and clears bar locks."},
        {80, "Click to vary this bar. The section stays the same."},
        {99, "Click to vary this bar. The section stays the same."},
        {100, "Lock or unlock the source section and its grain pattern."},
        {500, "Lock or unlock the source section and its grain pattern."},
    };
    for (const Tip& t : tips)
        EXPECT_STREQ(tipFor(t.id), t.text) << t.id;
    // Callers may use the result as a string without a check, so unused and negative ids must give
    // text too.
    for (int id = -2; id < 130; ++id)
        EXPECT_NE(tipFor(id), nullptr);
}

// The cursor shows how a region is used: up and down for dials, left and right for sliders, an
// open hand for the export drag and a pointing hand for buttons.
TEST_F(LayoutTest, HoverRepaintsOnChangeAndSetsTheCursor) {
    struct Case {
        int id;
        Cursor cursor;
    } cases[] = {{kDial + 3, Cursor::resizeUpDown}, {kDialLock + 3, Cursor::pointingHand},
                 {kMix, Cursor::resizeLeftRight},   {kLevel, Cursor::resizeLeftRight},
                 {kDragOut, Cursor::openHand},      {kSave, Cursor::pointingHand},
                 {kStyle + 1, Cursor::pointingHand}};
    for (const Case& c : cases) {
        // Clears the counters so that the 1 expected below comes from this move alone.
        platform.forget();
        panel->move(centre(c.id));
        EXPECT_EQ(panel->_hover, c.id);
        EXPECT_EQ(platform.shape, c.cursor) << c.id;
        EXPECT_EQ(platform.fullRepaints, 1) << c.id;
        panel->move(centre(c.id)); // same region: no repaint
        EXPECT_EQ(platform.fullRepaints, 1) << c.id;
        // With no notice to show, the status line is the tip of the hovered region.
        EXPECT_EQ(status(), tipFor(c.id));
    }
    // This point is outside the regions, so the hover falls back to 0 with the arrow and the
    // general hint.
    panel->move({5, 5});
    EXPECT_EQ(platform.shape, Cursor::arrow);
    EXPECT_EQ(status(), "Colours follow the source when you press GYRATE.");
    // The pointer must be over a region first, or leave() would have no hover to clear and no
    // reason to repaint.
    panel->move(centre(kGyrate));
    platform.forget();
    panel->leave();
    EXPECT_EQ(panel->_hover, 0);
    EXPECT_EQ(platform.shape, Cursor::arrow);
    EXPECT_EQ(platform.fullRepaints, 1);
}

} // namespace
} // namespace tl
