// The shared core's own rules: MIDI bytes as triggers, the idle run loop, and
// the in-memory state stream's refusals.
#include <gtest/gtest.h>

#include <unistd.h>

#include "instrument/idle_loop.hpp"
#include "instrument/state.hpp"
#include "instrument/transport.hpp"

namespace {

// Each row is sent at offset 40 into a block of 32 frames, so the accepted ones also show the
// clamp to the last frame, 31.
TEST(Midi, NoteBytesBecomeTriggersAndTheRestIsIgnored) {
    struct Case {
        std::vector<uint8_t> bytes;
        bool taken;
        bool on;
        float velocity;
    };
    const Case cases[] = {
        {{0x90, 60, 127}, true, true, 1.0f},
        {{0x93, 61, 64}, true, true, 64 / 127.0f}, // any channel
        {{0x90, 62, 0}, true, false, 0.0f},        // note on at velocity 0 is a note off
        {{0x80, 63, 90}, true, false, 0.0f},
        {{0xB0, 64, 1}, false, false, 0.0f}, // controller
        {{0x90, 65}, false, false, 0.0f},    // short
    };
    for (const Case& c : cases) {
        tl::Trigger items[tl::kMaxTriggers];
        tli::Triggers list(items, 32);
        EXPECT_EQ(tli::addMidi(list, 40, c.bytes.data(), uint32_t(c.bytes.size())), c.taken);
        // A refused message must leave the list empty, not just return false.
        ASSERT_EQ(list.count, c.taken ? 1 : 0);
        if (!c.taken) continue;
        EXPECT_EQ(items[0].offset, 31) << "clamped into the block";
        EXPECT_EQ(items[0].pitch, c.bytes[1]);
        EXPECT_EQ(items[0].on, c.on);
        EXPECT_EQ(items[0].velocity, c.velocity);
    }
}

TEST(Midi, AFullListSaysSo) {
    tl::Trigger items[tl::kMaxTriggers];
    tli::Triggers list(items, 64);
    const uint8_t on[] = {0x90, 60, 100};
    // Exactly kMaxTriggers entries fit without the overflow flag; i % 64 keeps the offsets inside
    // the 64-frame block.
    for (int i = 0; i < tl::kMaxTriggers; ++i)
        ASSERT_TRUE(tli::addMidi(list, i % 64, on, 3));
    EXPECT_FALSE(list.overflow);
    // One more note raises the flag, and the count stays at the maximum.
    tli::addMidi(list, 0, on, 3);
    EXPECT_TRUE(list.overflow);
    EXPECT_EQ(list.count, tl::kMaxTriggers);
}

TEST(IdleLoop, ServesReadableWatchesAndDueTimersAndStopsFromInside) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    tli::IdleLoop loop;
    int reads = 0, fires = 0;
    uint64_t watch = 0;
    // The lambda captures the id by reference because it is assigned only after watch() has
    // returned.
    watch = loop.watch(fds[0], [&] {
        char c;
        ASSERT_EQ(read(fds[0], &c, 1), 1);
        if (++reads == 2) loop.unwatch(watch); // from inside its own callback
    });
    const uint64_t timer = loop.every(1, [&] { ++fires; });
    ASSERT_NE(watch, 0u);
    ASSERT_NE(timer, 0u);
    // An invalid descriptor yields id 0, which is why the two ids above are checked against 0.
    EXPECT_EQ(loop.watch(-1, [] {}), 0u);

    loop.serve();
    EXPECT_EQ(reads, 0) << "nothing to read yet";
    // Three bytes are written but two are read: the second read removes the watch, so the third
    // byte stays in the pipe and the timer is the one entry left.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(write(fds[1], "x", 1), 1);
        loop.serve();
    }
    EXPECT_EQ(reads, 2);
    EXPECT_EQ(loop.size(), 1u);

    // A 1 ms timer needs real time to pass, so the loop is served until it fires, with 30 s as the
    // bound.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (fires == 0 && std::chrono::steady_clock::now() < until)
        loop.serve();
    EXPECT_GT(fires, 0);
    loop.unwatch(timer);
    EXPECT_EQ(loop.size(), 0u);
    close(fds[0]);
    close(fds[1]);
}

TEST(State, ADamagedStreamIsRefusedAndChangesNothing) {
    tl::Engine engine(false);
    engine.level.store(0.5);
    std::vector<uint8_t> bytes;
    ASSERT_EQ(tli::save(engine, bytes), tli::Outcome::done);
    ASSERT_GT(bytes.size(), 16u);

    tl::Engine other(false);
    // Half of a valid stream: it starts correctly but ends too early.
    std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + ptrdiff_t(bytes.size() / 2));
    EXPECT_EQ(tli::restore(other, cut.data(), cut.size()), tli::Outcome::refused);
    EXPECT_EQ(tli::restore(other, nullptr, 5), tli::Outcome::refused);
    // 0.78 is the level a new engine starts with, so neither refusal has touched it.
    EXPECT_EQ(other.level.load(), 0.78);
    std::vector<uint8_t> again;
    ASSERT_EQ(tli::save(other, again), tli::Outcome::done);
    // The streams differ while the levels differ, which gives the equality at the end its meaning.
    EXPECT_NE(again, bytes);

    EXPECT_EQ(tli::restore(other, bytes.data(), bytes.size()), tli::Outcome::done);
    EXPECT_EQ(other.level.load(), 0.5);
    ASSERT_EQ(tli::save(other, again), tli::Outcome::done);
    EXPECT_EQ(again, bytes);
}

} // namespace
