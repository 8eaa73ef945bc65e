#pragma once
// The little the engine asks of the operating system: random bits and a wait
// on a counter that another thread moves. One file per system implements it.
#include <atomic>
#include <cstdint>

namespace tl {

// Fills `bits` from the system's random source; false when it has none to
// give at once (early boot).
bool systemBits(uint32_t& bits);

// A uniform draw over 0 .. n-1 from the system's random source, n > 0.
uint32_t systemUniform(uint32_t n);

// Sleeps until `value` may no longer hold `seen` (it may also return early:
// callers check again). `wake` wakes every thread sleeping on `value`.
void sleepWhile(const std::atomic<int>& value, int seen);
void wake(std::atomic<int>& value);

} // namespace tl
