#pragma once
// The records every part of the engine passes around.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tl {

constexpr int kRate = 48000;              // engine frames per second
constexpr int kColumns = 768;             // columns of a peak overview
constexpr int kDials = 12;
constexpr int kMaxBars = 16;
constexpr uint32_t kMaxSeed = 999'999;
constexpr size_t kMinFrames = 64;
constexpr size_t kMaxFrames = 1'440'000;  // 30 s at 48 kHz

struct Frame {
    float left = 0;
    float right = 0;
};

using Peaks = std::array<Frame, kColumns>;

// Largest absolute left and right value in each of 768 equal columns.
Peaks columnPeaks(std::span<const Frame> frames);

struct Source {
    std::string name;
    std::vector<Frame> frames;
    Peaks peaks{};
    std::vector<int32_t> hits;
    bool truncated = false;

    // Validates, scales and analyses freshly filled frames; false leaves it unchanged.
    bool prepare();
};

using SourceRef = std::shared_ptr<const Source>;

extern const char* const modes[4];
extern const float presets[4][kDials];

enum Dial { Density, GrainSize, Position, Pitch, Reverse, Stretch,
            Attack, Release, PanSpread, Filter, Delay, Reverb };
extern const char* const dialNames[kDials];

struct Patch {
    uint32_t mode = 0;
    uint32_t bars = 4;
    double tempo = 122.0;
    uint32_t seed = 271828;
    uint32_t dialLocks = 0;
    uint32_t barLocks = 0;
    float dials[kDials] = {0.56f, 0.68f, 0.73f, 0.5f, 0.48f, 0.61f,
                           0.64f, 0.79f, 0.73f, 0.73f, 0.24f, 0.44f};
    uint32_t barSeeds[kMaxBars] = {};
    bool followHost = true;
    bool sectioned = true;
    uint8_t storedOrder[kMaxBars] = {};
    uint32_t storedCount = 0;

    using Order = std::array<uint8_t, kMaxBars>;

    bool valid() const;
    Order order() const;
    void generate(uint32_t seed);
    void gyrate(uint32_t candidate);
    void shuffle(uint32_t seed);
    void style(int index);
};

// The bar order a seed gives for n bars (a keyed Fisher-Yates shuffle).
Patch::Order derivedOrder(uint32_t seed, uint32_t bars);

struct Project {
    Patch patch;
    SourceRef source;
};

// Counts loops made and freed in this process, so tests can prove that every
// published loop is released exactly once.
struct LoopTally {
    static std::atomic<uint64_t> made;
    static std::atomic<uint64_t> freed;
    LoopTally() { made.fetch_add(1, std::memory_order_relaxed); }
    LoopTally(const LoopTally&) : LoopTally() {}
    LoopTally& operator=(const LoopTally&) { return *this; }
    ~LoopTally() { freed.fetch_add(1, std::memory_order_relaxed); }
};

// Frames left unset when made, for whoever sets every one itself: a loop's
// (the renderer fills them on many threads at once) and copies of its parts.
template <class T> struct Unset : std::allocator<T> {
    Unset() = default;
    template <class U> Unset(const Unset<U>&) noexcept {}
    template <class U> void construct(U*) noexcept {}
    template <class U, class... A> void construct(U* p, A&&... a) {
        ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
    }
};
using LoopFrames = std::vector<Frame, Unset<Frame>>;

struct Loop {
    Patch patch;
    SourceRef source;
    LoopFrames frames;
    Peaks peaks{};
    uint64_t revision = 0;
    float dryGain = 1;
    LoopTally tally;
};

using LoopRef = std::shared_ptr<const Loop>;

// Frames of a loop of `bars` bars at `tempo`.
int64_t loopFrames(uint32_t bars, double tempo);

// Gain the dry source gets under the loop.
float dryGainOf(const Source& source);

} // namespace tl
