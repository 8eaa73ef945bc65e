#include "instrument/idle_loop.hpp"

#include <algorithm>
#include <poll.h>

namespace tli {

uint64_t IdleLoop::watch(int fd, Callback readable) {
    if (fd < 0 || !readable) return 0;
    _entries.push_back({_next, fd, {}, {}, std::move(readable)});
    return _next++;
}

uint64_t IdleLoop::every(uint32_t milliseconds, Callback fire) {
    if (!fire) return 0;
    const std::chrono::milliseconds interval(std::max<uint32_t>(milliseconds, 1));
    _entries.push_back(
        {_next, -1, interval, std::chrono::steady_clock::now() + interval, std::move(fire)});
    return _next++;
}

void IdleLoop::unwatch(uint64_t id) {
    for (Entry& e : _entries)
        if (e.id == id) {
            e.stopped = true;
            e.fire = nullptr; // what it holds goes now, unless it is running
        }
    if (_serving == 0) sweep();
}

size_t IdleLoop::size() const {
    return size_t(
        std::count_if(_entries.begin(), _entries.end(), [](const Entry& e) { return !e.stopped; }));
}

void IdleLoop::sweep() {
    std::erase_if(_entries, [](const Entry& e) { return e.stopped; });
}

void IdleLoop::serve() {
    ++_serving;
    // Callbacks may add or stop entries: walk by index over the entries
    // there were at the start, copying each callback before calling it.
    const size_t count = _entries.size();
    for (size_t i = 0; i < count; ++i) {
        if (_entries[i].stopped || _entries[i].fd < 0) continue;
        pollfd p{_entries[i].fd, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
        Callback fire = _entries[i].fire;
        if (fire) fire();
    }
    const Time now = std::chrono::steady_clock::now();
    for (size_t i = 0; i < count; ++i) {
        if (_entries[i].stopped || _entries[i].fd >= 0 || _entries[i].due > now) continue;
        _entries[i].due = now + _entries[i].interval;
        Callback fire = _entries[i].fire;
        if (fire) fire();
    }
    if (--_serving == 0) sweep();
}

} // namespace tli
