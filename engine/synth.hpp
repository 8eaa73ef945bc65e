#pragma once
// Grain synthesis: turns planned grains into frames added to the loop.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/grains.hpp"

namespace tl {

// Most grains synthesised in one pass.
constexpr int kBand = 2;

// For a bar's grains added on several threads at once. Every frame must get
// the grains in the bar's order, so the bar is cut into blocks and a grain
// adds to a block only once every earlier grain is done with it.
struct Turns {
    static constexpr int64_t kBlock = 4096; // frames
    // Visits finished at a block, apart from its neighbours' so that a grain
    // watching one block does not slow the writers of the next.
    struct alignas(64) Count {
        std::atomic<int> n{0};
    };
    Count* done;            // per block of the bar
    const int* turn[kBand]; // each grain's turn at each block it visits, in order
    // The loop, when its blocks start unset: the first visitor clears a block.
    Frame* fresh = nullptr;

    // The block of the bar that loop frame idx lies in, and where a block starts and ends.
    static int64_t blockOf(const Span& sp, int64_t idx) { return (idx - sp.barStart) / kBlock; }
    static int64_t blockStart(const Span& sp, int64_t block) {
        return sp.barStart + block * kBlock;
    }
    static int64_t blockEnd(const Span& sp, int64_t block) {
        return std::min(blockStart(sp, block + 1), sp.barEnd);
    }
};

// Grains that follow each other in their bar, and where their frames go:
// added straight into the loop at each grain's place (wrapping within its
// bar), taking turns when `turns` is set.
struct Sink {
    const Grain* grain; // `count` grains in the bar's order, at most kBand
    int count;
    const Span* span;
    const Frame* section; // the source frames of the grain's bar
    Frame* loop;
    const Turns* turns;
};

// How many of the `count` grains from `grains` on go in one pass, each frame
// getting them in order: 1 to kBand, those after the first starting within
// it. Side by side, their low-pass chains share the wait for each result.
int band(const Grain* grains, int count, const Span& sp);

// Synthesises the sink's grains into it.
void synth(const Sink& s);

// The turns of a bar's grains: grain i's turn at its v-th block visit is
// turn[first[i] + v], and `visits` gets how many visits each block has.
// Returns how many blocks the bar has.
int64_t planTurns(const Grain* grains, int count, const Span& sp, std::vector<int>& turn,
                  std::vector<int>& first, std::vector<int>& visits);

} // namespace tl
