#pragma once
// The panel's parameter gestures on their way to the host: a fixed ring
// written by the main thread and read by whichever thread the host flushes
// parameters on (never two at once). No lock, no allocation.
#include <atomic>
#include <cstdint>

namespace tlclap {

struct Edit {
    uint16_t type; // cl::kParamGestureBegin, kParamValue or kParamGestureEnd
    uint32_t id;
    double value;
};

class Outbox {
  public:
    static constexpr uint32_t kSize = 1024; // a power of two

    // False when full: the edit is dropped (the engine already holds the value).
    bool push(const Edit& edit) {
        const uint32_t w = _write.load(std::memory_order_relaxed);
        if (w - _read.load(std::memory_order_acquire) == kSize) return false;
        _slots[w & (kSize - 1)] = edit;
        _write.store(w + 1, std::memory_order_release);
        return true;
    }

    // The oldest edit without taking it; false when empty.
    bool peek(Edit& edit) const {
        const uint32_t r = _read.load(std::memory_order_relaxed);
        if (r == _write.load(std::memory_order_acquire)) return false;
        edit = _slots[r & (kSize - 1)];
        return true;
    }

    void pop() { _read.store(_read.load(std::memory_order_relaxed) + 1, std::memory_order_release); }

    bool empty() const {
        return _read.load(std::memory_order_acquire) == _write.load(std::memory_order_acquire);
    }

  private:
    Edit _slots[kSize] = {};
    std::atomic<uint32_t> _write{0};
    std::atomic<uint32_t> _read{0};
};

} // namespace tlclap
