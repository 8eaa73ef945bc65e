#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/records.hpp"
#include "engine/workers.hpp"

namespace tl {

// Circular ping-pong echo and reverb, in place. `beat` is frames per beat.
void ambience(std::span<Frame> frames, float delay, float reverb, double beat);

// The same, the echo spread over at most `threads` threads (0: one per hardware
// thread); the result does not depend on the count.
void ambience(std::span<Frame> frames, float delay, float reverb, double beat, unsigned threads);
void ambience(std::span<Frame> frames, float delay, float reverb, double beat, Crew& crew);

constexpr int64_t kEchoBlock = 8192; // frames per pass of the echo

// The ping-pong echo of an n-frame loop, applied part by part in place.
class Echo {
  public:
    Echo(int64_t n, float delay, double beat);

    // How far back the echo reads: the longest tap.
    int64_t reach() const { return longest; }

    // Echoes frames c0 .. c1 - 1 in place. What the part reads outside itself
    // comes from dry copies taken before anything there was written: `below`
    // holds frames c0 - reach .. c0 - 1 (unused when c0 is below reach), and
    // `tail` the loop's last `reach` frames (used when c0 is below reach).
    void part(Frame* data, int64_t c0, int64_t c1, const Frame* below, const Frame* tail) const;

    struct Tap {
        int64_t offset; // modulo the loop length
        float gain;
        bool cross; // odd taps swap the channels
    };

  private:
    static constexpr int kTaps = 5;
    int64_t longest = 0;
    Tap taps[kTaps];
};

// The circular reverb of an n-frame loop, run in order in as many calls as wanted.
class ReverbRun {
  public:
    ReverbRun(int64_t n, float level);
    ~ReverbRun();
    ReverbRun(const ReverbRun&) = delete;
    ReverbRun& operator=(const ReverbRun&) = delete;

    // Frames the run-in reads: the loop's last ones (all of them, more than once,
    // for a short loop). It writes nothing.
    int64_t runInLength() const { return -start; }
    void runIn(float* data);
    // Adds the reverb to the frames from where the last call stopped (0 after
    // the run-in) up to `to`.
    void run(float* data, int64_t to);
    // The largest magnitude it has written (NaNs passed over).
    float largest() const;

  private:
    struct Lines;
    struct Lanes;

    int64_t n;
    int64_t t;     // frames run, from the run-in's start (negative) on
    int64_t start; // where t started
    int64_t at;    // loop frame of t
    std::unique_ptr<Lines> lines;
    std::unique_ptr<Lanes> lanes;
};

} // namespace tl
