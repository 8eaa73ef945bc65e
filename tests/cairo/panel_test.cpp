// The panel drawn through Cairo: fills where the layout fixes them, at scale 1 and 2.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <mutex>
#include <vector>

#include "cairo/canvas.hpp"
#include "cairo/fonts.hpp"
#include "engine/engine.hpp"
#include "engine/probe.hpp"
#include "panel/panel.hpp"
#include "pixels.hpp"
#include "tests/panel/fake_platform.hpp"
#include "tests/panel/null_sink.hpp"

namespace tl {
namespace {

// A colour over another at an alpha, as 8-bit sRGB compositing gives it.
uint32_t over(uint32_t top, uint32_t below, double alpha) {
    uint32_t out = 0;
    for (int shift = 16; shift >= 0; shift -= 8) {
        // The shift binds tighter than the mask, so each pass takes one channel: red at 16, green
        // at 8, blue at 0. For 0xF1F1EA over 0xD1F879 at 0.075, red is 209 + 32 * 0.075 = 211.4,
        // stored as 211, and the whole result is 0xD3F781.
        const double t = top >> shift & 0xFF, b = below >> shift & 0xFF;
        out |= uint32_t(std::lround(b + (t - b) * alpha)) << shift;
    }
    return out;
}

// One place to look at and the colour expected there. The position is in panel points and is
// scaled on reading, so the same list serves each scale.
struct Probe {
    const char* what;
    double x, y; // panel points
    uint32_t colour;
};

// The parameter is the scale, in device pixels to a point. Tests set up the engine, then call
// `expect`, which draws a new panel on it and compares single pixels.
class PanelPixels : public testing::TestWithParam<double> {
  protected:
    static void SetUpTestSuite() { useFonts(programFonts()); }

    Engine engine{false};
    FakePlatform platform;
    NullSink sink;

