/*
 * Gives each panel test a settled engine, a fake platform and a panel whose host reports become
 * strings. A test presses points on the panel, then reads what changed in the engine, the sink or
 * the platform. Patch and undo history are read as copies under the engine's lock, and helper
 * edits wait for it to settle.
 */
#pragma once
// A panel on a real engine with the fake platform and a sink that records calls.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/engine.hpp"
#include "engine/probe.hpp"
#include "panel/panel.hpp"
#include "tests/panel/fake_platform.hpp"

namespace tl {

struct RecordingSink final : ControlSink {
    std::vector<std::string> calls;
    void begin(uint32_t id) override { calls.push_back("begin " + std::to_string(id)); }
    void edit(uint32_t id, double v) override {
        char text[48];
        // Three fixed decimals let tests compare whole strings: 0.25 on id 100 gives "edit 100
        // 0.250".
        std::snprintf(text, sizeof text, "edit %u %.3f", unsigned(id), v);
        calls.push_back(text);
    }
    void end(uint32_t id) override { calls.push_back("end " + std::to_string(id)); }
    void dirty() override { calls.push_back("dirty"); }
};

class PanelTest : public ::testing::Test {
  protected:
    Engine engine{false};
    FakePlatform platform;
    RecordingSink sink;
    // Declared last so that it is destroyed before the engine and sink it points to.
    std::unique_ptr<MIRLTESKPanel_100> panel;

    void SetUp() override {
        ASSERT_TRUE(settle(engine));
        panel = std::make_unique<MIRLTESKPanel_100>(&engine, &sink, platform);
    }
    void standalone() { panel = std::make_unique<MIRLTESKPanel_100>(&engine, nullptr, platform); }

    Patch patch() {
        std::lock_guard<std::mutex> held(engine.lock);
        return engine.patch;
    }
    size_t history() {
        std::lock_guard<std::mutex> held(engine.lock);
        return engine.history.size();
    }
    // Passing false leaves no undo step, so history() is still 0 afterwards.
    void edit(const Engine::Edit& e) {
        engine.change(e, false);
        ASSERT_TRUE(settle(engine));
    }
    // A click: press and release at one point.
    void click(double x, double y, int count = 1) {
        panel->press({x, y}, count, false);
        panel->release({x, y});
    }
    std::string status() { return panel->status(engine.snapshot()).text; }
};

// The centre of a region's rectangle.
inline Point centre(int id) {
    Rect r = area(id);
    return {r.x + r.width / 2, r.y + r.height / 2};
}

} // namespace tl
