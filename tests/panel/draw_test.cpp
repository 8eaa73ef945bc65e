// Painting: ribbons, value texts, the bands, every control's texts and
// colours, the ribbon cache and the prompt sheet, read off a recording canvas.
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <functional>

#include "panel/draw.hpp"
#include "support/comma_locale.hpp"
#include "tests/panel/fixture.hpp"
#include "tests/panel/recording_canvas.hpp"

namespace tl {
namespace {

using Op = RecordingCanvas::Op;
using Call = RecordingCanvas::Call;

constexpr Rect kAll{0, 0, kPanelWidth, kPanelHeight};

// A layer of n points: move, n upper points left to right, n lower points
// right to left, close.
size_t pointsOf(const Path& p) {
    // n upper and n lower points plus move and close make 2n + 2 elements. The path must not be
    // empty: its size of 0 would wrap around to a huge count.
    return (p.elements().size() - 2) / 2;
}
// Height above the middle line, positive upwards although y grows downwards. Element 0 is the
// move, so point k is element 1 + k.
double upperAt(const Path& p, size_t k, double mid) {
    return mid - p.elements()[1 + k].to.y;
}
// Depth below the middle line at the same x as upperAt's point k. The lower points run right to
// left, so k = 0 is element 2n, the last before the close, and k = n - 1 is element n + 1.
double lowerAt(const Path& p, size_t k, double mid) {
    return p.elements()[2 * pointsOf(p) - k].to.y - mid;
}

// ---- Ribbons ----

TEST(Ribbon, PointCountsFollowTheWidth) {
    // Thumbnails are denser than bar ribbons: 114 wide gives 199 points, about 1.75 for each unit,
    // and 858 wide gives 1226, about 1.43. Narrow ribbons stop at the minimum of their kind.
    struct Case {
        bool small;
        double width;
        size_t points;
    } cases[] = {
        {true, 6.25, 10},   // a thumbnail of 16 sections
        {false, 40.5, 57},  // a bar ribbon of 16 bars
        {false, 858, 1226}, // one bar
        {true, 114, 199},   // one section
        {true, 3, 10},      // at least 10
        {false, 20, 48},    // at least 48
    };
    const std::vector<Frame> frames(4800, Frame{0.5f, -0.25f});
    for (const Case& c : cases) {
        Ribbon r;
        r.set(frames, 0, 1, 100, c.width, 50, 10, c.small);
        EXPECT_EQ(r.small, c.small);
        EXPECT_EQ(pointsOf(r.layers[0]), c.points) << c.width;
        const auto& e = r.layers[0].elements();
        EXPECT_EQ(e.front().kind, Path::move);
        EXPECT_DOUBLE_EQ(e.front().to.x, 100);
        EXPECT_DOUBLE_EQ(e.front().to.y, 50);
        EXPECT_DOUBLE_EQ(e[1].to.x, 100);
        // The last upper point lies on the right edge itself, so a ribbon fills its whole width
        // whatever the point count. A tolerance is needed because that x is computed.
        EXPECT_NEAR(e[c.points].to.x, 100 + c.width, 1e-9);
        EXPECT_EQ(e.back().kind, Path::close);
        for (int layer = 1; layer < 5; ++layer)
            EXPECT_EQ(r.layers[layer].empty(), c.small) << layer;
    }
}

TEST(Ribbon, SilenceDrawsEveryLayerAsAHairlineBand) {
    // Frames of zeros: the slice's peak is 0, so scaling to the peak has nothing to divide by. The
    // heights must still come out as the 0.35 minimum on both sides, in all five layers.
    const std::vector<Frame> silence(9600);
    Ribbon r;
    r.set(silence, 1, 2, 36, 200, 256, 37.5, false);
    for (const Path& layer : r.layers) {
        const size_t n = pointsOf(layer);
        ASSERT_EQ(n, 286u);
        for (size_t k = 0; k < n; ++k) {
            ASSERT_NEAR(upperAt(layer, k, 256), 0.35, 1e-9);
            ASSERT_NEAR(lowerAt(layer, k, 256), 0.35, 1e-9);
        }
    }
}

TEST(Ribbon, FewerFramesThanPointsRepeatsEachFrame) {
    // 3 frames over 10 points: point i covers frame 3i/10 alone.
    const std::vector<Frame> frames = {{0.2f, 0}, {0.6f, 0}, {1.0f, 0}};
    Ribbon r;
    r.set(frames, 0, 1, 0, 4, 20, 10, true);
    const Path& p = r.layers[0];
    ASSERT_EQ(pointsOf(p), 10u);
    for (size_t i = 0; i < 10; ++i) {
        // Integer division picks the frame: points 0 to 3 take frame 0, 4 to 6 frame 1 and 7 to 9
        // frame 2. With a right channel of 0 the upper heights are 1.58, 4.74 and 7.9 and the
        // lower ones 0.42, 1.26 and 2.1.
        const double left = frames[3 * i / 10].left;
        // Upper edge leans to the left channel, lower to the right; peak 1.
        EXPECT_NEAR(upperAt(p, i, 20), 0.79 * left * 10, 1e-5) << i;
        EXPECT_NEAR(lowerAt(p, i, 20), std::max(0.35, 0.21 * left * 10), 1e-5) << i;
    }

    // Two frames cut into four slices: the first slice holds none.
    const std::vector<Frame> two = {{1, 1}, {1, 1}};
    Ribbon empty, one;
    // Slice 0 of 4 runs from frame 0 to 2 / 4 = 0 and is empty, which must draw the minimum. Slice
    // 1 runs from 0 to 1 and holds one frame. There both channels are 1, so the weights 0.79 and
    // 0.21 add up to the full height of 10.
    empty.set(two, 0, 4, 0, 4, 20, 10, true);
    one.set(two, 1, 4, 0, 4, 20, 10, true);
    for (size_t i = 0; i < 10; ++i) {
        EXPECT_NEAR(upperAt(empty.layers[0], i, 20), 0.35, 1e-9);
        EXPECT_NEAR(upperAt(one.layers[0], i, 20), 10, 1e-9);
    }
}

TEST(Ribbon, EachSliceIsScaledToItsOwnPeak) {
    std::vector<Frame> frames(2000, Frame{0.9f, 0.9f});
    // The quiet half is 90 times softer and its channels have opposite signs. It still has to
    // reach the full 37.5 on both sides, so neither the other slice's peak nor a sum in which the
    // channels cancel may enter the scale.
    std::fill(frames.begin() + 1000, frames.end(), Frame{0.01f, -0.01f});
    for (int slice = 0; slice < 2; ++slice) {
        Ribbon r;
        r.set(frames, slice, 2, 0, 100, 256, 37.5, false);
        for (size_t k = 0; k < pointsOf(r.layers[1]); ++k) {
            ASSERT_NEAR(upperAt(r.layers[1], k, 256), 37.5, 1e-4) << slice;
            ASSERT_NEAR(lowerAt(r.layers[1], k, 256), 37.5, 1e-4) << slice;
        }
    }
}

TEST(Ribbon, LayersSmoothWithIndicesClampedAtTheEnds) {
    // 48 frames over 48 points, one loud frame at the start: the kernels'
    // taps that fall before the start repeat it.
    std::vector<Frame> frames(48);
    frames[0] = {1, 1};
    Ribbon r;
    // A width of 20 gives the minimum of 48 points, one for each frame, so point k shows frame k
    // before smoothing. The expected heights follow from this; another width would mix frames.
    r.set(frames, 0, 1, 0, 20, 0, 10, false);
    struct Case {
        int layer;
        size_t k;
        double height;
    } cases[] = {
        {0, 0, 15.0 / 25 * 10.9},
        {0, 1, 10.0 / 25 * 10.9},
        {0, 2, 6.0 / 25 * 10.9},
        {0, 3, 3.0 / 25 * 10.9},
        {0, 4, 1.0 / 25 * 10.9},
        {0, 5, 0.35},
        {0, 47, 0.35},
        {1, 0, 10},
        {1, 1, 0.35},
        {2, 0, 6.0 / 9 * 8.3},
        {2, 1, 3.0 / 9 * 8.3},
        {3, 0, 12.4},
        {3, 1, 0.35},
        {4, 0, 6.0 / 9 * 6.8},
        {4, 1, 3.0 / 9 * 6.8},
        {4, 2, 1.0 / 9 * 6.8},
        {4, 3, 0.35},
    };
    // Layer 0 weighs nine points 1 2 3 4 5 4 3 2 1, over 25. At point 0 the five taps at or before
    // the start all read the loud frame, 15 / 25; at point 1 four of them do, 10 / 25. Layers 2
    // and 4 use 1 2 3 2 1 over 9, so they begin with 6 / 9. Layers 1 and 3 are not smoothed and
    // drop to the minimum at once.
    for (const Case& c : cases) {
        EXPECT_NEAR(upperAt(r.layers[c.layer], c.k, 0), c.height, 1e-9) << c.layer << " " << c.k;
        EXPECT_NEAR(lowerAt(r.layers[c.layer], c.k, 0), c.height, 1e-9) << c.layer << " " << c.k;
    }
}

TEST(Ribbon, PaintsFiveLayersInsideItsBandThenTheCentreLine) {
    const std::vector<Frame> frames(4800, Frame{0.3f, 0.2f});
    Ribbon r;
    r.set(frames, 0, 1, 41, 204, 256, 37.5, false);
    RecordingCanvas canvas;
    r.paint(canvas, 0x52DCEC);

    struct Step {
        Op op;
        int layer; // -1: the centre line
        double alpha;
        double width;
    } steps[] = {
        {Op::save, 0, 0, 0},         {Op::clip, 0, 0, 0},         {Op::fill, 0, 0.105, 0},
        {Op::stroke, 0, 0.105, 0.7}, {Op::fill, 1, 0.38, 0},      {Op::stroke, 1, 0.38, 0.62},
        {Op::fill, 2, 0.42, 0},      {Op::fill, 3, 0.88, 0},      {Op::stroke, 3, 0.88, 0.35},
        {Op::fill, 4, 0.86, 0},      {Op::stroke, -1, 0.48, 0.7}, {Op::restore, 0, 0, 0},
    };
    ASSERT_EQ(canvas.calls.size(), std::size(steps));
    // The clip reaches 41 to each side of the middle at 256, a little beyond the ribbon's height
    // of 37.5, and is exactly as wide as the ribbon.
    EXPECT_TRUE(same(canvas.calls[1].rect, {41, 215, 204, 82}));
    // The loop leaves out save and clip at the front and restore at the end, which carry no colour
    // to compare.
    for (size_t i = 2; i + 1 < std::size(steps); ++i) {
        const Call& c = canvas.calls[i];
        const Step& s = steps[i];
        ASSERT_EQ(c.op, s.op) << i;
        EXPECT_EQ(c.state.clips.size(), 1u);
        if (s.layer < 0) {
            EXPECT_TRUE(same(c.state.stroke, 0xFFFFFF, 0.48));
            EXPECT_EQ(c.state.cap, Cap::round);
            // A horizontal line from x 41 to 245: its bounds have no height, and it spans the
            // ribbon from edge to edge.
            EXPECT_TRUE(same(bounds(c.path), {41, 256, 204, 0}));
        } else {
            EXPECT_EQ(c.path.elements().size(), r.layers[s.layer].elements().size());
            EXPECT_TRUE(same(s.op == Op::fill ? c.state.fill : c.state.stroke, 0x52DCEC, s.alpha))
                << i;
            EXPECT_EQ(c.state.join, Join::round);
        }
        if (s.op == Op::stroke) {
            EXPECT_DOUBLE_EQ(c.state.width, s.width) << i;
        }
    }

    // A thumbnail is a single fill. It saves no state, sets no clip and has no centre line, so the
    // caller's state must already be right.
    Ribbon thumb;
    thumb.set(frames, 0, 1, 232, 114, 97, 15, true);
    RecordingCanvas small;
    thumb.paint(small, 0xCBF979);
    ASSERT_EQ(small.calls.size(), 1u);
    EXPECT_EQ(small.calls[0].op, Op::fill);
    EXPECT_TRUE(same(small.calls[0].state.fill, 0xCBF979, 0.98));
}

// ---- Value texts ----

TEST(ValueTexts, Dials) {
    // The texts fit these scales: Pitch runs straight from -12 to +12; Filter is geometric, half
    // way being √(140 × 18500) ≈ 1609 Hz; GrainSize likewise, √(18 × 1584) ≈ 169 ms; Stretch is
    // 0.5 × 16^v, which makes a quarter turn exactly 1. Filter moves from whole Hz to kHz with one
    // decimal between 987 Hz and 1.6 kHz.
    struct Case {
        int dial;
        float v;
        const char* text;
    } cases[] = {
        {Pitch, 0.5f, "+0 st"},    {Pitch, 0, "-12 st"},        {Pitch, 1, "+12 st"},
        {Filter, 0.5f, "1.6 kHz"}, {Filter, 0.4f, "987 Hz"},    {Filter, 0, "140 Hz"},
        {Filter, 1, "18.5 kHz"},   {GrainSize, 0.5f, "169 ms"}, {GrainSize, 0, "18 ms"},
        {GrainSize, 1, "1584 ms"}, {Stretch, 0.25f, "1.00×"},   {Stretch, 0, "0.50×"},
        {Stretch, 1, "8.00×"},     {Density, 0.56f, "56%"},     {Reverb, 0, "0%"},
        {Delay, 1, "100%"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dialText(c.dial, c.v), c.text) << dialNames[c.dial];
}

TEST(ValueTexts, SlidersLengthSeedAndTempo) {
    // True selects the level, shown in decibels: 40 × log10(0.78) is -4.316. Zero has no
    // logarithm, hence its own word. False selects a percentage.
    EXPECT_EQ(sliderText(true, 0.78), "-4.3 dB");
    EXPECT_EQ(sliderText(true, 1.0), "0.0 dB");
    EXPECT_EQ(sliderText(true, 0), "Mute");
    EXPECT_EQ(sliderText(false, 0.5), "50%");
    EXPECT_EQ(sliderText(false, 1.0), "100%");
    EXPECT_EQ(lengthText(1, 120), "1 bar   ·   2.00 s");
    EXPECT_EQ(lengthText(4, 120), "4 bars   ·   8.00 s");
    // Four beats to a bar: 16 × 4 × 60 / 122 = 31.475 seconds, shown with two decimals.
    EXPECT_EQ(lengthText(16, 122), "16 bars   ·   31.48 s");
    EXPECT_EQ(seedText(42), "Seed    000042");
    EXPECT_EQ(seedText(999999), "Seed    999999");
    EXPECT_EQ(tempoText(122), "122.00  BPM");
    // Rounded to two decimals, not cut: cutting would show 299.99.
    EXPECT_EQ(tempoText(299.999), "300.00  BPM");
}

TEST(ValueTexts, DecimalCommaLocaleChangesNothing) {
    // In a locale with a decimal comma the C library's number formatting would write "1,6 kHz".
    // The texts must come out with a point all the same.
    ENTER_COMMA_LOCALE(comma);
    EXPECT_EQ(dialText(Filter, 0.5f), "1.6 kHz");
    EXPECT_EQ(dialText(Stretch, 0.25f), "1.00×");
    EXPECT_EQ(sliderText(true, 0.78), "-4.3 dB");
    EXPECT_EQ(lengthText(4, 120), "4 bars   ·   8.00 s");
    EXPECT_EQ(tempoText(97.5), "97.50  BPM");
}

// ---- The panel ----

class DrawTest : public PanelTest {
  protected:
    RecordingCanvas canvas;

    void SetUp() override {
        // The fixture's set-up comes first, since it prepares the engine that is quietened next.
        PanelTest::SetUp();
        EngineProbe::quiet(engine); // nothing renders behind the test's back
    }
    void paint(const Rect& dirty = kAll) {
        // A new canvas drops the recorded calls and the pictures it kept, so after paint() the
        // calls are those of one drawing and the cards are painted afresh. Tests of the picture's
        // reuse call draw on the same canvas instead.
        canvas = RecordingCanvas{};
        panel->draw(canvas, dirty);
    }
    // Changes the engine's patch without a render.
    void set(const std::function<void(Patch&)>& change) {
        // The patch is written directly, bypassing engine.change, so no undo step is made.
        // `change` runs with the lock held and must not take it again, since std::mutex is not
        // recursive.
        std::lock_guard<std::mutex> held(engine.lock);
        change(engine.patch);
    }
    // Publishes a loop made for the current patch and source, of `frames` frames.
    LoopRef show(size_t frames, uint64_t revision, float level = 0.5f) {
        // Patch and source are copied in one locked section, so they belong together. Ribbons are
        // drawn for a loop that matches the patch shown, so after set() a test calls this to get
        // them back. The lock is released before publishing.
        auto loop = std::make_shared<Loop>();
        {
            std::lock_guard<std::mutex> held(engine.lock);
            loop->patch = engine.patch;
            loop->source = engine.source;
        }
        loop->frames.assign(frames, Frame{level, -level});
        loop->revision = revision;
        EngineProbe::publish(engine, loop);
        return loop;
    }
    // The text call for s; fails the test when it was not drawn.
    const Call& text(std::string_view s) {
        // The reference points into the canvas's calls and is stale after the next paint(). For a
        // missing text the failure is recorded and an empty call returned, so that the caller's
        // own checks fail instead of reading through null.
        const Call* c = canvas.text(s);
        EXPECT_NE(c, nullptr) << s;
        static const Call none{};
        return c ? *c : none;
    }
    // Clips made by bar ribbons: the band y 215 to 297.
    size_t ribbonClips() const {
        // A ribbon's clip reaches 41 to each side of y 256, that is from 215, 82 high. The count
        // therefore tells how many bar ribbons were painted.
        size_t n = 0;
        for (const Call* c : canvas.all(Op::clip))
            if (near(c->rect.y, 215) && near(c->rect.height, 82)) ++n;
        return n;
    }
    // The play-position marker's line.
    std::vector<const Call*> markers(double px) const {
        // The marker is 1.3 wide, centred on `px`. A list is returned so that tests can ask for
        // exactly one, or none.
        return canvas.fillsOf({px - 0.65, 216, 1.3, 81});
    }
};

TEST_F(DrawTest, NothingIsDrawnWithoutAnEngine) {
    panel->detach();
    paint();
    EXPECT_TRUE(canvas.calls.empty());
}

TEST_F(DrawTest, BandsAreSkippedByTheDirtyRectangle) {
    struct Case {
        Rect dirty;
        bool top, row, bottom; // row: the texture section's first row
    } cases[] = {
        {kAll, true, true, true},
        {MIRLTESKPanel_100::kBarsView, false, false, false},
        {{0, 134.9, 940, 1}, true, true, false},
        {{0, 135, 940, 195}, false, true, true}, // ends exactly at 330
        {{0, 175.9, 940, 1}, false, true, false},
        {{0, 176, 940, 10}, false, false, false},
        {{0, 300, 940, 29.9}, false, false, false},
        {{500, 600, 10, 10}, false, false, true},
    };
    // The edges follow from the cases. The top band is left out from y 135 on and the texture row
    // from 176 on, while the bottom band is already drawn when the rectangle ends exactly at 330
    // but not at 329.9.
    for (const Case& c : cases) {
        paint(c.dirty);
        ASSERT_GE(canvas.calls.size(), 3u);
        // Clipped to the dirty rectangle, then the background over the bounds.
        EXPECT_EQ(canvas.calls[1].op, Op::clip);
        EXPECT_TRUE(same(canvas.calls[1].rect, c.dirty));
        EXPECT_EQ(canvas.calls[2].op, Op::fill);
        // The background is filled over the whole panel even for a small dirty rectangle; the clip
        // before it is what confines the paint.
        EXPECT_TRUE(same(bounds(canvas.calls[2].path), kAll));
        EXPECT_TRUE(same(canvas.calls[2].state.fill, 0x131518));
        // Texts and symbols are looked for separately in each band, as one could be skipped
        // without the other.
        EXPECT_EQ(canvas.text("MIRL TESK 1.0") != nullptr, c.top) << c.dirty.y;
        EXPECT_EQ(canvas.symbol("folder") != nullptr, c.top) << c.dirty.y;
        EXPECT_EQ(canvas.text("TEXTURE") != nullptr, c.row) << c.dirty.y;
        EXPECT_EQ(canvas.text("BARS") != nullptr, c.row) << c.dirty.y;
        EXPECT_EQ(canvas.symbol("number") != nullptr, c.row) << c.dirty.y;
        EXPECT_EQ(ribbonClips(), 4u);
        EXPECT_EQ(canvas.text("Undo") != nullptr, c.bottom) << c.dirty.y;
        EXPECT_EQ(canvas.symbol("sparkles") != nullptr, c.bottom) << c.dirty.y;
    }
}

TEST_F(DrawTest, TextIsCentredOnTheFontsLineHeight) {
    paint();
    // Size 11: line height ceil(11 × 1.21) = 14, y' = 148 + 13 − 8.
    const Call& texture = text("TEXTURE");
    // The box is the line height plus 4: 14 gives 18 here and 15 gives 19 for the status line,
    // which is where the 8 and the 8.5 come from, half of each box less 1.
    EXPECT_TRUE(same(texture.rect, {40, 153, 72, 18}));
    EXPECT_EQ(texture.font.weight, Weight::bold);
    EXPECT_EQ(texture.align, Align::left);
    EXPECT_TRUE(same(texture.state.fill, 0xD1F879));
    // Size 12.2: line height 15, y' = 605 + 25 − 8.5 = 621.5, rounded away from zero.
    const Call& status = text("Colours follow the source when you press GYRATE.");
    EXPECT_TRUE(same(status.rect, {23, 622, 454, 19}));
    EXPECT_DOUBLE_EQ(status.font.size, 12.2);
}

TEST_F(DrawTest, InstrumentHeader) {
    set([](Patch& p) { p.followHost = true; });
    paint();
    EXPECT_NE(canvas.text("INSTRUMENT"), nullptr);
    EXPECT_EQ(canvas.text("STANDALONE"), nullptr);
    const Call& tempo = text("122.00  BPM");
    EXPECT_TRUE(same(tempo.rect, {421, 25, 112, 20}));
    EXPECT_TRUE(tempo.font.monospacedDigits);
    EXPECT_EQ(tempo.align, Align::centre);
    // The host's tempo is to be followed but none has arrived yet; the first case below supplies
    // one and the title becomes "Sync on".
    EXPECT_TRUE(same(text("Sync\u2026").state.fill, 0xD1F879));
    EXPECT_EQ(canvas.fillsOf(area(kSync)).size(), 1u);
    EXPECT_TRUE(same(canvas.fillsOf(area(kSync))[0]->state.fill, 0x2A3523));

    struct Case {
        std::function<void()> change;
        const char* sync;
        const char* trigger;
        const char* icon;
        uint32_t fill, colour;
    } cases[] = {
        {[&] { engine.hostTempo.exchange(120.0); }, "Sync on", "MIDI gate", "pianokeys", 0x1D2024,
         0xADB1B4},
        {[&] { engine.hostPlay.exchange(1.0); }, "Sync on", "Host play", "link", 0x342E47,
         0xC1B1FE},
        {[&] { set([](Patch& p) { p.followHost = false; }); }, "Manual", "Host play", "link",
         0x342E47, 0xC1B1FE},
    };
    // The cases build on each other: the host tempo set by the first and the host play set by the
    // second stay in force. The third therefore still shows "Host play" while sync is manual.
    for (const Case& c : cases) {
        c.change();
        paint();
        EXPECT_NE(canvas.text(c.sync), nullptr) << c.sync;
        const Call& trigger = text(c.trigger);
        EXPECT_TRUE(same(trigger.state.fill, c.colour)) << c.trigger;
        // The title moves right of the icon.
        EXPECT_TRUE(same(trigger.rect, {645, 25, 126, 20}));
        const Call* icon = canvas.symbol(c.icon);
        ASSERT_NE(icon, nullptr) << c.icon;
        EXPECT_TRUE(same(icon->colour, c.colour));
        EXPECT_DOUBLE_EQ(icon->centre.x, 648);
        EXPECT_DOUBLE_EQ(icon->centre.y, 34);
        EXPECT_TRUE(same(canvas.fillsOf(area(kTrigger))[0]->state.fill, c.fill));
    }
    EXPECT_TRUE(same(text("Manual").state.fill, 0xADB1B4));
}

TEST_F(DrawTest, StandalonePresentation) {
    standalone();
    paint();
    EXPECT_NE(canvas.text("STANDALONE"), nullptr);
    EXPECT_EQ(canvas.text("INSTRUMENT"), nullptr);
    const Call& label = text("TEMPO");
    EXPECT_EQ(label.align, Align::right);
    // The standalone tempo box runs from x 594 to 771, the right edge the trigger's title has in
    // the instrument. The instrument's own tempo and sync areas must then stay unfilled, as
    // checked at the end.
    const auto box = canvas.fillsOf({594, 16, 177, 36});
    ASSERT_EQ(box.size(), 1u);
    EXPECT_TRUE(same(box[0]->state.fill, 0x1D2024));
    EXPECT_DOUBLE_EQ(radiusOf(box[0]->path), 8);
    const Call& tempo = text("122.00  BPM");
    EXPECT_DOUBLE_EQ(tempo.rect.x, 594);
    // The text's box ends at 747, the centre of the chevron, so the number is laid out left of the
    // symbol and not over the full 177.
    EXPECT_DOUBLE_EQ(tempo.rect.width, 153);
    EXPECT_DOUBLE_EQ(tempo.font.size, 14);
    const Call* chevron = canvas.symbol("chevron.down");
    ASSERT_NE(chevron, nullptr);
    EXPECT_DOUBLE_EQ(chevron->centre.x, 747);
    EXPECT_DOUBLE_EQ(chevron->centre.y, 34);
    EXPECT_DOUBLE_EQ(chevron->size, 12);
    EXPECT_TRUE(same(chevron->colour, 0x8D949B));
    for (const char* gone : {"Sync\u2026", "Sync on", "Manual", "MIDI gate", "Host play"})
        EXPECT_EQ(canvas.text(gone), nullptr) << gone;
    EXPECT_EQ(canvas.symbol("pianokeys"), nullptr);
    EXPECT_TRUE(canvas.fillsOf(area(kTempo)).empty());
    EXPECT_TRUE(canvas.fillsOf(area(kSync)).empty());
}

TEST_F(DrawTest, TextureLineAndSeed) {
    set([](Patch& p) {
        p.bars = 1;
        p.tempo = 120;
        p.seed = 42;
    });
    paint();
    EXPECT_TRUE(text("1 bar   ·   2.00 s").font.monospacedDigits);
    const Call& seed = text("Seed    000042");
    EXPECT_DOUBLE_EQ(seed.rect.x, 274);
    EXPECT_TRUE(seed.font.monospacedDigits);
    set([](Patch& p) { p.bars = 4; });
    paint();
    EXPECT_NE(canvas.text("4 bars   ·   8.00 s"), nullptr);
    // The selected bar count is the accent fill, its number dark.
    const auto four = canvas.fillsOf(area(kBarCount + 2));
    ASSERT_EQ(four.size(), 1u);
    EXPECT_TRUE(same(four[0]->state.fill, 0xD1F879));
    EXPECT_TRUE(same(canvas.fillsOf(area(kBarCount))[0]->state.fill, 0x1D2024));
}

TEST_F(DrawTest, DialAndSliderValues) {
    set([](Patch& p) {
        p.dials[Pitch] = 0.5f;
        p.dials[Filter] = 0.4f;
        // Locks are a bit mask with the bit at the dial's own index.
        p.dialLocks = 1u << Filter;
    });
    // Level and mix are cells of the engine outside the patch, so they are exchanged directly and
    // without the lock.
    engine.level.exchange(0.78);
    engine.mix.exchange(1.0);
    paint();
    // Pitch is dial 3 of the first row: centre x 24 + 3 × 149 + 73.5.
    const Call& pitch = text("+0 st");
    EXPECT_TRUE(same(pitch.rect, {472.5, 416, 144, 19}));
    EXPECT_TRUE(same(pitch.state.fill, 0xD1F879));
    EXPECT_TRUE(pitch.font.monospacedDigits);
    const Call& filter = text("987 Hz");
    EXPECT_TRUE(same(filter.state.fill, 0xC1B1FE));

    // The locked Filter dial shows a closed lock in its row's colour.
    const Rect lock = area(kDialLock + Filter);
    // Matching by x alone also takes in the dial in the same column of the other row. That one is
    // not locked and shows no closed lock, so the count must be 1.
    int closed = 0;
    for (const Call* s : canvas.all(Op::symbol))
        if (s->text == "lock.fill" && near(s->centre.x, lock.x + lock.width / 2)) {
            ++closed;
            EXPECT_TRUE(same(s->colour, 0xC1B1FE));
        }
    EXPECT_EQ(closed, 1);

    const Call& level = text("-4.3 dB");
    EXPECT_EQ(level.align, Align::right);
    EXPECT_DOUBLE_EQ(level.rect.x, 652 + 266 - 69 + 5);
    EXPECT_NE(canvas.text("100%"), nullptr);
}

TEST_F(DrawTest, DialRingAndPointer) {
    set([](Patch& p) { p.dials[Density] = 0.5f; });
    paint();
    const double cx = 24 + 73.5, cy = 374;
    std::vector<const Call*> rings;
    // An arc here has 73 elements. The start at 131 degrees and radius 23 tells the rings of this
    // column from other strokes with as many elements.
    for (const Call* s : canvas.all(Op::stroke))
        if (s->path.elements().size() == 73 &&
            near(s->path.elements()[0].to.x, cx + 23 * std::cos(131 * M_PI / 180)))
            rings.push_back(s);
    // Two arcs per dial for the first dial column (both rows share x).
    ASSERT_GE(rings.size(), 2u);
    // The grey track is drawn first and the coloured value over it, so the order in the list tells
    // them apart. The checks against `cy` make these the first row's pair.
    const Path& track = rings[0]->path;
    const Path& value = rings[1]->path;
    EXPECT_TRUE(same(rings[0]->state.stroke, 0x41454B));
    EXPECT_TRUE(same(rings[1]->state.stroke, 0xD1F879));
    EXPECT_DOUBLE_EQ(rings[1]->state.width, 2.9);
    EXPECT_EQ(rings[1]->state.cap, Cap::round);
    // The full sweep is 278 degrees: 131 + 278 = 409, which is 49 after a full turn. With y
    // growing downwards, angles run clockwise, from lower left over the top to lower right.
    EXPECT_NEAR(track.elements().back().to.x, cx + 23 * std::cos(49 * M_PI / 180), 1e-9);
    EXPECT_NEAR(track.elements().back().to.y, cy + 23 * std::sin(49 * M_PI / 180), 1e-9);
    // Half way: straight up, 131 + 139 = 270 degrees.
    EXPECT_NEAR(value.elements().back().to.x, cx, 1e-9);
    EXPECT_NEAR(value.elements().back().to.y, cy - 23, 1e-9);
}

TEST_F(DrawTest, BarRibbonsOnlyForALoopOfThePatchShown) {
    // The end of the loop stays at the last bar's right edge, 41 + 654 + 204 = 899, instead of
    // returning to the first bar.
    panel->_head = 1.0f;
    paint();
    // 4 bars: slot 218, card 214, ribbon 204 wide; the marker at the right end.
    EXPECT_EQ(ribbonClips(), 4u);
    EXPECT_EQ(markers(41 + 3 * 218 + 204).size(), 1u);
    for (int b = 0; b < 4; ++b) {
        EXPECT_DOUBLE_EQ(panel->_art.result[b].x, 41.0 + 218 * b);
        EXPECT_DOUBLE_EQ(panel->_art.result[b].width, 204);
    }

    const Snapshot before = engine.snapshot();
    // Two sections change places while bar count and source stay as they are, so that in the last
    // case the order is the single difference from the loop.
    Patch::Order swapped = before.patch.order();
    std::swap(swapped[0], swapped[1]);
    struct Case {
        const char* what;
        std::function<void()> change;
        int cards;
    } cases[] = {
        {"other bar count", [&] { set([](Patch& p) { p.bars = 8; }); }, 8},
        {"other source",
         [&] {
             std::lock_guard<std::mutex> held(engine.lock);
             engine.source = shortSource(48000);
         },
         4},
        {"other order",
         [&] {
             set([&](Patch& p) {
                 std::copy(swapped.begin(), swapped.end(), p.storedOrder);
                 p.storedCount = p.bars;
             });
         },
         4},
    };
    // Each case alters what is shown but publishes no new loop, so the loop in hand belongs to
    // something else and its ribbons and marker must go. Patch and source are put back under the
    // lock at the end of each pass, so that the next case starts from one difference.
    for (const Case& c : cases) {
        c.change();
        paint();
        EXPECT_EQ(ribbonClips(), 0u) << c.what;
        EXPECT_TRUE(markers(41 + 3 * 218 + 204).empty()) << c.what;
        // The cards still show: one top stripe each.
        int stripes = 0;
        for (const Call* f : canvas.all(Op::fill))
            if (near(bounds(f->path).y, 185) && near(bounds(f->path).height, 2)) ++stripes;
        EXPECT_EQ(stripes, c.cards) << c.what;
        {
            std::lock_guard<std::mutex> held(engine.lock);
            engine.patch = before.patch;
            engine.source = before.source;
        }
    }
    // With patch and source back as they were, the old loop matches again and its ribbons return
    // without a render.
    paint();
    EXPECT_EQ(ribbonClips(), 4u);
}

TEST_F(DrawTest, RibbonColoursFollowSectionsAndReadiness) {
    paint();
    const Patch::Order order = engine.snapshot().patch.order();
    // Finds the b-th clip at a ribbon's height and returns the call after it, which is the fill of
    // layer 0 and hence the alpha of 0.105. `seen` counts matching clips alone, because the
    // increment stands last in the condition. The pointer is stale after the next paint.
    auto ribbonFill = [&](int b) -> const Call* {
        int seen = -1;
        for (size_t i = 0; i < canvas.calls.size(); ++i)
            if (canvas.calls[i].op == Op::clip && near(canvas.calls[i].rect.y, 215) && ++seen == b)
                return &canvas.calls[i + 1];
        return nullptr;
    };
    for (int b = 0; b < 4; ++b) {
        ASSERT_NE(ribbonFill(b), nullptr);
        // Bar b plays section order[b], so both its colour and its letter come from the section
        // and not from the bar's place.
        EXPECT_TRUE(same(ribbonFill(b)->state.fill, hues[order[b]], 0.105)) << b;
        EXPECT_NE(canvas.text(std::string(1, char('A' + order[b]))), nullptr);
    }
    {
        std::lock_guard<std::mutex> held(engine.lock);
        // A failed render leaves the loop that matches the patch in place: the ribbons are still
        // drawn, but in grey, as is the title of "Save WAV".
        engine.failed = true;
    }
    paint();
    EXPECT_TRUE(same(ribbonFill(0)->state.fill, 0x8D949B, 0.105));
    EXPECT_TRUE(same(text("Save WAV").state.fill, 0x8D949B));

    {
        std::lock_guard<std::mutex> held(engine.lock);
        engine.failed = false;
        engine.patch.sectioned = false;
    }
    // Clearing `sectioned` changes the patch, so a loop of the new patch is published; without it
    // there would be no ribbon left to check for grey.
    show(48000, 900);
    paint();
    EXPECT_NE(canvas.text("Legacy   ·   GYRATE to map"), nullptr);
    EXPECT_EQ(canvas.text("SOURCE"), nullptr);
    const Call* star = canvas.symbol("asterisk");
    ASSERT_NE(star, nullptr);
    EXPECT_TRUE(same(star->colour, 0x8D949B));
    EXPECT_DOUBLE_EQ(star->centre.x, 36 + 10 + 23 / 2.0); // in the first card's chip
    EXPECT_DOUBLE_EQ(star->centre.y, 194 + 9);
    EXPECT_TRUE(same(ribbonFill(0)->state.fill, 0x8D949B, 0.105));
    // Thumbnails in lavender.
    const Call* thumb = nullptr;
    for (const Call* f : canvas.all(Op::fill))
        if (f->path.elements().size() == 2 * 47 + 2 && near(bounds(f->path).x, 232)) thumb = f;
    ASSERT_NE(thumb, nullptr);
    EXPECT_TRUE(same(thumb->state.fill, 0xC1B1FE, 0.98));
}

TEST_F(DrawTest, SixteenBarsAndOneBar) {
    set([](Patch& p) { p.bars = 16; });
    show(16 * 1000, 901);
    panel->_head = 0.0f;
    paint();
    // A reference, so after the later paints the same name reads the rebuilt map.
    const ColourMap& art = panel->_art;
    ASSERT_EQ(art.inputCount, 16);
    ASSERT_EQ(art.outputCount, 16);
    for (int i = 0; i < 16; ++i) {
        // The thumbnails share 116: 16 slots of 7.25, each with a gap of 1, leave 6.25 for the
        // picture.
        EXPECT_DOUBLE_EQ(art.original[i].x, 232 + i * 7.25);
        EXPECT_DOUBLE_EQ(art.original[i].width, 6.25);
        EXPECT_EQ(pointsOf(art.original[i].layers[0]), 10u);
        // The cards share 872: a slot is 872 / bars, and the ribbon is 14 narrower. That gives
        // 54.5 and 40.5 for 16 bars, 218 and 204 for four and 858 for one.
        EXPECT_DOUBLE_EQ(art.result[i].x, 36 + i * 54.5 + 5);
        EXPECT_DOUBLE_EQ(art.result[i].width, 40.5);
        EXPECT_EQ(pointsOf(art.result[i].layers[1]), 57u);
    }
    EXPECT_EQ(ribbonClips(), 16u);
    EXPECT_EQ(markers(41).size(), 1u);
    // Two rows of eight chips; numbers under the cards instead of labels.
    const Call& p = text("P");
    EXPECT_DOUBLE_EQ(p.font.size, 10.5);
    // Section P has index 15, in rows of eight the last place of the second row: column 7 at a
    // pitch of 21.
    EXPECT_EQ(canvas.fillsOf({453 + 21 * 7, 162, 18, 14}).size(), 1u);
    // Size 10.5: line height 13, y' = 289 + 9 − 7.5 rounded away from zero.
    EXPECT_TRUE(same(text("01").rect, {36, 291, 50.5, 17}));
    EXPECT_EQ(canvas.text("BAR 01"), nullptr);

    set([](Patch& p) { p.bars = 1; });
    show(5000, 902);
    paint();
    EXPECT_DOUBLE_EQ(art.original[0].width, 114);
    EXPECT_EQ(pointsOf(art.original[0].layers[0]), 199u);
    EXPECT_DOUBLE_EQ(art.result[0].width, 858);
    EXPECT_EQ(pointsOf(art.result[0].layers[4]), 1226u);
    EXPECT_NE(canvas.text("BAR 01"), nullptr);
    // Sixteen beat ticks plus one, every fourth tall.
    int tall = 0, short_ = 0;
    for (const Call* f : canvas.all(Op::fill)) {
        // All ticks end at y 302: tall ones begin at 297 and short ones at 300. Of ticks 0 to 16
        // the five at 0, 4, 8, 12 and 16 are tall, which leaves twelve.
        const Rect r = bounds(f->path);
        if (near(r.width, 1) && near(r.y, 297) && near(r.height, 5)) ++tall;
        if (near(r.width, 1) && near(r.y, 300) && near(r.height, 2)) ++short_;
    }
    EXPECT_EQ(tall, 5);
    EXPECT_EQ(short_, 12);
}

TEST_F(DrawTest, RibbonCacheIsReusedUntilItsInputsChange) {
    paint();
    // Mark the cached paths: a rebuild would replace the marks.
    Path mark;
    // A path of three elements starting at x 1, unlike a ribbon layer, which has at least 22
    // elements. Finding it again in the fills shows that the cached path itself was painted.
    mark.moveTo({1, 1});
    mark.lineTo({2, 2});
    mark.closePath();
    panel->_art.result[0].layers[0] = mark;
    panel->_art.original[0].layers[0] = mark;
    auto marked = [&] {
        int n = 0;
        for (const Call* f : canvas.all(Op::fill))
            if (f->path.elements().size() == 3 && near(f->path.elements()[0].to.x, 1)) ++n;
        return n;
    };
    paint();
    EXPECT_EQ(marked(), 2);
    panel->_head = 0.5f;
    // paint() brings a new canvas, so the cards are painted again from the cached paths. Were the
    // canvas kept, its picture would be reused and no mark would be seen at all.
    paint(MIRLTESKPanel_100::kBarsView);
    EXPECT_EQ(marked(), 1); // the thumbnails are in the skipped top band

    // The thumbnails come from the source, which has not changed, so their mark survives while the
    // bar ribbon's is replaced.
    show(48000, 777); // a new loop revision rebuilds only the bar ribbons
    paint();
    EXPECT_EQ(marked(), 1);
    EXPECT_EQ(panel->_art.revision, 777u);

    // Marked again, so that both parts carry a mark and 0 afterwards proves that both were rebuilt
    // for the new source.
    panel->_art.result[0].layers[0] = mark;
    {
        std::lock_guard<std::mutex> held(engine.lock);
        engine.source = shortSource(48000);
    }
    show(48000, 778);
    paint();
    EXPECT_EQ(marked(), 0);
    // The cache holds the source weakly.
    const SourceRef replaced = engine.snapshot().source;
    EXPECT_EQ(panel->_art.previous.lock(), replaced);
    // A strong reference in the cache would make this 4 and keep a replaced sample's memory alive.
    EXPECT_EQ(replaced.use_count(), 2 + 1); // engine, loop, and this test
}

TEST_F(DrawTest, CardsPictureKeyFollowsEverythingTheCardsShow) {
    // Each change keeps a loop of the patch shown at revision 5 unless it is
    // about the loop itself, so that one input changes at a time.
    const Snapshot before = engine.snapshot();
    // Brings all inputs back to one known state, the loop's revision included. The loop is a new
    // object each time, but with the same revision and content, so the key must not depend on the
    // object itself.
    auto restore = [&] {
        {
            std::lock_guard<std::mutex> held(engine.lock);
            engine.patch = before.patch;
            engine.source = before.source;
            engine.failed = false;
        }
        panel->_hover = 0;
        panel->_head = 0.25f;
        show(48000, 5);
    };
    Patch::Order swapped = before.patch.order();
    std::swap(swapped[0], swapped[1]);
    // For changes to the engine other than its patch. `f` runs with the lock held, so it must not
    // call set or show, which take it too.
    auto engineState = [&](const std::function<void()>& f) {
        std::lock_guard<std::mutex> held(engine.lock);
        f();
    };
    struct Case {
        const char* what;
        std::function<void()> change;
        // Whether the change must give the picture a new key. Where the patch is changed and a
        // redraw expected, the case also publishes a matching loop; bit 9 of the locks lies beyond
        // the four bars shown and must not count.
        bool redraws;
    } cases[] = {
        {"bar count", [&] { set([](Patch& p) { p.bars = 8; }), show(48000, 5); }, true},
        {"section order",
         [&] {
             set([&](Patch& p) {
                 std::copy(swapped.begin(), swapped.end(), p.storedOrder);
                 p.storedCount = p.bars;
             });
             show(48000, 5);
         },
         true},
        {"sectioned", [&] { set([](Patch& p) { p.sectioned = false; }), show(48000, 5); }, true},
        {"bar lock", [&] { set([](Patch& p) { p.barLocks = 4; }), show(48000, 5); }, true},
        {"hovered card", [&] { panel->_hover = kBarBody + 1; }, true},
        {"hovered lock strip", [&] { panel->_hover = kBarLock + 1; }, true},
        {"failed", [&] { engineState([&] { engine.failed = true; }); }, true},
        {"loop of another source", [&] { engineState([&] { engine.source = shortSource(4800); }); },
         true},
        {"loop revision", [&] { show(48000, 6); }, true},
        {"play position", [&] { panel->_head = 0.75f; }, false},
        {"hovered dial", [&] { panel->_hover = kDial + 2; }, false},
        {"tempo", [&] { set([](Patch& p) { p.tempo = 90; }); }, false},
        {"lock of a bar not shown", [&] { set([](Patch& p) { p.barLocks = 1u << 9; }); }, false},
    };
    for (const Case& c : cases) {
        restore();
        paint();
        ASSERT_NE(canvas.picture(), nullptr);
        // Copied, because picture() returns a pointer into the calls, which are cleared before the
        // second drawing.
        const uint64_t key = canvas.picture()->key;
        c.change();
        canvas.calls.clear(); // the same canvas: its own pictures are kept
        panel->draw(canvas, kAll);
        ASSERT_NE(canvas.picture(), nullptr) << c.what;
        // A new key and an actual drawing must go together: a changed key without one would leave
        // old cards on screen, and a drawing under an unchanged key would be wasted work.
        EXPECT_EQ(canvas.picture()->key != key, c.redraws) << c.what;
        EXPECT_EQ(canvas.picture()->drawn, c.redraws) << c.what;
    }
}

TEST_F(DrawTest, PlayPositionRepaintReusesTheCards) {
    panel->_head = 0.1f;
    // Drawn without paint(), which would replace the canvas and with it the picture that the
    // second drawing is meant to find.
    panel->draw(canvas, kAll);
    const Call* first = canvas.picture();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->drawn);
    EXPECT_TRUE(same(first->rect, MIRLTESKPanel_100::kBarsView));
    // The well's colour first, then the cards, all inside the picture.
    EXPECT_TRUE(same(canvas.calls[canvas.index(first) + 1].state.fill, 0x101215));
    EXPECT_EQ(ribbonClips(), 4u);
    // The marker (0.1 of four bars: 0.4 into the first) over the picture.
    const std::vector<const Call*> drawn = markers(41 + 204 * 0.4);
    ASSERT_EQ(drawn.size(), 1u);
    // `end` is the index just after the picture's last call. A marker inside the picture would be
    // frozen there and shown again at later positions.
    EXPECT_GE(canvas.index(drawn[0]), first->end);

    panel->_head = 0.6f;
    canvas.calls.clear();
    panel->draw(canvas, MIRLTESKPanel_100::kBarsView);
    const Call* again = canvas.picture();
    ASSERT_NE(again, nullptr);
    EXPECT_FALSE(again->drawn);
    // Nothing was recorded within the picture, so the cards came from the canvas's copy. The three
    // counts below say the same for ribbons, texts and symbols.
    EXPECT_EQ(again->end, canvas.index(again) + 1);
    EXPECT_EQ(ribbonClips(), 0u);
    EXPECT_EQ(canvas.all(Op::text).size(), 0u);
    EXPECT_EQ(canvas.all(Op::symbol).size(), 0u);
    // The marker over the picture: 0.6 of four bars is 0.4 into the third.
    const std::vector<const Call*> marker = markers(41 + 2 * 218 + 204 * 0.4);
    ASSERT_EQ(marker.size(), 1u);
    EXPECT_GT(canvas.index(marker[0]), canvas.index(again));
}

TEST_F(DrawTest, SampleBoxBorder) {
    struct Case {
        bool over;
        int hover;
        uint32_t colour;
    } cases[] = {
        {false, 0, 0x303338},
        {true, 0, 0xD1F879},
        {false, kSampleBox, 0xD1F879},
        {false, kDemo, 0x303338},
    };
    for (const Case& c : cases) {
        panel->_over = c.over;
        panel->_hover = c.hover;
        paint();
        int found = 0;
        for (const Call* s : canvas.all(Op::stroke))
            if (same(bounds(s->path), {22.5, 70.5, 409, 53})) {
                ++found;
                EXPECT_TRUE(same(s->state.stroke, c.colour)) << c.over << " " << c.hover;
                EXPECT_DOUBLE_EQ(s->state.width, 1);
            }
        EXPECT_EQ(found, 1);
    }
}

TEST_F(DrawTest, ControlsThatCanDoNothingLookDisabledAndIgnoreHover) {
    constexpr uint32_t kOff = 0x676A70, kOn = 0xADB1B4;
    Patch base = patch();
    base.dials[5] = 0.123f; // off its style's value: Reset has something to do
    struct Case {
        int id;
        const char* title;
        // Runs inside set(), with the engine's lock held, which is why some cases may also write
        // engine.failed here.
        std::function<void(Patch&)> disable; // null: disabled without any change
        uint32_t disabledText, enabledText;
    } cases[] = {
        {kUndo, "Undo", nullptr, kOff, kOn}, // nothing to undo yet
        {kShuffle, "Shuffle dials", [](Patch& p) { p.dialLocks = 0xFFF; }, kOff, kOn},
        {kReset, "Reset", [](Patch& p) { p.dialLocks = 0xFFF; }, kOff, kOn},
        // Every unlocked dial already at its style's value: nothing to reset.
        {kReset, "Reset",
         [](Patch& p) {
             p.dialLocks = 0x00F;
             for (int d = 4; d < kDials; ++d)
                 p.dials[d] = presets[p.mode][d];
         },
         kOff, kOn},
        {kGyrate, "GYRATE", [](Patch& p) { p.barLocks = 0xF; }, 0x131518, 0x131518},
        {kSave, "Save WAV", [this](Patch&) { engine.failed = true; }, 0x8D949B, 0xF1F1EA},
        {kDragOut, "Drag WAV", [this](Patch&) { engine.failed = true; }, 0x8D949B, 0xF1F1EA},
    };
    for (const Case& c : cases) {
        // Disabled comes first because of Undo: at the start there is no step to undo, and the
        // enabled pass then makes one that could not be taken back for a disabled pass.
        for (bool disabled : {true, false}) {
            set([&](Patch& p) {
                // Both patch and failure flag start from the base at each pass, so nothing from
                // the case before disables this one.
                p = base;
                engine.failed = false;
                if (disabled && c.disable) c.disable(p);
            });
            if (!disabled && c.id == kUndo) {
                engine.change([](Patch& p, SourceRef&) { p.seed = 5; }, true); // one undo step
                ASSERT_TRUE(settle(engine));
            }
            // The pointer rests on the control in both passes, so the missing highlight of a
            // disabled one is not just a missing hover.
            panel->_hover = c.id;
            paint();
            EXPECT_EQ(MIRLTESKPanel_100::enabled(c.id, engine.snapshot()), !disabled) << c.title;
            EXPECT_EQ(hexOf(text(c.title).state.fill), disabled ? c.disabledText : c.enabledText)
                << c.title << (disabled ? " disabled" : " enabled");
            bool lit = false;
            // Hover is a second fill over the control's area, light at 0.075; the control's own
            // fill has another colour or alpha and does not count.
            for (const Call* f : canvas.fillsOf(area(c.id)))
                lit = lit || same(f->state.fill, 0xF1F1EA, 0.075);
            EXPECT_EQ(lit, !disabled) << c.title << (disabled ? " disabled" : " enabled");
            if (c.id == kGyrate) {
                // The title of GYRATE has the same dark colour in both states, so its base fill
                // tells them apart: accent at 0.4 when disabled and at 1 otherwise.
                const Call* fill = canvas.fillsOf(area(kGyrate))[0];
                EXPECT_TRUE(same(fill->state.fill, 0xD1F879, disabled ? 0.4 : 1)) << disabled;
            }
        }
    }
}

// A program that cannot be heard says so whenever nothing else is said, and
// its Preview button never claims to play.
TEST_F(DrawTest, NothingHeardStaysInTheStatusLineAndPreviewClaimsNoPlay) {
    constexpr uint32_t kWarning = 0xF88677;
    const std::string silent = "No audio output found: playing nothing";
    standalone();
    panel->silence(silent);
    const Point nowhere{3, 3};
    // The point has to miss each control, or the status line would show a tip instead of the
    // standing message.
    ASSERT_EQ(panel->hit(nowhere), kNothing);
    struct Case {
        const char* step;
        std::function<void()> act;
        std::string shown;
    } cases[] = {
        {"at once", [] {}, silent},
        {"a control's tip", [&] { panel->move(centre(kDial)); }, tipFor(kDial)},
        {"off the controls", [&] { panel->move(nowhere); }, silent},
        {"a notice", [&] { panel->notice(Said::saved); }, message(Said::saved).text},
        {"the notice over",
         [&] {
             platform.clock += MIRLTESKPanel_100::kNoticeSeconds + 1;
             panel->tick();
         },
         silent},
        {"Preview pressed",
         [&] {
             panel->press(centre(kPreview), 1, false);
             panel->release(centre(kPreview));
         },
         silent},
    };
    // The steps follow on from each other. A tip or a notice covers the message for a while, and
    // each time the message must return by itself, without another call to silence.
    for (const Case& c : cases) {
        c.act();
        paint();
        EXPECT_EQ(status(), c.shown) << c.step;
        if (c.shown == silent) {
            EXPECT_EQ(hexOf(text(c.shown).state.fill), kWarning) << c.step;
        }
    }
    EXPECT_FALSE(engine.preview.load()) << "Preview started a play nobody hears";
    // Playing before the output went: "Preview" until it can be heard again.
    engine.preview.exchange(true);
    paint();
    EXPECT_NE(canvas.text("Preview"), nullptr);
    EXPECT_EQ(canvas.text("Stop"), nullptr);
    panel->silence(std::nullopt);
    paint();
    EXPECT_NE(canvas.text("Stop"), nullptr);
    // The usual tip is looked for after a notice's time has run out, so that nothing said about
    // the output's return is still showing.
    platform.clock += MIRLTESKPanel_100::kNoticeSeconds + 1;
    panel->tick();
    EXPECT_EQ(status(), tipFor(kNothing));
}

TEST_F(DrawTest, StatusLineColour) {
    constexpr uint32_t kSecondary = 0xADB1B4, kAccent = 0xD1F879, kWarning = 0xF88677;
    struct Case {
        std::optional<Said> notice;
        bool failed, busy;
        const char* shown;
        uint32_t colour;
    } cases[] = {
        {{}, false, false, "Colours follow the source when you press GYRATE.", kSecondary},
        {Said::saved, false, false, "WAV saved at 48 kHz, 24-bit stereo.", kAccent},
        {Said::notSaved, false, false, "Could not write the file. Try a different folder.",
         kWarning},
        {Said::noSaveDialog, false, false, "No file dialog is available. Use Drag WAV instead.",
         kWarning},
        // A render in progress reads as the notice's accent, a failed one as a failure.
        {Said::notSaved, false, true, "Rendering texture\u2026", kAccent},
        {{}, false, true, "Rendering texture\u2026", kSecondary},
        {Said::saved, true, false, "The render failed. Try a shorter length.", kWarning},
        {{}, true, false, "The render failed. Try a shorter length.", kWarning},
    };
    for (const Case& c : cases) {
        panel->_notice.reset();
        if (c.notice) panel->notice(*c.notice);
        {
            std::lock_guard<std::mutex> held(engine.lock);
            engine.failed = c.failed;
            // One more requested than rendered is what the panel reads as a render in progress, so
            // the busy state is made without starting one.
            engine.requested.store(engine.rendered + (c.busy ? 1 : 0));
        }
        paint();
        const Call& shown = text(c.shown);
        EXPECT_EQ(hexOf(shown.state.fill), c.colour) << c.shown;
        // x and width are checked against fixed numbers; y and height are taken from the call
        // itself and so are left open here.
        EXPECT_TRUE(same(shown.rect, {23, shown.rect.y, 454, shown.rect.height})) << c.shown;
    }
    {
        std::lock_guard<std::mutex> held(engine.lock);
        engine.failed = false;
        // Levels the counters again, so that the import below is not hidden behind "Rendering
        // texture".
        engine.requested.store(engine.rendered);
    }
    // A refused import reports a failure in its own words.
    panel->importAudio("/no/such/file.wav");
    paint();
    EXPECT_EQ(hexOf(text("Choose a readable WAV or AIFF file.").state.fill), kWarning);
}

TEST_F(DrawTest, PromptSheetIsDrawnOverEverything) {
    paint();
    // Made only to ask for its message, which must not be on the canvas while no prompt is open.
    Prompt tempo;
    tempo.kind = kTempo;
    EXPECT_EQ(canvas.text(tempo.message()), nullptr);

    panel->prompt(kTempo); // opens with "122.00" selected
    paint();
    const Call& gyrate = text("GYRATE");
    const auto dim = canvas.fillsOf(kAll);
    ASSERT_EQ(dim.size(), 2u); // the background, then the dimming
    EXPECT_TRUE(same(dim[1]->state.fill, 0x000000, 0.4));
    // The dimming comes after the button in the call order, so it lies over the controls, and the
    // sheet's texts come later still.
    EXPECT_GT(canvas.index(dim[1]), canvas.index(&gyrate));

    const Call& message = text(panel->_prompt.message());
    EXPECT_TRUE(same(message.state.fill, 0xF1F1EA));
    EXPECT_EQ(message.font.weight, Weight::bold);
    EXPECT_GT(canvas.index(&message), canvas.index(dim[1]));
    EXPECT_TRUE(same(text(panel->_prompt.info()).state.fill, 0xADB1B4));
    EXPECT_TRUE(same(canvas.fillsOf(kSheetField)[0]->state.fill, 0x131518));

    // The selection runs behind the whole text: 6 characters of 0.6 × 13.
    const Call& typed = text("122.00");
    EXPECT_DOUBLE_EQ(typed.rect.x, kSheetField.x + 8);
    const auto selection = canvas.fillsOf({262, typed.rect.y - 1, 6 * 7.8, 18});
    ASSERT_EQ(selection.size(), 1u);
    EXPECT_TRUE(same(selection[0]->state.fill, 0xC1B1FE, 0.35));
    EXPECT_LT(canvas.index(selection[0]), canvas.index(&typed));
    // While text is selected no caret is drawn. It would stand at the end of the six characters,
    // 262 + 46.8 rounded to 309.
    EXPECT_TRUE(canvas.fillsOf({std::round(262 + 6 * 7.8), typed.rect.y - 1, 1, 18}).empty());

    const Call& apply = text("Apply");
    EXPECT_TRUE(same(apply.state.fill, 0x131518));
    EXPECT_TRUE(same(canvas.fillsOf(kSheetApply)[0]->state.fill, 0xD1F879));
    EXPECT_TRUE(same(canvas.fillsOf(kSheetCancel)[0]->state.fill, 0x2C3035));
    EXPECT_EQ(canvas.fillsOf(kSheetApply).size(), 1u);

    // No selection: a caret after the second character; a pressed button darkens.
    panel->_prompt.caret = panel->_prompt.anchor = 2;
    panel->_prompt.pressed = 1;
    paint();
    const auto caret =
        canvas.fillsOf({std::round(262 + 2 * 7.8), text("122.00").rect.y - 1, 1, 18});
    ASSERT_EQ(caret.size(), 1u);
    EXPECT_TRUE(same(caret[0]->state.fill, 0xF1F1EA));
    const auto pressed = canvas.fillsOf(kSheetApply);
    // The pressed look is a second fill over the button, black and faint, above its normal one.
    // Cancel keeps a single fill, so the press belongs to one button.
    ASSERT_EQ(pressed.size(), 2u);
    EXPECT_EQ(hexOf(pressed[1]->state.fill), 0x000000u);
    EXPECT_LT(pressed[1]->state.fill.alpha, 0.3);
    EXPECT_EQ(canvas.fillsOf(kSheetCancel).size(), 1u);
}

TEST_F(DrawTest, PressesInTheFieldPlaceTheCaretWhereTheyAre) {
    panel->prompt(kTempo); // "122.00"
    const Prompt& f = panel->_prompt;
    const double y = kSheetField.y + 10, glyph = 0.6 * 13, x0 = kSheetField.x + 8;
    // Until the first paint the panel does not know where the characters lie, so a press anywhere
    // in the text puts the caret at the end, after 6 characters.
    panel->press({x0 + 3 * glyph, y}, 1, false); // before drawing: the end
    panel->release({x0 + 3 * glyph, y});
    EXPECT_EQ(f.caret, 6u);
    paint();
    struct Step {
        // The steps run in order on one prompt. A position goes to the nearest gap, 3.2 to 3 and
        // 4.6 to 5, and is limited to the text, so -3 gives 0 and 9 gives 6. Shift and dragging
        // move the caret and keep the anchor; a double click selects all. After a release a drag
        // changes nothing.
        enum { press, drag, release } what;
        double at; // characters from the text's start
        int clicks;
        bool shift;
        size_t caret, anchor;
    } steps[] = {
        {Step::press, 3.2, 1, false, 3, 3}, {Step::release, 3.2, 1, false, 3, 3},
        {Step::press, 4.6, 1, true, 5, 3},  {Step::release, 4.6, 1, false, 5, 3},
        {Step::press, 1, 1, false, 1, 1},   {Step::drag, 4.9, 1, false, 5, 1},
        {Step::drag, -3, 1, false, 0, 1},   {Step::release, -3, 1, false, 0, 1},
        {Step::drag, 5, 1, false, 0, 1}, // no press: no selecting
        {Step::press, 9, 1, false, 6, 6},   {Step::release, 9, 1, false, 6, 6},
        {Step::press, 2, 2, false, 6, 0},   {Step::release, 2, 2, false, 6, 0},
    };
    for (const Step& s : steps) {
        const Point p{x0 + s.at * glyph, y};
        if (s.what == Step::press)
            panel->press(p, s.clicks, s.shift);
        else if (s.what == Step::drag)
            panel->drag(p, false);
        else
            panel->release(p);
        EXPECT_EQ(f.caret, s.caret) << s.at;
        EXPECT_EQ(f.anchor, s.anchor) << s.at;
        // Presses far left or right of the text, at -3 or 9 characters, must not close the prompt
        // either.
        EXPECT_TRUE(f.open());
    }
}

TEST_F(DrawTest, LongFieldTextScrollsToKeepTheCaretInView) {
    panel->prompt(kSeed);
    // The typed digits replace the selected seed, so the text is exactly 40 characters, 312 points
    // in a field that shows 224.
    panel->key(Key::text, std::string(40, '7')); // 40 × 7.8 points, the field shows 224
    const Rect inner{kSheetField.x + 8, kSheetField.y, kSheetField.width - 16, kSheetField.height};
    const double glyph = 0.6 * 13, caretGap = 1.5;
    struct Step {
        Key key;
        double scroll; // where the text starts, left of the field's inner edge
    } steps[] = {
        {Key::end, 40 * glyph + caretGap + 1 - inner.width},  // caret at the right edge
        {Key::left, 40 * glyph + caretGap + 1 - inner.width}, // still in view: no scroll
        {Key::home, 0},
        {Key::right, 0},
        {Key::end, 40 * glyph + caretGap + 1 - inner.width},
        {Key::backSpace, 39 * glyph + caretGap + 1 - inner.width}, // no room left empty
    };
    // At the end the text is 312 + 1.5 + 1 - 224 = 90.5 points out of view. Left keeps that, since
    // the caret is still visible. After Backspace the scroll shrinks to 82.7, so that the shorter
    // text still reaches the right edge.
    for (const Step& step : steps) {
        panel->key(step.key);
        paint();
        const Prompt& f = panel->_prompt;
        const Call& typed = text(f.text);
        EXPECT_NEAR(typed.rect.x, inner.x - step.scroll, 1e-9) << int(step.key);
        EXPECT_GE(typed.rect.width, 40 * glyph) << "never cut with an ellipsis";
        ASSERT_FALSE(typed.state.clips.empty());
        EXPECT_TRUE(
            same(typed.state.clips.back(), {kSheetField.x + 3, kSheetField.y + 1,
                                            kSheetField.width - 6, kSheetField.height - 2}));
        // The caret: one point wide, inside the field, at its character.
        const double gap = f.caret == f.text.size() ? caretGap : 0;
        const double x = std::round(typed.rect.x + f.caret * glyph + gap);
        const auto caret = canvas.fillsOf({x, typed.rect.y - 1, 1, 18});
        ASSERT_EQ(caret.size(), 1u) << int(step.key) << " caret " << f.caret;
        EXPECT_GE(x, inner.x);
        // The caret's x is rounded to a whole point, which may carry it up to half a point past
        // the edge.
        EXPECT_LE(x + 1, inner.right() + 0.5);
    }
    // Keys between two repaints: Home still shows the start.
    panel->key(Key::end);
    paint();
    panel->key(Key::home);
    // Home followed by Shift and Right leaves the caret after the first character. A scroll just
    // large enough to show that caret would leave the text 7.8 points off to the left; the jump to
    // the start must not be lost because no paint came between the keys.
    panel->key(Key::right, {}, true);
    paint();
    EXPECT_DOUBLE_EQ(text(panel->_prompt.text).rect.x, inner.x);
}

} // namespace
} // namespace tl
