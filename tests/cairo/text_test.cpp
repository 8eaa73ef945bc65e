/*
 * Checks how a canvas measures and draws text with the program's fonts. Measurements go through
 * `measure`, which makes a short-lived Cairo canvas, and drawings through `line`, which returns an
 * image whose painted box is compared with the measured ascender and advance. Most images are at
 * scale 2, so pixel positions are halved to get points. The last tests draw the same text at other
 * scales and on other threads and ask for identical pixels, since layouts are kept between
 * canvases.
 */
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cairo/canvas.hpp"
#include "cairo/fonts.hpp"
#include "cairo/image.hpp"
#include "pixels.hpp"

namespace tl {
namespace {

using test::difference;
using test::drawn;
using test::ink;
using test::rgba;

class Text : public testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_TRUE(useFonts(programFonts())); }

    // Measures on a canvas of its own at `scale`.
    template <typename F> static auto measure(double scale, F f) {
        Image image(10, 10, scale);
        cairo_t* cr = cairo_create(image.surface());
        // Declared out here so that it survives the canvas. This needs a return type that can be
        // default constructed and assigned, so `f` cannot return void.
        decltype(f(std::declval<CairoCanvas&>())) result;
        {
            // The canvas must be gone before its context is destroyed.
            CairoCanvas canvas(cr, scale);
            result = f(canvas);
        }
        cairo_destroy(cr);
        return result;
    }

    static Image line(std::string_view s, const Rect& r, const Font& font, Align align,
                      double scale = 2, Colour colour = srgb(0xF1F1EA)) {
        // The image reaches 20 points past the rect on the right and 40 below, so text that
        // overruns the rect leaves ink that a test can find.
        return drawn(r.x + r.width + 20, r.y + r.height + 40, scale, [&](Canvas& c) {
            c.fillColour(colour);
            c.text(s, r, font, align);
        });
    }
};

TEST_F(Text, InterIsTheFamilyInEveryWeight) {
    // Each weight is asked for separately, as one missing weight could fall back to another family
    // while the rest still matched.
    for (Weight w : {Weight::medium, Weight::semibold, Weight::bold})
        EXPECT_EQ(measure(1, [&](CairoCanvas& c) { return c.family({13, w, false}); }), "Inter");
}

TEST_F(Text, MetricsAreInterInPointsAtEveryScale) {
    for (double scale : {1.0, 1.5, 2.0}) {
        for (double size : {10.5, 13.0, 25.0}) {
            const FontMetrics m = measure(scale, [&](CairoCanvas& c) { return c.metrics({size}); });
            // Inter's ascender and descender: 0.969 and 0.242 of the size.
            EXPECT_NEAR(m.ascender, 0.96875 * size, 0.02 * size) << size << " at " << scale;
            // Descenders are negative, measured from the baseline: about -3.15 at size 13, with
            // 0.26 of tolerance.
            EXPECT_NEAR(m.descender, -0.2421875 * size, 0.02 * size);
            EXPECT_GE(m.leading, 0);
            EXPECT_LT(m.leading, 0.1 * size);
        }
    }
}

TEST_F(Text, AdvanceGrowsWithWeightAndDoesNotDependOnScale) {
    const std::string s = "Shuffle dials";
    auto width = [&](double scale, Weight w) {
        return measure(scale, [&](CairoCanvas& c) { return c.advance(s, {13, w, false}); });
    };
    const double medium = width(1, Weight::medium);
    // A wide range that catches a wrong unit or font size without fixing the exact width.
    EXPECT_GT(medium, 60);
    EXPECT_LT(medium, 110);
    EXPECT_GT(width(1, Weight::semibold), medium);
    EXPECT_GT(width(1, Weight::bold), width(1, Weight::semibold));
    // Widths are in points, so a finer scale must not change them beyond rounding.
    for (double scale : {1.5, 2.0})
        EXPECT_NEAR(width(scale, Weight::medium), medium, 0.01);
    EXPECT_EQ(measure(1, [](CairoCanvas& c) { return c.advance("", {13}); }), 0);
}

TEST_F(Text, MonospacedDigitsAreTabular) {
    auto width = [&](std::string_view s, bool tabular) {
        return measure(2, [&](CairoCanvas& c) {
            return c.advance(s, {12, Weight::medium, tabular});
        });
    };
    // Ones and zeros differ most clearly in proportional figures, so equal widths here show that
    // the digits share one advance.
    EXPECT_NEAR(width("1111", true), width("0000", true), 0.001);
    EXPECT_NEAR(width("120.00", true), width("987.65", true), 0.001);
    // Inter's own figures are proportional, so the feature is what makes them equal.
    EXPECT_LT(width("1111", false), width("0000", false) - 1);
}

