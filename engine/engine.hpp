#pragma once
// One engine per plug-in instance.
//
// Threads: M = the host's main thread (edits, undo, state, panel),
// W = the engine's worker, A = the host's audio thread.
// Fields marked "lock" are read and written only while `lock` is held.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/clock.hpp"
#include "engine/records.hpp"
#include "engine/transfer.hpp"

namespace tl {

// What the panel and exports copy out of the engine under its lock.
struct Snapshot {
    Patch patch;
    SourceRef source;
    LoopRef loop;
    bool busy = false;      // a render for a newer revision is pending
    bool failed = false;    // the last completed render gave no loop
    bool undoable = false;  // the history is not empty
};

class Engine {
public:
    // `fixedTempo` true: the patch starts with followHost off. The plug-in passes false.
    explicit Engine(bool fixedTempo);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Edits (M). The edit receives working copies of patch and source.
    using Edit = std::function<void(Patch&, SourceRef&)>;
    void change(const Edit& edit, bool record);
    void undo();
    void click(int region);  // the edit a click on a panel region makes
    Snapshot snapshot() const;

    // Loop player (A).
    template <class Sample>
    void play(Sample* left, Sample* right, int32_t count, Clock clock,
              const Trigger* triggers, int32_t triggerCount);
    void resetPlayer();  // A, or M while the host is not processing

    // State stream (M).
    bool save(const Writer& write) const;
    bool restore(const Reader& read);

    // A new seed, uniform over 1 .. 999,999 from the system's random source.
    static uint32_t freshSeed();

    mutable std::mutex lock;
    std::condition_variable wake;
    Patch patch;                          // lock; written by M (edits) and W (tempo follow)
    SourceRef source;                     // lock; written by M
    std::vector<Project> history;         // lock; M; oldest first, at most kHistory
    std::atomic<uint64_t> requested{1};   // incremented by M and W with lock held; read anywhere
    bool stop = false;                    // lock; M (destructor)
    bool failed = false;                  // lock; M and W
    uint64_t rendered = 0;                // lock; W, M (restore)
    LoopRef current;                      // lock; W, M (restore)
    LoopRef retired;                      // lock; W, M (restore)
    std::atomic<const Loop*> live{nullptr};   // written by publish (lock held), read by A
    std::atomic<const Loop*> inUse{nullptr};  // A; read by publish
    std::thread worker;                   // M (constructor, destructor)
    std::atomic<double> hostTempo{0};     // A (and the unit's process); read by W and M

    // Host parameter cells, always clamped (mix, level) or snapped (hostPlay, bypass).
    std::atomic<double> mix{1.0};         // any thread, by exchange
    std::atomic<double> level{0.78};
    std::atomic<double> hostPlay{0.0};
    std::atomic<double> bypass{0.0};

    // Player state: A only (and resetPlayer while the host is not processing).
    double cursor = 0;
    double mixNow = 1.0;
    double gainNow = 0.6083999872207642;
    float gate = 0;
    float noteGain = 1.0f;
    bool wasPreview = false;
    uint64_t seenRevision = 0;
    int32_t heldCount = 0;
    bool held[128] = {};
    double sampleRate = 48000;            // M (the unit's setup, while inactive); read by A
    Frame lastFrame;
    Frame fadeFrame;
    int32_t fadeCount = 0;

    std::atomic<bool> preview{false};     // M (panel, unit, restore); read by A
    std::atomic<float> playhead{-1.0f};   // A; read by M
    std::atomic<bool> resync{false};      // M and A set it; A clears it

    static constexpr size_t kHistory = 32;

private:
    void run();
    void publish(LoopRef loop);  // lock held
};

} // namespace tl
