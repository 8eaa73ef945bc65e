#pragma once
// The window layer's run loop over the host's timer-support and
// posix-fd-support: the host calls the instance's on_timer and on_fd, which
// land in `timer` and `readable`. A watch or timer stopped from inside its
// own callback is unregistered once the callback has returned.
#include <memory>
#include <vector>

#include "clap/abi/extensions.hpp"
#include "instrument/session.hpp"

namespace tlclap {

class HostLoop final : public tli::SessionLoop {
  public:
    // Both extensions must be there; the host pointer is kept, not owned.
    HostLoop(const cl::Host* host, const cl::HostTimerSupport* timers,
             const cl::HostPosixFdSupport* fds);
    ~HostLoop() override; // unregisters everything
    HostLoop(const HostLoop&) = delete;
    HostLoop& operator=(const HostLoop&) = delete;

    uint64_t watch(int fd, Callback readable) override;
    uint64_t every(uint32_t milliseconds, Callback fire) override;
    void unwatch(uint64_t id) override;

    void timer(cl::Id hostId);
    void readable(int fd);

  private:
    struct Handler {
        uint64_t id;
        bool timer;
        cl::Id hostId; // timers
        int fd;        // watches
        Callback fire;
        int calling = 0;
        bool stopped = false;
    };
    void call(const std::shared_ptr<Handler>& h);
    void leave(Handler& h); // unregisters with the host

    const cl::Host* _host;
    const cl::HostTimerSupport* _timers;
    const cl::HostPosixFdSupport* _fds;
    std::vector<std::shared_ptr<Handler>> _live;
    uint64_t _next = 1;
};

} // namespace tlclap
