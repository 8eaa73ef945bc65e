/*
 * Checks the icon set and how a canvas draws its symbols, mostly by reading back pixels from small
 * images. The names and proportions are tested first, because the later tests take an icon's width
 * and height as the measure of where ink may fall. The parameterised test crosses the names with
 * sizes, scales and opacities, while the single tests cover kept masks, unknown names, canvas
 * state and clipping.
 */
#include <cmath>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "cairo/canvas.hpp"
#include "cairo/image.hpp"
#include "panel/icons.hpp"
#include "pixels.hpp"

namespace tl {
namespace {

using test::difference;
using test::drawn;
using test::ink;
using test::rgba;

TEST(Icons, TheSetHasExactlyThePanelsNames) {
    const std::set<std::string_view> want{"chevron.down", "link",
                                          "pianokeys",    "play.fill",
                                          "stop.fill",    "folder",
                                          "number",       "lock.fill",
                                          "lock.open",    "arrow.uturn.backward",
                                          "shuffle",      "square.and.arrow.down",
                                          "hand.draw",    "sparkles",
                                          "asterisk"};
    const auto& names = iconNames();
    EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()), want);
    // The set comparison would hide a name listed twice; comparing the counts, fifteen here,
    // reveals it.
    EXPECT_EQ(names.size(), want.size());
}

TEST(Icons, ShapesAsTheSymbolsAre) {
    // The result of icon is dereferenced unchecked, so pass names that the test above requires.
    auto aspect = [](std::string_view name) { return icon(name)->width / icon(name)->height; };
    EXPECT_LT(aspect("lock.fill"), 0.9);
    EXPECT_LT(aspect("lock.open"), 0.9);
    EXPECT_LT(aspect("play.fill"), 1);
    EXPECT_GT(aspect("chevron.down"), 1.5);
    EXPECT_GT(aspect("folder"), 1.1);
    EXPECT_DOUBLE_EQ(aspect("stop.fill"), 1);
}

// The size is in canvas units and the scale in device pixels per unit: Case{13, 2, 1} asks for a
// box of 26 pixels on its larger side.
struct Case {
    double size;
    double scale;
    double alpha;
};

class Symbol : public testing::TestWithParam<std::tuple<std::string_view, Case>> {};

// Inside its box, centred, reaching the box's larger side, in exactly the
// colour asked for, and with overlapping strokes painted once.
TEST_P(Symbol, FillsItsBoxInTheColour) {
    const std::string_view name = std::get<0>(GetParam());
    const Case k = std::get<1>(GetParam());
    // Off the pixel grid on purpose: x lands at 30.25, 45.375 and 60.5 for scales 1, 1.5 and 2.
    const Point centre{30.25, 29.75};
    const Colour colour = srgb(0xC1B1FE, k.alpha);
    const Image image =
        drawn(60, 60, k.scale, [&](Canvas& c) { c.symbol(name, centre, k.size, colour); });
    const auto box = ink(image);
    ASSERT_FALSE(box.empty());

    const Icon& i = *icon(name);
    // The larger side takes the whole size and the other follows in proportion. An icon twice as
    // wide as high, at size 16 and scale 1.5, gets w = 24 and h = 12; around cx = 45.375 its ink
    // must stay within columns 33 to 58.
    const double larger = std::max(i.width, i.height);
    const double w = i.width / larger * k.size * k.scale, h = i.height / larger * k.size * k.scale;
    const double cx = centre.x * k.scale, cy = centre.y * k.scale;
    // Antialiasing may touch the pixel a box edge falls in, no further.
    EXPECT_GE(box.x0, std::floor(cx - w / 2));
    EXPECT_LE(box.x1, std::ceil(cx + w / 2));
    EXPECT_GE(box.y0, std::floor(cy - h / 2));
    EXPECT_LE(box.y1, std::ceil(cy + h / 2));
    EXPECT_GE(std::max(box.x1 - box.x0, box.y1 - box.y0), k.size * k.scale - 2);
    EXPECT_NEAR(box.centreX(), cx, 1);
    EXPECT_NEAR(box.centreY(), cy, 1);

    // Every pixel carries the colour; only its coverage varies (premultiplied
    // values, so the colour is checked where coverage leaves enough precision).
    const int full = int(std::lround(255 * k.alpha));
    // Sums the painted area in device pixels. Dividing by the opacity makes a fully covered pixel
    // count as about 1 in the translucent case too.
    double covered = 0;
    for (int y = box.y0; y < box.y1; ++y)
        for (int x = box.x0; x < box.x1; ++x) {
            const auto p = rgba(image, x, y);
            // Only the translucent case can fail here: at opacity 0.5 full is 128, while two
            // layers over each other would give about 191. Opaque paint stays at 255 however often
            // it is laid.
            ASSERT_LE(p.alpha, full) << "coverage counted twice at " << x << ", " << y;
            covered += p.alpha / 255.0 / k.alpha;
            if (p.alpha < full / 2) continue;
            // Stored channels are rounded to whole numbers, and dividing by a enlarges that error,
            // so the tolerance grows as coverage falls: about 3 at alpha 128.
            const double a = p.alpha / 255.0, rounding = 1 + 1 / a;
            EXPECT_NEAR(p.red / a, 0xC1, rounding) << x << ", " << y;
            EXPECT_NEAR(p.green / a, 0xB1, rounding);
            EXPECT_NEAR(p.blue / a, 0xFE, rounding);
        }
    // At least a stroke across the box's larger side.
    EXPECT_GT(covered, k.size * k.scale * k.scale);
}