TEST_F(Text, TheLineBoxTopIsTheRectTop) {
    // A capital's foot is on the baseline, one ascender below the top; its
    // head is at the cap height (0.727 of the size).
    const Font font{20, Weight::bold, false};
    const double ascender = measure(2, [&](CairoCanvas& c) { return c.metrics(font).ascender; });
    const Rect r{10, 30, 200, 4}; // far lower than the text: not clipped to it
    const auto box = ink(line("HIH", r, font, Align::left));
    EXPECT_NEAR(box.y1 / 2.0, r.y + ascender, 0.5);
    EXPECT_NEAR(box.y0 / 2.0, r.y + ascender - 0.727 * font.size, 0.6);
}

TEST_F(Text, IsDrawnInTheFillColour) {
    const Colour colour = srgb(0xD1F879);
    const Image image =
        line("IIII", {10, 10, 200, 30}, {30, Weight::bold, false}, Align::left, 2, colour);
    int solid = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const auto p = rgba(image, x, y);
            // Only fully covered pixels are compared: at the edges of a stem the premultiplied
            // channels are scaled down by coverage.
            if (p.alpha != 255) continue;
            ++solid;
            EXPECT_EQ(p.red, 0xD1);
            EXPECT_EQ(p.green, 0xF8);
            EXPECT_EQ(p.blue, 0x79);
        }
    EXPECT_GT(solid, 500); // four bold stems at 60 pixels
}

// The fraction is the share of the spare width that falls to the left of the text.
struct Placement {
    Align align;
    double expected; // where the ink's centre should be, as a fraction of the rect
};

class Alignment : public testing::TestWithParam<Placement> {
  protected:
    static void SetUpTestSuite() { ASSERT_TRUE(useFonts(programFonts())); }
};

TEST_P(Alignment, PlacesTheLineInTheRect) {
    const std::string s = "Preview";
    const Font font{13, Weight::semibold, false};
    const Rect r{20, 10, 200, 20};
    for (double scale : {1.0, 2.0}) {
        // A one-pixel image is enough for measuring, as nothing is drawn on it.
        Image probe(1, 1, scale);
        cairo_t* cr = cairo_create(probe.surface());
        double width;
        {
            CairoCanvas c(cr, scale);
            width = c.advance(s, font);
        }
        cairo_destroy(cr);
        const Image image = drawn(260, 50, scale, [&](Canvas& c) {
            c.fillColour(srgb(0xFFFFFF));
            c.text(s, r, font, GetParam().align);
        });
        const auto box = ink(image);
        // Spare width times the fraction gives the left edge, and half the text's width leads on
        // to its centre. If the text were 50 wide, the centres would be 45, 120 and 195 for left,
        // centre and right.
        const double want = r.x + (r.width - width) * GetParam().expected + width / 2;
        // Side bearings are under a point.
        EXPECT_NEAR(box.centreX() / scale, want, 1.0) << "scale " << scale;
        // Comparing the ink's width as well shows that the line was drawn whole and not cut.
        EXPECT_NEAR((box.x1 - box.x0) / scale, width, 1.5);
    }
}

INSTANTIATE_TEST_SUITE_P(Aligns, Alignment,
                         testing::Values(Placement{Align::left, 0}, Placement{Align::centre, 0.5},
                                         Placement{Align::right, 1}));

TEST_F(Text, CutsAtTheTailWithAnEllipsis) {
    const std::string s = "WWWWWWWWWWWWWWWWWWWW";
    const Font font{16, Weight::medium, false};
    const double full = measure(2, [&](CairoCanvas& c) { return c.advance(s, font); });
    const double dots = measure(2, [&](CairoCanvas& c) { return c.advance("…", font); });
    const double ascender = measure(2, [&](CairoCanvas& c) { return c.metrics(font).ascender; });
    const Rect r{10, 10, 100, 20};
    // The rest of the test means something only if the text is far too long for the rect.
    ASSERT_GT(full, 2 * r.width);

    const Image image = line(s, r, font, Align::left);
    const auto box = ink(image);
    EXPECT_LE(box.x1 / 2.0, r.right() + 0.5);
    // The cut may fall short of the edge by the ellipsis and part of a W, but a text dropped or
    // cut much too early fails.
    EXPECT_GT(box.x1 / 2.0, r.right() - dots - 12); // cut near the edge, not dropped
    // The last glyph is the ellipsis: its columns hold ink only near the baseline,
    // where a W would reach up to the cap height.
    const double baseline = r.y + ascender;
    // The last 0.6 of the ellipsis's width, doubled to turn points into pixels, which keeps the
    // strip clear of the W before it.
    const auto tail = ink(image, int(box.x1 - 0.6 * dots * 2), 0, box.x1, image.height());
    EXPECT_GT(tail.y0 / 2.0, baseline - 0.3 * font.size);
    // The first 8 pixels, or 4 points, belong to the first W, whose ink must reach high above the
    // baseline. This shows that the height check on the tail can tell a letter from dots.
    const auto head = ink(image, box.x0, 0, int(box.x0 + 8), image.height());
    EXPECT_LT(head.y0 / 2.0, baseline - 0.6 * font.size);
}

