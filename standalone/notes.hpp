#pragma once
// Notes on their way from a MIDI input's thread to the audio thread: one
// fixed ring per input, one producer and one consumer, no lock.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "engine/clock.hpp"

namespace tesk {

// A note-on or note-off of any channel as a trigger at the start of a block;
// nothing for other messages. A note-on of velocity 0 is a note-off.
std::optional<tl::Trigger> noteOf(const unsigned char* bytes, size_t size);

class NoteRing {
  public:
    static constexpr uint32_t kSize = 1024; // a power of two

    // Producer. A full ring drops the note and marks the loss.
    void push(const tl::Trigger& note);
    // Consumer. False when empty.
    bool pop(tl::Trigger& note);
    // Consumer: whether notes were dropped since the last call (a dropped
    // note-off may leave a note held).
    bool lost() { return _lost.exchange(false); }

  private:
    tl::Trigger _slots[kSize];
    alignas(64) std::atomic<uint32_t> _written{0}; // producer
    alignas(64) std::atomic<uint32_t> _read{0};    // consumer
    std::atomic<bool> _lost{false};
};

} // namespace tesk
