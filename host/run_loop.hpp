#pragma once
// The window layer's run loop over the host's Linux::IRunLoop: one handler
// object per watch or timer, unregistered later when asked to stop from
// inside its own callback (hosts have crashed on that).
#include <vector>

#include "instrument/session.hpp"
#include "interfaces/linux.hpp"

namespace tlvst {

class HostLoop final : public tli::SessionLoop {
  public:
    explicit HostLoop(mv::Linux::IRunLoop* loop); // keeps a reference
    ~HostLoop() override;                         // unregisters everything
    HostLoop(const HostLoop&) = delete;
    HostLoop& operator=(const HostLoop&) = delete;

    uint64_t watch(int fd, Callback readable) override;
    uint64_t every(uint32_t milliseconds, Callback fire) override;
    void unwatch(uint64_t id) override;

    struct Handler;

  private:
    friend struct Handler;
    void settle(); // unregisters stopped handlers that are not in their callback
    void leave(Handler* h);

    mv::Linux::IRunLoop* _loop;
    std::vector<Handler*> _live;    // registered and running
    std::vector<Handler*> _stopped; // still registered: stopped inside their callback
    uint64_t _next = 1;
};

} // namespace tlvst