INSTANTIATE_TEST_SUITE_P(Set, Symbol,
                         testing::Combine(testing::ValuesIn(iconNames()),
                                          testing::Values(Case{12, 1, 1}, Case{13, 2, 1},
                                                          Case{16, 1.5, 1}, Case{21, 2, 0.5})),
                         [](const auto& info) {
                             std::string name(std::get<0>(info.param));
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names. The scale is multiplied by ten for the same reason:
                             // lock.fill at 16 and 1.5 becomes lock_fill_16pt_x15.
                             for (char& ch : name)
                                 if (ch == '.') ch = '_';
                             const Case k = std::get<1>(info.param);
                             return name + "_" + std::to_string(int(k.size)) + "pt_x" +
                                    std::to_string(int(k.scale * 10)) +
                                    (k.alpha < 1 ? "_translucent" : "");
                         });

// Masks are kept per thread by size and pixel phase: one made at another
// phase or colour must not stand in for a new one.
TEST(Symbols, KeptMasksDrawAsNewOnesAtEveryPhase) {
    auto lock = [](double x, double scale, uint32_t colour) {
        return drawn(40, 30, scale, [&](Canvas& c) {
            c.symbol("lock.open", {x, 15}, 13, srgb(colour));
        });
    };
    for (double scale : {1.0, 1.5, 2.0}) {
        // These two calls leave masks behind for the third to meet. At scale 2 the positions 20
        // and 20.5 become 40 and 41, the same phase in another colour; at scale 1 the phases
        // differ.
        lock(20, scale, 0xFFFFFF);
        lock(20.25, scale, 0xB5BEC8);
        const Image kept = lock(20.5, scale, 0xD1F879);
        Image fresh(1, 1, 1);
        // A new thread starts without kept masks. It must be joined before fresh is read.
        std::thread([&] { fresh = lock(20.5, scale, 0xD1F879); }).join();
        EXPECT_EQ(difference(kept, fresh), 0) << scale;
    }
}

TEST(Symbols, UnknownNamesDrawNothing) {
    // Lookup is exact: other case, a bare prefix or a trailing space do not match.
    for (std::string_view name : {"", "gearshape", "Lock.fill", "lock", "sparkles "}) {
        const Image image = drawn(40, 40, 2, [&](Canvas& c) {
            c.symbol(name, {20, 20}, 16, srgb(0xFFFFFF));
        });
        EXPECT_TRUE(ink(image).empty()) << '"' << name << '"';
    }
}

TEST(Symbols, LeaveTheCanvasStateAlone) {
    const Image image = drawn(60, 40, 1, [](Canvas& c) {
        c.fillColour(srgb(0xFF0000));
        c.lineWidth(4);
        // Drawn between setting the fill colour and line width and using them, so a leak would
        // show as a green rectangle or a line of another thickness.
        c.symbol("lock.fill", {10, 10}, 13, srgb(0x00FF00));
        c.fill(test::rectangle({30, 0, 10, 10}));
        Path p;
        p.moveTo({30, 30});
        p.lineTo({50, 30});
        c.strokeColour(srgb(0x0000FF));
        c.stroke(p);
    });
    EXPECT_EQ(rgba(image, 35, 5).red, 255);
    // The region leaves out the lock and the rectangle, so the box is the line's own: 4 pixels
    // high around y = 30.
    const auto stroke = ink(image, 25, 20, 60, 40);
    EXPECT_EQ(stroke.y1 - stroke.y0, 4);
    EXPECT_EQ(stroke.x0, 30); // butt caps, not the icons' round ones
}

TEST(Symbols, AreClippedLikeEverythingElse) {
    const Image image = drawn(40, 40, 1, [](Canvas& c) {
        c.clip({0, 0, 20, 40});
        c.symbol("stop.fill", {20, 20}, 16, srgb(0xFFFFFF));
    });
    const auto box = ink(image);
    // The square of 16 around x = 20 spans 12 to 28, and the clip cuts it at 20.
    EXPECT_EQ(box.x0, 12);
    EXPECT_EQ(box.x1, 20);
}

} // namespace
} // namespace tl
