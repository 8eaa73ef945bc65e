#pragma once
// The host's run loop on Linux: the editor registers its descriptors and
// timers here instead of running an event thread of its own.
#include "interfaces/base.hpp"

namespace mv::Linux {

// Implemented by the plug-in, called by the host on its UI thread.
class IEventHandler : public Object {
  public:
    virtual void onFDIsSet(int fd) = 0;
};

class ITimerHandler : public Object {
  public:
    virtual void onTimer() = 0;
};

// Implemented by the host; found through the frame's query.
class IRunLoop : public Object {
  public:
    virtual Result registerEventHandler(IEventHandler* handler, int fd) = 0;
    virtual Result unregisterEventHandler(IEventHandler* handler) = 0;
    virtual Result registerTimer(ITimerHandler* handler, uint64_t milliseconds) = 0;
    virtual Result unregisterTimer(ITimerHandler* handler) = 0;
};

} // namespace mv::Linux
