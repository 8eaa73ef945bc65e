// The panel's repaints through Cairo: kept pictures and skipped rows change
// no pixel that the dirty rectangle reaches.
#include <cmath>
#include <functional>

#include "cairo/canvas.hpp"
#include "cairo/fonts.hpp"
#include "cairo/image.hpp"
#include "engine/probe.hpp"
#include "pixels.hpp"
#include "tests/cairo/forwarding_canvas.hpp"
#include "tests/panel/fixture.hpp"

namespace tl {
namespace {

using test::drawn;

constexpr Rect kAll{0, 0, kPanelWidth, kPanelHeight};

// Draws pictures directly, as the panel would look without them.
struct Direct final : test::ForwardingCanvas {
    using ForwardingCanvas::ForwardingCanvas;
    void picture(Picture&, uint64_t, const Rect&, const Drawing& draw) override {
        save();
        draw(*this);
        restore();
    }
};

class Repaint : public PanelTest {
  protected:
    void SetUp() override {
        ASSERT_TRUE(useFonts(programFonts()));
        PanelTest::SetUp();
        EngineProbe::quiet(engine);
    }
    // Shows a loop of `bars` bars of a swelling tone for the current patch.
    void show(uint32_t bars) {
        auto loop = std::make_shared<Loop>();
        {
            std::lock_guard<std::mutex> held(engine.lock);
            engine.patch.bars = bars;
            loop->patch = engine.patch;
            loop->source = engine.source;
        }
        loop->frames.resize(96000);
        for (size_t i = 0; i < loop->frames.size(); ++i) {
            const float v = float(std::sin(double(i) * 0.01) * std::sin(double(i) * 0.0003));
            loop->frames[i] = {v, -0.7f * v};
        }
        loop->revision = 40 + bars;
        EngineProbe::publish(engine, loop);
    }
    // Pixels wholly inside r at `scale` are the same in both images.
    static bool sameInside(const Image& a, const Image& b, const Rect& r, double scale) {
        for (int y = int(std::ceil(r.y * scale)); y < int(std::floor(r.bottom() * scale)); ++y)
            for (int x = int(std::ceil(r.x * scale)); x < int(std::floor(r.right() * scale)); ++x)
                if (a.pixel(x, y) != b.pixel(x, y)) return false;
        return true;
    }
};

TEST_F(Repaint, PicturesAndPartialRepaintsMatchDrawingEverything) {
    for (uint32_t bars : {4u, 8u, 16u})
        for (double scale : {1.0, 1.5, 2.0}) {
            show(bars);
            panel->_hover = kBarLock + 1;
            panel->_head = 0.2f;
            Image kept(kPanelWidth, kPanelHeight, scale);
            kept.draw([&](Canvas& c) { panel->draw(c, kAll); });
            const Image direct = drawn(kPanelWidth, kPanelHeight, scale, [&](Canvas& c) {
                Direct d(c);
                panel->draw(d, kAll);
            });
            EXPECT_EQ(test::difference(kept, direct), 0) << bars << " bars at " << scale;

            // The play position moves: only the bars' view is repainted.
            panel->_head = 0.7f;
            for (const Rect& dirty : {MIRLTESKPanel_100::kBarsView, Rect{0, 170, 940, 20}}) {
                kept.draw([&](Canvas& c) { panel->draw(c, dirty); });
                const Image whole = drawn(kPanelWidth, kPanelHeight, scale,
                                          [&](Canvas& c) { panel->draw(c, kAll); });
                EXPECT_TRUE(sameInside(kept, whole, dirty, scale))
                    << bars << " bars at " << scale << ", dirty from y " << dirty.y;
            }
        }
}

// A panel opened again on the instance starts from what the last one drew
// from, and what it draws is still the panel as it is now: the loop, the
// bar count or the scale may have changed while no panel was open.
TEST_F(Repaint, APanelOpenedAgainDrawsWhatAFreshOneWould) {
    show(4);
    drawn(kPanelWidth, kPanelHeight, 1, [&](Canvas& c) { panel->draw(c, kAll); });
    struct Step {
        uint32_t bars;
        double scale;
    };
    for (const Step& step : {Step{4, 1}, Step{8, 1}, Step{8, 2}, Step{16, 1.5}}) {
        const Picture before = panel->_art.cards;
        ASSERT_NE(before.pixels, nullptr);
        panel->detach();
        panel = std::make_unique<MIRLTESKPanel_100>(&engine, &sink, platform);
        EXPECT_EQ(panel->_art.cards.pixels, before.pixels); // kept, not drawn again
        if (step.bars != patch().bars) show(step.bars);
        const Image reopened =
            drawn(kPanelWidth, kPanelHeight, step.scale, [&](Canvas& c) { panel->draw(c, kAll); });
        const Image direct = drawn(kPanelWidth, kPanelHeight, step.scale, [&](Canvas& c) {
            Direct d(c);
            panel->draw(d, kAll);
        });
        EXPECT_EQ(test::difference(reopened, direct), 0) << step.bars << " bars at " << step.scale;
    }
}

} // namespace
} // namespace tl
