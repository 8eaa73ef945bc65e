#include "cairo/canvas.hpp"

#include <cmath>
#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>

#include "cairo/image.hpp"
#include "pixels.hpp"

namespace tl {
namespace {

using test::difference;
using test::drawn;
using test::ink;
using test::rectangle;
using test::rgba;

// Pixel x, y of a fill over an opaque background, for colours with alpha.
struct Blend {
    uint32_t background;
    uint32_t colour;
    double alpha;
};

class FillColour : public testing::TestWithParam<Blend> {};

TEST_P(FillColour, MatchesSourceOverWithinRounding) {
    const Blend b = GetParam();
    for (double scale : {1.0, 1.5, 2.0}) {
        Image image = drawn(40, 30, scale, [&](Canvas& c) {
            c.fillColour(srgb(b.background));
            c.fill(rectangle({0, 0, 40, 30}));
            c.fillColour(srgb(b.colour, b.alpha));
            c.fill(rectangle({10, 10, 20, 10}));
        });
        const auto inside = rgba(image, int(20 * scale), int(15 * scale));
        const auto outside = rgba(image, int(5 * scale), int(5 * scale));
        auto channel = [](uint32_t hex, int shift) { return int(hex >> shift & 0xFF); };
        for (auto [got, shift] : {std::pair{inside.red, 16}, {inside.green, 8}, {inside.blue, 0}}) {
            const double want =
                channel(b.background, shift) * (1 - b.alpha) + channel(b.colour, shift) * b.alpha;
            EXPECT_NEAR(got, want, b.alpha == 1 ? 0 : 1) << "scale " << scale;
        }
        EXPECT_EQ(inside.alpha, 255);
        EXPECT_EQ(outside.red, channel(b.background, 16));
        EXPECT_EQ(outside.green, channel(b.background, 8));
        EXPECT_EQ(outside.blue, channel(b.background, 0));
    }
}

INSTANTIATE_TEST_SUITE_P(Palette, FillColour,
                         testing::Values(Blend{0x131518, 0x1D2024, 1}, Blend{0x131518, 0xD1F879, 1},
                                         Blend{0x1D2024, 0xF1F1EA, 0.075},
                                         Blend{0x101215, 0xC1B1FE, 0.5},
                                         Blend{0xF1F1EA, 0x0C0D10, 0.3}));

TEST(Canvas, RectangleEdgesOnWholePointsAreCrispAtEveryScale) {
    for (double scale : {1.0, 2.0}) {
        Image image = drawn(40, 40, scale, [](Canvas& c) {
            c.fillColour(srgb(0xFFFFFF));
            c.fill(rectangle({10, 5, 20, 12}));
        });
        const auto box = ink(image);
        EXPECT_EQ(box.x0, int(10 * scale));
        EXPECT_EQ(box.x1, int(30 * scale));
        EXPECT_EQ(box.y0, int(5 * scale));
        EXPECT_EQ(box.y1, int(17 * scale));
        EXPECT_EQ(rgba(image, box.x0, box.y0).alpha, 255); // no half-covered edge
    }
}

TEST(Canvas, RoundedCornersCoverTheAreaOfQuarterCircles) {
    const double scale = 2, side = 40, radius = 8;
    Image image = drawn(60, 60, scale, [&](Canvas& c) {
        c.fillColour(srgb(0xFFFFFF));
        c.fill(rectangle({10, 10, side, side}, radius));
    });
    double covered = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            covered += rgba(image, x, y).alpha / 255.0;
    const double pi = std::acos(-1.0);
    const double want = (side * side - (4 - pi) * radius * radius) * scale * scale;
    EXPECT_NEAR(covered, want, want * 0.002);
    // The corner pixel itself is outside the curve; the middle of each side is full.
    EXPECT_EQ(rgba(image, 20, 20).alpha, 0);
    EXPECT_EQ(rgba(image, 60, 20).alpha, 255);
    EXPECT_EQ(rgba(image, 20, 60).alpha, 255);
}

TEST(Canvas, RadiusIsLimitedToHalfTheShorterSide) {
    Image image = drawn(60, 30, 1, [](Canvas& c) {
        c.fillColour(srgb(0xFFFFFF));
        c.fill(rectangle({10, 10, 40, 10}, 50)); // a capsule, not a blob
    });
    const auto box = ink(image);
    EXPECT_EQ(box.x0, 10);
    EXPECT_EQ(box.x1, 50);
    EXPECT_EQ(rgba(image, 30, 10).alpha, 255);
}

TEST(Canvas, FillUsesNonZeroWinding) {
    // Two squares wound the same way: the overlap is inside (even-odd would
    // leave it empty).
    Image image = drawn(40, 40, 1, [](Canvas& c) {
        Path p;
        p.roundedRect({5, 5, 20, 20}, 0);
        p.roundedRect({15, 15, 20, 20}, 0);
        c.fillColour(srgb(0xFFFFFF));
        c.fill(p);
    });
    EXPECT_EQ(rgba(image, 20, 20).alpha, 255);
    EXPECT_EQ(rgba(image, 30, 10).alpha, 0);
}

TEST(Canvas, ClipIntersectsAndRestoreLiftsIt) {
    Image image = drawn(60, 60, 2, [](Canvas& c) {
        c.save();
        c.clip({10, 10, 30, 30});
        c.clip({20, 0, 40, 60}); // intersects: 20 .. 40 × 10 .. 40
        c.fillColour(srgb(0xFF0000));
        c.fill(rectangle({0, 0, 60, 60}));
        c.restore();
        c.fillColour(srgb(0x0000FF));
        c.fill(rectangle({0, 50, 60, 10}));
    });
    const auto red = ink(image, 0, 0, 120, 100);
    EXPECT_EQ(red.x0, 40);
    EXPECT_EQ(red.x1, 80);
    EXPECT_EQ(red.y0, 20);
    EXPECT_EQ(red.y1, 80);
    EXPECT_EQ(rgba(image, 60, 50).red, 255);
    // After restore the whole width is drawable again.
    EXPECT_EQ(rgba(image, 1, 110).blue, 255);
    EXPECT_EQ(rgba(image, 118, 110).blue, 255);
}

TEST(Canvas, EmptyClipDrawsNothing) {
    Image image = drawn(20, 20, 1, [](Canvas& c) {
        c.clip({5, 5, 0, 10});
        c.fillColour(srgb(0xFFFFFF));
        c.fill(rectangle({0, 0, 20, 20}));
    });
    EXPECT_TRUE(ink(image).empty());
}

TEST(Canvas, SaveAndRestoreKeepColoursAndLineState) {
    Image image = drawn(60, 40, 1, [](Canvas& c) {
        c.fillColour(srgb(0xFF0000));
        c.strokeColour(srgb(0x00FF00));
        c.lineWidth(2);
        c.save();
        c.fillColour(srgb(0x0000FF));
        c.strokeColour(srgb(0xFFFFFF));
        c.lineWidth(8);
        c.lineCap(Cap::round);
        c.restore();
        c.fill(rectangle({0, 0, 10, 10}));
        Path line;
        line.moveTo({30, 20});
        line.lineTo({50, 20});
        c.stroke(line);
    });
    EXPECT_EQ(rgba(image, 5, 5).red, 255);
    EXPECT_EQ(rgba(image, 5, 5).blue, 0);
    const auto stroke = ink(image, 20, 0, 60, 40);
    EXPECT_EQ(stroke.y1 - stroke.y0, 2); // width 2 again
    EXPECT_EQ(stroke.x0, 30);            // butt cap again
    EXPECT_EQ(rgba(image, 40, 19).green, 255);
    EXPECT_EQ(rgba(image, 40, 19).red, 0);
}

TEST(Canvas, UnmatchedRestoreIsHarmlessAndTheContextIsHandedBackUnchanged) {
    Image image(20, 20, 1);
    cairo_t* cr = cairo_create(image.surface());
    cairo_set_line_width(cr, 7);
    {
        CairoCanvas canvas(cr, 2);
        canvas.restore(); // nothing saved
        canvas.save();
        canvas.clip({0, 0, 1, 1}); // left open
        canvas.lineWidth(3);
    }
    EXPECT_EQ(cairo_status(cr), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_get_line_width(cr), 7);
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    EXPECT_EQ(m.xx, 1);
    EXPECT_EQ(m.yy, 1);
    double x0, y0, x1, y1;
    cairo_clip_extents(cr, &x0, &y0, &x1, &y1);
    EXPECT_EQ(x1 - x0, 20);
    cairo_destroy(cr);
}

// A line of width w centred on a half-point at scale 2 fills exactly 2w device
// columns and nothing beside them.
struct Crisp {
    double x;
    double width;
    int first; // device column
    int columns;
};

class Stroke : public testing::TestWithParam<Crisp> {};

TEST_P(Stroke, IsCrispAtScaleTwo) {
    const Crisp k = GetParam();
    Image image = drawn(40, 40, 2, [&](Canvas& c) {
        c.strokeColour(srgb(0xFFFFFF));
        c.lineWidth(k.width);
        Path vertical;
        vertical.moveTo({k.x, 5});
        vertical.lineTo({k.x, 35});
        c.stroke(vertical);
    });
    const int row = 40;
    for (int x = k.first - 2; x < k.first + k.columns + 2; ++x) {
        const bool inside = x >= k.first && x < k.first + k.columns;
        EXPECT_EQ(rgba(image, x, row).alpha, inside ? 255 : 0) << "column " << x;
    }
    EXPECT_EQ(ink(image).y0, 10); // butt caps end at the points
    EXPECT_EQ(ink(image).y1, 70);
}

INSTANTIATE_TEST_SUITE_P(Widths, Stroke,
                         testing::Values(Crisp{10.5, 1, 20, 2}, Crisp{11, 2, 20, 4},
                                         Crisp{10.25, 0.5, 20, 1}, Crisp{12, 4, 20, 8}));

TEST(Canvas, CapsAndJoins) {
    auto corner = [](Cap cap, Join join) {
        return drawn(40, 40, 1, [=](Canvas& c) {
            c.strokeColour(srgb(0xFFFFFF));
            c.lineWidth(8);
            c.lineCap(cap);
            c.lineJoin(join);
            Path p;
            p.moveTo({10, 30});
            p.lineTo({10, 10});
            p.lineTo({30, 10});
            c.stroke(p);
        });
    };
    const Image butt = corner(Cap::butt, Join::miter), round = corner(Cap::round, Join::round);
    EXPECT_EQ(ink(butt).y1, 30);
    EXPECT_EQ(ink(round).y1, 34);
    // A miter fills the outer corner square, a round join leaves its tip out.
    EXPECT_EQ(rgba(butt, 6, 6).alpha, 255);
    EXPECT_EQ(rgba(round, 6, 6).alpha, 0);
}

// Opaque ground, a translucent fill, text on half pixels and an icon.
void scene(Canvas& c, const Rect& r, bool ground) {
    if (ground) {
        c.fillColour(srgb(0x101215));
        c.fill(rectangle(r));
    }
    c.fillColour(srgb(0xC1B1FE, 0.4));
    c.fill(rectangle({r.x + 1.3, r.y + 2.1, 17.7, 9.2}, 3));
    c.fillColour(srgb(0xF1F1EA));
    c.text("BAR 02", {r.x + 2.5, r.y + 3.5, 40, 16}, Font{9.5, Weight::semibold, true},
           Align::left);
    c.symbol("lock.open", {r.x + 30.25, r.y + 12.5}, 13, srgb(0xB5BEC8));
}

TEST(Picture, LooksLikeDrawingDirectlyWherePixelsFallAnywhere) {
    for (double scale : {1.0, 1.5, 2.0})
        for (double x : {3.0, 3.3, 4.5, 7.75})
            for (bool ground : {true, false}) {
                const Rect r{x, x + 0.5, 48, 24};
                const Image direct = drawn(60, 40, scale, [&](Canvas& c) {
                    c.fillColour(srgb(0x131518));
                    c.fill(rectangle({0, 0, 60, 40}));
                    scene(c, r, ground);
                });
                Picture p;
                const Image kept = drawn(60, 40, scale, [&](Canvas& c) {
                    c.fillColour(srgb(0x131518));
                    c.fill(rectangle({0, 0, 60, 40}));
                    c.picture(p, 1, r, [&](Canvas& inner) { scene(inner, r, ground); });
                });
                // Opaque pictures are exact; translucent ones are composited
                // once instead of layer by layer, within rounding.
                EXPECT_LE(difference(direct, kept), ground ? 0 : 1) << scale << " " << x;
            }
}

TEST(Picture, IsRedrawnOnlyForAnotherKeyRectOrScale) {
    Picture p;
    int draws = 0;
    auto paint = [&](double scale, uint64_t key, const Rect& r) {
        return drawn(60, 40, scale, [&](Canvas& c) {
            c.picture(p, key, r, [&](Canvas& inner) {
                ++draws;
                inner.fillColour(srgb(0xFF0000));
                inner.fill(rectangle(r));
            });
        });
    };
    paint(2, 7, {5, 5, 10, 10});
    const Image again = paint(2, 7, {5, 5, 10, 10});
    EXPECT_EQ(draws, 1);
    EXPECT_EQ(rgba(again, 20, 20).red, 255); // painted from the kept pixels
    EXPECT_DOUBLE_EQ(p.scale, 2);
    paint(2, 8, {5, 5, 10, 10});
    EXPECT_EQ(draws, 2);
    paint(2, 8, {6, 5, 10, 10});
    EXPECT_EQ(draws, 3);
    paint(1, 8, {6, 5, 10, 10});
    EXPECT_EQ(draws, 4);
    EXPECT_EQ(p.key, 8u);
}

TEST(Picture, DrawsOnAFreshStateAndIsPaintedInsideTheClip) {
    Picture p;
    const Image image = drawn(40, 20, 1, [&](Canvas& c) {
        c.fillColour(srgb(0x00FF00));
        c.clip({0, 0, 20, 20});
        c.picture(p, 1, {0, 0, 40, 20}, [](Canvas& inner) {
            // No clip from outside, default colours.
            inner.fill(rectangle({0, 0, 40, 20}));
        });
        c.fill(rectangle({0, 0, 5, 5})); // the outer colour is untouched
    });
    EXPECT_EQ(rgba(image, 10, 10).alpha, 255);
    EXPECT_EQ(rgba(image, 10, 10).green, 0);
    EXPECT_EQ(rgba(image, 30, 10).alpha, 0);
    EXPECT_EQ(rgba(image, 2, 2).green, 255);
}

TEST(Image, WritesAPanelSizedPng) {
    const std::string path = testing::TempDir() + "cairo-image.png";
    ASSERT_TRUE(writePng(path, 2, [](Canvas& c) {
        c.fillColour(srgb(0x131518));
        c.fill(rectangle({0, 0, kPanelWidth, kPanelHeight}));
    }));
    cairo_surface_t* back = cairo_image_surface_create_from_png(path.c_str());
    ASSERT_EQ(cairo_surface_status(back), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(back), 1880);
    EXPECT_EQ(cairo_image_surface_get_height(back), 1344);
    cairo_surface_destroy(back);
    std::remove(path.c_str());

    EXPECT_FALSE(writePng("/nonexistent-folder/panel.png", 1, [](Canvas&) {}));
    EXPECT_FALSE(writePng(testing::TempDir() + "empty.png", 0, [](Canvas&) {}));
}

} // namespace
} // namespace tl
