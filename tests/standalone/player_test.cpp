// The audio callback: notes from the rings reach the engine's player, both
// channels are filled, and a block allocates nothing.
#include <gtest/gtest.h>

#include <vector>

#include "engine/probe.hpp"
#include "standalone/player.hpp"
#include "support/alloc_hook.hpp"

namespace {

constexpr unsigned kBlock = 256;

float peak(const std::vector<float>& v) {
    float m = 0;
    for (float x : v)
        m = std::max(m, std::abs(x));
    return m;
}

TEST(Player, NotesFromTheRingsPlayAsTheEnginePlaysThemWithoutAllocating) {
    tl::Engine engine(true), twin(true);
    ASSERT_TRUE(tl::settle(engine) && tl::settle(twin));
    ASSERT_TRUE(engine.snapshot().loop && twin.snapshot().loop);
    tesk::Player player(engine);
    tesk::NoteRing* keys = player.ring();
    tesk::NoteRing* pads = player.ring();
    ASSERT_TRUE(keys && pads && keys != pads);

    std::vector<float> block(2 * kBlock), left(kBlock), right(kBlock);
    auto callback = [&] {
        testing_support::AllocGuard guard;
        tesk::Player::callback(block.data(), nullptr, kBlock, 0, 0, &player);
        EXPECT_EQ(guard.finish().allocations, 0u);
    };
    auto twinBlock = [&](std::vector<tl::Trigger> triggers) {
        twin.play<float>(left.data(), right.data(), kBlock, tl::Clock{}, triggers.data(),
                         int32_t(triggers.size()));
        std::vector<float> both(left);
        both.insert(both.end(), right.begin(), right.end());
        return both;
    };

    callback();
    EXPECT_EQ(peak(block), 0.0f); // no note, no preview
    EXPECT_EQ(block, twinBlock({}));

    pads->push({0, 60, true, 0.5f});
    for (int i = 0; i < 8; ++i) {
        callback();
        EXPECT_EQ(block, twinBlock(i == 0 ? std::vector<tl::Trigger>{{0, 60, true, 0.5f}}
                                          : std::vector<tl::Trigger>{}));
    }
    EXPECT_GT(peak(block), 0.01f);
    // The left channel first, then the right: the loop is stereo.
    EXPECT_NE(std::vector<float>(block.begin(), block.begin() + kBlock),
              std::vector<float>(block.begin() + kBlock, block.end()));

    keys->push({0, 60, false, 0});
    for (int i = 0; i < 4; ++i)
        callback();
    EXPECT_EQ(peak(block), 0.0f);
    EXPECT_FLOAT_EQ(engine.playhead.load(), -1.0f);
}

TEST(Player, DroppedNotesResetThePlayer) {
    tl::Engine engine(true);
    tesk::Player player(engine);
    tesk::NoteRing* ring = player.ring();
    std::vector<float> block(2 * kBlock);
    ring->push({0, 20, true, 1.0f});
    tesk::Player::callback(block.data(), nullptr, kBlock, 0, 0, &player);
    ASSERT_TRUE(engine.held[20]);

    // The ring overflows: the lost notes may have included note 20's note-off.
    for (uint32_t i = 0; i <= tesk::NoteRing::kSize; ++i)
        ring->push({0, 99, false, 0});
    tesk::Player::callback(block.data(), nullptr, kBlock, 0, 0, &player);
    EXPECT_FALSE(engine.held[20]);
    EXPECT_EQ(engine.heldCount, 0);
    // A block takes at most its share of notes; the rest wait for the next blocks.
    tl::Trigger t;
    int waiting = 0;
    while (ring->pop(t))
        ++waiting;
    EXPECT_EQ(waiting, int(tesk::NoteRing::kSize) - tl::kMaxTriggers);
}

TEST(Player, HandsOutAFixedNumberOfRings) {
    tl::Engine engine(true);
    tesk::Player player(engine);
    for (int i = 0; i < tesk::Player::kInputs; ++i)
        EXPECT_NE(player.ring(), nullptr);
    EXPECT_EQ(player.ring(), nullptr);
}

} // namespace
