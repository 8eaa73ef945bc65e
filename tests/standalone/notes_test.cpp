// MIDI bytes into triggers, and the ring that carries them to the audio thread.
#include <gtest/gtest.h>

#include "standalone/notes.hpp"

namespace {

TEST(Notes, OnlyNoteMessagesBecomeTriggers) {
    struct Case {
        std::vector<unsigned char> bytes;
        bool note, on;
        int pitch;
        float velocity;
    };
    const Case cases[] = {
        {{0x90, 60, 127}, true, true, 60, 1.0f},
        {{0x9F, 61, 64}, true, true, 61, 64 / 127.0f}, // any channel
        {{0x90, 62, 0}, true, false, 62, 0},           // velocity 0 is a note-off
        {{0x83, 63, 90}, true, false, 63, 0},
        {{0xB0, 64, 127}, false, false, 0, 0}, // a controller
        {{0xE0, 0, 64}, false, false, 0, 0},   // pitch bend
        {{0x90, 60}, false, false, 0, 0},      // cut short
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.bytes[0]));
        auto t = tesk::noteOf(c.bytes.data(), c.bytes.size());
        ASSERT_EQ(t.has_value(), c.note);
        if (!t) continue;
        EXPECT_EQ(t->offset, 0);
        EXPECT_EQ(t->pitch, c.pitch);
        EXPECT_EQ(t->on, c.on);
        EXPECT_FLOAT_EQ(t->velocity, c.velocity);
    }
}

TEST(Notes, RingKeepsOrderAcrossWrapsAndMarksWhatItDrops) {
    tesk::NoteRing ring;
    tl::Trigger t;
    for (int round = 0; round < 3; ++round) { // past the end of the slots twice
        for (uint32_t i = 0; i < tesk::NoteRing::kSize - 10; ++i)
            ring.push({0, int32_t(i % 128), true, 1.0f});
        for (uint32_t i = 0; i < tesk::NoteRing::kSize - 10; ++i) {
            ASSERT_TRUE(ring.pop(t));
            ASSERT_EQ(t.pitch, int32_t(i % 128));
        }
        EXPECT_FALSE(ring.pop(t));
        EXPECT_FALSE(ring.lost());
    }
    for (uint32_t i = 0; i <= tesk::NoteRing::kSize; ++i)
        ring.push({0, 1, false, 0});
    EXPECT_TRUE(ring.lost());
    EXPECT_FALSE(ring.lost()); // told once
    uint32_t kept = 0;
    while (ring.pop(t))
        ++kept;
    EXPECT_EQ(kept, tesk::NoteRing::kSize);
}

} // namespace
