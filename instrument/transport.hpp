#pragma once
// Host transport and notes as the player takes them: one clock per block and
// one list of triggers. Audio thread; no allocation.
#include <cstdint>

#include "engine/clock.hpp"
#include "engine/engine.hpp"

namespace tli {

// What a host reports about its transport for one block.
struct Transport {
    bool playing = false;
    bool positionValid = false;
    double position = 0; // quarter notes since the project start
    bool tempoValid = false;
    double tempo = 0; // BPM
};

// Host positions are taken on one grid of 2^-31 quarter notes, the finest
// any face's host gives (CLAP's fixed point), so that every face plays the
// same position for the same host time.
inline constexpr double kPositionGrid = 2147483648.0;
double onGrid(double position);

// The block's clock, its position on the grid; an in-range host tempo is
// also stored, rounded to hundredths, in the engine's hostTempo.
tl::Clock clockOf(tl::Engine& engine, const Transport& transport);

// The triggers of one block, filled in the order the host lists its notes.
class Triggers {
  public:
    Triggers(tl::Trigger* items, int32_t frames) : _items(items), _frames(frames) {}

    // One note at `offset` (clamped into the block); false once the list is
    // full, which sets `overflow`.
    bool add(int32_t offset, int32_t pitch, bool on, float velocity);

    const tl::Trigger* items() const { return _items; }
    int32_t count = 0;
    bool overflow = false; // more notes than kMaxTriggers

  private:
    tl::Trigger* _items; // kMaxTriggers entries
    int32_t _frames;
};

// MIDI note bytes as a trigger: note on with velocity 0 is a note off.
// False for any other message.
bool addMidi(Triggers& triggers, int32_t offset, const uint8_t* message, uint32_t size);

} // namespace tli
