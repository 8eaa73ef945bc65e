#pragma once
// A small run loop for tests: poll(2) over the watched descriptors and the
// timers, callbacks on the calling thread, unwatch deferred like a host's.
#include <poll.h>

#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "panel/run_loop.hpp"

namespace tl::test {

class PollLoop final : public RunLoop {
  public:
    using Clock = std::chrono::steady_clock;

    uint64_t watch(int fd, Callback readable) override {
        if (fd < 0) return 0;
        _watches[++_next] = {fd, std::move(readable)};
        return _next;
    }
    uint64_t every(uint32_t ms, Callback fire) override {
        _timers[++_next] = {std::chrono::milliseconds(ms),
                            Clock::now() + std::chrono::milliseconds(ms), std::move(fire)};
        return _next;
    }
    void unwatch(uint64_t id) override { _gone.insert(id); }

    // Runs until `done` holds or `seconds` pass; false on the timeout.
    bool run(const std::function<bool()>& done, double seconds,
             const std::function<void()>& idle = {}) {
        const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                              std::chrono::duration<double>(seconds));
        while (!done()) {
            if (Clock::now() > until) return false;
            step(10);
            if (idle) idle();
        }
        return true;
    }

    void step(int maxWaitMs) {
        reap();
        std::vector<pollfd> fds;
        std::vector<uint64_t> ids;
        for (auto& [id, w] : _watches) {
            fds.push_back({w.fd, POLLIN, 0});
            ids.push_back(id);
        }
        ::poll(fds.data(), fds.size(), maxWaitMs);
        for (size_t i = 0; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            auto it = _watches.find(ids[i]);
            if (it != _watches.end() && !_gone.count(ids[i])) {
                Callback cb = it->second.cb; // the callback may unwatch itself
                cb();
            }
        }
        const auto now = Clock::now();
        std::vector<uint64_t> due;
        for (auto& [id, t] : _timers)
            if (t.next <= now) due.push_back(id);
        for (uint64_t id : due) {
            auto it = _timers.find(id);
            if (it == _timers.end() || _gone.count(id)) continue;
            it->second.next = now + it->second.period;
            Callback cb = it->second.cb;
            cb();
        }
        reap();
    }

    size_t registered() {
        reap();
        return _watches.size() + _timers.size();
    }

  private:
    void reap() {
        for (uint64_t id : _gone) {
            _watches.erase(id);
            _timers.erase(id);
        }
        _gone.clear();
    }
    struct Watch {
        int fd;
        Callback cb;
    };
    struct Timer {
        Clock::duration period;
        Clock::time_point next;
        Callback cb;
    };
    std::map<uint64_t, Watch> _watches;
    std::map<uint64_t, Timer> _timers;
    std::set<uint64_t> _gone;
    uint64_t _next = 0;
};

} // namespace tl::test
