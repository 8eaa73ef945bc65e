#include "clap/run_loop.hpp"

#include <algorithm>

namespace tlclap {

HostLoop::HostLoop(const cl::Host* host, const cl::HostTimerSupport* timers,
                   const cl::HostPosixFdSupport* fds)
    : _host(host), _timers(timers), _fds(fds) {}

HostLoop::~HostLoop() {
    for (const auto& h : _live) {
        h->stopped = true;
        leave(*h);
    }
}

uint64_t HostLoop::watch(int fd, Callback readable) {
    if (fd < 0 || !_fds->register_fd(_host, fd, cl::kFdRead | cl::kFdError)) return 0;
    _live.push_back(std::make_shared<Handler>(Handler{_next, false, 0, fd, std::move(readable)}));
    return _next++;
}

uint64_t HostLoop::every(uint32_t milliseconds, Callback fire) {
    cl::Id hostId = cl::kInvalidId;
    if (!_timers->register_timer(_host, milliseconds, &hostId)) return 0;
    _live.push_back(std::make_shared<Handler>(Handler{_next, true, hostId, -1, std::move(fire)}));
    return _next++;
}

void HostLoop::unwatch(uint64_t id) {
    auto it = std::find_if(_live.begin(), _live.end(), [id](const auto& h) { return h->id == id; });
    if (it == _live.end()) return;
    std::shared_ptr<Handler> h = *it;
    _live.erase(it);
    h->stopped = true;
    if (h->calling == 0) leave(*h); // else once its callback returns
}

void HostLoop::timer(cl::Id hostId) {
    for (const auto& h : _live)
        if (h->timer && h->hostId == hostId) return call(h);
}

void HostLoop::readable(int fd) {
    for (const auto& h : _live)
        if (!h->timer && h->fd == fd) return call(h);
}

void HostLoop::call(const std::shared_ptr<Handler>& found) {
    std::shared_ptr<Handler> h = found; // the callback may unwatch it
    ++h->calling;
    h->fire();
    --h->calling;
    if (h->stopped && h->calling == 0) leave(*h);
}

void HostLoop::leave(Handler& h) {
    if (h.timer)
        _timers->unregister_timer(_host, h.hostId);
    else
        _fds->unregister_fd(_host, h.fd);
    h.fire = nullptr;
}

} // namespace tlclap
