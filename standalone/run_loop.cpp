#include "standalone/run_loop.hpp"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace tesk {

uint64_t PollLoop::watch(int fd, Callback readable) {
    if (fd < 0 || !readable) return 0;
    Entry e;
    e.fd = fd;
    e.fire = std::move(readable);
    _entries.emplace(_next, std::move(e));
    return _next++;
}

uint64_t PollLoop::every(uint32_t milliseconds, Callback fire) {
    if (!fire) return 0;
    Entry e;
    e.period = std::chrono::milliseconds(std::max<uint32_t>(milliseconds, 1));
    e.due = Clock::now() + e.period;
    e.fire = std::move(fire);
    _entries.emplace(_next, std::move(e));
    return _next++;
}

void PollLoop::unwatch(uint64_t id) {
    auto it = _entries.find(id);
    if (it != _entries.end()) it->second.stopped = true; // removed between callbacks
}

void PollLoop::reap() {
    for (auto it = _entries.begin(); it != _entries.end();)
        it = it->second.stopped ? _entries.erase(it) : std::next(it);
}

void PollLoop::run() {
    _running = true;
    std::vector<pollfd> fds;
    std::vector<uint64_t> ids;
    while (_running) {
        reap();
        fds.clear();
        ids.clear();
        Clock::time_point next = Clock::time_point::max();
        for (auto& [id, e] : _entries) {
            if (e.fd >= 0) {
                fds.push_back({e.fd, POLLIN, 0});
                ids.push_back(id);
            } else {
                next = std::min(next, e.due);
            }
        }
        int timeout = -1;
        if (next != Clock::time_point::max()) {
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now());
            timeout = int(std::max<int64_t>(0, wait.count()));
        }
        const int ready = ::poll(fds.data(), fds.size(), timeout);
        if (ready < 0 && errno != EINTR) break;
        for (size_t i = 0; ready > 0 && i < fds.size() && _running; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            auto it = _entries.find(ids[i]);
            if (it != _entries.end() && !it->second.stopped) it->second.fire();
        }
        const auto now = Clock::now();
        for (auto& [id, e] : _entries) {
            if (!_running) break;
            if (e.fd >= 0 || e.stopped || e.due > now) continue;
            // A late timer fires once and keeps its period from now on.
            e.due = e.due + e.period > now ? e.due + e.period : now + e.period;
            e.fire();
        }
    }
    reap();
}

} // namespace tesk
