#pragma once
// The audio callback: the MIDI inputs' notes and the engine's loop player.
// `render` runs on the audio device's thread: no lock, no allocation, no
// system call. `ring` is for the main thread.
#include <atomic>
#include <cstdint>

#include "engine/engine.hpp"
#include "standalone/notes.hpp"

namespace tesk {

class Player {
  public:
    static constexpr int kInputs = 16;

    explicit Player(tl::Engine& engine) : _engine(engine) {}

    // A ring for one more MIDI input (its thread pushes, render pops); null
    // when every ring is taken. Main thread, also while the stream runs.
    NoteRing* ring();

    // One block into two channels of `frames` samples each. Audio thread.
    void render(float* left, float* right, int32_t frames);

    // The callback as the audio library calls it: `user` is the Player and
    // `output` holds the left channel, then the right one.
    static int callback(void* output, void* input, unsigned int frames, double time,
                        unsigned int status, void* user);

    tl::Engine& engine() { return _engine; }

  private:
    tl::Engine& _engine;
    NoteRing _rings[kInputs];
    tl::Trigger _triggers[tl::kMaxTriggers]; // one block's notes; audio thread only
    std::atomic<int> _used{0};               // rings handed out; written by the main thread
};

} // namespace tesk
