// The note ring between two threads, as between a MIDI input and the audio callback.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "standalone/notes.hpp"

namespace {

TEST(NotesConcurrency, EveryNoteArrivesInOrderWhileThereIsRoom) {
    tesk::NoteRing ring;
    constexpr int kNotes = 200000;
    constexpr int kBurst = tesk::NoteRing::kSize / 2;
    std::atomic<int> taken{0};
    std::thread producer([&] {
        for (int i = 0; i < kNotes; ++i) {
            while (i - taken.load() >= kBurst) // never a whole ring ahead
                std::this_thread::yield();
            ring.push({0, i % 128, i % 2 == 0, 1.0f});
        }
    });
    int next = 0;
    tl::Trigger t;
    while (next < kNotes) {
        if (!ring.pop(t)) {
            std::this_thread::yield();
            continue;
        }
        ASSERT_EQ(t.pitch, next % 128);
        ASSERT_EQ(t.on, next % 2 == 0);
        taken.store(++next);
    }
    producer.join();
    EXPECT_FALSE(ring.lost());
}

} // namespace
