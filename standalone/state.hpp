#pragma once
// The program's one state file: the plug-in's state stream, kept between runs.
// Main thread; writes run on a thread of their own.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "engine/engine.hpp"
#include "standalone/notices.hpp"

namespace tesk {

// $XDG_STATE_HOME/mirl-tesk/last.xtl, else ~/.local/state/mirl-tesk/last.xtl;
// nothing without either variable.
std::optional<std::string> defaultStatePath();
// Why defaultStatePath() names none, and what to do.
std::string noStatePath();

class StateFile {
  public:
    // `own`: the default path, whose folders are made when missing.
    StateFile(std::string path, bool own);

    const std::string& path() const { return _path; }

    // Takes the lock beside the file ("<path>.lock") for the object's life, so
    // that one program at a time writes it. Held by another program: this one
    // reads the state but writes nothing, and says so. A lock file that cannot
    // be made leaves the state unguarded, as before locks.
    std::optional<Notice> claim();

    // Restores the engine from the file; a missing file leaves the engine as
    // it is. A damaged file is renamed to "<path>.damaged" (or ".N.damaged"
    // when that exists) and the engine keeps its default patch. Something to
    // tell the user, or nothing.
    std::optional<Notice> restore(tl::Engine& engine);

    // From a timer: writes the state once a change has settled, that is a
    // newly rendered revision, or Dry/Wet, Output or Host Play moved and then
    // held still for one call. The write runs on a thread of its own; a
    // failure is told by a later call, once until a write succeeds.
    std::optional<Notice> poll(tl::Engine& engine);

    // Writes the state now (at exit), after any write under way; a failure is
    // told even when an earlier one was.
    std::optional<Notice> save(tl::Engine& engine);

    // Waits until no write is under way.
    void settle();

    bool writes() const { return !_frozen; }

    ~StateFile(); // waits for a write under way, releases the lock; `save` first
    StateFile(const StateFile&) = delete;
    StateFile& operator=(const StateFile&) = delete;

  private:
    struct Cells {
        double mix = 0, level = 0, hostPlay = 0;
        bool operator==(const Cells&) const = default;
    };
    static Cells cells(const tl::Engine& engine);
    void mark(tl::Engine& engine);
    std::optional<std::string> write(tl::Engine& engine) const; // the reason of a failure
    std::optional<Notice> outcome(const std::optional<std::string>& why, bool last = false);
    void writing();

    std::string _path;
    bool _own;
    bool _frozen = false; // the file is not ours to replace this run
    bool _failing = false;
    int _lock = -1;
    uint64_t _savedRevision = 0;
    Cells _saved;
    Cells _seen;

    struct Writer {
        std::mutex lock;
        std::condition_variable wake;
        tl::Engine* job = nullptr; // the engine to save next
        bool busy = false, stop = false;
        bool finished = false;          // a write ended since the last poll
        std::optional<std::string> why; // and how
        std::thread thread;
    } _writer;
};

} // namespace tesk
