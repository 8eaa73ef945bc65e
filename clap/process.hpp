#pragma once
// The audio thread's entry and what it reads from the host's events.
// No lock, no allocation, no system call.
#include "clap/abi/entry.hpp"
#include "clap/abi/events.hpp"
#include "instrument/transport.hpp"

namespace tlclap {

int32_t process(const cl::Plugin* plugin, const cl::Process* process);

// The transport a host's record gives `offset` frames after its own time at
// `rate`: the position moves on with the tempo, and is unknown without one.
tli::Transport transportOf(const cl::TransportEvent* transport, uint32_t offset, double rate);

// A note on or off (a CLAP note or a MIDI note message) added at `offset`;
// false for every other event.
bool addNote(tli::Triggers& triggers, const cl::EventHeader* event, int32_t offset);

} // namespace tlclap