TEST_F(Text, FitsUncutWhenTheRectIsWideEnough) {
    const std::string s = "Drag WAV";
    const Font font{13, Weight::semibold, false};
    const double width = measure(2, [&](CairoCanvas& c) { return c.advance(s, font); });
    const Image wide = line(s, {10, 10, 300, 20}, font, Align::left);
    // Rounding the width up leaves less than a point to spare, so a line that only just fits must
    // not gain an ellipsis.
    const Image exact = line(s, {10, 10, std::ceil(width), 20}, font, Align::left);
    const auto a = ink(wide), b = ink(exact);
    // Both rects start at the same x, so equal ends mean the same text was drawn in both.
    EXPECT_EQ(a.x0, b.x0);
    EXPECT_EQ(a.x1, b.x1);
}

TEST_F(Text, NothingForEmptyTextOrRect) {
    // The two cases differ: an empty string in a usable rect, then a real word in a rect of no
    // width.
    EXPECT_TRUE(ink(line("", {10, 10, 100, 20}, {13}, Align::left)).empty());
    EXPECT_TRUE(ink(line("Reset", {10, 10, 0, 20}, {13}, Align::left)).empty());
}

TEST_F(Text, BrokenUtf8IsDrawnNotDropped) {
    // The byte 0xFF never occurs in valid UTF-8. The words around it must still be drawn and
    // measured.
    const std::string broken = "Glass \xFF garden";
    EXPECT_FALSE(ink(line(broken, {10, 10, 200, 20}, {13}, Align::left)).empty());
    EXPECT_GT(measure(1, [&](CairoCanvas& c) { return c.advance(broken, {13}); }), 50);
}

// Layouts are kept between canvases: one made at another scale, or on
// another thread, must draw the same.
TEST_F(Text, KeptLayoutsDrawAsNewOnesAtEveryScale) {
    const Rect r{3.5, 4.25, 120, 20};
    const Font font{12.5, Weight::semibold, true};
    // The order matters: the draw at scale 1 comes after one at scale 2 and may meet its layout,
    // and the third draw returns to scale 2 after the layout has served scale 1.
    const Image first = line("Seed    271828", r, font, Align::centre, 2);
    const Image one = line("Seed    271828", r, font, Align::centre, 1);
    const Image again = line("Seed    271828", r, font, Align::centre, 2);
    EXPECT_EQ(difference(first, again), 0);
    Image fresh(1, 1, 1);
    // Drawn at scale 1 on a thread that has drawn nothing before, then joined before the
    // comparison reads `fresh`.
    std::thread([&] { fresh = line("Seed    271828", r, font, Align::centre, 1); }).join();
    EXPECT_EQ(difference(one, fresh), 0);
    const double wide =
        measure(2, [&](CairoCanvas& c) { return c.advance("Seed    271828", font); });
    // Exactly equal, not merely close: the advance must not depend on the scale of the canvas that
    // measures it.
    EXPECT_DOUBLE_EQ(measure(1, [&](CairoCanvas& c) { return c.advance("Seed    271828", font); }),
                     wide);
}

// Threads draw text at the same time, through the one cache, each as it
// would alone; the warm-up lays out and rasterises beside them.
TEST_F(Text, ThreadsDrawingAtOnceDrawAsOneAlone) {
    const Rect r{2.25, 3.5, 160, 20};
    const char* texts[] = {"Seed    000042", "Dry/Wet 73%", "GYRATE",
                           "0.00 s   \u00B7   Load sample"};
    // The reference images are drawn on this thread before any other starts.
    std::vector<Image> alone;
    for (const char* t : texts)
        alone.push_back(line(t, r, {12.5, Weight::medium, true}, Align::left, 1.5));
    warmText();
    // Sized before the threads start, so the vector never reallocates while they hold references
    // into it. Each thread appends to its own element, so the results need no lock.
    std::vector<std::vector<Image>> together(4);
    std::vector<std::thread> threads;
    for (auto& mine : together)
        threads.emplace_back([&] {
            // Three rounds of four texts give each thread 12 images, in the order of `texts`.
            // Repeating them brings the threads to the same texts at different moments.
            for (int round = 0; round < 3; ++round)
                for (const char* t : texts)
                    mine.push_back(line(t, r, {12.5, Weight::medium, true}, Align::left, 1.5));
        });
    // Every thread is joined before any image is read.
    for (std::thread& t : threads)
        t.join();
    warmedText();
    // The remainder finds the matching reference: image 5 of a thread is the second text of its
    // second round, so it is compared with alone[1].
    for (const auto& mine : together)
        for (size_t i = 0; i < mine.size(); ++i)
            EXPECT_EQ(difference(mine[i], alone[i % std::size(texts)]), 0) << texts[i % 4];
}

} // namespace
} // namespace tl
