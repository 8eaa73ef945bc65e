#pragma once
// One engine per plug-in instance.
//
// Threads: M = the host's main thread (edits, undo, state, panel),
// W = the engine's worker, A = the host's audio thread.
// Fields marked "lock" are read and written only while `lock` is held.
// A never takes `lock`: everything it shares with M and W is one atomic value.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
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
    bool busy = false;     // a render for a newer revision is pending
    bool failed = false;   // the last completed render gave no loop
    bool undoable = false; // the history is not empty
};

struct EngineProbe; // test access to the private publication step
class Pool;

// When the default patch is first rendered: at once, or once something wants
// it (an edit, a snapshot, wanted(), or kDeferLimit after construction), so a
// restore that follows at once renders the only loop.
enum class FirstRender { AtOnce, WhenWanted };
enum class RestoreRender { Here, OnWorker };

// The stream of a preset: the patch and the Dry/Wet and Output values, with no
// sample, so that restoring it keeps the sample in use.
bool writePreset(const Patch& patch, double mix, double level, const Writer& write);

class Engine {
  public:
    // `fixedTempo` true: the patch starts with followHost off. The plug-in passes false.
    // Throws std::system_error when the worker cannot be started.
    explicit Engine(bool fixedTempo, FirstRender first = FirstRender::AtOnce);
    ~Engine(); // the host has stopped calling play by now
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Edits (M). The edit receives working copies of patch and source and runs
    // with `lock` held, so it must not call back into the engine.
    using Edit = std::function<void(Patch&, SourceRef&)>;
    void change(const Edit& edit, bool record);
    void undo();
    void click(int region); // the edit a click on a panel region makes
    // A new sample with a fresh bar layout; the history is emptied, since undo
    // never crosses a change of sample.
    void install(SourceRef sample);
    Snapshot snapshot() const;

    // Loop player (A). No lock, no allocation, no system call. A block without
    // frames or outputs still takes its notes.
    template <class Sample>
    void play(Sample* left, Sample* right, int32_t count, Clock clock, const Trigger* triggers,
              int32_t triggerCount);
    void resetPlayer(); // A, or M while the host is not processing
    // Keeps a followable host tempo in `hostTempo`, rounded to 0.01 BPM (A).
    void takeHostTempo(double tempo);

    // State stream (M). A refused restore returns false and changes nothing.
    // Here: the restored patch is rendered before restore returns, and its loop
    // plays at once. OnWorker: the worker renders it like an edit's, so
    // instances restored one after another render at the same time.
    // A stream without frames is a preset: its patch, Dry/Wet and Output apply
    // to the sample in use as one undoable edit.
    bool save(const Writer& write) const;
    bool restore(const Reader& read, RestoreRender where = RestoreRender::Here);

    // Ends a deferred first render's wait (M).
    void wanted() const;

    // A new seed, uniform over 1 .. 999,999 from the system's random source.
    static uint32_t freshSeed();

    mutable std::mutex lock;
    mutable std::condition_variable wake; // W waits; M and W notify
    Patch patch;                        // lock; written by M (edits, restore) and W (tempo follow)
    SourceRef source;                   // lock; written by M
    std::vector<Project> history;       // lock; written by M; oldest first, at most kHistory
    std::atomic<uint64_t> requested{1}; // written by M and W with lock held; read anywhere
    bool stop = false;                  // lock; written by M (destructor)
    bool failed = false;                // lock; written by M and W
    uint64_t rendered = 0;              // lock; written by W, M (restore)
    LoopRef current;                    // lock; written by publish (W, M in restore)
    LoopRef retired;                    // lock; written by publish (W, M in restore)
    std::atomic<const Loop*> live{nullptr};  // written by publish (lock held); read by A
    std::atomic<const Loop*> inUse{nullptr}; // written by A; read by publish
    std::thread worker;                      // M (constructor, destructor)
    std::shared_ptr<Pool> helpers;           // M: the process's render helpers, kept while we live
    mutable std::atomic<bool> deferred{false}; // the default patch waits to be wanted
    static constexpr auto kDeferLimit = std::chrono::seconds(3);
    std::atomic<double> hostTempo{0}; // written by A (play, the unit's process); read by W and M
    // M: what the instance's last panel drew from (ribbons, pictures), kept
    // for its next one, so that an editor opened again starts warm.
    std::shared_ptr<void> panelArt;

    // Host parameter cells, always clamped (mix, level) or snapped (hostPlay,
    // bypass) before they are stored. Any thread, by exchange; A reads them once a block.
    std::atomic<double> mix{1.0};
    std::atomic<double> level{0.78};
    std::atomic<double> hostPlay{0.0};
    std::atomic<double> bypass{0.0};

    // Player state: written only by play (A) and resetPlayer; the host never
    // runs the unit's activate or setProcessing concurrently with process.
    double cursor = 0;                   // read position in loop frames
    double mixNow = 1.0;                 // smoothed Dry/Wet
    double gainNow = 0.6083999872207642; // smoothed output gain, 0.78 squared in single precision
    float gate = 0;
    float noteGain = 1.0f;
    bool wasPreview = false;
    uint64_t seenRevision = 0;
    int32_t heldCount = 0;
    bool held[128] = {};
    double sampleRate = 48000; // written by M (the unit's setup, while inactive); read by A
    Frame lastFrame;
    Frame fadeFrame;
    int32_t fadeCount = 0;

    std::atomic<bool> preview{false};   // written by M (panel, the unit, restore); read by A
    std::atomic<float> playhead{-1.0f}; // written by A and resetPlayer; read by M
    // Player reset request: set by M (restore, the unit) and A (the unit's process); cleared by A.
    std::atomic<bool> resync{false};

    static constexpr size_t kHistory = 32;

  private:
    friend struct EngineProbe;
    void takeNotes(const Clock& clock, const Trigger* triggers, int32_t count); // A, no frames
    void run();                 // W
    void remember();            // M, lock held: the state before an edit, for undo
    bool applyPreset(const Patch& p, double wet, double out, RestoreRender where); // M
    void publish(LoopRef loop); // W or M, lock held
};

} // namespace tl
