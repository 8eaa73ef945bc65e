#pragma once
// The main thread's event loop as a window layer that needs one sees it (on
// Linux): the host's run loop inside the editor, a small poll loop of our own
// in the stand-alone program. Every callback runs on the main thread.
#include <cstdint>
#include <functional>

namespace tl {

class RunLoop {
  public:
    using Callback = std::function<void()>;

    // Calls `readable` whenever `fd` can be read; an id for `unwatch`, 0 on failure.
    virtual uint64_t watch(int fd, Callback readable) = 0;
    // Calls `fire` every `milliseconds`; an id for `unwatch`, 0 on failure.
    virtual uint64_t every(uint32_t milliseconds, Callback fire) = 0;
    // Stops a watch or a timer. Safe from inside its own callback: the
    // implementation defers the host call and never calls the callback again.
    virtual void unwatch(uint64_t id) = 0;

  protected:
    ~RunLoop() = default;
};

} // namespace tl
