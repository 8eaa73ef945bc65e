#pragma once
// The audio output and the MIDI inputs, set up, followed and closed on a
// thread of their own: a sound server that is stopped, stuck or slow never
// holds up the window. The main thread takes what there is to tell from a
// timer.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "standalone/audio.hpp"
#include "standalone/notices.hpp"
#include "standalone/player.hpp"

namespace tesk {

class Sound {
  public:
    // Starts the thread: the devices are probed, the output opened as
    // `request` asks, then the MIDI inputs.
    Sound(Player& player, const Request& request);
    ~Sound(); // `stop` first; a thread still stuck then is left to the process's end
    Sound(const Sound&) = delete;
    Sound& operator=(const Sound&) = delete;

    // What happened since the last call: lines for standard output ("Audio:
    // ...", "MIDI: ...") and notices, in order.
    struct News {
        std::deque<std::string> lines;
        std::deque<Notice> notices;
    };
    News take();
    // No output is open: nothing can be heard.
    bool silent() const { return _silent.load(); }
    // Whether the first attempt to open an output has ended.
    bool started() const { return _started.load(); }

    // Closes everything; false when the thread has not finished within
    // `seconds` (a server that does not answer), and then the process must
    // end without running destructors.
    bool stop(double seconds);

    // Fewer free descriptors than this and JACK is not asked: its library
    // faults when it runs out of them.
    static constexpr int kJackDescriptors = 64;

  private:
    void run(Request request);
    void tell(std::string line);
    void tell(Notice notice);

    Player& _player;
    std::mutex _lock;
    std::condition_variable _wake;
    News _news;         // guarded by _lock
    bool _stop = false; // guarded by _lock
    bool _done = false; // guarded by _lock
    std::atomic<bool> _silent{true};
    std::atomic<bool> _started{false};
    std::thread _thread;
};

// Descriptors this process may still open under its limit (RLIMIT_NOFILE).
int freeDescriptors();

} // namespace tesk
