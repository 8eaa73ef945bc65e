// Linux: getrandom and arc4random from the C library; the wait is the futex
// itself, since the C++ library's atomic wait of GCC 12 can lose a wake-up.
#include "engine/system.hpp"

#include <climits>
#include <linux/futex.h>
#include <stdlib.h> // arc4random_uniform
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tl {

bool systemBits(uint32_t& bits) {
    return getrandom(&bits, sizeof bits, GRND_NONBLOCK) == ssize_t(sizeof bits);
}

uint32_t systemUniform(uint32_t n) {
    return arc4random_uniform(n);
}

namespace {
// Threads asleep in sleepWhile, so that a wake with none asleep (nearly every
// one) makes no system call.
std::atomic<int> sleepers{0};

long futex(const std::atomic<int>& value, int op, int number) {
    static_assert(sizeof(std::atomic<int>) == sizeof(int));
    return syscall(SYS_futex, reinterpret_cast<const int*>(&value), op, number, nullptr, nullptr,
                   0);
}
} // namespace

void sleepWhile(const std::atomic<int>& value, int seen) {
    // Counted before the kernel compares `value` with `seen`: either the waker
    // sees this sleeper, or the kernel sees the waker's new value.
    sleepers.fetch_add(1);
    futex(value, FUTEX_WAIT_PRIVATE, seen);
    sleepers.fetch_sub(1);
}

void wake(std::atomic<int>& value) {
    std::atomic_thread_fence(std::memory_order_seq_cst); // the caller's store before the count
    if (sleepers.load(std::memory_order_relaxed) > 0) futex(value, FUTEX_WAKE_PRIVATE, INT_MAX);
}

} // namespace tl
