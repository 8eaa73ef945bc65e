// Drawing the panel through the Cairo canvas on one core: a full repaint at
// scale 1 and 2, the play-position repaint, and rebuilding the bar ribbons of
// the heaviest loop.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "bench/heaviest.hpp"
#include "bench/published.hpp"
#include "bench/quiet_platform.hpp"
#include "cairo/canvas.hpp"
#include "cairo/fonts.hpp"
#include "cairo/image.hpp"
#include "engine/demo.hpp"
#include "engine/engine.hpp"
#include "engine/render.hpp"
#include "panel/panel.hpp"

namespace {

using bench::awaitPublished;
using bench::QuietPlatform;

// A panel showing the default loop with the play position in its second bar.
struct Rig {
    tl::Engine engine{false};
    QuietPlatform platform;
    tl::MIRLTESKPanel_100 panel{&engine, nullptr, platform};
    Rig() {
        tl::useFonts(tl::programFonts());
        awaitPublished(engine);
        engine.playhead.exchange(0.3f);
        panel.tick();
    }
};

void repaint(benchmark::State& state, const tl::Rect& dirty) {
    Rig rig;
    tl::Image image(tl::kPanelWidth, tl::kPanelHeight, double(state.range(0)) / 2);
    image.draw([&](tl::Canvas& c) { rig.panel.draw(c, dirty); }); // fills the ribbon cache
    for (auto _ : state)
        image.draw([&](tl::Canvas& c) { rig.panel.draw(c, dirty); });
}

void fullRepaint(benchmark::State& state) {
    repaint(state, {0, 0, tl::kPanelWidth, tl::kPanelHeight});
}
// Arguments: the scale in halves.
BENCHMARK(fullRepaint)->Arg(2)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond);

void playPositionRepaint(benchmark::State& state) {
    repaint(state, tl::MIRLTESKPanel_100::kBarsView);
}
BENCHMARK(playPositionRepaint)->Arg(2)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond);

// 16 bars at 40 BPM, every dial 1: 4.6 million frames.
void heaviestBarRibbons(benchmark::State& state) {
    tl::LoopRef loop = tl::render(bench::heaviest(), tl::demo(), 1, nullptr);
    if (!loop) {
        state.SkipWithError("render failed");
        return;
    }
    tl::Ribbon ribbons[16];
    const double slot = 872.0 / 16, w = slot - 4;
    for (auto _ : state)
        for (int b = 0; b < 16; ++b)
            ribbons[b].set(loop->frames, b, 16, 36 + b * slot + 5, w - 10, 256, 37.5, false);
    state.counters["frames"] = double(loop->frames.size());
}
BENCHMARK(heaviestBarRibbons)->Unit(benchmark::kMillisecond);

} // namespace
