#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/demo.hpp"
#include "engine/render.hpp"

using namespace tl;

// Grains of all bars, the echo and the DC blocker spread over threads give the
// loop that one thread gives; a render overtaken meanwhile gives nothing.
TEST(RenderConcurrency, ThreadsChangeNothing) {
    Patch glitch;
    glitch.style(2);
    glitch.bars = 8;
    for (const Patch& p : {Patch{}, glitch}) {
        const LoopRef one = render(p, demo(), 1, nullptr, 1);
        for (unsigned threads : {2u, 5u, 0u}) {
            const LoopRef many = render(p, demo(), 1, nullptr, threads);
            ASSERT_TRUE(one && many);
            ASSERT_EQ(one->frames.size(), many->frames.size());
            EXPECT_EQ(std::memcmp(one->frames.data(), many->frames.data(),
                                  one->frames.size() * sizeof(Frame)),
                      0)
                << threads;
        }
    }
}

// An edit landing at any moment stops the threads cleanly (whether the render
// still finished depends on timing; the sanitizer run checks the hand-over).
TEST(RenderConcurrency, OvertakenWhileSpread) {
    Patch glitch;
    glitch.style(2);
    glitch.bars = 8;
    for (int delay : {0, 1, 3}) {
        std::atomic<uint64_t> counter{1};
        std::thread edit([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            counter = 2;
        });
        const LoopRef loop = render(glitch, demo(), 1, &counter, 0);
        edit.join();
        if (loop) {
            EXPECT_EQ(loop->frames.size(), size_t(loopFrames(8, 122)));
        }
    }
}

// Renders of several engines at once share the process's helpers, each
// giving the loop it gives alone.
TEST(RenderConcurrency, RendersAtOnceShareTheHelpers) {
    std::vector<Patch> patches(6);
    for (size_t i = 0; i < patches.size(); ++i) {
        patches[i].style(int(i % 4));
        patches[i].bars = 2u << (i % 3);
        patches[i].dials[10] = 0.5f;
        patches[i].dials[11] = 0.7f;
    }
    std::vector<LoopRef> alone, together(patches.size());
    for (const Patch& p : patches)
        alone.push_back(render(p, demo(), 1, nullptr, 1));
    std::vector<std::thread> renders;
    for (size_t i = 0; i < patches.size(); ++i)
        renders.emplace_back([&, i] { together[i] = render(patches[i], demo(), 1, nullptr, 0); });
    for (std::thread& t : renders)
        t.join();
    for (size_t i = 0; i < patches.size(); ++i) {
        ASSERT_TRUE(alone[i] && together[i]) << i;
        ASSERT_EQ(alone[i]->frames.size(), together[i]->frames.size()) << i;
        EXPECT_EQ(std::memcmp(alone[i]->frames.data(), together[i]->frames.data(),
                              alone[i]->frames.size() * sizeof(Frame)),
                  0)
            << i;
    }
}
