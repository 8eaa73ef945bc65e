#pragma once
// The program's main-thread loop: poll(2) over the watched descriptors, with
// timers. Callbacks run on the thread that calls `run`; a watch or timer
// stopped from inside a callback is never called again.
#include <chrono>
#include <map>

#include "panel/run_loop.hpp"

namespace tesk {

class PollLoop final : public tl::RunLoop {
  public:
    uint64_t watch(int fd, Callback readable) override;
    uint64_t every(uint32_t milliseconds, Callback fire) override;
    void unwatch(uint64_t id) override;

    // Runs until `quit`.
    void run();
    void quit() { _running = false; }

  private:
    using Clock = std::chrono::steady_clock;
    struct Entry {
        int fd = -1; // -1 for a timer
        Clock::duration period{};
        Clock::time_point due{};
        Callback fire;
        bool stopped = false;
    };
    void reap();

    std::map<uint64_t, Entry> _entries; // nodes stay put while callbacks add more
    uint64_t _next = 1;
    bool _running = false;
};

} // namespace tesk
