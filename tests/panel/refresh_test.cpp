// Creation, the refresh tick, notices, change reports and detaching.
#include <cmath>

#include "tests/panel/fixture.hpp"

namespace tl {
namespace {

class RefreshTest : public PanelTest {
  protected:
    // The first tick takes up whatever the engine shows now.
    void SetUp() override {
        PanelTest::SetUp();
        panel->tick();
        platform.forget();
    }
    void tickOnce() {
        platform.forget();
        panel->tick();
    }
};

TEST_F(RefreshTest, CreationStartsTheTimerAndDestructionStopsIt) {
    EXPECT_TRUE(platform.timer);
    EXPECT_DOUBLE_EQ(platform.interval, 1.0 / 24);
    panel.reset();
    EXPECT_FALSE(platform.timer);
    MIRLTESKPanel_100 fresh(&engine, &sink, platform);
    EXPECT_EQ(fresh._head, -1.0f);
    EXPECT_EQ(fresh._hover, 0);
    EXPECT_FALSE(fresh._notice);
}

TEST_F(RefreshTest, NothingChangedRepaintsNothing) {
    tickOnce();
    EXPECT_EQ(platform.fullRepaints, 0);
    EXPECT_TRUE(platform.partRepaints.empty());
}

TEST_F(RefreshTest, FullRepaintForEachWatchedValue) {
    struct Case {
        const char* what;
        std::function<void()> change;
    } cases[] = {
        {"mix by a thousandth", [&] { engine.mix.exchange(engine.mix.load() - 0.001); }},
        {"level", [&] { engine.level.exchange(0.5); }},
        {"host tempo", [&] { engine.hostTempo.exchange(133.0); }},
        {"host tempo again", [&] { engine.hostTempo.exchange(133.5); }},
        {"host play", [&] { engine.hostPlay.exchange(1.0); }},
        {"host tempo NaN", [&] { engine.hostTempo.exchange(NAN); }},
        {"new loop", [&] { EngineProbe::publish(engine, std::make_shared<Loop>()); }},
    };
    for (const Case& c : cases) {
        c.change();
        tickOnce();
        EXPECT_EQ(platform.fullRepaints, 1) << c.what;
        if (std::isnan(engine.hostTempo.load())) {
            tickOnce(); // NaN never equals what was stored: every tick repaints
            EXPECT_EQ(platform.fullRepaints, 1);
            engine.hostTempo.exchange(0.0);
            tickOnce();
        }
        tickOnce();
        EXPECT_EQ(platform.fullRepaints, 0) << c.what << " settled";
    }
}

TEST_F(RefreshTest, MixBelowAThousandthIsNotSeen) {
    engine.mix.exchange(0.5004);
    tickOnce();
    ASSERT_EQ(platform.fullRepaints, 1);
    engine.mix.exchange(0.5009); // still 500 thousandths
    tickOnce();
    EXPECT_EQ(platform.fullRepaints, 0);
}

TEST_F(RefreshTest, PlayPositionRepaintsOnlyTheBarsView) {
    engine.playhead.exchange(0.25f);
    tickOnce();
    EXPECT_EQ(platform.fullRepaints, 0);
    ASSERT_EQ(platform.partRepaints.size(), 1u);
    const Rect r = platform.partRepaints[0];
    EXPECT_EQ(r.x, 33);
    EXPECT_EQ(r.y, 181);
    EXPECT_EQ(r.width, 875);
    EXPECT_EQ(r.height, 130);
    EXPECT_EQ(panel->_head, 0.25f);

    tickOnce(); // the same position
    EXPECT_TRUE(platform.partRepaints.empty());
    engine.playhead.exchange(-1.0f); // stopped
    tickOnce();
    EXPECT_EQ(platform.partRepaints.size(), 1u);
    EXPECT_EQ(panel->_head, -1.0f);
}

TEST_F(RefreshTest, FailedRenderRepaintsEveryTick) {
    {
        std::lock_guard<std::mutex> held(engine.lock);
        engine.failed = true;
    }
    for (int i = 0; i < 3; ++i) {
        tickOnce();
        EXPECT_EQ(platform.fullRepaints, 1);
    }
    EXPECT_EQ(status(), "The render failed. Try a shorter length.");
}

TEST_F(RefreshTest, NoticeLastsThreeSecondsAndIsReplaced) {
    panel->notice("First");
    EXPECT_EQ(platform.fullRepaints, 1);
    EXPECT_EQ(status(), "First");
    EXPECT_TRUE(panel->status(engine.snapshot()).accent);
    platform.clock += 2.0;
    panel->notice("Second"); // restarts the three seconds
    platform.clock += 3.0;
    tickOnce();
    EXPECT_EQ(status(), "Second");
    EXPECT_EQ(platform.fullRepaints, 0);
    platform.clock += 1e-6;
    tickOnce();
    EXPECT_EQ(platform.fullRepaints, 1);
    EXPECT_FALSE(panel->_notice);
    EXPECT_FALSE(panel->status(engine.snapshot()).accent);
}

TEST_F(RefreshTest, RenderMessagesWinOverANoticeWhichKeepsTheAccent) {
    panel->notice("Saved");
    engine.change([](Patch& p, SourceRef&) { p.tempo = 100; }, false);
    Status s = panel->status(engine.snapshot());
    if (engine.snapshot().busy) {
        EXPECT_EQ(s.text, "Rendering texture\u2026");
        EXPECT_TRUE(s.accent);
    }
    ASSERT_TRUE(settle(engine));
    EXPECT_EQ(status(), "Saved");
}

TEST_F(RefreshTest, OutsideAWindowTheTickDoesNotPoll) {
    platform.window = false;
    engine.level.exchange(0.1);
    panel->notice("x");
    platform.clock += 10;
    tickOnce();
    EXPECT_EQ(platform.fullRepaints, 0);
    EXPECT_TRUE(panel->_notice);
}

TEST_F(RefreshTest, MarkChangedReportsDirtyUnlessStandalone) {
    panel->markChanged();
    EXPECT_EQ(sink.calls, std::vector<std::string>{"dirty"});
    EXPECT_EQ(platform.fullRepaints, 1);
    standalone();
    panel->markChanged();
    EXPECT_EQ(sink.calls.size(), 1u);
}

TEST_F(RefreshTest, DetachStopsEverythingAndEndsPreview) {
    panel->press(centre(kPreview), 1, false);
    ASSERT_TRUE(engine.preview.load());
    panel->detach();
    EXPECT_FALSE(engine.preview.load());
    EXPECT_FALSE(platform.timer);
    EXPECT_EQ(panel->_engine, nullptr);
    EXPECT_EQ(panel->_sink, nullptr);

    const Patch before = patch();
    engine.level.exchange(0.2);
    tickOnce();
    panel->press(centre(kGyrate), 1, false);
    panel->press(centre(kPreview), 1, false);
    panel->move(centre(kSave));
    EXPECT_EQ(platform.fullRepaints, 0);
    EXPECT_FALSE(engine.preview.load());
    EXPECT_EQ(patch().seed, before.seed);
    EXPECT_TRUE(sink.calls.empty());
}

} // namespace
} // namespace tl
