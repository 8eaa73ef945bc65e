// The panel on the main thread while the worker renders and an audio thread
// plays and moves the shared cells: nothing the panel does may race them.
#include <atomic>
#include <thread>

#include "tests/panel/fixture.hpp"
#include "tests/panel/recording_canvas.hpp"

namespace tl {
namespace {

TEST_F(PanelTest, MainThreadWorkBesideTheAudioThread) {
    std::atomic<bool> done{false};
    std::thread audio([&] {
        std::vector<float> left(256), right(256);
        Clock clock;
        clock.playing = true;
        clock.positionValid = true;
        clock.tempo = 120;
        while (!done.load()) {
            engine.play(left.data(), right.data(), 256, clock, nullptr, 0);
            clock.position += 256.0 / 48000 * 2;
            engine.hostPlay.exchange(clock.position > 8 ? 1.0 : 0.0);
        }
    });

    RecordingCanvas canvas;
    const Point dial = centre(kDial + Density), bar{36 + 300, 260};
    for (int i = 0; i < 60; ++i) {
        panel->press(dial, 1, false);
        panel->drag({dial.x, dial.y - i % 20}, i % 2 == 0);
        panel->release({dial.x, dial.y - i % 20});
        panel->press(centre(kMix), 1, false);
        panel->release(centre(kMix));
        panel->press(centre(i % 3 ? kPreview : kTrigger), 1, false);
        panel->press(bar, 1, false);
        panel->move({dial.x + i, dial.y});
        panel->tick();
        panel->draw(canvas, {0, 0, kPanelWidth, kPanelHeight});
        if (i % 10 == 0) panel->press(centre(kUndo), 1, false);
    }
    panel->detach();
    done.store(true);
    audio.join();
    EXPECT_FALSE(engine.preview.load());
    EXPECT_TRUE(settle(engine));
}

} // namespace
} // namespace tl
