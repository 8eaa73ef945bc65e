#pragma once
// A run loop for hosts that only call the editor now and then (an idle
// callback): each `serve` reads what is readable and fires the timers that
// are due. Main thread only.
#include <chrono>
#include <cstdint>
#include <vector>

#include "instrument/session.hpp"

namespace tli {

class IdleLoop final : public SessionLoop {
  public:
    uint64_t watch(int fd, Callback readable) override;
    uint64_t every(uint32_t milliseconds, Callback fire) override;
    void unwatch(uint64_t id) override;

    // Calls every watch whose descriptor can be read without waiting, then
    // every timer whose interval has passed (once each, however late).
    void serve();
    size_t size() const; // watches and timers not stopped

  private:
    using Time = std::chrono::steady_clock::time_point;
    struct Entry {
        uint64_t id;
        int fd; // -1 for a timer
        std::chrono::milliseconds interval;
        Time due;
        Callback fire;
        bool stopped = false;
    };
    void sweep();

    std::vector<Entry> _entries;
    uint64_t _next = 1;
    int _serving = 0;
};

} // namespace tli
