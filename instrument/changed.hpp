#pragma once
// That the panel changed the state in a way the host cannot see: raised on
// the main thread when the control sink's `dirty` is called, taken by the
// audio thread, which tells the host. Lock-free; no allocation.
#include <atomic>

namespace tli {

class StateChanged {
  public:
    void raise() { _raised.store(true); }
    bool take() { return _raised.exchange(false); } // whether it was raised

  private:
    std::atomic<bool> _raised{false};
    static_assert(std::atomic<bool>::is_always_lock_free);
};

} // namespace tli
