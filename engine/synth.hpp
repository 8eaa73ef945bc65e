#pragma once
// Grain synthesis: turns a planned grain into frames added to the loop.
#include <cstdint>

#include "engine/grains.hpp"

namespace tl {

// A grain and where its frames go: added straight into the loop at the
// grain's place (wrapping within its bar), or, when `held` is set, stored in
// order into that buffer (room for the grain's length) to be added later.
struct Sink {
    const Grain* grain;
    const Span* span;
    const Frame* section; // the source frames of the grain's bar
    Frame* loop;
    Frame* held;
};

// Synthesises the grain into its sink.
void synth(const Sink& s);

// Adds a held grain's frames into the loop at its place.
void addHeld(const Sink& s);

} // namespace tl