    // `prepare` runs after the engine has settled and before the panel is drawn, so what it
    // changes in either shows in the image. Changes to the engine last into later calls in the
    // same test, while the panel is new each time.
    void expect(std::initializer_list<Probe> probes,
                const std::function<void(MIRLTESKPanel_100&)>& prepare = {}) {
        ASSERT_TRUE(settle(engine));
        MIRLTESKPanel_100 panel(&engine, &sink, platform);
        if (prepare) prepare(panel);
        const double scale = GetParam();
        Image image(kPanelWidth, kPanelHeight, scale);
        image.draw([&](Canvas& c) { panel.draw(c, {0, 0, kPanelWidth, kPanelHeight}); });
        for (const Probe& p : probes) {
            // Rounds down to the device pixel that holds the point: x 299.8 is pixel 299 at scale
            // 1 and 599 at scale 2.
            const test::Rgba got =
                test::rgba(image, int(std::floor(p.x * scale)), int(std::floor(p.y * scale)));
            const int want[] = {int(p.colour >> 16), int(p.colour >> 8 & 0xFF),
                                int(p.colour & 0xFF)};
            const int seen[] = {got.red, got.green, got.blue};
            // Channels are compared one by one with a tolerance of 2, which leaves room for the
            // rounding of blended colours. Alpha is not compared.
            for (int c = 0; c < 3; ++c)
                EXPECT_LE(std::abs(seen[c] - want[c]), 2)
                    << p.what << " at " << p.x << ", " << p.y << " channel " << c << ": got "
                    << std::hex << (got.red << 16 | got.green << 8 | got.blue) << ", want "
                    << p.colour;
        }
    }
};

TEST_P(PanelPixels, FillsOfTheDefaultPanel) {
    // The tint of the first card in a default patch's order, 6.6% over the texture section's own
    // fill, 0x101215.
    const uint32_t card = over(hues[Patch{}.order()[0]], 0x101215, 0.066);
    expect({
        {"background", 5, 5, 0x131518},
        {"tempo field", 430, 47, 0x1D2024},
        {"sync button following", 618, 48, 0x2A3523},
        {"trigger mode, MIDI gate", 765, 48, 0x1D2024},
        {"preview button", 910, 50, 0x2C3035},
        {"sample box", 300, 118, 0x1D2024},
        {"Demo button", 417, 108, 0x2E3137},
        {"selected style", 462, 112, 0xC1B1FE},
        {"other style", 574, 112, 0x1D2024},
        {"texture section", 30, 180, 0x101215},
        {"selected bar count", 778, 170, 0xD1F879},
        {"other bar count", 692, 170, 0x1D2024},
        {"card tint", 38, 250, card},
        {"dial block", 30, 450, 0x1D2024},
        {"knob", 97.5 + 10, 374 + 10, 0x31353B},
        {"Dry/Wet fill", 440, 573, 0xD1F879},
        {"Output fill", 730, 573, 0xC1B1FE},
        {"Output track", 840, 573, 0x3D4249},
        {"Undo button", 30, 586, 0x1D2024},
        {"Save WAV", 600, 645, 0x1D2024},
        {"GYRATE", 900, 640, 0xD1F879},
    });
}

TEST_P(PanelPixels, FillsOfControlsInTheirOtherStates) {
    // Set before `expect`, so the engine settles with these values. With the mix at 0.5 the
    // Dry/Wet probe at x 540 lies past the thumb and shows bare track.
    engine.hostPlay.exchange(1.0);
    engine.preview.exchange(true);
    engine.mix.exchange(0.5);
    expect(
        {
            {"trigger mode, Host play", 765, 48, 0x342E47},
            {"preview on", 910, 50, 0xD1F879},
            {"hovered GYRATE", 900, 640, over(0xF1F1EA, 0xD1F879, 0.075)},
            {"Dry/Wet track past the thumb", 540, 573, 0x3D4249},
            {"play-position marker top", 299.8, 215.5, 0xF1F1EA},
            {"sample box under a file drag", 22.5, 97, 0xD1F879},
        },
        [](MIRLTESKPanel_100& panel) {
            panel._hover = kGyrate;
            panel._over = true;
            // 0.3 of 4 bars is 1.2: the bar with index 1 counting from zero, 0.2 of the way in.
            panel._head = 0.3f; // bar 1 of 4, a fifth of its ribbon
        });
}

TEST_P(PanelPixels, ControlsThatCanDoNothingStayDarkUnderThePointer) {
    // All four probes are checked for each hovered control, so a highlight appearing on a
    // neighbour fails as well. GYRATE is expected dimmed, at 40% over the background, which comes
    // to 0x5F703F.
    for (int hover : {kUndo, kShuffle, kReset, kGyrate})
        expect(
            {
                {"Undo, no history", 30, 586, 0x1D2024},
                {"Shuffle dials, every dial locked", 118, 586, 0x1D2024},
                {"Reset, every dial locked", 260, 586, 0x1D2024},
                {"GYRATE, every bar locked", 900, 640, over(0xD1F879, 0x131518, 0.4)},
            },
            [&](MIRLTESKPanel_100& panel) {
                // Released when the lambda returns, before the panel is drawn. The masks set one
                // bit for each of twelve dials and four bars.
                std::lock_guard<std::mutex> held(engine.lock);
                engine.patch.dialLocks = 0xFFF;
                engine.patch.barLocks = 0xF;
                panel._hover = hover;
            });
    // The counterpart: a control that can act does light up. The hover tint turns 0x1D2024 into
    // 0x2D3033, 16 steps in red, far beyond the tolerance of 2. The locks set above are still in
    // the engine here.
    expect({{"Save WAV, ready", 600, 645, over(0xF1F1EA, 0x1D2024, 0.075)}},
           [](MIRLTESKPanel_100& panel) { panel._hover = kSave; });
    {
        std::lock_guard<std::mutex> held(engine.lock);
        // Set ahead of `expect`, whose settling must therefore succeed with the flag up.
        engine.failed = true; // no loop ready
    }
    expect({{"Save WAV, no loop ready", 600, 645, 0x1D2024}},
           [](MIRLTESKPanel_100& panel) { panel._hover = kSave; });
}

// Fractional scales are left to the line test below, which counts whole pixels instead of probing
// fills.
INSTANTIATE_TEST_SUITE_P(Scales, PanelPixels, testing::Values(1.0, 2.0));

// One-point lines and edges cover whole device pixels in their full colour,
// with the colours on either side untouched, at whole and fractional scales.
TEST(PanelLines, OnePointLinesAreSharpAtEveryScale) {
    useFonts(programFonts());
    Engine engine{false};
    ASSERT_TRUE(settle(engine));
    FakePlatform platform;
    // One panel draws at all the scales in turn, so anything it keeps from one scale must not
    // spoil the lines at the next.
    MIRLTESKPanel_100 panel(&engine, nullptr, platform);
    constexpr uint32_t kEdge = 0x303338, kBox = 0x1D2024, kInk = 0x131518;
    for (double scale : {1.0, 1.5, 2.0, 3.0}) {
        Image image(kPanelWidth, kPanelHeight, scale);
        image.draw([&](Canvas& c) { panel.draw(c, {0, 0, kPanelWidth, kPanelHeight}); });
        auto at = [&](int x, int y) {
            const test::Rgba p = test::rgba(image, x, y);
            return uint32_t(p.red << 16 | p.green << 8 | p.blue);
        };
        // Halves round away from zero, so a one-point line is 2 pixels wide at scale 1.5, and 1, 2
        // and 3 at the whole scales.
        const int px = int(std::lround(scale)); // pixels of a one-point line
        // Rows of a horizontal line and columns of a vertical edge: exactly
        // `px` of them in the line's colour, then the neighbours' own.
        struct Crossing {
            const char* what;
            bool vertical;          // walk down a column (a horizontal line) or along a row
            double along, from;     // points: where to cross, where to start
            uint32_t before, after; // the colours on either side
        } crossings[] = {
            {"dial block separator", true, 500, 435, kBox, kBox},
            {"footer separator", true, 500, 594, kInk, kInk},
            {"dial block's left edge", false, 450, 18, kInk, kBox},
            {"dial block's top edge", true, 300, 330, kInk, kBox},
            {"texture section's bottom edge", true, 500, 318, 0x101215, kInk},
        };
        // Each crossing reads a run of 8 points across the line. At scale 1.5 the dial block
        // separator is read down column 750, from row 652 for 12 pixels.
        for (const Crossing& c : crossings) {
            const int fixed = int(std::floor(c.along * scale));
            const int start = int(std::floor(c.from * scale));
            std::vector<uint32_t> seen;
            for (int i = start; i < start + int(8 * scale); ++i)
                seen.push_back(c.vertical ? at(fixed, i) : at(i, fixed));
            int edge = 0, blends = 0;
            for (size_t i = 0; i < seen.size(); ++i) {
                // Pixels are counted by colour and not by place: `px` of them must be the line's,
                // and the rest must match one of the two neighbours exactly. A line off the pixel
                // grid would leave a mixed colour, which counts as a blend.
                if (seen[i] == kEdge)
                    ++edge;
                else if (seen[i] != c.before && seen[i] != c.after)
                    ++blends;
            }
            EXPECT_EQ(edge, px) << c.what << " at scale " << scale;
            EXPECT_EQ(blends, 0) << c.what << " at scale " << scale;
        }
    }
}

} // namespace
} // namespace tl
